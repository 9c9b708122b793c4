// The distance-field maker: glyph outlines read from fonts with FreeType, flattened, scaled,
// centred and drawn as signed-distance tiles. The offline generator draws the built-in atlas
// with it, and `vireloom glyphs --make` draws glyph packs, so both follow one set of rules.
//
// A tile's texel stores b = 255 x (0.5 - d / (2 x kSdfRange)), rounded and clamped to 0..255,
// where d is the exact Euclidean distance in texels from the texel centre to the nearest chord
// of the flattened outline, negative inside the ink by the non-zero winding rule (CJK fonts
// overlap their contours). Curves become chords of error below 1/20000 of the font's em.
//
// Not part of the effect module, which carries the tiles and needs no FreeType.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int kSdfTile = 64;          // texels across a tile
constexpr int kSdfInk = 40;           // texels across the em box
constexpr int kSdfPad = 12;           // texels from the tile edge to the em box
constexpr double kSdfRange = 12.0;    // encoded distance, plus or minus texels
constexpr double kSdfCentre = 32.0;   // tile centre in continuous texel coordinates (texel 31.5)
// Ink must fit the em box across and may overflow it by up to 4 texels vertically; the limits
// leave a little room for the texel grid.
constexpr double kMaxInkWidth = 39.5;
constexpr double kMaxInkHeight = 47.5;

struct OutlinePoint {
  double x, y;
};

struct OutlineEdge {
  OutlinePoint a, b;
};

// A glyph's outline in font units, y up, flattened into closed polylines, with its ink box.
struct GlyphOutline {
  std::vector<std::vector<OutlinePoint>> contours;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// The font faces one run reads, each opened once. Not for use by several threads at once
// (FreeType faces are not); outlines are read first, tiles drawn on threads afterwards.
class FontFaces {
 public:
  FontFaces();
  ~FontFaces();
  FontFaces(const FontFaces&) = delete;
  FontFaces& operator=(const FontFaces&) = delete;

  // The face of the font file at `path`: with a family name, the face of that family inside a
  // collection (a .ttc holds several), else the first face. Returns a handle for the calls
  // below. Throws std::runtime_error naming the path, with `hint` added when the file cannot
  // be opened at all.
  int open(const std::string& path, const std::string& family = {}, const std::string& hint = {});

  const std::string& path(int face) const;
  std::string family_name(int face) const;
  std::string style_name(int face) const;
  int units_per_em(int face) const;

  // Why the face cannot give outlines to draw from ("" when it can): a bitmap-only font, or a
  // colour font (its glyphs are pictures; their outlines, where any, are not the glyph).
  std::string outline_problem(int face) const;

  bool has_char(int face, uint32_t cp) const;

  // The glyph's unhinted outline, flattened. Throws on a character the face lacks (so no tile
  // silently becomes the font's missing-glyph box), on a glyph without an outline and on one
  // without ink.
  GlyphOutline outline(int face, uint32_t cp) const;

 private:
  struct Library;
  std::unique_ptr<Library> lib_;
};

// "U+0041"
std::string code_point_name(uint32_t cp);

// The largest ink width and height of a group of outlines, in their units.
struct InkExtent {
  double width = 0.0, height = 0.0;
  void add(const GlyphOutline& o);
};

// A group's one scale (texels per outline unit), limited to kMaxInkWidth across and
// kMaxInkHeight down for the group's largest extents:
//   extent_scale   the largest ink width or height is `target` texels
//   height_scale   a reference glyph of ink height `reference_height` is `target` texels tall
double extent_scale(double target, const InkExtent& e);
double height_scale(double target, double reference_height, const InkExtent& e);
double limit_scale(double scale, const InkExtent& e);

// The outline's chords in tile texels (y down), scaled and with the point (cx, cy) of the
// outline at the tile centre; chords of no length are left out.
std::vector<OutlineEdge> place_outline(const GlyphOutline& o, double scale, double cx, double cy);
// The same with the outline's own ink box centred.
std::vector<OutlineEdge> place_centred(const GlyphOutline& o, double scale);

struct GlyphTile {
  unsigned char texel[kSdfTile * kSdfTile];  // row 0 at the top
  double ink_area_em2;  // ink area under the non-zero rule, em box squared
};

// The distance field of placed chords, and its ink area integrated exactly along 16 scanlines
// per texel.
GlyphTile draw_tile(const std::vector<OutlineEdge>& edges);

// draw_tile of every glyph, on `threads` threads (0: one per processor). Each tile depends on
// its own chords alone, so the bytes are the same for any number.
std::vector<GlyphTile> draw_tiles(const std::vector<std::vector<OutlineEdge>>& placed, unsigned threads = 0);
