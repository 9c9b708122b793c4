/* OpenCL C compilation of the renderer: global address space for the tables and the
   native transcendental functions. */
#ifndef ZR_COMPAT_OPENCL_H
#define ZR_COMPAT_OPENCL_H

/* Keep multiply and add apart, as the CPU build does. */
#pragma OPENCL FP_CONTRACT OFF

/* Internal and inline, as on the other targets: without the hint a runtime's inliner may keep
   the walk's small functions as calls (static functions are OpenCL C 1.2). */
#define ZR_FN static inline
/* The few functions that the walks call from more than one place in their innermost loops,
   inlined everywhere: the runtime's inliner would keep them as calls there. */
#define ZR_FN_INNER static inline __attribute__((always_inline))
#define ZR_KERNEL __kernel
#define ZR_G __global
#define ZR_PARAMS __global const ZR_Params*
#define ZR_CAMPTR __global const ZR_Camera*
#define ZR_OFFSETOF(type, field) __builtin_offsetof(type, field)
/* a 64-bit signed integer, for pixel indices that a pitch times a row can push past 32 bits */
#define ZR_I64 long

#define ZR_FLOOR(x) floor(x)
#define ZR_CEIL(x) ceil(x)
#define ZR_SQRT(x) sqrt(x)
#define ZR_FABS(x) fabs(x)
#define ZR_FMIN(a, b) fmin(a, b)
#define ZR_FMAX(a, b) fmax(a, b)
#define ZR_EXP2(x) native_exp2(x)
#define ZR_LOG2(x) native_log2(x)
#define ZR_SIN(x) native_sin(x)
#define ZR_COS(x) native_cos(x)

/* floor and ceil where the sign of a zero result does not count (window bounds, which become
   integers or are compared): exact, in a handful of instructions where a runtime's own may take
   dozens. A float of magnitude 2^23 or more is an integer already, and a NaN passes through;
   below that the truncation to int is exact. */
ZR_FN float zr_floor_v(float x) {
  const float t = (float)(int)x;
  return fabs(x) < 8388608.0f ? (t > x ? t - 1.0f : t) : x;
}
ZR_FN float zr_ceil_v(float x) {
  const float t = (float)(int)x;
  return fabs(x) < 8388608.0f ? (t < x ? t + 1.0f : t) : x;
}
#define ZR_FLOOR_V(x) zr_floor_v(x)
#define ZR_CEIL_V(x) zr_ceil_v(x)

#endif
