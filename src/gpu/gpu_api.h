// The OpenCL runtime and the CUDA driver, found at run time: one process-wide table of entry
// points per framework, loaded on first use and never retried. The effect does not link either.
#pragma once

#include <cstdint>
#include <functional>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include "cuda_driver.h"

// Entry points in lookup order; the second column says whether the table needs it.
#define VL_OPENCL_ENTRY_POINTS(X)   \
  X(clCreateProgramWithSource, 1)    \
  X(clBuildProgram, 1)               \
  X(clGetProgramBuildInfo, 1)        \
  X(clCreateKernel, 1)               \
  X(clSetKernelArg, 1)               \
  X(clEnqueueNDRangeKernel, 1)       \
  X(clCreateBuffer, 1)               \
  X(clReleaseMemObject, 1)           \
  X(clReleaseKernel, 1)              \
  X(clReleaseProgram, 1)             \
  X(clGetCommandQueueInfo, 1)        \
  X(clGetDeviceInfo, 1)              \
  X(clFlush, 1)                      \
  X(clFinish, 1)                     \
  X(clEnqueueWriteBuffer, 1)         \
  X(clEnqueueReadBuffer, 1)          \
  X(clEnqueueBarrierWithWaitList, 0) \
  X(clEnqueueBarrier, 0)

#define VL_CUDA_ENTRY_POINTS(X) \
  X(cuCtxPushCurrent_v2, 1)      \
  X(cuCtxPopCurrent_v2, 1)       \
  X(cuModuleLoadDataEx, 1)       \
  X(cuModuleGetFunction, 1)      \
  X(cuModuleUnload, 1)           \
  X(cuMemAlloc_v2, 1)            \
  X(cuMemFree_v2, 1)             \
  X(cuMemcpyHtoD_v2, 1)          \
  X(cuMemcpyDtoH_v2, 1)          \
  X(cuLaunchKernel, 1)           \
  X(cuStreamSynchronize, 1)      \
  X(cuGetErrorString, 0)

// Function types of the OpenCL entries, as the runtime's headers declare them (used in
// unevaluated context only, so nothing links against the runtime).
namespace vl_cl {
using clCreateProgramWithSource_t = decltype(::clCreateProgramWithSource);
using clBuildProgram_t = decltype(::clBuildProgram);
using clGetProgramBuildInfo_t = decltype(::clGetProgramBuildInfo);
using clCreateKernel_t = decltype(::clCreateKernel);
using clSetKernelArg_t = decltype(::clSetKernelArg);
using clEnqueueNDRangeKernel_t = decltype(::clEnqueueNDRangeKernel);
using clCreateBuffer_t = decltype(::clCreateBuffer);
using clReleaseMemObject_t = decltype(::clReleaseMemObject);
using clReleaseKernel_t = decltype(::clReleaseKernel);
using clReleaseProgram_t = decltype(::clReleaseProgram);
using clGetCommandQueueInfo_t = decltype(::clGetCommandQueueInfo);
using clGetDeviceInfo_t = decltype(::clGetDeviceInfo);
using clFlush_t = decltype(::clFlush);
using clFinish_t = decltype(::clFinish);
using clEnqueueWriteBuffer_t = decltype(::clEnqueueWriteBuffer);
using clEnqueueReadBuffer_t = decltype(::clEnqueueReadBuffer);
using clEnqueueBarrierWithWaitList_t = decltype(::clEnqueueBarrierWithWaitList);
// Deprecated since OpenCL 1.2, so the headers declare it only on request.
using clEnqueueBarrier_t = cl_int CL_API_CALL(cl_command_queue queue);
}  // namespace vl_cl

struct OpenCLApi {
  bool available = false;  // the library was found with every required entry
#define VL_API_FIELD(name, required) vl_cl::name##_t* name = nullptr;
  VL_OPENCL_ENTRY_POINTS(VL_API_FIELD)
#undef VL_API_FIELD
};

struct CudaApi {
  bool available = false;
#define VL_API_FIELD(name, required) name##_t* name = nullptr;
  VL_CUDA_ENTRY_POINTS(VL_API_FIELD)
#undef VL_API_FIELD
};

// The process-wide tables, loaded by the first call (concurrent first callers wait for it).
const OpenCLApi& opencl_api();
const CudaApi& cuda_api();

// The driver's text for a CUDA result, or "unknown CUDA error"; valid for the life of the process.
const char* cuda_error_text(CUresult result);

// The two steps of loading a table, apart so that they can be exercised on their own.
// Looks each entry up in list order through `lookup` (which returns null for a missing one) and
// sets `available` exactly when every required entry was found.
using SymbolLookup = std::function<void*(const char* name)>;
void fill_opencl_api(OpenCLApi& api, const SymbolLookup& lookup);
void fill_cuda_api(CudaApi& api, const SymbolLookup& lookup);
// The library of that name, already loaded or loaded now; null when neither works.
void* open_gpu_library(const char* name);

// The library names on this system.
extern const char* const kOpenCLLibraryName;
extern const char* const kCudaLibraryName;

// Tests only: the live tables, loaded, for replacing entries with failing or counting ones.
// Nothing else may write them.
OpenCLApi& opencl_api_for_tests();
CudaApi& cuda_api_for_tests();
