// Eight floats side by side (AVX2, without fused multiply-add), in the names lanes4.h gives the
// four lanes of SSE4.1, with the same arithmetic lane by lane: AVX's add, subtract, multiply,
// divide, square root, rounding, conversions, min / max and ordered compares give bit for bit
// what SSE's give. Internal linkage throughout, as there.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "KelvaneKernel.h"

namespace {

constexpr int kLanes = 8;
constexpr int kAllLanes = (1 << kLanes) - 1;  // lane_bits of every lane

struct FV {
  __m256 v;
};
struct IV {
  __m256i v;
};
// Lanes taking part: all bits set, or none.
struct MV {
  __m256 v;
};

inline FV fv(float a) { return FV{_mm256_set1_ps(a)}; }
inline FV operator+(FV a, FV b) { return FV{_mm256_add_ps(a.v, b.v)}; }
inline FV operator-(FV a, FV b) { return FV{_mm256_sub_ps(a.v, b.v)}; }
inline FV operator*(FV a, FV b) { return FV{_mm256_mul_ps(a.v, b.v)}; }
inline FV operator/(FV a, FV b) { return FV{_mm256_div_ps(a.v, b.v)}; }

inline MV operator&(MV a, MV b) { return MV{_mm256_and_ps(a.v, b.v)}; }
inline MV operator|(MV a, MV b) { return MV{_mm256_or_ps(a.v, b.v)}; }
inline MV and_not(MV a, MV b) { return MV{_mm256_andnot_ps(b.v, a.v)}; }  // a and not b
inline bool any(MV m) { return _mm256_movemask_ps(m.v) != 0; }
inline int lane_bits(MV m) { return _mm256_movemask_ps(m.v); }
inline MV lanes_of(int bits) {
  const __m256i each = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return MV{_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), each), each))};
}

// SSE's cmpgt / cmplt / cmpge / cmple are the ordered predicates: false where either is NaN.
inline MV operator>(FV a, FV b) { return MV{_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline MV operator<(FV a, FV b) { return MV{_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline MV operator>=(FV a, FV b) { return MV{_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline MV operator<=(FV a, FV b) { return MV{_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
// The lanes whose bits equal: what memcmp of the floats would call equal.
inline MV same_bits(FV a, FV b) {
  return MV{_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a.v), _mm256_castps_si256(b.v)))};
}

// m ? a : b
inline FV select(MV m, FV a, FV b) { return FV{_mm256_blendv_ps(b.v, a.v, m.v)}; }

// As in lanes4.h: max / min whose answer for an unordered pair is b, for an operand b that is a
// number; zr_cpu_fmax / zr_cpu_fmin for any operands.
inline FV max_num(FV a, FV b) { return FV{_mm256_max_ps(a.v, b.v)}; }
inline FV min_num(FV a, FV b) { return FV{_mm256_min_ps(a.v, b.v)}; }
inline FV vfmax(FV a, FV b) {
  const __m256 take_a = _mm256_or_ps(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ), _mm256_cmp_ps(b.v, b.v, _CMP_UNORD_Q));
  return FV{_mm256_blendv_ps(b.v, a.v, take_a)};
}
inline FV vfmin(FV a, FV b) {
  const __m256 take_a = _mm256_or_ps(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ), _mm256_cmp_ps(b.v, b.v, _CMP_UNORD_Q));
  return FV{_mm256_blendv_ps(b.v, a.v, take_a)};
}
// The lower and the higher of each pair, for pairs of numbers.
inline FV lower(FV a, FV b) { return FV{_mm256_min_ps(a.v, b.v)}; }
inline FV higher(FV a, FV b) { return FV{_mm256_max_ps(a.v, b.v)}; }
inline FV vsqrt(FV a) { return FV{_mm256_sqrt_ps(a.v)}; }
inline FV neg(FV a) { return FV{_mm256_xor_ps(_mm256_set1_ps(-0.0f), a.v)}; }
inline FV vabs(FV a) { return FV{_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
inline FV vfloor(FV a) { return FV{_mm256_floor_ps(a.v)}; }
inline FV vceil(FV a) { return FV{_mm256_ceil_ps(a.v)}; }

// kLanes floats from memory, and back.
inline FV load(const float* a) { return FV{_mm256_loadu_ps(a)}; }
inline void store(float* a, FV v) { _mm256_storeu_ps(a, v.v); }

// (int)x, truncating, for values that fit; (float)i.
inline IV vtrunc(FV a) { return IV{_mm256_cvttps_epi32(a.v)}; }
inline FV vfloat(IV a) { return FV{_mm256_cvtepi32_ps(a.v)}; }
inline IV iv(int32_t a) { return IV{_mm256_set1_epi32(a)}; }
inline IV lane_index() { return IV{_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)}; }  // 0, 1, 2, ...
inline IV operator+(IV a, IV b) { return IV{_mm256_add_epi32(a.v, b.v)}; }
inline IV operator-(IV a, IV b) { return IV{_mm256_sub_epi32(a.v, b.v)}; }
inline IV vmax(IV a, IV b) { return IV{_mm256_max_epi32(a.v, b.v)}; }
inline IV vmin(IV a, IV b) { return IV{_mm256_min_epi32(a.v, b.v)}; }
inline IV select(MV m, IV a, IV b) {
  return IV{_mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b.v), _mm256_castsi256_ps(a.v), m.v))};
}
// lo <= i <= hi, lane by lane
inline MV within(IV lo, int32_t i, IV hi) {
  const __m256i iv = _mm256_set1_epi32(i);
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(lo.v, iv), _mm256_cmpgt_epi32(iv, hi.v));
  return MV{_mm256_castsi256_ps(_mm256_andnot_si256(out, _mm256_set1_epi32(-1)))};
}
inline int32_t lane(IV a, int k) {
  alignas(32) int32_t x[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(x), a.v);
  return x[k];
}
inline float lane(FV a, int k) {
  alignas(32) float x[kLanes];
  _mm256_store_ps(x, a.v);
  return x[k];
}
inline int32_t min_lane(IV a) {
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(a.v), _mm256_extracti128_si256(a.v, 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
inline int32_t max_lane(IV a) {
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(a.v), _mm256_extracti128_si256(a.v, 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
// The largest lane (of numbers).
inline float max_lane(FV a) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1))));
}

