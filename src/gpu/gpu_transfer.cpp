/*
 * Copies float images between a GPU buffer and tightly packed host rows, and uses those copies to
 * finish on the CPU a frame the GPU could not render. Uploads and downloads share one path:
 * arguments are checked, a staging buffer spanning the padded device rows is allocated, and a
 * row-copying lambda runs before or after the framework's copy. gpu_render_or_fall_back tries the
 * GPU first and hands its failure text to gpu_cpu_fallback, which fetches the source, renders and
 * writes the result back. The device state carries the failure count and the disabled flag between
 * frames; nothing here clears that flag.
 */
#include "gpu_transfer.h"

#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gpu_barrier.h"
#include "log_file.h"

namespace {

// Four 4-byte floats; every pitch and width below is in pixels and becomes bytes through this
// factor.
constexpr size_t kPixelBytes = 16;

// A null error_text means the caller wants no reason. The assignment may allocate and so throw,
// which matters to the noexcept callers.
void set_text(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

// The device image's span from its first pixel to its last: rows pitch apart, the last one only
// width long.
size_t staging_bytes(int32_t pitch, int32_t width, int32_t height) {
  // With pitch 20, width 16 and height 3 this is (2 * 20 + 16) * 16 = 896 bytes, not 960: the
  // padding after the last row is left out, as the device buffer need not extend that far.
  return (static_cast<size_t>(height - 1) * static_cast<size_t>(pitch) + static_cast<size_t>(width)) * kPixelBytes;
}

// Has to pass before staging_bytes runs: a height of 0 would turn height - 1 into a huge size_t,
// and a pitch below width would make rows overlap.
bool bad_arguments(const GpuDeviceState* state, const void* device_buffer, int32_t pitch, int32_t width, int32_t height,
                   const void* host) {
  return pitch < width || height < 1 || width < 1 || !state || !device_buffer || !host;
}

// Pops the CUDA context on every way out of copy_staging, but only once pushed is set, so a failed
// push does not remove a context that someone else made current.
struct CudaPush {
  const CudaApi& cu;
  bool pushed = false;
  ~CudaPush() {
    CUcontext popped = nullptr;
    if (pushed) cu.cuCtxPopCurrent_v2(&popped);
  }
};

// The staging memory comes from calloc, so it has to go back through free rather than delete.
struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using StagingBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// calloc, not a vector: an impossible size is an ordinary failure here, not an exception
StagingBuffer new_staging(size_t bytes) { return StagingBuffer(static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1))); }

}  // namespace

namespace {

enum class Copy { to_host, to_device };

// Moves the whole staging buffer between the device buffer and the host, after the work queued
// so far: CUDA synchronises the stream in the device's context; an out-of-order OpenCL queue
// gets barriers (after a write as well, so later kernels see the upload).
bool copy_staging(GpuDeviceState* state, void* device_buffer, void* queue, unsigned char* staging, size_t bytes,
                  Copy direction, std::string* error_text) {
  const bool to_host = direction == Copy::to_host;
  if (state->framework == GPU_FRAMEWORK_CUDA) {
    const CudaApi& cu = cuda_api();
    CudaPush push{cu};
    if (cu.cuCtxPushCurrent_v2(state->cu_ctx) != CUDA_SUCCESS) {
      set_text(error_text, "cuCtxPushCurrent failed");
      return false;
    }
    push.pushed = true;
    const CUdeviceptr device = reinterpret_cast<uintptr_t>(device_buffer);
    // The memcpy calls below take no stream and are not ordered after its work, so the stream is
    // drained first; otherwise a download could read pixels that a kernel is still writing.
    CUresult r = cu.cuStreamSynchronize(static_cast<CUstream>(queue));
    if (r == CUDA_SUCCESS)
      r = to_host ? cu.cuMemcpyDtoH_v2(staging, device, bytes) : cu.cuMemcpyHtoD_v2(device, staging, bytes);
    if (r != CUDA_SUCCESS) {
      set_text(error_text, std::string(to_host ? "CUDA read: " : "CUDA write: ") + cuda_error_text(r));
      return false;
    }
    return true;
  }
  if (state->framework == GPU_FRAMEWORK_OPENCL) {
    const OpenCLApi& cl = opencl_api();
    cl_command_queue q = static_cast<cl_command_queue>(queue);
    if (!q) {
      set_text(error_text, "no OpenCL queue");
      return false;
    }
    // An in-order queue already runs the copy after earlier commands, so only an out-of-order one
    // needs barriers.
    const bool out_of_order = queue_is_out_of_order(cl, q);
    if (out_of_order) enqueue_barrier(cl, q);
    cl_mem buffer = static_cast<cl_mem>(device_buffer);
    // CL_TRUE makes the call wait for the copy: transfer reads the staging buffer, or frees it,
    // soon after this returns.
    const cl_int err = to_host ? cl.clEnqueueReadBuffer(q, buffer, CL_TRUE, 0, bytes, staging, 0, nullptr, nullptr)
                               : cl.clEnqueueWriteBuffer(q, buffer, CL_TRUE, 0, bytes, staging, 0, nullptr, nullptr);
    if (out_of_order && !to_host) enqueue_barrier(cl, q);
    if (err != CL_SUCCESS) {
      set_text(error_text, std::string(to_host ? "OpenCL read " : "OpenCL write ") + std::to_string(err));
      return false;
    }
    return true;
  }
  return false;
}

// One transfer: the arguments checked, a staging buffer of pitch-wide rows, and fill (before the
// copy to the device) or drain (after the copy to the host) between it and the packed host rows.
template <class Rows>
bool transfer(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
              const void* host, Copy direction, Rows rows, std::string* error_text) noexcept {
  try {
    if (bad_arguments(state, device_buffer, pitch, width, height, host)) {
      set_text(error_text, direction == Copy::to_host ? "bad download" : "bad upload");
      return false;
    }
    const size_t bytes = staging_bytes(pitch, width, height);
    const StagingBuffer staging = new_staging(bytes);
    if (!staging) {
      set_text(error_text, "out of memory");
      return false;
    }
    const size_t row = static_cast<size_t>(width) * kPixelBytes;
    const size_t staging_row = static_cast<size_t>(pitch) * kPixelBytes;
    // Filling comes before the device copy and draining after it. Since the staging buffer starts
    // zeroed and is copied whole, an upload also overwrites the padding between device rows.
    if (direction == Copy::to_device) rows(staging.get(), staging_row, row);
    if (!copy_staging(state, device_buffer, queue, staging.get(), bytes, direction, error_text)) return false;
    if (direction == Copy::to_host) rows(staging.get(), staging_row, row);
    return true;
  } catch (...) {
    // Storing the message can itself run out of memory; a second exception leaving this noexcept
    // function would end the process, so it is swallowed and only the false result remains.
    try {
      set_text(error_text, "out of memory");
    } catch (...) {
    }
    return false;
  }
}

}  // namespace

