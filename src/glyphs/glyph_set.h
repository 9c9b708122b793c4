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

struct GlyphSet;

// Character sets of a glyph set at most: the built-in ones and 16 of a glyph pack's own.
constexpr int kMaxCharsets = ZR_CHARSET_COUNT + 16;

// Name of a built-in character set; the index is clamped to 0..22 first.
const char* charset_name(int index);
// Range of a built-in character set in the glyph table; the index is clamped like charset_name.
CharsetRange charset_range(int index);
// The same of a glyph set's sets, clamped to its 0..charset_count - 1.
const char* charset_name(const GlyphSet& set, int index);
CharsetRange charset_range(const GlyphSet& set, int index);

// Zero bytes that follow the built-in atlas's last texel, so that a 32-bit load at any texel
// stays within it (the CPU renderer's eight lanes fetch a texel and its neighbour that way).
constexpr int kAtlasPadding = 3;

// A sharp glyph adds light only where its distance field comes within the edge's or the
// glow's reach of its ink (plus the stroke weight), and the field at a point never exceeds
// the largest of the four texels it blends (in bytes, ink is high). So the rows and columns
// that hold a texel at or above a byte threshold bound where the glyph can light a point: the
// CPU renderer's lanes outside them skip its coverage, which would be exactly zero there. One
// box per glyph and threshold 0, 4, ..., 252, as the em intervals [u_lo, u_hi) and [w_lo, w_hi).
constexpr int kLitLevels = 64;

struct LitBox {
  float u_lo, u_hi, w_lo, w_hi;  // u_lo > u_hi: no texel that high
};

// The kLitLevels boxes of each of `glyphs` tiles of the atlas, glyph after glyph, into out.
void make_lit_boxes(const unsigned char* atlas, int glyphs, LitBox* out);

// The tables the renderer takes as atlas, gm and gtab, with their sizes, the character sets
// over the glyph table, and the lit boxes of each glyph. The built-in set, or a glyph pack's
// (glyph_pack.h): the built-in sets first, then a pack's own.
struct GlyphSet {
  const unsigned char* atlas;  // glyph_count tiles, then kAtlasPadding zero bytes
  const float* metrics;        // glyph_count rows of ZR_GM_STRIDE floats
  const uint16_t* gtab;        // table_size glyph indices, each below glyph_count
  int32_t glyph_count;
  int32_t table_size;
  int32_t charset_count;
  const CharsetRange* ranges;  // charset_count ranges within the glyph table
  const char* const* names;    // charset_count set names
  const LitBox* lit;           // kLitLevels per glyph
  // Unique to this set in the process (the built-in set is 1): a GPU device that holds one
  // set's tables knows by it whether a frame needs others.
  uint64_t serial;
};

// The built-in set's embedded tables (atlas, glyph table, sets) without the ones glyph_set
// makes (metrics: null, lit boxes: null, serial 1): for what needs only those, such as frame
// setup and contact sheets, which then build nothing and cannot fail.
GlyphSet built_in_tables();

// The process-wide built-in glyph set, with the embedded metrics table (should that table not fit the
// atlas, the first call builds one, and throws std::bad_alloc if it cannot, leaving the next
// call to try again); every call returns the same fully built record. Safe to call from any
// thread.
const GlyphSet* glyph_set();

// Fills out[count * ZR_GM_STRIDE] from an atlas of `count` tiles and their ink areas.
// out must be zero-filled by the caller.
void build_glyph_metrics(const unsigned char* atlas, const float* ink_area, int count, float* out);
