// Four floats side by side (SSE4.1, the CPU renderer's baseline), with the renderer headers'
// scalar arithmetic lane by lane: IEEE add, subtract, multiply, divide, floor, ceil, truncation
// and compares round the same in vector form, and min / max keep the scalar helpers' choice when
// an operand is not a number. No fused multiply-add anywhere.
//
// The tile walk (render_tile_lanes.cpp) is written once, for any number of lanes, in the names
// defined here: FV, IV and MV, kLanes, and the functions below. lanes8.h defines the same names
// for eight lanes. Everything has internal linkage: the walk is compiled once for each
// instruction set, and no function compiled for one may stand in for another's at link time.
#pragma once

#include <smmintrin.h>

#include <cstdint>

#include "KelvaneKernel.h"

namespace {

constexpr int kLanes = 4;
constexpr int kAllLanes = (1 << kLanes) - 1;  // lane_bits of every lane

struct FV {
  __m128 v;
};
struct IV {
  __m128i v;
};
// Lanes taking part: all bits set, or none.
struct MV {
  __m128 v;
};

inline FV fv(float a) { return FV{_mm_set1_ps(a)}; }
inline FV operator+(FV a, FV b) { return FV{_mm_add_ps(a.v, b.v)}; }
inline FV operator-(FV a, FV b) { return FV{_mm_sub_ps(a.v, b.v)}; }
inline FV operator*(FV a, FV b) { return FV{_mm_mul_ps(a.v, b.v)}; }
inline FV operator/(FV a, FV b) { return FV{_mm_div_ps(a.v, b.v)}; }

inline MV operator&(MV a, MV b) { return MV{_mm_and_ps(a.v, b.v)}; }
inline MV operator|(MV a, MV b) { return MV{_mm_or_ps(a.v, b.v)}; }
inline MV and_not(MV a, MV b) { return MV{_mm_andnot_ps(b.v, a.v)}; }  // a and not b
inline bool any(MV m) { return _mm_movemask_ps(m.v) != 0; }
inline int lane_bits(MV m) { return _mm_movemask_ps(m.v); }
inline MV lanes_of(int bits) {
  const __m128i each = _mm_setr_epi32(1, 2, 4, 8);
  return MV{_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), each), each))};
}

inline MV operator>(FV a, FV b) { return MV{_mm_cmpgt_ps(a.v, b.v)}; }
inline MV operator<(FV a, FV b) { return MV{_mm_cmplt_ps(a.v, b.v)}; }
inline MV operator>=(FV a, FV b) { return MV{_mm_cmpge_ps(a.v, b.v)}; }
inline MV operator<=(FV a, FV b) { return MV{_mm_cmple_ps(a.v, b.v)}; }
// The lanes whose bits equal: what memcmp of the floats would call equal.
inline MV same_bits(FV a, FV b) {
  return MV{_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v)))};
}

// m ? a : b
inline FV select(MV m, FV a, FV b) { return FV{_mm_blendv_ps(b.v, a.v, m.v)}; }

