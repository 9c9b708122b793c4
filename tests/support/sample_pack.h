// Glyph packs for tests, made without fonts: glyphs of one's own copied from built-in tiles.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "glyph_pack.h"

// The pack's own glyphs are copies of the built-in glyphs `from` (in that order), all in one
// set `name`: a set of copies of a built-in set's glyphs draws exactly as that set does.
inline PackGlyphs copied_pack_glyphs(const std::vector<int>& from, const std::string& name = "Title") {
  const GlyphSet* built_in = glyph_set();
  const size_t tile = static_cast<size_t>(ZR_GLYPH_TILE) * ZR_GLYPH_TILE;
  PackGlyphs own;
  PackSet set{name, {}};
  for (int g : from) {
    const unsigned char* t = built_in->atlas + static_cast<size_t>(g) * tile;
    own.tiles.insert(own.tiles.end(), t, t + tile);
    own.ink_area.push_back(glyph_ink_area[g]);
    own.code_points.push_back(0xE000u + static_cast<uint32_t>(own.code_points.size()));
    set.glyphs.push_back(static_cast<int32_t>(set.glyphs.size()));
  }
  own.sets.push_back(set);
  return own;
}

// The built-in "Latin" set's glyphs, A to Z.
inline std::vector<int> latin_glyphs() {
  const CharsetRange r = charset_range(9);
  std::vector<int> g;
  for (int i = 0; i < r.count; ++i) g.push_back(glyph_set()->gtab[r.start + i]);
  return g;
}
