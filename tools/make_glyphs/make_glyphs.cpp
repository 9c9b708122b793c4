// make_glyphs: draws the built-in glyph atlas from free fonts and writes the charset tables.
//
//   make_glyphs [--root DIR] [--fonts DIR]
//
// Writes, under DIR (the source tree, default "."):
//   data/glyph_atlas.bin              1407 signed-distance tiles of 64 x 64 bytes
//   data/glyph_sources.tsv            where every glyph came from (font, code point, scale)
//   src/glyphs/data/charset_tables.inc  glyph table, ranges, names, ink areas
//   src/kernel/KelvaneGlyphConst.h    the glyph constants
//
// The tiles are drawn by the glyph maker (src/glyph_maker), as `vireloom glyphs --make` draws
// glyph packs: exact distances to the flattened outline, signed by the non-zero winding rule.
// This program chooses the fonts, the groups and their scales. The run is a pure function of
// the fonts: running it again gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator_options.h"
#include "glyph_lists.h"
#include "glyph_maker.h"
#include "utf8_codepoints.h"

namespace {

constexpr int kGlyphCount = 1407;
constexpr int kCharsetCount = 23;
constexpr int kTableSize = 3010;

struct FontRef {
  const char* file;    // under the fonts directory
  const char* family;  // face to pick inside a collection, or nullptr for the first face
  const char* package;  // Debian package that ships it
};

const FontRef kCjkJp = {"opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK JP", "fonts-noto-cjk"};
const FontRef kCjkSc = {"opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC", "fonts-noto-cjk"};
const FontRef kCjkKr = {"opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK KR", "fonts-noto-cjk"};
const FontRef kMono = {"truetype/dejavu/DejaVuSansMono.ttf", nullptr, "fonts-dejavu-core"};
const FontRef kSans = {"truetype/dejavu/DejaVuSans.ttf", nullptr, "fonts-dejavu-core"};
const FontRef kArabic = {"truetype/noto/NotoSansArabic-Regular.ttf", nullptr, "fonts-noto-core"};
const FontRef kHebrew = {"truetype/noto/NotoSansHebrew-Regular.ttf", nullptr, "fonts-noto-core"};
const FontRef kDeva = {"truetype/noto/NotoSansDevanagari-Regular.ttf", nullptr, "fonts-noto-core"};
const FontRef kThai = {"truetype/noto/NotoLoopedThai-Regular.ttf", nullptr, "fonts-noto-core"};
const FontRef kRunic = {"truetype/noto/NotoSansRunic-Regular.ttf", nullptr, "fonts-noto-core"};

// How a group's one scale is chosen (relative sizes inside a group are the font's own).
enum class ScaleRule {
  kHeightOf,   // the reference glyph's ink is `target` texels tall
  kMaxExtent,  // the largest ink width or height in the group is `target` texels
};

struct GlyphSrc {
  uint32_t cp;
  const FontRef* font;
};

// Glyphs drawn at one scale. Groups are listed in atlas order.
struct Group {
  const char* name;
  std::vector<GlyphSrc> glyphs;
  ScaleRule rule;
  double target;
  uint32_t reference;    // kHeightOf: the glyph measured
  uint32_t cell = 0;     // nonzero: every glyph is placed by this glyph's ink box (fixed cell)
  double scale = 0.0;    // texels per font unit, set by choose_scales
};

std::vector<GlyphSrc> from_list(const char* utf8, size_t count, const FontRef* font, const char* what) {
  std::vector<GlyphSrc> out;
  for (uint32_t cp : utf8_codepoints(utf8)) {
    bool seen = false;
    for (const auto& g : out) seen = seen || g.cp == cp;
    if (!seen && out.size() < count) out.push_back({cp, font});
  }
  if (out.size() != count) {
    throw std::runtime_error(std::string("the list for ") + what + " has " + std::to_string(out.size()) +
                             " distinct characters, " + std::to_string(count) + " needed");
  }
  return out;
}

std::vector<GlyphSrc> from_range(uint32_t first, uint32_t last, const FontRef* font,
                                 const std::vector<uint32_t>& skip = {}) {
  std::vector<GlyphSrc> out;
  for (uint32_t cp = first; cp <= last; ++cp) {
    if (std::find(skip.begin(), skip.end(), cp) == skip.end()) out.push_back({cp, font});
  }
  return out;
}

void append(std::vector<GlyphSrc>& to, const std::vector<GlyphSrc>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The katakana and hiragana syllables a..n in code order: no small forms, no wi and we.
std::vector<GlyphSrc> kana(uint32_t base) {  // base = code point of the small a
  std::vector<uint32_t> skip;
  for (uint32_t off : {0x02u, 0x04u, 0x06u, 0x08u, 0x22u, 0x42u, 0x44u, 0x46u, 0x4Du, 0x4Fu, 0x50u}) {
    skip.push_back(base + off);
  }
  return from_range(base + 1, base + 0x52, &kCjkJp, skip);
}

std::vector<Group> build_groups() {
  std::vector<Group> groups;

  Group code{"Kelvane Code", {}, ScaleRule::kHeightOf, 32.0, '0'};
  append(code.glyphs, from_range(0xFF66, 0xFF6F, &kCjkJp));  // wo and the nine small forms
  append(code.glyphs, from_range(0xFF71, 0xFF9D, &kCjkJp));  // a .. n
  append(code.glyphs, from_range('0', '9', &kCjkJp));
  append(code.glyphs, from_list(":=*+-<>|", 8, &kCjkJp, "Kelvane Code symbols"));
  groups.push_back(code);

  // All CJK material shares one scale so that kana and kanji keep their sizes in the
  // Japanese set; the largest glyph spans 36 texels.
  Group cjk{"CJK", {}, ScaleRule::kMaxExtent, 36.0, 0};
  append(cjk.glyphs, kana(0x30A1));
  append(cjk.glyphs, kana(0x3041));
  append(cjk.glyphs, from_list(kKanji, 151, &kCjkJp, "kanji"));
  append(cjk.glyphs, from_list(kHanzi, 304, &kCjkSc, "hanzi"));
  append(cjk.glyphs, from_list(kHangul, 132, &kCjkKr, "hangul"));
  groups.push_back(cjk);

  // Digits, Latin, code symbols, Cyrillic and Greek in one monospaced design: digits 30 texels.
  Group latin{"Latin", {}, ScaleRule::kHeightOf, 30.0, '0'};
  append(latin.glyphs, from_range('0', '9', &kMono));
  append(latin.glyphs, from_range('A', 'Z', &kMono));
  append(latin.glyphs, from_range('a', 'z', &kMono));
  append(latin.glyphs, from_list(kCodeSymbols, 27, &kMono, "code symbols"));
  append(latin.glyphs, from_range(0x0410, 0x044F, &kMono));
  for (uint32_t cap : {0x0401u, 0x0404u, 0x0407u, 0x040Eu}) {  // IO, UKRAINIAN IE, YI, SHORT U
    latin.glyphs.push_back({cap, &kMono});
    latin.glyphs.push_back({cap + 0x50, &kMono});
  }
  append(latin.glyphs, from_range(0x0409, 0x040B, &kMono));  // LJE, NJE, TSHE
  latin.glyphs.push_back({0x040F, &kMono});                   // DZHE
  append(latin.glyphs, from_range(0x0391, 0x03A9, &kMono, {0x03A2}));
  append(latin.glyphs, from_range(0x03B1, 0x03C9, &kMono, {0x03C2}));
  groups.push_back(latin);

  Group arabic{"Arabic", {}, ScaleRule::kMaxExtent, 34.0, 0};
  append(arabic.glyphs, from_range(0x0627, 0x063A, &kArabic));
  append(arabic.glyphs, from_range(0x0641, 0x064A, &kArabic));
  append(arabic.glyphs, from_range(0x0660, 0x0669, &kArabic));
  groups.push_back(arabic);

  Group hebrew{"Hebrew", from_range(0x05D0, 0x05EA, &kHebrew), ScaleRule::kHeightOf, 30.0, 0x05D0};
  groups.push_back(hebrew);

  Group deva{"Devanagari", {}, ScaleRule::kMaxExtent, 36.0, 0};
  append(deva.glyphs, from_range(0x0915, 0x0939, &kDeva, {0x0929, 0x0931, 0x0934}));
  for (uint32_t v : {0x0905u, 0x0906u, 0x0907u, 0x0908u, 0x0909u, 0x090Au, 0x090Bu, 0x090Fu, 0x0910u,
                     0x0913u, 0x0914u}) {
    deva.glyphs.push_back({v, &kDeva});
  }
  append(deva.glyphs, from_range(0x0966, 0x096F, &kDeva));
  groups.push_back(deva);

  Group thai{"Thai", from_range(0x0E01, 0x0E2E, &kThai, {0x0E03, 0x0E05}), ScaleRule::kMaxExtent, 36.0, 0};
  groups.push_back(thai);

  Group runic{"Runic", from_range(0x16A0, 0x16EA, &kRunic), ScaleRule::kMaxExtent, 36.0, 0};
  groups.push_back(runic);

  // Braille dots keep their place in the six-dot cell: a cell is placed by the full cell's
  // ink box, or the single dots (and the pairs) would all look alike.
  Group braille{"Braille", from_range(0x2801, 0x283F, &kSans), ScaleRule::kHeightOf, 34.0, 0x283F};
  braille.cell = 0x283F;
  groups.push_back(braille);

  Group math{"Math Symbols", from_list(kMath, 45, &kSans, "math symbols"), ScaleRule::kHeightOf, 30.0, 0x2200};
  groups.push_back(math);

  Group blocks{"Blocks and Lines", from_list(kBlocks, 43, &kMono, "blocks and lines"), ScaleRule::kHeightOf,
               46.0, 0x2588};
  groups.push_back(blocks);
  return groups;
}

// The faces of the FontRefs, each opened once.
class Fonts {
 public:
  explicit Fonts(std::string dir) : dir_(std::move(dir)) {}

  int face(const FontRef& ref) {
    return faces_.open(dir_ + "/" + ref.file, ref.family ? ref.family : "",
                       std::string("install the Debian package ") + ref.package);
  }
  GlyphOutline outline(const GlyphSrc& g) { return faces_.outline(face(*g.font), g.cp); }
  const FontFaces& faces() const { return faces_; }

 private:
  std::string dir_;
  FontFaces faces_;
};

// ---------------------------------------------------------------------------------------------

struct Placed {
  const Group* group;
  GlyphSrc src;
  GlyphOutline outline;
};

void choose_scales(std::vector<Group>& groups, Fonts& fonts) {
  for (Group& g : groups) {
    InkExtent extent;
    for (const GlyphSrc& s : g.glyphs) extent.add(fonts.outline(s));
    if (g.rule == ScaleRule::kHeightOf) {
      g.scale = height_scale(g.target, fonts.outline({g.reference, g.glyphs.front().font}).height(), extent);
    } else {
      g.scale = extent_scale(g.target, extent);
    }
  }
}

struct CharsetRow {
  const char* name;
  std::vector<int> glyphs;
};

// The table order, counts and sharing of the character sets, over the glyph indices above.
std::vector<CharsetRow> charsets() {
  auto run = [](int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
  };
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"Kelvane Code", run(0, 72)},
      {"Katakana", run(73, 143)},
      {"Hiragana", run(144, 214)},
      {"Japanese (Kana + Kanji)", run(73, 365)},
      {"Chinese (Hanzi)", run(366, 669)},
      {"Korean (Hangul)", run(670, 801)},
      {"Binary", run(802, 803)},
      {"Hexadecimal", run(802, 817)},
      {"Numbers", run(802, 811)},
      {"Latin", run(812, 837)},
      {"Alphanumeric", cat(run(812, 863), run(802, 811))},
      {"Code Symbols", run(864, 890)},
      {"Cyrillic", run(891, 966)},
      {"Greek", run(967, 1014)},
      {"Arabic", run(1015, 1054)},
      {"Hebrew", run(1055, 1081)},
      {"Devanagari", run(1082, 1136)},
      {"Thai", run(1137, 1180)},
      {"Runic", run(1181, 1255)},
      {"Braille", run(1256, 1318)},
      {"Math Symbols", run(1319, 1363)},
      {"Blocks and Lines", run(1364, 1406)},
      {"Mix: All Sets", run(0, 1406)},
  };
}

