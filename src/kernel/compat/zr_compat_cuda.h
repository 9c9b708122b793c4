/* CUDA compilation of the renderer, without CUDA headers or the device math library:
   compiler built-ins for the correctly rounded functions, the hardware approximations for
   the four transcendental ones. Compile with contraction off (-ffp-contract=off, or
   nvcc --fmad=false). */
#ifndef ZR_COMPAT_CUDA_H
#define ZR_COMPAT_CUDA_H

#define ZR_FN static __attribute__((device)) __attribute__((always_inline)) inline
#define ZR_FN_INNER ZR_FN
#define ZR_KERNEL extern "C" __attribute__((global))
#define ZR_G
#define ZR_PARAMS const ZR_Params*
#define ZR_CAMPTR const ZR_Camera*
#define ZR_OFFSETOF(type, field) __builtin_offsetof(type, field)
/* a 64-bit signed integer, for pixel indices that a pitch times a row can push past 32 bits */
#define ZR_I64 long long

#define ZR_FLOOR(x) __builtin_floorf(x)
#define ZR_CEIL(x) __builtin_ceilf(x)
/* floor and ceil where the sign of a zero result does not count (window bounds, which become
   integers or are compared) */
#define ZR_FLOOR_V(x) __builtin_floorf(x)
#define ZR_CEIL_V(x) __builtin_ceilf(x)
#define ZR_SQRT(x) __builtin_sqrtf(x)
#define ZR_FABS(x) __builtin_fabsf(x)
#define ZR_FMIN(a, b) __builtin_fminf(a, b)
#define ZR_FMAX(a, b) __builtin_fmaxf(a, b)

static __attribute__((device)) __attribute__((always_inline)) inline float zr_ptx_ex2(float x) {
  float r;
  asm("ex2.approx.f32 %0, %1;" : "=f"(r) : "f"(x));
  return r;
}
static __attribute__((device)) __attribute__((always_inline)) inline float zr_ptx_lg2(float x) {
  float r;
  asm("lg2.approx.f32 %0, %1;" : "=f"(r) : "f"(x));
  return r;
}
static __attribute__((device)) __attribute__((always_inline)) inline float zr_ptx_sin(float x) {
  float r;
  asm("sin.approx.f32 %0, %1;" : "=f"(r) : "f"(x));
  return r;
}
static __attribute__((device)) __attribute__((always_inline)) inline float zr_ptx_cos(float x) {
  float r;
  asm("cos.approx.f32 %0, %1;" : "=f"(r) : "f"(x));
  return r;
}

#define ZR_EXP2(x) zr_ptx_ex2(x)
#define ZR_LOG2(x) zr_ptx_lg2(x)
#define ZR_SIN(x) zr_ptx_sin(x)
#define ZR_COS(x) zr_ptx_cos(x)

#endif
