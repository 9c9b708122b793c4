/* CPU compilation of the renderer: ordinary inline functions and the platform's
   single-precision math. Build the including file with -ffp-contract=off so that every
   operation rounds on its own, as on the GPUs. */
#ifndef ZR_COMPAT_CPU_H
#define ZR_COMPAT_CPU_H

#include <math.h>
#include <stddef.h>

#define ZR_FN static inline
#define ZR_KERNEL
#define ZR_G
#define ZR_PARAMS const ZR_Params*
#define ZR_CAMPTR const ZR_Camera*
#define ZR_OFFSETOF(type, field) offsetof(type, field)

#define ZR_FLOOR(x) floorf(x)
#define ZR_CEIL(x) ceilf(x)
#define ZR_SQRT(x) sqrtf(x)
#define ZR_FABS(x) fabsf(x)
#define ZR_FMIN(a, b) fminf(a, b)
#define ZR_FMAX(a, b) fmaxf(a, b)
#define ZR_EXP2(x) exp2f(x)
#define ZR_LOG2(x) log2f(x)
#define ZR_SIN(x) sinf(x)
#define ZR_COS(x) cosf(x)

#endif