FILE* open_out(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  return f;
}

void write_const_header(const std::string& path) {
  FILE* f = open_out(path);
  std::fprintf(f,
               "/* Glyph atlas constants. Generated by make_glyphs; do not edit. */\n"
               "#ifndef KELVANE_GLYPH_CONST_H\n"
               "#define KELVANE_GLYPH_CONST_H\n\n"
               "#define ZR_GLYPH_TILE %d\n"
               "#define ZR_GLYPH_INK %d\n"
               "#define ZR_GLYPH_PAD %d\n"
               "#define ZR_GLYPH_RANGE %.1ff\n"
               "#define ZR_GLYPH_COUNT %d\n"
               "#define ZR_CHARSET_COUNT %d\n"
               "#define ZR_CHARSET_TABLE_SIZE %d\n"
               "#define ZR_ATLAS_BYTES (ZR_GLYPH_COUNT * ZR_GLYPH_TILE * ZR_GLYPH_TILE)\n\n"
               "#endif\n",
               kSdfTile, kSdfInk, kSdfPad, kSdfRange, kGlyphCount, kCharsetCount, kTableSize);
  std::fclose(f);
}

void write_tables(const std::string& path, const std::vector<CharsetRow>& sets, const std::vector<GlyphTile>& tiles) {
  FILE* f = open_out(path);
  std::fprintf(f, "// Charset tables of the built-in glyph atlas. Generated by make_glyphs; do not edit.\n\n");
  std::fprintf(f, "const uint16_t charset_gtab[ZR_CHARSET_TABLE_SIZE] = {\n");
  int n = 0;
  for (const auto& s : sets) {
    std::fprintf(f, "  // %s\n ", s.name);
    for (size_t i = 0; i < s.glyphs.size(); ++i) {
      std::fprintf(f, " %d,", s.glyphs[i]);
      if (i % 16 == 15 && i + 1 < s.glyphs.size()) std::fprintf(f, "\n ");
      ++n;
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "};\n\nconst CharsetRange charset_ranges[ZR_CHARSET_COUNT] = {\n");
  int start = 0;
  for (const auto& s : sets) {
    std::fprintf(f, "  {%d, %d},\n", start, static_cast<int>(s.glyphs.size()));
    start += static_cast<int>(s.glyphs.size());
  }
  std::fprintf(f, "};\n\nconst char* const charset_names[ZR_CHARSET_COUNT] = {\n");
  for (const auto& s : sets) std::fprintf(f, "  \"%s\",\n", s.name);
  std::fprintf(f, "};\n\n// Ink area of each glyph in em squared; one trailing 0.\n");
  std::fprintf(f, "const float glyph_ink_area[ZR_GLYPH_COUNT + 1] = {\n");
  for (size_t i = 0; i < tiles.size(); ++i) {
    std::fprintf(f, "%s%.4ff,", i % 10 == 0 ? "  " : " ", tiles[i].ink_area_em2);
    if (i % 10 == 9) std::fprintf(f, "\n");
  }
  std::fprintf(f, " 0.0000f,\n};\n");
  std::fclose(f);
  if (n != kTableSize) throw std::runtime_error("charset table has " + std::to_string(n) + " entries");
}

int run(int argc, char** argv) {
  GeneratorOptions options;
  const int parsed = parse_generator_options("make_glyphs", "Draws the glyph atlas and writes its tables.", argc, argv, options);
  if (parsed >= 0) return parsed;
  const std::string& root = options.root;
  const std::string& fonts_dir = options.fonts;
  Fonts fonts(fonts_dir);
  std::vector<Group> groups = build_groups();
  choose_scales(groups, fonts);

  std::vector<Placed> glyphs;
  for (const Group& g : groups) {
    for (const GlyphSrc& s : g.glyphs) glyphs.push_back({&g, s, fonts.outline(s)});
  }
  if (glyphs.size() != static_cast<size_t>(kGlyphCount)) {
    throw std::runtime_error("drew " + std::to_string(glyphs.size()) + " glyphs");
  }
  std::map<const Group*, GlyphOutline> cells;
  for (const Group& g : groups) {
    if (g.cell) cells[&g] = fonts.outline({g.cell, g.glyphs.front().font});
  }

  std::vector<std::vector<OutlineEdge>> placed(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Placed& p = glyphs[i];
    const GlyphOutline& box = p.group->cell ? cells[p.group] : p.outline;
    placed[i] = place_outline(p.outline, p.group->scale, 0.5 * (box.x0 + box.x1), 0.5 * (box.y0 + box.y1));
  }
  const std::vector<GlyphTile> tiles = draw_tiles(placed);

  FILE* atlas = open_out(root + "/data/glyph_atlas.bin");
  for (const GlyphTile& t : tiles) std::fwrite(t.texel, 1, sizeof t.texel, atlas);
  std::fclose(atlas);

  FILE* src = open_out(root + "/data/glyph_sources.tsv");
  std::fprintf(src, "glyph\tgroup\tcode_point\tfont\tface\ttexels_per_em_of_font\tink_area_em2\n");
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Placed& p = glyphs[i];
    const int face = fonts.face(*p.src.font);
    std::fprintf(src, "%zu\t%s\tU+%04X\t%s\t%s\t%.4f\t%.4f\n", i, p.group->name, p.src.cp, p.src.font->file,
                 p.src.font->family ? p.src.font->family : fonts.faces().family_name(face).c_str(),
                 p.group->scale * fonts.faces().units_per_em(face), tiles[i].ink_area_em2);
  }
  std::fclose(src);

  write_tables(root + "/src/glyphs/data/charset_tables.inc", charsets(), tiles);
  write_const_header(root + "/src/kernel/KelvaneGlyphConst.h");

  int largest = 0;
  for (const GlyphTile& t : tiles) {
    largest = std::max(largest, static_cast<int>(*std::max_element(t.texel, t.texel + kSdfTile * kSdfTile)));
  }
  std::printf("make_glyphs: %zu glyphs, largest atlas byte %d\n", tiles.size(), largest);
  for (const Group& g : groups) {
    std::printf("  %-16s %4zu glyphs  %.2f texels per font em\n", g.name, g.glyphs.size(),
                g.scale * fonts.faces().units_per_em(fonts.face(*g.glyphs.front().font)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_glyphs: %s\n", e.what());
    return 1;
  }
}
