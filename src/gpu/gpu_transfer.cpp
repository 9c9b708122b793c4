#include "gpu_transfer.h"

#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gpu_barrier.h"
#include "host_types.h"
#include "log_file.h"

namespace {

constexpr size_t kPixelBytes = 16;

void set_text(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

// The device image's span from its first pixel to its last: rows pitch apart, the last one only
// width long.
size_t staging_bytes(int32_t pitch, int32_t width, int32_t height) {
  return (static_cast<size_t>(height - 1) * static_cast<size_t>(pitch) + static_cast<size_t>(width)) * kPixelBytes;
}

bool bad_arguments(const GpuDeviceState* state, const void* device_buffer, int32_t pitch, int32_t width, int32_t height,
                   const void* host) {
  return pitch < width || height < 1 || width < 1 || !state || !device_buffer || !host;
}

struct CudaPush {
  const CudaApi& cu;
  bool pushed = false;
  ~CudaPush() {
    CUcontext popped = nullptr;
    if (pushed) cu.cuCtxPopCurrent_v2(&popped);
  }
};

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using StagingBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// calloc, not a vector: an impossible size is an ordinary failure here, not an exception
StagingBuffer new_staging(size_t bytes) { return StagingBuffer(static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1))); }

}  // namespace

bool gpu_download(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
                  void* host_destination, std::string* error_text) noexcept {
  try {
    if (bad_arguments(state, device_buffer, pitch, width, height, host_destination)) {
      set_text(error_text, "bad download");
      return false;
    }
    const size_t bytes = staging_bytes(pitch, width, height);
    const StagingBuffer staging = new_staging(bytes);
    if (!staging) {
      set_text(error_text, "out of memory");
      return false;
    }
    if (state->framework == GPU_FRAMEWORK_CUDA) {
      const CudaApi& cu = cuda_api();
      CudaPush push{cu};
      if (cu.cuCtxPushCurrent_v2(state->cu_ctx) != CUDA_SUCCESS) {
        set_text(error_text, "cuCtxPushCurrent failed");
        return false;
      }
      push.pushed = true;
      CUresult r = cu.cuStreamSynchronize(static_cast<CUstream>(queue));
      if (r == CUDA_SUCCESS) r = cu.cuMemcpyDtoH_v2(staging.get(), reinterpret_cast<uintptr_t>(device_buffer), bytes);
      if (r != CUDA_SUCCESS) {
        set_text(error_text, std::string("CUDA read: ") + cuda_error_text(r));
        return false;
      }
    } else if (state->framework == GPU_FRAMEWORK_OPENCL) {
      const OpenCLApi& cl = opencl_api();
      cl_command_queue q = static_cast<cl_command_queue>(queue);
      if (!q) {
        set_text(error_text, "no OpenCL queue");
        return false;
      }
      if (queue_is_out_of_order(cl, q)) enqueue_barrier(cl, q);
      const cl_int err = cl.clEnqueueReadBuffer(q, static_cast<cl_mem>(device_buffer), CL_TRUE, 0, bytes,
                                                staging.get(), 0, nullptr, nullptr);
      if (err != CL_SUCCESS) {
        set_text(error_text, "OpenCL read " + std::to_string(err));
        return false;
      }
    } else {
      return false;
    }
    unsigned char* out = static_cast<unsigned char*>(host_destination);
    const size_t row = static_cast<size_t>(width) * kPixelBytes;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(out + static_cast<size_t>(y) * row, staging.get() + static_cast<size_t>(y) * pitch * kPixelBytes, row);
    return true;
  } catch (...) {
    try {
      set_text(error_text, "out of memory");
    } catch (...) {
    }
    return false;
  }
}

