#include "glyphs_command.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_common.h"
#include "glyph_set.h"
#include "glyph_sheet.h"
#include "json_io.h"
#include "png_io.h"
#include "output_files.h"

namespace {

const CommandInfo kGlyphs = {
    "glyphs", "list the character sets, draw contact sheets of their glyphs, export the glyph data",
    "vireloom glyphs                          list the character sets\n"
    "vireloom glyphs --sheet SET --out FILE.png [--force]\n"
    "vireloom glyphs --export DIR [--force]",
    "Lists the character sets, draws a contact sheet of a set, or writes the glyph data.",
    "Exit codes: 0 success, 1 out of memory, 2 bad usage or a file that cannot be written."};

void list_sets() {
  std::printf("%-5s %-26s %6s %6s\n", "index", "name", "start", "count");
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) {
    const CharsetRange r = charset_range(i);
    std::printf("%-5d %-26s %6d %6d\n", i, charset_name(i), r.start, r.count);
  }
}

// A set's index or its exact name; "all" gives every set.
bool parse_sets(const std::string& arg, std::vector<int>& sets) {
  if (arg == "all") {
    for (int i = 0; i < ZR_CHARSET_COUNT; ++i) sets.push_back(i);
    return true;
  }
  long index = 0;
  if (parse_whole(arg, index)) {
    if (index < 0 || index >= ZR_CHARSET_COUNT) return false;
    sets.push_back(static_cast<int>(index));
    return true;
  }
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) {
    if (arg == charset_name(i)) {
      sets.push_back(i);
      return true;
    }
  }
  return false;
}

int draw_sheet(const std::string& set_arg, const std::string& out, bool force) {
  std::vector<int> sets;
  if (!parse_sets(set_arg, sets)) {
    return fail(kExitUsage, "unknown character set \"" + set_arg + "\" (an index 0-" +
                                std::to_string(ZR_CHARSET_COUNT - 1) + ", an exact name, or all; see vireloom glyphs)");
  }
  std::string error;
  if (!may_write(out, force, error)) return fail(kExitUsage, error);
  SheetLayout layout;
  if (sets.size() > 1) {
    layout.columns = 32;
    layout.em_px = 32.0;
  }
  const Canvas canvas = draw_glyph_sheet(sets, layout);
  if (!write_png(out, packed_image(canvas.width, canvas.height, 3, canvas.rgb.data()), error)) return fail(kExitUsage, error);
  return kExitOk;
}

void put_le16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_le32f(std::vector<unsigned char>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

int export_data(const std::string& dir, bool force) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return fail(kExitUsage, "cannot create directory " + dir);

  const GlyphSet* gs = glyph_set();
  std::vector<unsigned char> gtab, ink, metrics;
  for (int i = 0; i < ZR_CHARSET_TABLE_SIZE; ++i) put_le16(gtab, gs->gtab[i]);
  for (int i = 0; i <= ZR_GLYPH_COUNT; ++i) put_le32f(ink, glyph_ink_area[i]);
  // computed afresh from the atlas, not the embedded copy: this is the file that copy is made from
  std::vector<float> fresh(static_cast<size_t>(ZR_GLYPH_COUNT) * ZR_GM_STRIDE, 0.0f);
  build_glyph_metrics(gs->atlas, glyph_ink_area, ZR_GLYPH_COUNT, fresh.data());
  for (const float v : fresh) put_le32f(metrics, v);
  json::Value sets = json::Value::array();
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) {
    const CharsetRange r = charset_range(i);
    sets.push_back({{"index", i}, {"name", charset_name(i)}, {"start", r.start}, {"count", r.count}});
  }
  const std::string json = json::dump(json::Value{{"charsets", sets}}, 2);

  struct Output {
    const char* name;
    const void* data;
    size_t size;
  };
  const Output outputs[] = {
      {"atlas.bin", gs->atlas, static_cast<size_t>(ZR_ATLAS_BYTES)},
      {"gtab.bin", gtab.data(), gtab.size()},
      {"ink.bin", ink.data(), ink.size()},
      {"metrics.bin", metrics.data(), metrics.size()},
      {"charsets.json", json.data(), json.size()},
  };
  std::string error;
  for (const Output& o : outputs) {
    if (!may_write(dir + "/" + o.name, force, error)) return fail(kExitUsage, error);
  }
  for (const Output& o : outputs) {
    if (!write_file(dir + "/" + o.name, o.data, o.size, error)) return fail(kExitUsage, error);
  }
  return kExitOk;
}

}  // namespace

CLI::App& add_glyphs_command(CommandTable& table, GlyphsOptions& o) {
  CLI::App& cmd = table.add_command(kGlyphs);
  table.add_value(cmd, "--sheet", o.sheet, "SET",
                  "draw a contact sheet of a set (its index or exact name, or \"all\" for every set)", "a set");
  table.add_value(cmd, "-o,--out", o.out, "FILE.png", "the contact sheet", "a file name");
  table.add_value(cmd, "--export", o.export_dir, "DIR",
                  "write atlas.bin, gtab.bin, ink.bin, metrics.bin and charsets.json into DIR", "a directory");
  table.add_switch(cmd, "--force", o.force, "overwrite existing files");
  return cmd;
}

int run_glyphs(const GlyphsOptions& o) {
  try {
    if (!o.sheet.empty()) {
      if (o.out.empty()) return usage_error(kGlyphs, "--sheet needs --out FILE.png");
      if (!o.export_dir.empty()) return usage_error(kGlyphs, "use --sheet or --export, not both");
      return draw_sheet(o.sheet, o.out, o.force);
    }
    if (!o.out.empty()) return usage_error(kGlyphs, "--out goes with --sheet");
    if (!o.export_dir.empty()) return export_data(o.export_dir, o.force);
    list_sets();
    return kExitOk;
  } catch (const std::bad_alloc&) {
    return fail(kExitRenderError, "out of memory");
  }
}
