// Four floats side by side (SSE4.1, which the CPU renderer is built for), with the renderer
// headers' scalar arithmetic lane by lane: IEEE add, subtract, multiply, divide, floor, ceil,
// truncation and compares round the same in vector form, and min / max keep the scalar
// helpers' choice when an operand is not a number. No fused multiply-add anywhere.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "KelvaneKernel.h"

struct F4 {
  __m128 v;
};
struct I4 {
  __m128i v;
};
// Lanes taking part: all bits set, or none.
struct M4 {
  __m128 v;
};

inline F4 f4(float a) { return F4{_mm_set1_ps(a)}; }
inline F4 operator+(F4 a, F4 b) { return F4{_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return F4{_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return F4{_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return F4{_mm_div_ps(a.v, b.v)}; }

inline M4 operator&(M4 a, M4 b) { return M4{_mm_and_ps(a.v, b.v)}; }
inline M4 operator|(M4 a, M4 b) { return M4{_mm_or_ps(a.v, b.v)}; }
inline M4 and_not(M4 a, M4 b) { return M4{_mm_andnot_ps(b.v, a.v)}; }  // a and not b
inline bool any(M4 m) { return _mm_movemask_ps(m.v) != 0; }
inline int lane_bits(M4 m) { return _mm_movemask_ps(m.v); }
inline M4 lanes_of(int bits) {
  return M4{_mm_castsi128_ps(_mm_cmpeq_epi32(
      _mm_and_si128(_mm_set1_epi32(bits), _mm_setr_epi32(1, 2, 4, 8)), _mm_setr_epi32(1, 2, 4, 8)))};
}

inline M4 operator>(F4 a, F4 b) { return M4{_mm_cmpgt_ps(a.v, b.v)}; }
inline M4 operator<(F4 a, F4 b) { return M4{_mm_cmplt_ps(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return M4{_mm_cmpge_ps(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return M4{_mm_cmple_ps(a.v, b.v)}; }

// m ? a : b
inline F4 select(M4 m, F4 a, F4 b) { return F4{_mm_blendv_ps(b.v, a.v, m.v)}; }

// zr_cpu_fmax / zr_cpu_fmin with an operand b that is a number (a constant of the renderer):
// then "a > b ? a : b" is exactly SSE's max, whose answer for an unordered pair is b.
inline F4 max_num(F4 a, F4 b) { return F4{_mm_max_ps(a.v, b.v)}; }
inline F4 min_num(F4 a, F4 b) { return F4{_mm_min_ps(a.v, b.v)}; }
// zr_cpu_fmax / zr_cpu_fmin for any operands: "(a > b || b != b) ? a : b" and its mirror.
inline F4 fmax4(F4 a, F4 b) {
  return F4{_mm_blendv_ps(b.v, a.v, _mm_or_ps(_mm_cmpgt_ps(a.v, b.v), _mm_cmpunord_ps(b.v, b.v)))};
}
inline F4 fmin4(F4 a, F4 b) {
  return F4{_mm_blendv_ps(b.v, a.v, _mm_or_ps(_mm_cmplt_ps(a.v, b.v), _mm_cmpunord_ps(b.v, b.v)))};
}
inline F4 sat4(F4 x) { return min_num(max_num(x, f4(0.0f)), f4(1.0f)); }
inline F4 smooth4(F4 x) {
  const F4 s = sat4(x);
  return s * s * (F4{_mm_set1_ps(3.0f)} - F4{_mm_set1_ps(2.0f)} * s);
}
inline F4 sqrt4(F4 a) { return F4{_mm_sqrt_ps(a.v)}; }
inline F4 lerp4(F4 a, F4 b, F4 t) { return a + (b - a) * t; }
inline F4 neg4(F4 a) { return F4{_mm_xor_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline F4 abs4(F4 a) { return F4{_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline F4 floor4(F4 a) { return F4{_mm_floor_ps(a.v)}; }
inline F4 ceil4(F4 a) { return F4{_mm_ceil_ps(a.v)}; }

// (int)x, truncating, for values that fit; (float)i.
inline I4 trunc4(F4 a) { return I4{_mm_cvttps_epi32(a.v)}; }
inline F4 float4(I4 a) { return F4{_mm_cvtepi32_ps(a.v)}; }
inline I4 i4(int32_t a) { return I4{_mm_set1_epi32(a)}; }
inline I4 operator+(I4 a, I4 b) { return I4{_mm_add_epi32(a.v, b.v)}; }
inline I4 operator-(I4 a, I4 b) { return I4{_mm_sub_epi32(a.v, b.v)}; }
inline I4 max4(I4 a, I4 b) { return I4{_mm_max_epi32(a.v, b.v)}; }
inline I4 min4(I4 a, I4 b) { return I4{_mm_min_epi32(a.v, b.v)}; }
inline I4 select(M4 m, I4 a, I4 b) {
  return I4{_mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(b.v), _mm_castsi128_ps(a.v), m.v))};
}
// lo <= i <= hi, lane by lane
inline M4 within(I4 lo, int32_t i, I4 hi) {
  const __m128i iv = _mm_set1_epi32(i);
  return M4{_mm_castsi128_ps(_mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(lo.v, iv), _mm_cmpgt_epi32(iv, hi.v)),
                                              _mm_set1_epi32(-1)))};
}
inline int32_t lane(I4 a, int k) {
  alignas(16) int32_t x[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(x), a.v);
  return x[k];
}
inline float lane(F4 a, int k) {
  alignas(16) float x[4];
  _mm_store_ps(x, a.v);
  return x[k];
}
inline int32_t min_lane(I4 a) {
  const __m128i m = _mm_min_epi32(a.v, _mm_shuffle_epi32(a.v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
inline int32_t max_lane(I4 a) {
  const __m128i m = _mm_max_epi32(a.v, _mm_shuffle_epi32(a.v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

// zr_sdf for four em positions of one glyph.
inline F4 sdf4(const unsigned char* atlas, int gid, F4 u, F4 v) {
  const unsigned char* tile = atlas + gid * (ZR_GLYPH_TILE * ZR_GLYPH_TILE);
  const F4 last = f4(static_cast<float>(ZR_GLYPH_TILE - 1));
  const F4 tx = min_num(max_num(u * f4(static_cast<float>(ZR_GLYPH_INK)) + f4(static_cast<float>(ZR_GLYPH_PAD) - 0.5f),
                                f4(0.0f)),
                        last);
  const F4 ty = min_num(max_num(v * f4(static_cast<float>(ZR_GLYPH_INK)) + f4(static_cast<float>(ZR_GLYPH_PAD) - 0.5f),
                                f4(0.0f)),
                        last);
  const I4 x0 = trunc4(tx), y0 = trunc4(ty);
  const F4 fx = tx - float4(x0), fy = ty - float4(y0);
  const I4 x1 = min4(x0 + i4(1), i4(ZR_GLYPH_TILE - 1)), y1 = min4(y0 + i4(1), i4(ZR_GLYPH_TILE - 1));
  alignas(16) int32_t ax0[4], ax1[4], ay0[4], ay1[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ax0), x0.v);
  _mm_store_si128(reinterpret_cast<__m128i*>(ax1), x1.v);
  _mm_store_si128(reinterpret_cast<__m128i*>(ay0), y0.v);
  _mm_store_si128(reinterpret_cast<__m128i*>(ay1), y1.v);
  alignas(16) float a[4], b[4], c[4], d[4];
  for (int k = 0; k < 4; ++k) {
    const unsigned char* r0 = tile + ay0[k] * ZR_GLYPH_TILE;
    const unsigned char* r1 = tile + ay1[k] * ZR_GLYPH_TILE;
    a[k] = static_cast<float>(r0[ax0[k]]);
    b[k] = static_cast<float>(r0[ax1[k]]);
    c[k] = static_cast<float>(r1[ax0[k]]);
    d[k] = static_cast<float>(r1[ax1[k]]);
  }
  const F4 fa{_mm_load_ps(a)}, fb{_mm_load_ps(b)}, fc{_mm_load_ps(c)}, fd{_mm_load_ps(d)};
  const F4 val = lerp4(lerp4(fa, fb, fx), lerp4(fc, fd, fx), fy) / f4(255.0f);
  return (f4(0.5f) - val) * f4(2.0f * ZR_GLYPH_RANGE / static_cast<float>(ZR_GLYPH_INK));
}
