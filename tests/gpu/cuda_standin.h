// A CUDA driver for tests, built as libcuda.so.1: device memory is host memory, a module load
// checks the PTX's KelvaneRender and KelvanePrepare entries, and a launch runs the entry's
// threads on the CPU when its stream is synchronised. Besides the driver's entries it exports the host-side calls a test
// needs (context and stream creation) and its own control functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cuda_driver.h"

extern "C" {
// Host side, as the driver offers them.
CUresult cuCtxCreate_v2(CUcontext* ctx, unsigned int flags, CUdevice device);  // pushes the new context
CUresult cuCtxDestroy_v2(CUcontext ctx);
CUresult cuStreamCreate(CUstream* stream, unsigned int flags);
CUresult cuStreamDestroy_v2(CUstream stream);
CUresult cuMemAlloc_v2(CUdeviceptr* ptr, size_t bytes);
CUresult cuMemFree_v2(CUdeviceptr ptr);
CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes);
CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t bytes);
CUresult cuCtxPushCurrent_v2(CUcontext ctx);
CUresult cuCtxPopCurrent_v2(CUcontext* ctx);

// Control. Entry names are the driver's (e.g. "cuLaunchKernel").
// The nth call from now of `entry` (1 = the next one) returns `result` without doing anything.
void standin_fail_call(const char* entry, int nth, CUresult result);
// Clears the faults, the call counts and the launch record.
void standin_reset();
// Calls of `entry` since the last reset, failed ones included.
int standin_calls(const char* entry);
// Contexts pushed on the calling thread.
int standin_context_depth();
// Device allocations alive.
int standin_live_allocations();
// Module loads accept only PTX with an entry of this name (by default both "KelvaneRender" and
// "KelvanePrepare", each with its parameter list); a mismatch fails with a message in the error
// log.
void standin_expect_entry(const char* name);

// A launch of either entry: a prepass (prepare, from item `first`) or a tile of the render.
struct StandinLaunch {
  unsigned grid[3], block[3];
  CUstream stream;
  bool prepare;
  int32_t first;
  int32_t x0, y0, x1, y1;
  int32_t dst_pitch, src_pitch, src_dx, src_dy, src_w, src_h;
  CUdeviceptr dst, src;
};
// Launches since the last reset.
int standin_launch_count();
StandinLaunch standin_launch(int index);

// Error codes the stand-in returns.
constexpr CUresult STANDIN_INVALID_VALUE = 1;
constexpr CUresult STANDIN_OUT_OF_MEMORY = 2;
constexpr CUresult STANDIN_INVALID_CONTEXT = 201;
constexpr CUresult STANDIN_INVALID_PTX = 218;
constexpr CUresult STANDIN_INVALID_HANDLE = 400;
constexpr CUresult STANDIN_NOT_FOUND = 500;
constexpr CUresult STANDIN_ILLEGAL_ADDRESS = 700;
constexpr CUresult STANDIN_LAUNCH_FAILED = 719;
}
