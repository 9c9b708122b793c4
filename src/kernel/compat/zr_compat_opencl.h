/* OpenCL C compilation of the renderer: global address space for the tables and the
   native transcendental functions. */
#ifndef ZR_COMPAT_OPENCL_H
#define ZR_COMPAT_OPENCL_H

/* Keep multiply and add apart, as the CPU build does. */
#pragma OPENCL FP_CONTRACT OFF

#define ZR_FN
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

#endif
