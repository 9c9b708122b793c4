/* Picks the per-target qualifier and math macros; the shared renderer code never asks
   which target it is compiled for. */
#ifndef ZR_COMPAT_H
#define ZR_COMPAT_H

#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__)
#include "compat/zr_compat_opencl.h"
#elif defined(__CUDACC__) || defined(__CUDA__) || defined(__CUDA_ARCH__)
#include "compat/zr_compat_cuda.h"
#else
#include "compat/zr_compat_cpu.h"
#endif

#endif
