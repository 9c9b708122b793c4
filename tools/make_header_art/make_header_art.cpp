// make_header_art: draws the artwork of the effect's header control from free fonts.
//
//   make_header_art [--root DIR] [--fonts DIR]
//
// Writes, under DIR (the source tree, default "."):
//   data/header_art/header_art_1x.bin   262 x 46 pixels
//   data/header_art/header_art_2x.bin   524 x 92 pixels, the same drawing at twice the resolution
// Each file holds the title mask, the secondary mask and the link mask (one coverage byte per
// pixel), then the logo (red, green, blue, straight alpha), every picture top row first.
//
// Text is rendered by FreeType with light (vertical only) hinting on whole-pixel pen positions,
// the way small interface text stays sharp. Each text element gets the largest size, in steps
// of 1/8 pixel, at which its ink stays inside its layout box at both scales; elements sharing a
// line share a size and a baseline. The logo is geometry, supersampled 16 x 16 per pixel. The
// run is a pure function of the fonts: running it again gives the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator_options.h"
#include "header_layout.h"
#include "utf8_codepoints.h"

namespace {

constexpr int kScales[2] = {1, 2};

struct Canvas {
  int w = 0, h = 0;
  std::vector<uint8_t> a;  // coverage, top row first
  Canvas(int width, int height) : w(width), h(height), a(static_cast<size_t>(width) * height, 0) {}
};

// Inclusive ink bounds of a canvas (x0 > x1 when empty).
struct Ink {
  int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
  bool empty() const { return x1 < x0; }
};

Ink ink_of(const Canvas& c) {
  Ink k;
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      if (!c.a[static_cast<size_t>(y) * c.w + x]) continue;
      k.x0 = std::min(k.x0, x);
      k.x1 = std::max(k.x1, x);
      k.y0 = std::min(k.y0, y);
      k.y1 = std::max(k.y1, y);
    }
  }
  return k;
}

// ---- Text ---------------------------------------------------------------------------------------

struct SpanTarget {
  Canvas* canvas;
};

void add_spans(int y, int count, const FT_Span* spans, void* user) {
  Canvas& c = *static_cast<SpanTarget*>(user)->canvas;
  const int row = c.h - 1 - y;  // the rasteriser counts rows upwards
  if (row < 0 || row >= c.h) return;
  for (int i = 0; i < count; ++i) {
    for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x) {
      if (x < 0 || x >= c.w) continue;
      uint8_t& a = c.a[static_cast<size_t>(row) * c.w + x];
      a = static_cast<uint8_t>(std::min(255, a + spans[i].coverage));  // abutting glyph edges add up
    }
  }
}

// Draws text with its pen starting at pen_x and its baseline on the edge above row `baseline`.
void draw_text(FT_Face face, const std::vector<uint32_t>& text, int size_64, Canvas& canvas, int pen_x,
               int baseline) {
  if (FT_Set_Char_Size(face, 0, size_64, 72, 72)) throw std::runtime_error("cannot size the font");
  FT_Pos pen = static_cast<FT_Pos>(pen_x) * 64;
  FT_UInt previous = 0;
  FT_Pos previous_rsb = 0;
  for (uint32_t cp : text) {
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    if (!index) throw std::runtime_error("the font has no glyph for U+" + std::to_string(cp));
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector k;
      if (!FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &k)) pen += k.x;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP))
      throw std::runtime_error("cannot load a glyph");
    FT_GlyphSlot g = face->glyph;
    // Keep the spacing the hinter's side-bearing changes would otherwise disturb.
    if (previous) {
      if (previous_rsb - g->lsb_delta > 32) pen -= 64;
      else if (previous_rsb - g->lsb_delta < -31) pen += 64;
    }
    const FT_Pos origin_x = (pen + 32) & ~static_cast<FT_Pos>(63);
    FT_Outline_Translate(&g->outline, origin_x, static_cast<FT_Pos>(canvas.h - baseline) * 64);
    SpanTarget target{&canvas};
    FT_Raster_Params params;
    std::memset(&params, 0, sizeof params);
    params.source = &g->outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = add_spans;
    params.user = &target;
    params.clip_box = {0, 0, canvas.w, canvas.h};
    if (FT_Outline_Render(face->glyph->library, &g->outline, &params)) throw std::runtime_error("cannot render");
    pen = origin_x + g->advance.x;
    previous = index;
    previous_rsb = g->rsb_delta;
  }
}

struct TextElement {
  const char* element;  // the layout table's name
  const char* text;     // UTF-8
  bool bold;
  int baseline;  // 1x row edge under the text; 0: the ink's bottom sits on the box's bottom row
  int line;      // elements of one line (nonzero) share a size
};

// The header's text. The by-line, the web domain and About sit on one baseline; the by-line and
// the web domain share a size, About is set a little smaller.
const TextElement kText[] = {
    {"name", "Vireloom", true, 25, 0},
    {"version", "v1.0.0", false, 21, 0},
    {"by-line", "by Oxtarn \xC2\xB7", false, 37, 1},
    {"web domain", "oxtarn.com", false, 37, 1},
    {"separator", "\xC2\xB7", false, 0, 1},
    {"About", "About", false, 37, 0},
};

