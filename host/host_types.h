/* Host interface: basic types, error codes and the suite broker.
 *
 * These headers stand in for the host's SDK. They are our own declarations, written from what the
 * effect and the reference host need, with the host's names. Everything is plain C so that the
 * effect module and any host can include it; every integer has a fixed width and every structure
 * holds only fixed-width scalars, pointers and nested structures, so the layout is the same under
 * the 64-bit Windows ABI and the 64-bit Linux ABI.
 *
 * Numbers that a host and an effect must agree on are given with their meaning. Where the effect
 * only ever passes a value through (a parameter type, a UI flag, a pixel format), the value is ours
 * and both sides take it from here. */
#ifndef VIRELOOM_HOST_TYPES_H
#define VIRELOOM_HOST_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef uint8_t A_u_char;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef A_long A_Err;

typedef A_long PF_Err;
typedef A_long PF_Fixed; /* 16.16 fixed point */
typedef A_FpLong PF_FpLong;
typedef A_FpShort PF_FpShort;
typedef A_u_char PF_Boolean;
typedef A_long PF_ParamIndex;

/* Four-character codes as 32-bit numbers, first character in the high byte: HOST_FOURCC('P','r','M','r'). */
#define HOST_FOURCC(a, b, c, d)                                                                            \
  ((A_long)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | \
            (uint32_t)(uint8_t)(d)))

/* Error codes. Codes 0 and 4 and the 512 range are the host's; every callback and suite function
 * returns one of them (or a code of its own, which the effect passes back unchanged). */
enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  /* a callback or suite function that this host does not provide */
  PF_Err_INVALID_CALLBACK = 515,
  /* a callback called with an argument it cannot accept (an unknown index, a null output) */
  PF_Err_BAD_CALLBACK_PARAM = 516,
  /* the user asked the render to stop; not a failure */
  PF_Interrupt_CANCEL = 517
};

typedef struct PF_Rect {
  A_long left;
  A_long top;
  A_long right;
  A_long bottom;
} PF_Rect;
typedef PF_Rect PF_LRect;

typedef struct PF_Point {
  A_long x;
  A_long y;
} PF_Point;

typedef struct PF_RationalScale {
  A_long num;
  A_u_long den;
} PF_RationalScale;

/* 8 bits per channel, alpha first. */
typedef struct PF_Pixel {
  A_u_char alpha;
  A_u_char red;
  A_u_char green;
  A_u_char blue;
} PF_Pixel;

/* Floating-point colour, alpha first; channels may exceed 1. */
typedef struct PF_PixelFloat {
  PF_FpShort alpha;
  PF_FpShort red;
  PF_FpShort green;
  PF_FpShort blue;
} PF_PixelFloat;

/* A time as value / scale seconds. */
typedef struct A_Time {
  A_long value;
  A_u_long scale;
} A_Time;

/* Row-vector convention: rows 0 to 2 are the x, y and z axes in world space, row 3 the origin. */
typedef struct A_Matrix4 {
  A_FpLong mat[4][4];
} A_Matrix4;

/* The suite broker. A suite is a table of functions that the host hands out by name and version;
 * every successful AcquireSuite is matched by one ReleaseSuite with the same name and version. */
typedef A_long SPErr;
enum {
  kSPNoError = 0,
  kSPSuiteNotFoundError = HOST_FOURCC('S', 'P', 'n', 'f')
};

typedef struct SPBasicSuite {
  SPErr (*AcquireSuite)(const A_char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const A_char* name, A_long version);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif

#endif
