/*
 * Lays out blocks of cells on one RGB canvas, a block per requested set, and rasterises each glyph
 * from its signed distance tile. A first pass over the sets adds up the height so that the buffer
 * is allocated once; the second pass repeats the same row arithmetic while drawing, so the two
 * must change together. Within a cell the order is background, em box, glyph, label, later marks
 * painting over earlier ones. Headings and labels use the same rasteriser, but take their tiles
 * from glyph_atlas, whichever glyph set fills the cells.
 */
#include "glyph_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "glyph_set.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

const Rgb kBackground{10, 14, 11};
const Rgb kCell{18, 25, 20};
const Rgb kEmBox{38, 54, 43};
const Rgb kGlyph{200, 255, 216};
const Rgb kLabel{112, 144, 120};
const Rgb kHeading{224, 255, 232};

constexpr double kTileEm = 1.6;  // the tile spans em -0.3 .. 1.3

// Clips the rectangle to the canvas, so one that lies wholly outside, or has no width or height,
// paints nothing.
void fill(Canvas& c, int x0, int y0, int w, int h, Rgb color) {
  for (int y = std::max(0, y0); y < std::min(c.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(c.width, x0 + w); ++x) {
      uint8_t* p = &c.rgb[(static_cast<size_t>(y) * c.width + x) * 3];
      p[0] = color.r;
      p[1] = color.g;
      p[2] = color.b;
    }
  }
}

// Moves each channel the fraction a of the way to color, rounded to nearest: from 18 toward 200 at
// a = 0.5 gives 109. a must not exceed 1, or a channel could leave the byte range; draw_glyph
// clamps it.
void blend(Canvas& c, int x, int y, Rgb color, double a) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height || a <= 0) return;
  uint8_t* p = &c.rgb[(static_cast<size_t>(y) * c.width + x) * 3];
  p[0] = static_cast<uint8_t>(std::lround(p[0] + (color.r - p[0]) * a));
  p[1] = static_cast<uint8_t>(std::lround(p[1] + (color.g - p[1]) * a));
  p[2] = static_cast<uint8_t>(std::lround(p[2] + (color.b - p[2]) * a));
}

// Signed distance in em at em coordinates (u, v), bilinear like the renderer's sample.
double sdf(const unsigned char* tile, double u, double v) {
  // Texel centres lie at half-integers, hence the -0.5. The clamp makes points beyond the tile
  // repeat its edge.
  const double tx = std::clamp(u * ZR_GLYPH_INK + (ZR_GLYPH_PAD - 0.5), 0.0, ZR_GLYPH_TILE - 1.0);
  const double ty = std::clamp(v * ZR_GLYPH_INK + (ZR_GLYPH_PAD - 0.5), 0.0, ZR_GLYPH_TILE - 1.0);
  const int x0 = static_cast<int>(tx), y0 = static_cast<int>(ty);
  // On the last column or row the neighbour is the texel itself, so no read passes into the next
  // tile.
  const int x1 = std::min(x0 + 1, ZR_GLYPH_TILE - 1), y1 = std::min(y0 + 1, ZR_GLYPH_TILE - 1);
  const double fx = tx - x0, fy = ty - y0;
  auto at = [&](int x, int y) { return static_cast<double>(tile[y * ZR_GLYPH_TILE + x]); };
  const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
  const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
  const double val = (top + (bottom - top) * fy) / 255.0;
  // A sample of one half is the outline. Higher ones are inside and come out negative: 1 gives
  // -ZR_GLYPH_RANGE / ZR_GLYPH_INK em, 0 the same distance positive.
  return (0.5 - val) * (2.0 * ZR_GLYPH_RANGE / ZR_GLYPH_INK);
}

// Draws glyph gid with its em box's top-left corner at (x, y), em_px pixels per em,
// antialiased over one pixel of the distance field.
void draw_glyph(Canvas& c, const unsigned char* atlas, int gid, double x, double y, double em_px, Rgb color) {
  // Tiles follow one another in the atlas, one byte a texel, so gid must be an index within it.
  const unsigned char* tile = atlas + static_cast<size_t>(gid) * ZR_GLYPH_TILE * ZR_GLYPH_TILE;
  const double pad = 0.3 * em_px;
  const int px0 = static_cast<int>(std::floor(x - pad)), px1 = static_cast<int>(std::ceil(x + em_px + pad));
  const int py0 = static_cast<int>(std::floor(y - pad)), py1 = static_cast<int>(std::ceil(y + em_px + pad));
  const double pixel_em = 1.0 / em_px;
  for (int py = py0; py < py1; ++py) {
    for (int px = px0; px < px1; ++px) {
      const double u = (px + 0.5 - x) / em_px, v = (py + 0.5 - y) / em_px;
      // The loop's range was rounded outward to whole pixels; this drops those whose centre falls
      // outside the tile's span.
      if (u < -0.3 || u > 1.3 || v < -0.3 || v > 1.3) continue;
      const double d = sdf(tile, u, v);
      // Coverage falls from 1 to 0 between half a pixel inside the outline and half a pixel
      // outside. At 48 pixels per em, d = 0 gives 0.5 and d = 1/96 gives 0.
      blend(c, px, py, color, std::clamp(0.5 - d / pixel_em, 0.0, 1.0));
    }
  }
}

