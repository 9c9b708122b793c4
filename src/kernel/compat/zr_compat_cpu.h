/* CPU compilation of the renderer: ordinary inline functions and the platform's
   single-precision math. Build the including file with -ffp-contract=off so that every
   operation rounds on its own, as on the GPUs. */
#ifndef ZR_COMPAT_CPU_H
#define ZR_COMPAT_CPU_H

#include <math.h>
#include <stddef.h>

#define ZR_FN static inline
#define ZR_FN_INNER ZR_FN
#define ZR_KERNEL
#define ZR_G
#define ZR_PARAMS const ZR_Params*
#define ZR_CAMPTR const ZR_Camera*
#define ZR_OFFSETOF(type, field) offsetof(type, field)
/* a 64-bit signed integer, for pixel indices that a pitch times a row can push past 32 bits */
#define ZR_I64 long long

#define ZR_FLOOR(x) floorf(x)
#define ZR_CEIL(x) ceilf(x)
/* floor and ceil where the sign of a zero result does not count (window bounds, which become
   integers or are compared) */
#define ZR_FLOOR_V(x) floorf(x)
#define ZR_CEIL_V(x) ceilf(x)
#define ZR_SQRT(x) sqrtf(x)
#define ZR_FABS(x) fabsf(x)
/* fminf and fmaxf semantics (a NaN argument yields the other one), inline: the library
   calls are not expanded without fast-math, and the renderer makes millions of them. */
static inline float zr_cpu_fmin(float a, float b) { return (a < b || b != b) ? a : b; }
static inline float zr_cpu_fmax(float a, float b) { return (a > b || b != b) ? a : b; }
#define ZR_FMIN(a, b) zr_cpu_fmin(a, b)
#define ZR_FMAX(a, b) zr_cpu_fmax(a, b)
#define ZR_EXP2(x) exp2f(x)
#define ZR_LOG2(x) log2f(x)
#define ZR_SIN(x) sinf(x)
#define ZR_COS(x) cosf(x)

#endif