const HeaderArtElement& layout_of(const char* name) {
  for (const HeaderArtElement& e : kHeaderArtElements) {
    if (!std::strcmp(e.name, name)) return e;
  }
  throw std::runtime_error(std::string("no layout box for ") + name);
}

// Where the text lands at one scale: a canvas of the header's size holding just this element.
struct Placement {
  bool fits = false;
  Canvas canvas{0, 0};
};

Placement place_text(FT_Face face, const TextElement& t, int size_1x_64, int scale) {
  const HeaderBox b = layout_of(t.element).box;
  const int bx0 = b.x0 * scale, bx1 = b.x1 * scale + scale - 1;
  const int by0 = b.y0 * scale, by1 = b.y1 * scale + scale - 1;
  const std::vector<uint32_t> text = utf8_codepoints(t.text);
  // Draw once with room on every side, then move the ink by whole pixels into the box (a
  // whole-pixel move leaves the rendering unchanged).
  const int pad = 64 * scale;
  Canvas probe(kHeaderWidth * scale + 2 * pad, kHeaderHeight * scale + 2 * pad);
  const int baseline = t.baseline ? t.baseline * scale + pad : probe.h / 2;
  draw_text(face, text, size_1x_64 * scale, probe, pad + bx0, baseline);
  const Ink ink = ink_of(probe);
  Placement p;
  if (ink.empty()) return p;
  const int dx = bx0 - ink.x0;  // the ink starts at the box's left edge
  int dy = t.baseline ? -pad : by1 - ink.y1;
  // Round letters dip below the baseline; at 2x the dip may take the ink one row past the box,
  // and lifting it by that row (half a panel pixel) keeps the line's baseline where it is.
  if (t.baseline && ink.y1 + dy > by1 && ink.y1 + dy - by1 <= scale - 1) dy = by1 - ink.y1;
  if (ink.x0 + dx < bx0 || ink.x1 + dx > bx1 || ink.y0 + dy < by0 || ink.y1 + dy > by1) return p;
  p.fits = true;
  p.canvas = Canvas(kHeaderWidth * scale, kHeaderHeight * scale);
  for (int y = ink.y0; y <= ink.y1; ++y) {
    for (int x = ink.x0; x <= ink.x1; ++x) {
      p.canvas.a[static_cast<size_t>(y + dy) * p.canvas.w + (x + dx)] = probe.a[static_cast<size_t>(y) * probe.w + x];
    }
  }
  return p;
}

// The largest size, in 1/8 pixel steps from 32 pixels down, at which the element fits at both scales.
int fitting_size(FT_Face face, const TextElement& t) {
  for (int size = 32 * 64; size >= 4 * 64; size -= 8) {
    bool fits = true;
    for (int s : kScales) fits = fits && place_text(face, t, size, s).fits;
    if (fits) return size;
  }
  throw std::runtime_error(std::string("the ") + t.element + " does not fit its box at any size");
}

// ---- The logo -----------------------------------------------------------------------------------

struct Rgb {
  double r, g, b;
};

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  return std::hypot(px - ax - t * vx, py - ay - t * vy);
}

// The maker's mark in the logo box's own units (49 x 28 at 1x, origin at the box's top-left): a
// rounded badge in a green-to-indigo gradient carrying a white ring and a white cross, "O" and "X".
// Returns whether (x, y) is on the badge, and its colour there.
bool logo_sample(double x, double y, Rgb& colour) {
  constexpr double kW = 49, kH = 28, kRadius = 6;
  const double qx = std::max(std::abs(x - kW / 2) - (kW / 2 - kRadius), 0.0);
  const double qy = std::max(std::abs(y - kH / 2) - (kH / 2 - kRadius), 0.0);
  if (x < 0 || y < 0 || x > kW || y > kH || std::hypot(qx, qy) > kRadius) return false;

  constexpr double kStroke = 3.2;
  const double ring = std::abs(std::hypot(x - 16.0, y - 14.0) - (8.6 - kStroke / 2));
  constexpr double kArm = 6.2;
  const double cross = std::min(segment_distance(x, y, 34 - kArm, 14 - kArm, 34 + kArm, 14 + kArm),
                                segment_distance(x, y, 34 - kArm, 14 + kArm, 34 + kArm, 14 - kArm));
  if (ring <= kStroke / 2 || cross <= kStroke / 2) {
    colour = {1, 1, 1};
    return true;
  }
  const Rgb from{0x12 / 255.0, 0xB8 / 255.0, 0x86 / 255.0}, to{0x3B / 255.0, 0x5B / 255.0, 0xDB / 255.0};
  const double t = std::clamp(0.7 * x / kW + 0.3 * y / kH, 0.0, 1.0);
  colour = {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
  return true;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

std::vector<uint8_t> draw_logo(int scale) {
  const int w = kHeaderWidth * scale, h = kHeaderHeight * scale;
  const HeaderBox b = layout_of("logo").box;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
  constexpr int kSamples = 16;
  for (int y = b.y0 * scale; y < (b.y1 + 1) * scale; ++y) {
    for (int x = b.x0 * scale; x < (b.x1 + 1) * scale; ++x) {
      double r = 0, g = 0, bl = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double lx = (x + (sx + 0.5) / kSamples) / scale - b.x0;
          const double ly = (y + (sy + 0.5) / kSamples) / scale - b.y0;
          Rgb c;
          if (!logo_sample(lx, ly, c)) continue;
          r += c.r;
          g += c.g;
          bl += c.b;
          a += 1;
        }
      }
      if (a == 0) continue;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = to_byte(r / a);
      p[1] = to_byte(g / a);
      p[2] = to_byte(bl / a);
      p[3] = to_byte(a / (kSamples * kSamples));
    }
  }
  return rgba;
}

