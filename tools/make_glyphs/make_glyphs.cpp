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
// Distances are exact distances to the glyph outline: curves are flattened into chords of
// sub-hundredth-texel error and the distance to the nearest chord is taken; the sign comes
// from the non-zero winding rule, because CJK fonts overlap their contours. The run is a pure
// function of the fonts: running it again gives the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generator_options.h"
#include "glyph_lists.h"
#include "utf8_codepoints.h"

namespace {

constexpr int kTile = 64;
constexpr int kInk = 40;
constexpr int kPad = 12;
constexpr double kRange = 12.0;   // encoded distance, plus or minus texels
constexpr double kCentre = 32.0;  // tile centre in continuous texel coordinates (texel 31.5)
constexpr int kGlyphCount = 1407;
constexpr int kCharsetCount = 23;
constexpr int kTableSize = 3010;
// Ink must fit the em box across and may overflow it by up to 4 texels vertically; the
// limits leave a little room for the texel grid.
constexpr double kMaxInkWidth = 39.5;
constexpr double kMaxInkHeight = 47.5;

struct Pt {
  double x, y;
};

struct Edge {
  Pt a, b;
};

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

// ---------------------------------------------------------------------------------------------
// Outlines

struct Outline {
  std::vector<std::vector<Pt>> contours;  // closed polylines, font units, y up
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

struct Flattener {
  Outline* out;
  Pt cur{0, 0};
  double tol;  // font units
  std::vector<Pt>& contour() { return out->contours.back(); }
  void add(Pt p) {
    contour().push_back(p);
    cur = p;
  }
};

Pt to_pt(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }

int move_to(const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  f->out->contours.emplace_back();
  f->add(to_pt(to));
  return 0;
}

int line_to(const FT_Vector* to, void* user) {
  static_cast<Flattener*>(user)->add(to_pt(to));
  return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  const Pt p0 = f->cur, p1 = to_pt(control), p2 = to_pt(to);
  // chord error of a quadratic split into n pieces is |p0 - 2 p1 + p2| / (4 n^2)
  const double dd = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
  const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(dd / (4 * f->tol)))), 1, 1024);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, s = 1 - t;
    f->add({s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x, s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y});
  }
  return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  const Pt p0 = f->cur, p1 = to_pt(c1), p2 = to_pt(c2), p3 = to_pt(to);
  const double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
  const double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
  // chord error bound of a cubic split into n pieces: 3/4 max(d1, d2) / n^2
  const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * std::max(d1, d2) / f->tol))), 1, 1024);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    f->add({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
  return 0;
}

class Fonts {
 public:
  explicit Fonts(std::string dir) : dir_(std::move(dir)) {
    if (FT_Init_FreeType(&lib_)) throw std::runtime_error("FreeType did not start");
  }
  ~Fonts() {
    for (auto& [key, face] : faces_) FT_Done_Face(face);
    FT_Done_FreeType(lib_);
  }

  FT_Face face(const FontRef& ref) {
    const std::string key = std::string(ref.file) + "|" + (ref.family ? ref.family : "");
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    const std::string path = dir_ + "/" + ref.file;
    FT_Face face = nullptr;
    if (FT_New_Face(lib_, path.c_str(), 0, &face)) {
      throw std::runtime_error("cannot open " + path + " (install the Debian package " + ref.package + ")");
    }
    if (ref.family) {
      const long faces = face->num_faces;
      bool found = false;
      for (long i = 0; i < faces && !found; ++i) {
        if (i > 0) {
          FT_Done_Face(face);
          if (FT_New_Face(lib_, path.c_str(), i, &face)) throw std::runtime_error("cannot read " + path);
        }
        found = face->family_name && std::strcmp(face->family_name, ref.family) == 0;
      }
      if (!found) throw std::runtime_error(path + " has no face " + ref.family);
    }
    faces_[key] = face;
    return face;
  }

  // The glyph's outline in font units, flattened. Fails on a character the font lacks, so
  // no tile can silently become the font's missing-glyph box.
  Outline outline(const GlyphSrc& g) {
    FT_Face f = face(*g.font);
    const FT_UInt index = FT_Get_Char_Index(f, g.cp);
    char cp[16];
    std::snprintf(cp, sizeof cp, "U+%04X", g.cp);
    if (index == 0) throw std::runtime_error(std::string(g.font->file) + " has no glyph for " + cp);
    if (FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) ||
        f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      throw std::runtime_error(std::string("no outline for ") + cp);
    }
    Outline out;
    Flattener fl{&out, {0, 0}, f->units_per_EM / 20000.0};
    FT_Outline_Funcs funcs{};
    funcs.move_to = move_to;
    funcs.line_to = line_to;
    funcs.conic_to = conic_to;
    funcs.cubic_to = cubic_to;
    if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &fl)) throw std::runtime_error(std::string("bad outline ") + cp);
    for (const auto& c : out.contours) {
      for (const Pt& p : c) {
        out.x0 = std::min(out.x0, p.x);
        out.x1 = std::max(out.x1, p.x);
        out.y0 = std::min(out.y0, p.y);
        out.y1 = std::max(out.y1, p.y);
      }
    }
    if (out.contours.empty() || out.x1 <= out.x0 || out.y1 <= out.y0) throw std::runtime_error(std::string("empty glyph ") + cp);
    return out;
  }

 private:
  std::string dir_;
  FT_Library lib_ = nullptr;
  std::map<std::string, FT_Face> faces_;
};