bool gpu_upload(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
                const void* host_source, std::string* error_text) noexcept {
  try {
    if (bad_arguments(state, device_buffer, pitch, width, height, host_source)) {
      set_text(error_text, "bad upload");
      return false;
    }
    const size_t bytes = staging_bytes(pitch, width, height);
    const StagingBuffer staging = new_staging(bytes);
    if (!staging) {
      set_text(error_text, "out of memory");
      return false;
    }
    const unsigned char* in = static_cast<const unsigned char*>(host_source);
    const size_t row = static_cast<size_t>(width) * kPixelBytes;
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(staging.get() + static_cast<size_t>(y) * pitch * kPixelBytes, in + static_cast<size_t>(y) * row, row);

    if (state->framework == GPU_FRAMEWORK_OPENCL) {
      const OpenCLApi& cl = opencl_api();
      cl_command_queue q = static_cast<cl_command_queue>(queue);
      if (!q) {
        set_text(error_text, "no OpenCL queue");
        return false;
      }
      const bool out_of_order = queue_is_out_of_order(cl, q);
      if (out_of_order) enqueue_barrier(cl, q);
      const cl_int err = cl.clEnqueueWriteBuffer(q, static_cast<cl_mem>(device_buffer), CL_TRUE, 0, bytes,
                                                 staging.get(), 0, nullptr, nullptr);
      if (out_of_order) enqueue_barrier(cl, q);
      if (err != CL_SUCCESS) {
        set_text(error_text, "OpenCL write " + std::to_string(err));
        return false;
      }
      return true;
    }
    if (state->framework == GPU_FRAMEWORK_CUDA) {
      const CudaApi& cu = cuda_api();
      CudaPush push{cu};
      if (cu.cuCtxPushCurrent_v2(state->cu_ctx) != CUDA_SUCCESS) {
        set_text(error_text, "cuCtxPushCurrent failed");
        return false;
      }
      push.pushed = true;
      CUresult r = cu.cuStreamSynchronize(static_cast<CUstream>(queue));
      if (r == CUDA_SUCCESS) r = cu.cuMemcpyHtoD_v2(reinterpret_cast<uintptr_t>(device_buffer), staging.get(), bytes);
      if (r != CUDA_SUCCESS) {
        set_text(error_text, std::string("CUDA write: ") + cuda_error_text(r));
        return false;
      }
      return true;
    }
    return false;
  } catch (...) {
    try {
      set_text(error_text, "out of memory");
    } catch (...) {
    }
    return false;
  }
}

void gpu_note_result(GpuDeviceState* state, bool success) noexcept {
  if (!state) return;
  if (success) {
    state->consecutive_failures.exchange(0);
    return;
  }
  if (state->consecutive_failures.fetch_add(1) > 0 && !state->gpu_disabled.exchange(true))
    log_message("GPU renders keep failing: Vireloom renders on the CPU until After Effects sets the GPU up again");
}

bool gpu_usable(const GpuDeviceState* state) noexcept { return state && !state->gpu_disabled.load(); }

int32_t gpu_cpu_fallback(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                         const GpuOutputWorld& world, const AbortCheck& abort_check, const char* gpu_error) noexcept {
  gpu_note_result(state, false);
  log_message("GPU render failed (%s): this frame is rendered on the CPU", gpu_error ? gpu_error : "");
  try {
    const size_t out_floats = static_cast<size_t>(world.width > 0 ? world.width : 0) *
                              static_cast<size_t>(world.height > 0 ? world.height : 0) * 4;
    std::vector<float> output(out_floats, 0.0f);
    const PixelView out_view{reinterpret_cast<unsigned char*>(output.data()),
                             world.width,
                             world.height,
                             static_cast<uint64_t>(world.width > 0 ? world.width : 0) * kPixelBytes,
                             PIXEL_BGRA_FLOAT,
                             world.origin_x,
                             world.origin_y};

    std::vector<float> source;
    PixelView src_view{};
    bool has_source = false;
    if (view.source && view.source_width > 0 && view.source_height > 0) {
      source.assign(static_cast<size_t>(view.source_width) * view.source_height * 4, 0.0f);
      std::string text;
      if (gpu_download(state, view.source, view.source_pitch, view.source_width, view.source_height, view.queue,
                       source.data(), &text)) {
        has_source = true;
        src_view = PixelView{reinterpret_cast<unsigned char*>(source.data()),
                             view.source_width,
                             view.source_height,
                             static_cast<uint64_t>(view.source_width) * kPixelBytes,
                             PIXEL_BGRA_FLOAT,
                             world.origin_x - view.source_dx,
                             world.origin_y - view.source_dy};
      } else {
        log_message("CPU fallback: source download failed (%s)", text.c_str());
      }
    }

    if (!render_frame_cpu(params, has_source ? &src_view : nullptr, out_view, 0, abort_check))
      return PF_Interrupt_CANCEL;

    std::string text;
    if (!gpu_upload(state, view.output, view.output_pitch, world.width, world.height, view.queue, output.data(),
                    &text)) {
      log_message("CPU fallback: upload failed (%s)", text.c_str());
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    return PF_Err_NONE;
  } catch (...) {
    log_message("CPU fallback: out of memory");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

int32_t gpu_render_or_fall_back(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                                const GpuOutputWorld& world, const AbortCheck& abort_check) noexcept {
  std::string error;
  const int32_t code = gpu_render_frame(state, params, view, abort_check, &error);
  if (code == GPU_FRAME_DONE) {
    gpu_note_result(state, true);
    return PF_Err_NONE;
  }
  if (code == GPU_FRAME_ABORTED) return PF_Interrupt_CANCEL;
  return gpu_cpu_fallback(state, params, view, world, abort_check, error.c_str());
}