// ---- Output -------------------------------------------------------------------------------------

// Every element's ink lies in its own box, and every box holds ink.
void check_boxes(int scale, const std::vector<uint8_t>& art) {
  const int w = kHeaderWidth * scale, h = kHeaderHeight * scale;
  const size_t plane = static_cast<size_t>(w) * h;
  for (int picture = 0; picture < 4; ++picture) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const uint8_t v = picture < 3 ? art[picture * plane + i] : art[3 * plane + i * 4 + 3];
        if (!v) continue;
        bool inside = false;
        for (const HeaderArtElement& e : kHeaderArtElements) {
          inside = inside || (e.picture == picture && x >= e.box.x0 * scale && x < (e.box.x1 + 1) * scale &&
                              y >= e.box.y0 * scale && y < (e.box.y1 + 1) * scale);
        }
        if (!inside) {
          throw std::runtime_error("ink outside the layout at " + std::to_string(scale) + "x: picture " +
                                   std::to_string(picture) + ", pixel " + std::to_string(x) + "," +
                                   std::to_string(y));
        }
      }
    }
  }
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

int run(int argc, char** argv) {
  GeneratorOptions options;
  const int parsed = parse_generator_options("make_header_art", "Draws the header control's artwork into data/header_art.", argc, argv, options);
  if (parsed >= 0) return parsed;
  const std::string& root = options.root;
  const std::string& fonts_dir = options.fonts;
  FT_Library library;
  if (FT_Init_FreeType(&library)) throw std::runtime_error("cannot start FreeType");
  FT_Face regular, bold;
  const std::string regular_path = fonts_dir + "/truetype/dejavu/DejaVuSans.ttf";
  const std::string bold_path = fonts_dir + "/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (FT_New_Face(library, regular_path.c_str(), 0, &regular)) throw std::runtime_error("cannot open " + regular_path);
  if (FT_New_Face(library, bold_path.c_str(), 0, &bold)) throw std::runtime_error("cannot open " + bold_path);

  // Sizes: each element's own fit, then the smallest fit of each shared line.
  std::vector<int> sizes;
  for (const TextElement& t : kText) sizes.push_back(fitting_size(t.bold ? bold : regular, t));
  for (size_t i = 0; i < sizes.size(); ++i) {
    for (size_t j = 0; j < sizes.size(); ++j) {
      if (kText[i].line && kText[i].line == kText[j].line) sizes[i] = std::min(sizes[i], sizes[j]);
    }
  }

  std::filesystem::create_directories(root + "/data/header_art");
  for (int scale : kScales) {
    const int w = kHeaderWidth * scale, h = kHeaderHeight * scale;
    const size_t plane = static_cast<size_t>(w) * h;
    std::vector<uint8_t> art(plane * 3);
    for (size_t i = 0; i < std::size(kText); ++i) {
      const TextElement& t = kText[i];
      const Placement p = place_text(t.bold ? bold : regular, t, sizes[i], scale);
      if (!p.fits) throw std::runtime_error(std::string("the ") + t.element + " no longer fits at its line's size");
      uint8_t* mask = &art[layout_of(t.element).picture * plane];
      for (size_t k = 0; k < plane; ++k) mask[k] = static_cast<uint8_t>(std::min(255, mask[k] + p.canvas.a[k]));
    }
    const std::vector<uint8_t> logo = draw_logo(scale);
    art.insert(art.end(), logo.begin(), logo.end());
    if (art.size() != static_cast<size_t>(header_art_bytes(scale))) throw std::runtime_error("wrong art size");
    check_boxes(scale, art);
    write_bytes(root + "/data/header_art/header_art_" + std::to_string(scale) + "x.bin", art);
  }
  std::printf("make_header_art: 1x and 2x written\n");
  for (size_t i = 0; i < std::size(kText); ++i)
    std::printf("  %-11s %6.3f px at 1x\n", kText[i].element, sizes[i] / 64.0);
  FT_Done_Face(regular);
  FT_Done_Face(bold);
  FT_Done_FreeType(library);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_header_art: %s\n", e.what());
    return 1;
  }
}