// Cells of the windows [i0, i1] x [j0, j1] of the lanes m, each counted once per lane that has it.
inline int32_t lane_cells(MV m, IV i0, IV i1, IV j0, IV j1) {
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  const __m256i w = _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(i1.v, one), i0.v), zero);
  const __m256i h = _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(j1.v, one), j0.v), zero);
  const __m256i n = _mm256_and_si256(_mm256_mullo_epi32(w, h), _mm256_castps_si256(m.v));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1))));
}

// kLanes pixels' colours from lanes of red, green, blue and alpha into out[0 .. kLanes - 1], and
// back: four-by-four transposes in each half, then the halves apart.
inline void store_rgba(ZR_RGBA* out, FV r, FV g, FV b, FV a) {
  const __m256 rg_lo = _mm256_unpacklo_ps(r.v, g.v), rg_hi = _mm256_unpackhi_ps(r.v, g.v);
  const __m256 ba_lo = _mm256_unpacklo_ps(b.v, a.v), ba_hi = _mm256_unpackhi_ps(b.v, a.v);
  const __m256 p0 = _mm256_shuffle_ps(rg_lo, ba_lo, _MM_SHUFFLE(1, 0, 1, 0));  // pixels 0 and 4
  const __m256 p1 = _mm256_shuffle_ps(rg_lo, ba_lo, _MM_SHUFFLE(3, 2, 3, 2));  // 1 and 5
  const __m256 p2 = _mm256_shuffle_ps(rg_hi, ba_hi, _MM_SHUFFLE(1, 0, 1, 0));  // 2 and 6
  const __m256 p3 = _mm256_shuffle_ps(rg_hi, ba_hi, _MM_SHUFFLE(3, 2, 3, 2));  // 3 and 7
  float* o = reinterpret_cast<float*>(out);
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}
inline void load_rgba(const ZR_RGBA* in, FV& r, FV& g, FV& b, FV& a) {
  const float* p = reinterpret_cast<const float*>(in);
  // pixels k and k + 4 side by side
  const __m256 q0 = _mm256_permute2f128_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 16), 0x20);      // 0, 4
  const __m256 q1 = _mm256_permute2f128_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 16), 0x31);      // 1, 5
  const __m256 q2 = _mm256_permute2f128_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(p + 24), 0x20);  // 2, 6
  const __m256 q3 = _mm256_permute2f128_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(p + 24), 0x31);  // 3, 7
  const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);  // r0 r1 g0 g1, b0 b1 a0 a1
  const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
  r.v = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  g.v = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  b.v = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  a.v = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// zr_sdf's four texels of a glyph's tile, as floats: columns x0 and x1 of rows y0 and y1, where
// x1 is x0 or x0 + 1. One 32-bit gather per row brings both columns: the texel at x0 and the
// three bytes after it, which is why the atlas carries three bytes of padding past its last
// texel (kAtlasPadding in glyph_set.h).
inline void texel_corners(const unsigned char* tile, IV x0, IV x1, IV y0, IV y1, FV& a, FV& b, FV& c, FV& d) {
  static_assert(ZR_GLYPH_TILE == 64, "rows of 64 texels: an index is y << 6 | x");
  const int* base = reinterpret_cast<const int*>(tile);
  const __m256i g0 = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_slli_epi32(y0.v, 6), x0.v), 1);
  const __m256i g1 = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_slli_epi32(y1.v, 6), x0.v), 1);
  const __m256i next = _mm256_slli_epi32(_mm256_sub_epi32(x1.v, x0.v), 3);  // 8 bits for x0 + 1, else 0
  const __m256i byte = _mm256_set1_epi32(0xFF);
  a = FV{_mm256_cvtepi32_ps(_mm256_and_si256(g0, byte))};
  b = FV{_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(g0, next), byte))};
  c = FV{_mm256_cvtepi32_ps(_mm256_and_si256(g1, byte))};
  d = FV{_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(g1, next), byte))};
}

}  // namespace
