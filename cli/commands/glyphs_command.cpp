/*
 * Lists the character sets, draws contact sheets of them, exports the built-in glyph data, or
 * makes a glyph pack from font files. add_glyphs_command declares the options, and run_glyphs
 * picks the mode by which fields are non-empty, so an empty string counts as an option not given.
 * Listing and sheets work on one GlyphSet, either the built-in one or that of a pack read from
 * --glyphs, while the export uses the built-in one. Each mode that writes asks may_write before it
 * writes a file. Failures become exit codes through fail and usage_error, and running out of
 * memory is caught in run_glyphs.
 */
#include "glyphs_command.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli_common.h"
#include "effect_module.h"
#include "font_glyphs.h"
#include "glyph_pack.h"
#include "glyph_set.h"
#include "glyph_sheet.h"
#include "input_file.h"
#include "json_io.h"
#include "png_io.h"
#include "output_files.h"
#include "platform.h"

namespace {

// The pack's tiles are the maker's: the same tile, em box and encoding as the atlas.
static_assert(kSdfTile == ZR_GLYPH_TILE && kSdfInk == ZR_GLYPH_INK && kSdfPad == ZR_GLYPH_PAD);
static_assert(kSdfRange == ZR_GLYPH_RANGE);

// A characters file far larger than any set of kPackMaxGlyphs characters may be.
constexpr uint64_t kMaxCharactersFileBytes = uint64_t{1} << 20;

// The limits in these texts are written out by hand. The code uses kPackMaxNameBytes and
// kPackMaxGlyphs, so a change to those constants has to be carried over here as well.
const CommandInfo kGlyphs = {
    "glyphs", "list the character sets, draw contact sheets of their glyphs, export the glyph data, make glyph packs",
    "vireloom glyphs                          list the character sets\n"
    "vireloom glyphs --sheet SET --out FILE.png [--force]\n"
    "vireloom glyphs --export DIR [--force]\n"
    "vireloom glyphs --make PACK --font FILE [--font FALLBACK ...] (--text TEXT | --characters FILE.txt)\n"
    "                [--name NAME] [--size-rule keep|fill] [--force]",
    "Lists the character sets, draws a contact sheet of a set, writes the glyph data, or makes a\n"
    "glyph pack: the built-in sets followed by one set of one's own, drawn from font files.",
    "--make: each character of the text (UTF-8) is one glyph, white space left out, duplicates\n"
    "dropped, the order kept; each is drawn from the first --font that has it (TrueType, OpenType\n"
    "or Type 1 outlines; not bitmap or colour fonts). The set is named after the first font unless\n"
    "--name says otherwise (at most 31 bytes, not a built-in set's name). --size-rule keep (the\n"
    "default) draws the set at one scale, its largest glyph 36 texels across the 40 of the em box,\n"
    "so that the glyphs keep their relative sizes; fill draws each glyph to that size. A pack holds\n"
    "at most 4096 glyphs of one's own. The same fonts and text give the same file, byte for byte.\n"
    "See docs/glyph-packs.md.\n"
    "Exit codes: 0 success, 1 out of memory or a font or characters file that cannot be used,\n"
    "2 bad usage or a file that cannot be written."};

// The index and name columns are the two forms parse_sets accepts for --sheet, so what is printed
// here can be given back as an argument.
void list_sets(const GlyphSet& glyphs) {
  std::printf("%-5s %-26s %6s %6s\n", "index", "name", "start", "count");
  for (int i = 0; i < glyphs.charset_count; ++i) {
    const CharsetRange r = charset_range(glyphs, i);
    std::printf("%-5d %-26s %6d %6d\n", i, charset_name(glyphs, i), r.start, r.count);
  }
}

// A set's index or its exact name; "all" gives every set.
bool parse_sets(const GlyphSet& glyphs, const std::string& arg, std::vector<int>& sets) {
  // The word all is tested before any name, and sets keep their index order, which is the order
  // handed to draw_glyph_sheet.
  if (arg == "all") {
    for (int i = 0; i < glyphs.charset_count; ++i) sets.push_back(i);
    return true;
  }
  long index = 0;
  // A whole number is taken as an index and nothing else: out of range it fails here, without
  // being tried as a name. With 10 sets, 9 is accepted and 10 is refused.
  if (parse_whole(arg, index)) {
    if (index < 0 || index >= glyphs.charset_count) return false;
    sets.push_back(static_cast<int>(index));
    return true;
  }
  for (int i = 0; i < glyphs.charset_count; ++i) {
    if (arg == charset_name(glyphs, i)) {
      sets.push_back(i);
      return true;
    }
  }
  return false;
}

// Returns the exit code. The set and the output name are both settled before anything is drawn, so
// a mistyped set or an existing file without --force costs no drawing.
int draw_sheet(const GlyphSet& glyphs, const std::string& set_arg, const std::string& out, bool force) {
  std::vector<int> sets;
  if (!parse_sets(glyphs, set_arg, sets)) {
    return fail(kExitUsage, "unknown character set \"" + set_arg + "\" (an index 0-" +
                                std::to_string(glyphs.charset_count - 1) +
                                ", an exact name, or all; see vireloom glyphs)");
  }
  std::string error;
  if (!may_write(out, force, error)) return fail(kExitUsage, error);
  SheetLayout layout;
  // Several sets share one sheet, so it gets 32 columns and an em of 32 pixels; a single set keeps
  // the defaults of SheetLayout.
  if (sets.size() > 1) {
    layout.columns = 32;
    layout.em_px = 32.0;
  }
  const Canvas canvas = draw_glyph_sheet(glyphs, sets, layout);
  if (!write_png(out, packed_image(canvas.width, canvas.height, 3, canvas.rgb.data()), error)) return fail(kExitUsage, error);
  return kExitOk;
}

// Appends the low byte first whatever the byte order of the machine, so that the exported files
// are the same everywhere: 0x1234 becomes 34 12.
void put_le16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

// Appends the bit pattern of the float, low byte first. memcpy is the defined way to read those
// bits; 1.0f is 0x3F800000 and comes out as 00 00 80 3F.
void put_le32f(std::vector<unsigned char>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Builds all five files in memory, checks all five names and only then writes, in that order.
// Returns the exit code.
int export_data(const std::string& dir, bool force) {
  std::error_code ec;
  // Missing parent folders are created too, and a directory that already exists is no error. The
  // error_code overload reports a failure in ec instead of throwing.
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return fail(kExitUsage, "cannot create directory " + dir);

  const GlyphSet* gs = glyph_set();
  std::vector<unsigned char> gtab, ink, metrics;
  for (int i = 0; i < ZR_CHARSET_TABLE_SIZE; ++i) put_le16(gtab, gs->gtab[i]);
  // The bound is inclusive: ink.bin holds one value more than there are glyphs, ZR_GLYPH_COUNT + 1
  // floats of 4 bytes. A reader that works out the glyph count from the file size has to allow for
  // that.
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

  // A view of one file's bytes that owns nothing. The vectors and the json string it points into
  // must stay alive and unchanged until the last write.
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
  // A separate pass before the writing one: if the fourth file exists and --force is not given,
  // the first three are not written either.
  for (const Output& o : outputs) {
    if (!may_write(dir + "/" + o.name, force, error)) return fail(kExitUsage, error);
  }
  for (const Output& o : outputs) {
    if (!write_file(dir + "/" + o.name, o.data, o.size, error)) return fail(kExitUsage, error);
  }
  return kExitOk;
}

// The set's name when none is given: the first font's family (and style), cut to a name's
// length on a character boundary, without the characters names may not hold.
std::string default_set_name(const std::string& family) {
  // Bytes are replaced one for one, so the length stays the same. Bytes from 0x80 up pass through,
  // which leaves UTF-8 characters whole; only control characters and the bar become spaces.
  std::string name;
  for (const char c : family) {
    const auto u = static_cast<unsigned char>(c);
    name += u < 0x20 || u == 0x7F || c == '|' ? ' ' : c;
  }
  if (name.size() > static_cast<size_t>(kPackMaxNameBytes)) {
    // name[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut would split a character, so it moves back to that character's lead byte. With a
    // limit of 31, 30 ASCII letters and a three-byte character make 33 bytes; byte 31 is a
    // continuation, byte 30 the lead, and 30 bytes are kept.
    size_t cut = static_cast<size_t>(kPackMaxNameBytes);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A family that is empty, or made only of spaces and replaced characters, still gives a usable
  // name.
  return name.empty() ? "Custom" : name;
}

// Checks the options first, then the output name, the characters and the fonts, and draws last, as
// that is the costly step. A fault in an earlier step is therefore reported without waiting for
// the glyphs.
int make_pack(const GlyphsOptions& o) {
  if (o.fonts.empty()) return usage_error(kGlyphs, "--make needs --font FILE (and any fallback fonts after it)");
  // Equal means both are missing or both are given; exactly one source of characters is wanted. An
  // empty --text counts as missing.
  if (o.text.empty() == o.characters.empty()) {
    return usage_error(kGlyphs, "--make needs the characters: --text TEXT or --characters FILE.txt (one of them)");
  }
  SizeRule rule = SizeRule::kKeep;
  if (o.size_rule == "fill") {
    rule = SizeRule::kFill;
  } else if (!o.size_rule.empty() && o.size_rule != "keep") {
    return usage_error(kGlyphs, "--size-rule is keep or fill, not \"" + o.size_rule + "\"");
  }
  std::string error;
  if (!may_write(o.make, o.force, error)) return fail(kExitUsage, error);

  // Text on the command line is usage; a characters file that cannot be used is a file's fault.
  const bool from_file = !o.characters.empty();
  const int text_fault = from_file ? kExitRenderError : kExitUsage;
  std::string text = o.text;
  // The file's contents replace text, which is empty here because only one of the two options may
  // be given. From here on both sources take the same path and differ only in the prefix and exit
  // code of their errors.
  if (from_file && !read_input_file(o.characters, text, error, kMaxCharactersFileBytes)) return fail(kExitRenderError, error);
  const std::string where = from_file ? o.characters + ": " : "--text: ";
  std::vector<uint32_t> characters;
  if (!text_characters(text, characters, error)) return fail(text_fault, where + error);
  if (characters.empty()) return fail(text_fault, where + "no characters to draw (white space is left out)");
  // The count is of the characters left by text_characters, not of the bytes or characters in the
  // input, so a long text with few different characters fits.
  if (characters.size() > static_cast<size_t>(kPackMaxGlyphs)) {
    return fail(text_fault, where + std::to_string(characters.size()) + " different characters; a pack holds at most " +
                                std::to_string(kPackMaxGlyphs));
  }
  for (const std::string& font : o.fonts) {
    // FreeType would block on a FIFO and read a folder as nothing: fonts are regular files
    const int fd = open_input_file(font, error);
    if (fd < 0) return fail(kExitRenderError, error);
    ::close(fd);
  }

  FontGlyphs made;
  try {
    made = draw_font_glyphs(o.fonts, characters, rule, static_cast<unsigned>(usable_processor_count()));
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception too. Without this handler the next one would report it as a
    // font failure; passed on, it reaches run_glyphs, which reports it as out of memory.
    throw;
  } catch (const std::exception& e) {
    return fail(kExitRenderError, e.what());
  }

  const PackGlyphs own =
      pack_glyphs(made, characters, o.name.empty() ? default_set_name(made.first_family) : o.name);
  if (!check_pack_glyphs(own, error)) {
    // The hint is added only when the name was derived from the font, since the user then may not
    // know where the refused name came from.
    return usage_error(kGlyphs, error + (o.name.empty() ? " (choose another with --name)" : ""));
  }
  const std::vector<unsigned char> bytes = glyph_pack_bytes(own);
  // The pack is written under a partial name first, and finish_file is called only if that write
  // succeeded. A failed write thus does not touch a pack already at o.make.
  const std::string partial = partial_name(o.make);
  if (!write_file(partial, bytes.data(), bytes.size(), error) || !finish_file(partial, o.make, error)) {
    return fail(kExitUsage, error);
  }
  std::printf("%zu glyphs, set \"%s\", in %s (%s)\n", made.tiles.size(), own.sets.front().name.c_str(),
              o.make.c_str(), byte_size_text(bytes.size()).c_str());
  return kExitOk;
}

}  // namespace

// Only declares the options. Which of them may be combined is checked in run_glyphs, and what
// --make needs in make_pack, so a new option usually needs a change there too.
CLI::App& add_glyphs_command(CommandTable& table, GlyphsOptions& o) {
  CLI::App& cmd = table.add_command(kGlyphs);
  table.add_value(cmd, "--sheet", o.sheet, "SET",
                  "draw a contact sheet of a set (its index or exact name, or \"all\" for every set)", "a set");
  table.add_value(cmd, "-o,--out", o.out, "FILE.png", "the contact sheet", "a file name");
  table.add_value(cmd, "--export", o.export_dir, "DIR",
                  "write atlas.bin, gtab.bin, ink.bin, metrics.bin and charsets.json into DIR", "a directory");
  table.add_value(cmd, "--make", o.make, "PACK", "make a glyph pack of the characters of --text or --characters",
                  "a file name");
  // The order on the command line matters: earlier fonts win, and the first also supplies the
  // default set name.
  table.add_repeated(cmd, "--font", o.fonts, "FILE",
                     "a font to draw from; give fallbacks after it, each character comes from the first that has it",
                     "a font file");
  table.add_value(cmd, "--text", o.text, "TEXT", "the characters of the pack's set (UTF-8)", "the characters");
  table.add_value(cmd, "--characters", o.characters, "FILE.txt", "the characters of the pack's set, from a UTF-8 file",
                  "a text file");
  table.add_value(cmd, "--name", o.name, "NAME", "the set's name (default: the first font's name)", "a name");
  table.add_value(cmd, "--size-rule", o.size_rule, "keep|fill",
                  "keep: one scale, the glyphs' relative sizes kept (default); fill: each glyph as large as it goes",
                  "keep or fill");
  table.add_switch(cmd, "--force", o.force, "overwrite existing files");
  table.add_glyphs(cmd, o.glyphs);
  return cmd;
}

int run_glyphs(const GlyphsOptions& o) {
  try {
    // True when an option that belongs to --make is present. Without --make these are refused
    // rather than ignored; --force is left out because the sheet and the export use it too.
    const bool making = !o.fonts.empty() || !o.text.empty() || !o.characters.empty() || !o.name.empty() ||
                        !o.size_rule.empty();
    if (!o.make.empty()) {
      if (!o.sheet.empty() || !o.export_dir.empty() || !o.out.empty()) {
        return usage_error(kGlyphs, "--make goes alone, without --sheet, --out or --export");
      }
      return make_pack(o);
    }
    if (making) return usage_error(kGlyphs, "--font, --text, --characters, --name and --size-rule go with --make PACK");
    // The list and the sheets are of a pack's sets when one is given (its own after the built-in).
    GlyphPackFile file;
    // file is declared outside this block because it holds the pack whose set is used until the
    // function returns. Without --glyphs its pack stays null and the built-in set is taken.
    if (!o.glyphs.empty()) {
      if (!o.export_dir.empty()) return usage_error(kGlyphs, "--export writes the built-in data, without --glyphs");
      std::string error;
      if (!read_glyph_pack_file(o.glyphs, file, error)) return fail(kExitUsage, error);
    }
    const std::shared_ptr<const GlyphPack>& pack = file.pack;
    const GlyphSet& glyphs = pack ? pack->set() : *glyph_set();
    if (!o.sheet.empty()) {
      if (o.out.empty()) return usage_error(kGlyphs, "--sheet needs --out FILE.png");
      if (!o.export_dir.empty()) return usage_error(kGlyphs, "use --sheet or --export, not both");
      return draw_sheet(glyphs, o.sheet, o.out, o.force);
    }
    // Reached only without --sheet, so an --out here has nothing to name. After this check the
    // export runs if asked for, and the listing is what remains.
    if (!o.out.empty()) return usage_error(kGlyphs, "--out goes with --sheet");
    if (!o.export_dir.empty()) return export_data(o.export_dir, o.force);
    list_sets(glyphs);
    return kExitOk;
  } catch (const OutOfMemory& e) {
    // The exception's text completes the phrase, so it has to name an activity.
    return fail(kExitRenderError, std::string("out of memory while ") + e.what());
  } catch (const std::bad_alloc&) {
    return fail(kExitRenderError, "out of memory");
  }
}