// zr_cpu_fmax / zr_cpu_fmin with an operand b that is a number (a constant of the renderer):
// then "a > b ? a : b" is exactly SSE's max, whose answer for an unordered pair is b.
inline FV max_num(FV a, FV b) { return FV{_mm_max_ps(a.v, b.v)}; }
inline FV min_num(FV a, FV b) { return FV{_mm_min_ps(a.v, b.v)}; }
// zr_cpu_fmax / zr_cpu_fmin for any operands: "(a > b || b != b) ? a : b" and its mirror.
inline FV vfmax(FV a, FV b) {
  return FV{_mm_blendv_ps(b.v, a.v, _mm_or_ps(_mm_cmpgt_ps(a.v, b.v), _mm_cmpunord_ps(b.v, b.v)))};
}
inline FV vfmin(FV a, FV b) {
  return FV{_mm_blendv_ps(b.v, a.v, _mm_or_ps(_mm_cmplt_ps(a.v, b.v), _mm_cmpunord_ps(b.v, b.v)))};
}
// The lower and the higher of each pair, for pairs of numbers.
inline FV lower(FV a, FV b) { return FV{_mm_min_ps(a.v, b.v)}; }
inline FV higher(FV a, FV b) { return FV{_mm_max_ps(a.v, b.v)}; }
inline FV vsqrt(FV a) { return FV{_mm_sqrt_ps(a.v)}; }
inline FV neg(FV a) { return FV{_mm_xor_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline FV vabs(FV a) { return FV{_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline FV vfloor(FV a) { return FV{_mm_floor_ps(a.v)}; }
inline FV vceil(FV a) { return FV{_mm_ceil_ps(a.v)}; }

// kLanes floats from memory, and back.
inline FV load(const float* a) { return FV{_mm_loadu_ps(a)}; }
inline void store(float* a, FV v) { _mm_storeu_ps(a, v.v); }

// (int)x, truncating, for values that fit; (float)i.
inline IV vtrunc(FV a) { return IV{_mm_cvttps_epi32(a.v)}; }
inline FV vfloat(IV a) { return FV{_mm_cvtepi32_ps(a.v)}; }
inline IV iv(int32_t a) { return IV{_mm_set1_epi32(a)}; }
inline IV lane_index() { return IV{_mm_setr_epi32(0, 1, 2, 3)}; }  // 0, 1, 2, ...
inline IV operator+(IV a, IV b) { return IV{_mm_add_epi32(a.v, b.v)}; }
inline IV operator-(IV a, IV b) { return IV{_mm_sub_epi32(a.v, b.v)}; }
inline IV vmax(IV a, IV b) { return IV{_mm_max_epi32(a.v, b.v)}; }
inline IV vmin(IV a, IV b) { return IV{_mm_min_epi32(a.v, b.v)}; }
inline IV select(MV m, IV a, IV b) {
  return IV{_mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(b.v), _mm_castsi128_ps(a.v), m.v))};
}
// lo <= i <= hi, lane by lane
inline MV within(IV lo, int32_t i, IV hi) {
  const __m128i iv = _mm_set1_epi32(i);
  return MV{_mm_castsi128_ps(
      _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(lo.v, iv), _mm_cmpgt_epi32(iv, hi.v)), _mm_set1_epi32(-1)))};
}
inline int32_t lane(IV a, int k) {
  alignas(16) int32_t x[kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(x), a.v);
  return x[k];
}
inline float lane(FV a, int k) {
  alignas(16) float x[kLanes];
  _mm_store_ps(x, a.v);
  return x[k];
}
inline int32_t min_lane(IV a) {
  const __m128i m = _mm_min_epi32(a.v, _mm_shuffle_epi32(a.v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
inline int32_t max_lane(IV a) {
  const __m128i m = _mm_max_epi32(a.v, _mm_shuffle_epi32(a.v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
// The largest lane (of numbers).
inline float max_lane(FV a) {
  const __m128 m = _mm_max_ps(a.v, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1))));
}

// Cells of the windows [i0, i1] x [j0, j1] of the lanes m, each counted once per lane that has it.
inline int32_t lane_cells(MV m, IV i0, IV i1, IV j0, IV j1) {
  const __m128i w = _mm_max_epi32(_mm_sub_epi32(_mm_add_epi32(i1.v, _mm_set1_epi32(1)), i0.v), _mm_setzero_si128());
  const __m128i h = _mm_max_epi32(_mm_sub_epi32(_mm_add_epi32(j1.v, _mm_set1_epi32(1)), j0.v), _mm_setzero_si128());
  const __m128i n = _mm_and_si128(_mm_mullo_epi32(w, h), _mm_castps_si128(m.v));
  const __m128i s = _mm_add_epi32(n, _mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1))));
}

// kLanes pixels' colours from lanes of red, green, blue and alpha into out[0 .. kLanes - 1], and
// back.
inline void store_rgba(ZR_RGBA* out, FV r, FV g, FV b, FV a) {
  _MM_TRANSPOSE4_PS(r.v, g.v, b.v, a.v);
  float* o = reinterpret_cast<float*>(out);
  _mm_storeu_ps(o, r.v);
  _mm_storeu_ps(o + 4, g.v);
  _mm_storeu_ps(o + 8, b.v);
  _mm_storeu_ps(o + 12, a.v);
}
inline void load_rgba(const ZR_RGBA* in, FV& r, FV& g, FV& b, FV& a) {
  const float* p = reinterpret_cast<const float*>(in);
  r.v = _mm_loadu_ps(p);
  g.v = _mm_loadu_ps(p + 4);
  b.v = _mm_loadu_ps(p + 8);
  a.v = _mm_loadu_ps(p + 12);
  _MM_TRANSPOSE4_PS(r.v, g.v, b.v, a.v);
}

// zr_sdf's four texels of a glyph's tile, as floats: columns x0 and x1 of rows y0 and y1.
inline void texel_corners(const unsigned char* tile, IV x0, IV x1, IV y0, IV y1, FV& a, FV& b, FV& c, FV& d) {
  alignas(16) int32_t ax0[kLanes], ax1[kLanes], ay0[kLanes], ay1[kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(ax0), x0.v);
  _mm_store_si128(reinterpret_cast<__m128i*>(ax1), x1.v);
  _mm_store_si128(reinterpret_cast<__m128i*>(ay0), y0.v);
  _mm_store_si128(reinterpret_cast<__m128i*>(ay1), y1.v);
  alignas(16) float ta[kLanes], tb[kLanes], tc[kLanes], td[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    const unsigned char* r0 = tile + ay0[k] * ZR_GLYPH_TILE;
    const unsigned char* r1 = tile + ay1[k] * ZR_GLYPH_TILE;
    ta[k] = static_cast<float>(r0[ax0[k]]);
    tb[k] = static_cast<float>(r0[ax1[k]]);
    tc[k] = static_cast<float>(r1[ax0[k]]);
    td[k] = static_cast<float>(r1[ax1[k]]);
  }
  a = FV{_mm_load_ps(ta)};
  b = FV{_mm_load_ps(tb)};
  c = FV{_mm_load_ps(tc)};
  d = FV{_mm_load_ps(td)};
}

}  // namespace