// Labels are set in the atlas's own monospaced capitals, digits and symbols, which all
// share one height, so ink-centred glyphs line up as text.
int label_glyph(char ch) {
  // The order must match the atlas from index 864 on: '{' is 864, ')' is 869.
  static const char kSymbols[] = "{}[]()<>/\\|;:=+-*&%$#@!?~^";
  if (ch >= '0' && ch <= '9') return 802 + (ch - '0');
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (ch >= 'A' && ch <= 'Z') return 812 + (ch - 'A');
  // strchr also finds the terminating null, so a null ch is turned away by the test below.
  const char* s = std::strchr(kSymbols, ch);
  return (s && ch) ? 864 + static_cast<int>(s - kSymbols) : -1;
}

void draw_text(Canvas& c, const std::string& text, double x, double y, double em_px, Rgb color) {
  for (char ch : text) {
    // A character without a glyph, such as a space, draws nothing but still advances x, which lets
    // text_width work from the length alone.
    const int gid = label_glyph(ch);
    if (gid >= 0) draw_glyph(c, glyph_atlas, gid, x, y, em_px, color);
    x += 0.62 * em_px;
  }
}

int text_width(const std::string& text, double em_px) {
  return static_cast<int>(std::ceil(text.size() * 0.62 * em_px));
}

}  // namespace

Canvas draw_glyph_sheet(const std::vector<int>& sets, const SheetLayout& layout) {
  return draw_glyph_sheet(built_in_tables(), sets, layout);
}

Canvas draw_glyph_sheet(const GlyphSet& glyphs, const std::vector<int>& sets, const SheetLayout& layout) {
  const double em = layout.em_px;
  // At 48 pixels per em: 76.8 rounds up to 77, plus 4 makes cells 81 wide. label_em is 11.52,
  // which adds 17 for the label, so cells are 98 high.
  const int cell_w = static_cast<int>(std::ceil(em * kTileEm)) + 4;
  const double label_em = std::max(9.0, em * 0.24);
  const int cell_h = cell_w + static_cast<int>(label_em * 1.5);
  const double heading_em = std::max(14.0, em * 0.42);
  const int heading_h = static_cast<int>(heading_em * 2.2);
  const int margin = 16;

  Canvas c;
  c.width = margin * 2 + layout.columns * cell_w;
  c.height = margin;
  for (int s : sets) {
    // Rounds up to whole rows: 33 glyphs in 16 columns take (33 + 15) / 16 = 3. columns must be at
    // least 1.
    const int rows = (charset_range(glyphs, s).count + layout.columns - 1) / layout.columns;
    c.height += heading_h + rows * cell_h + margin;
  }
  c.rgb.assign(static_cast<size_t>(c.width) * c.height * 3, 0);
  fill(c, 0, 0, c.width, c.height, kBackground);

  int y = margin;
  for (int s : sets) {
    const CharsetRange range = charset_range(glyphs, s);
    const std::string heading = std::to_string(s) + "  " + charset_name(glyphs, s);
    draw_text(c, heading, margin, y + heading_em * 0.5, heading_em, kHeading);
    const std::string count = std::to_string(range.count) + " GLYPHS";
    draw_text(c, count, c.width - margin - text_width(count, label_em * 1.2), y + heading_em * 0.7, label_em * 1.2, kLabel);
    y += heading_h;
    for (int i = 0; i < range.count; ++i) {
      // A set is a run of gtab, which holds atlas indices; i counts along the run and gid picks
      // the tile.
      const int gid = glyphs.gtab[range.start + i];
      const int cx = margin + (i % layout.columns) * cell_w;
      const int cy = y + (i / layout.columns) * cell_h;
      // The inset of one pixel on each side leaves a two-pixel line of background between
      // neighbouring cells.
      fill(c, cx + 1, cy + 1, cell_w - 2, cell_h - 2, kCell);
      // the em box, with the tile's margin around it
      const double ex = cx + (cell_w - em) / 2, ey = cy + (cell_w - em) / 2;
      const int bx = static_cast<int>(std::lround(ex)), by = static_cast<int>(std::lround(ey));
      const int side = static_cast<int>(std::lround(em));
      fill(c, bx, by, side, 1, kEmBox);
      // One pixel longer than the top edge, to fill the corner where the right and bottom edges
      // meet.
      fill(c, bx, by + side, side + 1, 1, kEmBox);
      fill(c, bx, by, 1, side, kEmBox);
      fill(c, bx + side, by, 1, side, kEmBox);
      draw_glyph(c, glyphs.atlas, gid, ex, ey, em, kGlyph);
      const std::string label = std::to_string(gid);
      draw_text(c, label, cx + (cell_w - text_width(label, label_em)) / 2.0, cy + cell_w - label_em * 0.35, label_em,
                kLabel);
    }
    y += ((range.count + layout.columns - 1) / layout.columns) * cell_h + margin;
  }
  return c;
}
