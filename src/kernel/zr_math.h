/* Integer hashing, random draws, periodic events, hue rotation and the small numeric
   helpers of the renderer. Pure 32-bit integer hashing keeps every draw bit-identical on
   every target. */
#ifndef ZR_MATH_H
#define ZR_MATH_H

typedef unsigned int zr_u32;

ZR_FN int zr_mini(int a, int b) { return a < b ? a : b; }
ZR_FN int zr_maxi(int a, int b) { return a > b ? a : b; }

/* Clamp to [0, 1]; a NaN gives 0 (fmax drops the NaN). */
ZR_FN float zr_sat(float x) { return ZR_FMIN(ZR_FMAX(x, 0.0f), 1.0f); }
ZR_FN float zr_lerp(float a, float b, float t) { return a + (b - a) * t; }
ZR_FN float zr_smooth(float x) {
  float s = zr_sat(x);
  return s * s * (3.0f - 2.0f * s);
}
ZR_FN float zr_pow(float x, float e) {
  if (!(x > 0.0f)) return 0.0f;
  return ZR_EXP2(e * ZR_LOG2(x));
}
/* Non-negative remainder for m > 0. */
ZR_FN float zr_fmodp(float x, float m) { return x - m * ZR_FLOOR(x / m); }
/* Floor division and remainder of integers for b > 0. */
ZR_FN int zr_fdiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
ZR_FN int zr_fmod(int a, int b) { return a - zr_fdiv(a, b) * b; }

/* lowbias32 */
ZR_FN zr_u32 zr_hash(zr_u32 h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
/* a is the running key, b the index or salt mixed into it. */
ZR_FN zr_u32 zr_hash2(zr_u32 a, zr_u32 b) { return zr_hash(a ^ (zr_hash(b) + 0x9e3779b9u + (a << 6) + (a >> 2))); }
ZR_FN float zr_u01(zr_u32 h) { return (float)(h >> 8) * (1.0f / 16777216.0f); }
ZR_FN float zr_rand(zr_u32 h, zr_u32 salt) { return zr_u01(zr_hash2(h, salt)); }
ZR_FN float zr_rand_pm(zr_u32 h, zr_u32 salt) { return 2.0f * zr_rand(h, salt) - 1.0f; }

/* Index of the current event of a process firing `rate` times per second. When looping the
   count per loop is rounded to a whole number so the sequence repeats exactly; otherwise
   the phase offsets the index by up to 1024 events to decorrelate cells. */
ZR_FN int zr_epoch(ZR_PARAMS P, float t, float rate, float phase) {
  if (P->loop_on) {
    int n = (int)(rate * P->loop_len + 0.5f);
    float u;
    if (n <= 0) return 0;
    u = t / P->loop_len + phase;
    u -= ZR_FLOOR(u);
    return zr_mini((int)(u * (float)n), n - 1);
  }
  if (!(rate > 0.0f)) return 0;
  /* held to a billion events either way, so the index always fits an int */
  return (int)ZR_FMAX(ZR_FMIN(ZR_FLOOR(t * rate + phase * 1024.0f), 1.0e9f), -1.0e9f);
}

/* Rotation about the grey axis by Rodrigues' formula; negative results clamp to 0. */
ZR_FN void zr_hue_rotate(float* r, float* g, float* b, float ang) {
  float c = ZR_COS(ang);
  float s = ZR_SIN(ang) * 0.57735027f;
  float r0 = *r, g0 = *g, b0 = *b;
  float m = (r0 + g0 + b0) * (1.0f / 3.0f) * (1.0f - c);
  *r = ZR_FMAX(0.0f, r0 * c + (b0 - g0) * s + m);
  *g = ZR_FMAX(0.0f, g0 * c + (r0 - b0) * s + m);
  *b = ZR_FMAX(0.0f, b0 * c + (g0 - r0) * s + m);
}

#endif
