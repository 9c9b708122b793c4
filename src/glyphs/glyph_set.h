// The built-in glyph data: atlas, charset tables and the per-glyph metrics table.
#pragma once

#include <cstdint>

#include "KelvaneTypes.h"

// One character set's slice of the charset glyph table: entries [start, start + count).
struct CharsetRange {
  int32_t start;
  int32_t count;
};

// The generated tables, read-only and embedded in the module.
extern "C" const unsigned char glyph_atlas[];                          // ZR_ATLAS_BYTES, then padding
extern "C" const unsigned char glyph_metrics_data[];                   // little-endian floats,
extern "C" const uint64_t glyph_metrics_bytes;                         // build_glyph_metrics of the atlas
extern const uint16_t charset_gtab[ZR_CHARSET_TABLE_SIZE];             // glyph indices, set after set
extern const CharsetRange charset_ranges[ZR_CHARSET_COUNT];
extern const char* const charset_names[ZR_CHARSET_COUNT];
extern const float glyph_ink_area[ZR_GLYPH_COUNT + 1];                 // em squared; last entry 0

// Name of a character set; the index is clamped to 0..22 first.
const char* charset_name(int index);
// Range of a character set in the glyph table; the index is clamped like charset_name.
CharsetRange charset_range(int index);

// Zero bytes that follow the built-in atlas's last texel, so that a 32-bit load at any texel
// stays within it (the CPU renderer's eight lanes fetch a texel and its neighbour that way).
constexpr int kAtlasPadding = 3;

// The three tables the renderer takes as atlas, gm and gtab.
struct GlyphSet {
  const unsigned char* atlas;
  const float* metrics;   // ZR_GLYPH_COUNT rows of ZR_GM_STRIDE floats
  const uint16_t* gtab;
};

// The process-wide glyph set, with the embedded metrics table (should that table not fit the
// atlas, the first call builds one, and throws std::bad_alloc if it cannot, leaving the next
// call to try again); every call returns the same fully built record. Safe to call from any
// thread.
const GlyphSet* glyph_set();

// Fills out[ZR_GLYPH_COUNT * ZR_GM_STRIDE] from an atlas of `count` tiles and their ink areas.
// out must be zero-filled by the caller.
void build_glyph_metrics(const unsigned char* atlas, const float* ink_area, int count, float* out);