bool gpu_download(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
                  void* host_destination, std::string* error_text) noexcept {
  unsigned char* out = static_cast<unsigned char*>(host_destination);
  auto drain = [&](const unsigned char* staging, size_t staging_row, size_t row) {
    // y is widened to size_t by the multiplication, so offsets into large images do not overflow
    // 32 bits. Only width pixels of each staging row are taken; the padding is dropped.
    for (int32_t y = 0; y < height; ++y) std::memcpy(out + y * row, staging + y * staging_row, row);
  };
  return transfer(state, device_buffer, pitch, width, height, queue, host_destination, Copy::to_host, drain,
                  error_text);
}

bool gpu_upload(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
                const void* host_source, std::string* error_text) noexcept {
  const unsigned char* in = static_cast<const unsigned char*>(host_source);
  auto fill = [&](unsigned char* staging, size_t staging_row, size_t row) {
    for (int32_t y = 0; y < height; ++y) std::memcpy(staging + y * staging_row, in + y * row, row);
  };
  return transfer(state, device_buffer, pitch, width, height, queue, host_source, Copy::to_device, fill, error_text);
}

void gpu_note_result(GpuDeviceState* state, bool success) noexcept {
  if (!state) return;
  if (success) {
    state->consecutive_failures.exchange(0);
    return;
  }
  // fetch_add returns the count before this failure: the first failure in a row sees 0 and stops
  // there, the second sees 1 and sets the flag. exchange returns the old flag, so only the call
  // that flips it logs. Failure, success, failure leaves the count at 1 and the GPU enabled.
  if (state->consecutive_failures.fetch_add(1) > 0 && !state->gpu_disabled.exchange(true))
    log_message("GPU renders keep failing: Vireloom renders on the CPU until After Effects sets the GPU up again");
}

bool gpu_usable(const GpuDeviceState* state) noexcept { return state && !state->gpu_disabled.load(); }

GpuFallbackResult gpu_cpu_fallback(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                                   const GpuOutputWorld& world, const AbortCheck& abort_check,
                                   const char* gpu_error, const GlyphSet* glyphs) noexcept {
  // Counted before any CPU work, so the GPU failure stands even when the fallback then delivers
  // the frame.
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

    // Declared outside the block below because src_view points into it until the render is over.
    std::vector<float> source;
    PixelView src_view{};
    bool has_source = false;
    if (view.source && view.source_width > 0 && view.source_height > 0) {
      source.assign(static_cast<size_t>(view.source_width) * view.source_height * 4, 0.0f);
      std::string text;
      if (gpu_download(state, view.source, view.source_pitch, view.source_width, view.source_height, view.queue,
                       source.data(), &text)) {
        has_source = true;
        // Output x + source_dx = source x, so the source's left edge lies source_dx before the
        // output's. With origin_x 100 and source_dx 20 it is at 80, and output pixel 0 (layer x
        // 100) reads source pixel 20.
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

    if (!render_frame_cpu(params, glyphs, has_source ? &src_view : nullptr, out_view, 0, abort_check))
      return GPU_FALLBACK_ABORTED;

    std::string text;
    // The upload goes through the same state as the failed render, so a null state ends here as a
    // failure.
    if (!gpu_upload(state, view.output, view.output_pitch, world.width, world.height, view.queue, output.data(),
                    &text)) {
      log_message("CPU fallback: upload failed (%s)", text.c_str());
      return GPU_FALLBACK_FAILED;
    }
    return GPU_FALLBACK_DONE;
  } catch (...) {
    log_message("CPU fallback: out of memory");
    return GPU_FALLBACK_FAILED;
  }
}

GpuFallbackResult gpu_render_or_fall_back(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                                          const GpuOutputWorld& world, const AbortCheck& abort_check,
                                          const GlyphSet* glyphs) noexcept {
  std::string error;
  const int32_t code = gpu_render_frame(state, params, view, abort_check, &error);
  if (code == GPU_FRAME_DONE) {
    gpu_note_result(state, true);
    return GPU_FALLBACK_DONE;
  }
  // An abort says nothing about the device's health: the failure count is neither raised nor
  // reset, and no CPU render starts.
  if (code == GPU_FRAME_ABORTED) return GPU_FALLBACK_ABORTED;
  return gpu_cpu_fallback(state, params, view, world, abort_check, error.c_str(), glyphs);
}
