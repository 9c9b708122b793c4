#include <smmintrin.h>

#include <algorithm>

#include "glyph_set.h"

namespace {

// ---- where a glyph can put light ------------------------------------------------------

// The em interval of positions whose texels (index = position x 40 + 11.5, and the next one)
// include one of texels first..last; unbounded where the clamp at the tile's border could reach
// them. A twentieth of a texel more on each side absorbs rounding.
void lit_interval(int first, int last, float& lo, float& hi) {
  const float ink = static_cast<float>(ZR_GLYPH_INK), pad = static_cast<float>(ZR_GLYPH_PAD) - 0.5f;
  lo = first <= 1 ? -1.0e30f : (static_cast<float>(first) - 1.0f - pad - 0.05f) / ink;
  hi = last >= ZR_GLYPH_TILE - 2 ? 1.0e30f : (static_cast<float>(last) + 1.0f - pad + 0.05f) / ink;
}

// For each level, the first index whose value reaches 4 x level (from the front) and the last
// (from the back); first > last where none does. The running maxima only grow, so one sweep
// from each end serves every level.
void lit_range(const uint8_t (&v)[ZR_GLYPH_TILE], int (&first)[kLitLevels], int (&last)[kLitLevels]) {
  int level = 0, run = 0;
  for (int i = 0; i < ZR_GLYPH_TILE && level < kLitLevels; ++i) {
    run = std::max(run, static_cast<int>(v[i]));
    while (level < kLitLevels && run >= 4 * level) first[level++] = i;
  }
  while (level < kLitLevels) first[level++] = ZR_GLYPH_TILE;
  level = 0;
  run = 0;
  for (int i = ZR_GLYPH_TILE - 1; i >= 0 && level < kLitLevels; --i) {
    run = std::max(run, static_cast<int>(v[i]));
    while (level < kLitLevels && run >= 4 * level) last[level++] = i;
  }
  while (level < kLitLevels) last[level++] = -1;
}

}  // namespace

void make_lit_boxes(const unsigned char* atlas, int glyphs, LitBox* boxes) {
  for (int g = 0; g < glyphs; ++g) {
    const unsigned char* t = atlas + static_cast<size_t>(g) * ZR_GLYPH_TILE * ZR_GLYPH_TILE;
    static_assert(ZR_GLYPH_TILE == 64, "four 16-byte blocks a row");
    alignas(16) uint8_t row_max[ZR_GLYPH_TILE], col_max[ZR_GLYPH_TILE];
    __m128i cols[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int y = 0; y < ZR_GLYPH_TILE; ++y) {
      __m128i m = _mm_setzero_si128();
      for (int q = 0; q < 4; ++q) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + y * ZR_GLYPH_TILE + 16 * q));
        cols[q] = _mm_max_epu8(cols[q], b);
        m = _mm_max_epu8(m, b);
      }
      m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
      row_max[y] = static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
    }
    for (int q = 0; q < 4; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(col_max + 16 * q), cols[q]);
    int left[kLitLevels], right[kLitLevels], top[kLitLevels], bottom[kLitLevels];
    lit_range(col_max, left, right);
    lit_range(row_max, top, bottom);
    for (int level = 0; level < kLitLevels; ++level) {
      LitBox& box = boxes[static_cast<size_t>(g) * kLitLevels + level];
      if (right[level] < 0) {
        box = LitBox{1.0f, 0.0f, 1.0f, 0.0f};
        continue;
      }
      lit_interval(left[level], right[level], box.u_lo, box.u_hi);
      lit_interval(top[level], bottom[level], box.w_lo, box.w_hi);
    }
  }
}

