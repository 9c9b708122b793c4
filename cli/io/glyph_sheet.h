// Contact sheets of the glyphs of a set, drawn from their distance fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

struct SheetLayout {
  int columns = 16;
  double em_px = 48.0;  // pixels per em of a glyph cell
};

struct GlyphSet;

// One labelled block per set (index, name, glyph count), each glyph with its atlas index: of the
// built-in sets, or of a glyph set's (a pack's: its own sets after the built-in ones).
Canvas draw_glyph_sheet(const std::vector<int>& sets, const SheetLayout& layout);
Canvas draw_glyph_sheet(const GlyphSet& glyphs, const std::vector<int>& sets, const SheetLayout& layout);
