// Per-device GPU state: what device setup builds for one device the host offers (the program
// or module, its two entries and the glyph buffers) and every GPU frame of that device then uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "glyph_set.h"
#include "gpu_api.h"

constexpr int32_t GPU_FRAMEWORK_OPENCL = 1;
constexpr int32_t GPU_FRAMEWORK_CUDA = 2;

// The buffers of one OpenCL frame: the 856-byte parameter block and the frame's tables (which
// grow to the largest a frame has needed).
struct GpuFrameBuffers {
  cl_mem params = nullptr;
  cl_mem tables = nullptr;
  size_t table_bytes = 0;
};

// One per device set-up, on the heap. The host owns the device, context and queue; the state
// owns the program, kernel, module and buffers it creates. Several host threads may render
// with one state at once: the locks and atomics below are what they share.
struct GpuDeviceState {
  int32_t framework = 0;  // GPU_FRAMEWORK_OPENCL or GPU_FRAMEWORK_CUDA

  cl_context cl_ctx = nullptr;  // borrowed
  cl_device_id cl_device = nullptr;  // borrowed
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;   // KelvaneRender
  cl_kernel prepare = nullptr;  // KelvanePrepare
  cl_mem cl_atlas = nullptr;
  cl_mem cl_metrics = nullptr;
  cl_mem cl_gtab = nullptr;
  // Guards the kernel objects' arguments (from the first argument of a launch through its
  // enqueue) and the frame-buffer pool.
  std::mutex kernel_lock;
  // Free frame buffers. Its capacity is kept at frame_buffer_count, so returning a set never
  // allocates.
  std::vector<GpuFrameBuffers> frame_buffers;
  size_t frame_buffer_count = 0;  // every set created, pooled or leased

  CUcontext cu_ctx = nullptr;  // borrowed
  CUmodule module = nullptr;
  CUfunction function = nullptr;          // KelvaneRender
  CUfunction prepare_function = nullptr;  // KelvanePrepare
  CUdeviceptr cu_atlas = 0;
  CUdeviceptr cu_metrics = 0;
  CUdeviceptr cu_gtab = 0;

  std::mutex rate_lock;  // guards throughput
  double throughput = 0.0;  // pixel-samples per millisecond; 0 = not measured yet

  // The serial of the glyph set whose tables the device holds (GlyphSet::serial).
  uint64_t glyph_serial = 0;

  std::atomic<int32_t> consecutive_failures{0};
  std::atomic<bool> gpu_disabled{false};
};

// Prepares a device: framework 1 (OpenCL: device, context) or 2 (CUDA: context); the queue is
// not used. Returns null on failure with the reason in *error_text (when given); any other
// framework returns null without a reason. Never throws.
// The device holds the tables of `glyphs` (null: the built-in set); frames of other glyphs
// must not be rendered on it.
GpuDeviceState* gpu_device_setup(int32_t framework, void* device, void* context, void* queue,
                                 std::string* error_text, const GlyphSet* glyphs = nullptr) noexcept;

// Releases everything the state owns, then the state. Null is ignored.
void gpu_device_setdown(GpuDeviceState* state) noexcept;

// The two halves of teardown; each clears the handles it released.
void release_opencl_objects(GpuDeviceState* state) noexcept;
void release_cuda_objects(GpuDeviceState* state) noexcept;
