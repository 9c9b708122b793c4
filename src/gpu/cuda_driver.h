// The part of the CUDA driver interface that the back end calls, declared from what the code
// needs: opaque handles, the result code and the just-in-time options it passes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define VL_CUDA_CALL __stdcall
#else
#define VL_CUDA_CALL
#endif

using CUresult = uint32_t;  // 0 = success
using CUdeviceptr = uint64_t;
using CUdevice = int;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;
using CUjit_option = int;

constexpr CUresult CUDA_SUCCESS = 0;
constexpr CUjit_option CU_JIT_ERROR_LOG_BUFFER = 5;             // value: char* buffer
constexpr CUjit_option CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES = 6;  // value: its size, as a pointer-sized integer

using cuCtxPushCurrent_v2_t = CUresult VL_CUDA_CALL(CUcontext ctx);
using cuCtxPopCurrent_v2_t = CUresult VL_CUDA_CALL(CUcontext* ctx);
using cuModuleLoadDataEx_t = CUresult VL_CUDA_CALL(CUmodule* module, const void* image, unsigned int num_options,
                                                   CUjit_option* options, void** option_values);
using cuModuleGetFunction_t = CUresult VL_CUDA_CALL(CUfunction* function, CUmodule module, const char* name);
using cuModuleUnload_t = CUresult VL_CUDA_CALL(CUmodule module);
using cuMemAlloc_v2_t = CUresult VL_CUDA_CALL(CUdeviceptr* ptr, size_t bytes);
using cuMemFree_v2_t = CUresult VL_CUDA_CALL(CUdeviceptr ptr);
using cuMemcpyHtoD_v2_t = CUresult VL_CUDA_CALL(CUdeviceptr dst, const void* src, size_t bytes);
using cuMemcpyDtoH_v2_t = CUresult VL_CUDA_CALL(void* dst, CUdeviceptr src, size_t bytes);
using cuLaunchKernel_t = CUresult VL_CUDA_CALL(CUfunction f, unsigned int grid_x, unsigned int grid_y,
                                               unsigned int grid_z, unsigned int block_x, unsigned int block_y,
                                               unsigned int block_z, unsigned int shared_bytes, CUstream stream,
                                               void** kernel_params, void** extra);
using cuStreamSynchronize_t = CUresult VL_CUDA_CALL(CUstream stream);
using cuGetErrorString_t = CUresult VL_CUDA_CALL(CUresult error, const char** text);