// ---------------------------------------------------------------------------------------------
// Distance field

struct Tile {
  unsigned char texel[kTile * kTile];
  double ink_area_em2;
};

// Crossings of the horizontal line y = py with the edges, sorted by x, with winding direction.
void crossings(const std::vector<Edge>& edges, double py, std::vector<std::pair<double, int>>& out) {
  out.clear();
  for (const Edge& e : edges) {
    const bool up = e.a.y <= py && py < e.b.y;
    const bool down = e.b.y <= py && py < e.a.y;
    if (!up && !down) continue;
    const double x = e.a.x + (py - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
    out.push_back({x, up ? 1 : -1});
  }
  std::sort(out.begin(), out.end());
}

Tile draw_tile(const std::vector<Edge>& edges) {
  Tile t{};
  double d2[kTile * kTile];
  const double cap2 = (kRange + 1) * (kRange + 1);
  std::fill(d2, d2 + kTile * kTile, cap2);
  for (const Edge& e : edges) {
    const int xa = std::max(0, static_cast<int>(std::floor(std::min(e.a.x, e.b.x) - kRange - 1.5)));
    const int xb = std::min(kTile - 1, static_cast<int>(std::ceil(std::max(e.a.x, e.b.x) + kRange + 0.5)));
    const int ya = std::max(0, static_cast<int>(std::floor(std::min(e.a.y, e.b.y) - kRange - 1.5)));
    const int yb = std::min(kTile - 1, static_cast<int>(std::ceil(std::max(e.a.y, e.b.y) + kRange + 0.5)));
    const double dx = e.b.x - e.a.x, dy = e.b.y - e.a.y;
    const double len2 = dx * dx + dy * dy;
    for (int y = ya; y <= yb; ++y) {
      for (int x = xa; x <= xb; ++x) {
        const double px = x + 0.5 - e.a.x, py = y + 0.5 - e.a.y;
        double u = len2 > 0 ? (px * dx + py * dy) / len2 : 0.0;
        u = std::clamp(u, 0.0, 1.0);
        const double ex = px - u * dx, ey = py - u * dy;
        double& best = d2[y * kTile + x];
        best = std::min(best, ex * ex + ey * ey);
      }
    }
  }
  std::vector<std::pair<double, int>> cross;
  for (int y = 0; y < kTile; ++y) {
    crossings(edges, y + 0.5, cross);
    size_t k = 0;
    int winding = 0;
    for (int x = 0; x < kTile; ++x) {
      while (k < cross.size() && cross[k].first < x + 0.5) winding += cross[k++].second;
      const double d = std::sqrt(d2[y * kTile + x]) * (winding != 0 ? -1.0 : 1.0);
      const double b = std::floor(255.0 * (0.5 - d / (2 * kRange)) + 0.5);
      t.texel[y * kTile + x] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
    }
  }
  // Ink area under the non-zero rule: exact along each scanline, 16 scanlines per texel.
  constexpr int kSub = 16;
  double area = 0.0;
  for (int s = 0; s < kTile * kSub; ++s) {
    crossings(edges, (s + 0.5) / kSub, cross);
    int winding = 0;
    double start = 0.0;
    for (const auto& [x, dir] : cross) {
      const int before = winding;
      winding += dir;
      if (before == 0 && winding != 0) start = x;
      if (before != 0 && winding == 0) area += x - start;
    }
  }
  t.ink_area_em2 = area / kSub / (kInk * kInk);
  return t;
}

// ---------------------------------------------------------------------------------------------

struct Placed {
  const Group* group;
  GlyphSrc src;
  Outline outline;
};

void choose_scales(std::vector<Group>& groups, Fonts& fonts) {
  for (Group& g : groups) {
    double max_w = 0, max_h = 0;
    for (const GlyphSrc& s : g.glyphs) {
      const Outline o = fonts.outline(s);
      max_w = std::max(max_w, o.x1 - o.x0);
      max_h = std::max(max_h, o.y1 - o.y0);
    }
    double scale;
    if (g.rule == ScaleRule::kHeightOf) {
      const Outline ref = fonts.outline({g.reference, g.glyphs.front().font});
      scale = g.target / (ref.y1 - ref.y0);
    } else {
      scale = g.target / std::max(max_w, max_h);
    }
    scale = std::min({scale, kMaxInkWidth / max_w, kMaxInkHeight / max_h});
    g.scale = scale;
  }
}

std::vector<Edge> place(const Outline& o, double scale, double cx, double cy) {
  std::vector<Edge> edges;
  for (const auto& c : o.contours) {
    for (size_t i = 0; i < c.size(); ++i) {
      const Pt& p = c[i];
      const Pt& q = c[(i + 1) % c.size()];
      const Edge e{{kCentre + (p.x - cx) * scale, kCentre - (p.y - cy) * scale},
                   {kCentre + (q.x - cx) * scale, kCentre - (q.y - cy) * scale}};
      if (e.a.x != e.b.x || e.a.y != e.b.y) edges.push_back(e);
    }
  }
  return edges;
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
               kTile, kInk, kPad, kRange, kGlyphCount, kCharsetCount, kTableSize);
  std::fclose(f);
}

