/*
 * Looks up a charset's name and range, in the built-in tables or in a given GlyphSet, moving an
 * index outside the table to its nearest end.
 */
#include "glyph_set.h"

// charset_gtab, charset_ranges, charset_names and glyph_ink_area, written by make_glyphs.
#include "data/charset_tables.inc"

namespace {
int clamp_charset(int index) {
  if (index < 0) return 0;
  if (index > ZR_CHARSET_COUNT - 1) return ZR_CHARSET_COUNT - 1;
  return index;
}
}  // namespace

const char* charset_name(int index) { return charset_names[clamp_charset(index)]; }

CharsetRange charset_range(int index) { return charset_ranges[clamp_charset(index)]; }

// The set needs at least one charset; with none there is no index to clamp to.
const char* charset_name(const GlyphSet& set, int index) {
  return set.names[index < 0 ? 0 : index >= set.charset_count ? set.charset_count - 1 : index];
}

CharsetRange charset_range(const GlyphSet& set, int index) {
  return set.ranges[index < 0 ? 0 : index >= set.charset_count ? set.charset_count - 1 : index];
}