void write_tables(const std::string& path, const std::vector<CharsetRow>& sets, const std::vector<Tile>& tiles) {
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
  std::map<const Group*, Outline> cells;
  for (const Group& g : groups) {
    if (g.cell) cells[&g] = fonts.outline({g.cell, g.glyphs.front().font});
  }

  std::vector<std::vector<Edge>> placed(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Placed& p = glyphs[i];
    const Outline& box = p.group->cell ? cells[p.group] : p.outline;
    placed[i] = place(p.outline, p.group->scale, 0.5 * (box.x0 + box.x1), 0.5 * (box.y0 + box.y1));
  }

  std::vector<Tile> tiles(glyphs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < glyphs.size();) tiles[i] = draw_tile(placed[i]);
    });
  }
  for (auto& t : pool) t.join();

  FILE* atlas = open_out(root + "/data/glyph_atlas.bin");
  for (const Tile& t : tiles) std::fwrite(t.texel, 1, sizeof t.texel, atlas);
  std::fclose(atlas);

  FILE* src = open_out(root + "/data/glyph_sources.tsv");
  std::fprintf(src, "glyph\tgroup\tcode_point\tfont\tface\ttexels_per_em_of_font\tink_area_em2\n");
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Placed& p = glyphs[i];
    FT_Face face = fonts.face(*p.src.font);
    std::fprintf(src, "%zu\t%s\tU+%04X\t%s\t%s\t%.4f\t%.4f\n", i, p.group->name, p.src.cp, p.src.font->file,
                 p.src.font->family ? p.src.font->family : face->family_name,
                 p.group->scale * face->units_per_EM, tiles[i].ink_area_em2);
  }
  std::fclose(src);

  write_tables(root + "/src/glyphs/data/charset_tables.inc", charsets(), tiles);
  write_const_header(root + "/src/kernel/KelvaneGlyphConst.h");

  int largest = 0;
  for (const Tile& t : tiles) largest = std::max(largest, static_cast<int>(*std::max_element(t.texel, t.texel + kTile * kTile)));
  std::printf("make_glyphs: %zu glyphs, largest atlas byte %d\n", tiles.size(), largest);
  for (const Group& g : groups) {
    std::printf("  %-16s %4zu glyphs  %.2f texels per font em\n", g.name, g.glyphs.size(),
                g.scale * fonts.face(*g.glyphs.front().font)->units_per_EM);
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
