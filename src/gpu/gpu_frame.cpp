#include "gpu_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "gpu_barrier.h"

int32_t gpu_samples_per_pixel(const ZR_Params& params) { return params.n_samples < 1 ? 1 : params.n_samples; }

double gpu_first_budget(double estimate) {
  return estimate <= 0.0 ? GPU_FIRST_BUDGET : std::min(GPU_FIRST_TILE_MS * estimate, GPU_FIRST_BUDGET_MAX);
}

GpuTile gpu_plan_tile(int32_t x, int32_t y, int32_t width, int32_t height, int32_t samples, double budget) {
  const double a = std::max(GPU_MIN_BUDGET, budget);
  const double s = samples < 1 ? 1.0 : static_cast<double>(samples);
  const double row = s * width;
  if (x == 0 && row <= a) {
    // Whole rows; compared in double so that no budget overflows an integer.
    const double rows = std::max(1.0, std::floor(a / row));
    const int32_t y1 = rows >= static_cast<double>(height - y) ? height : y + static_cast<int32_t>(rows);
    return GpuTile{0, y, width, y1};
  }
  const double columns = std::max(static_cast<double>(GPU_MIN_TILE_COLUMNS), std::floor(a / s));
  const int32_t x1 = columns >= static_cast<double>(width - x) ? width : x + static_cast<int32_t>(columns);
  return GpuTile{x, y, x1, y + 1};
}

void gpu_tile_measured(double work, double elapsed_ms, double& estimate, double& budget) {
  const double rate = work / std::max(GPU_TIME_FLOOR_MS, elapsed_ms);
  estimate = estimate <= 0.0 ? rate : 0.5 * estimate + 0.5 * rate;
  budget = std::min(GPU_TILE_TARGET_MS * estimate, 1024.0 + 4.0 * work);
}

namespace {

constexpr size_t kParamsBytes = sizeof(ZR_Params);
static_assert(kParamsBytes == 856, "the kernel takes the 856-byte block");

void set_text(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Launches one tile and waits for it; false on failure with the reason set.
using TileLauncher = std::function<bool(const GpuTile&)>;

// The tile loop both frameworks share. Returns the frame's code; the estimate is stored only
// for a complete frame.
int32_t run_tiles(GpuDeviceState* s, const ZR_Params& p, const AbortCheck& abort_check, const TileLauncher& launch) {
  double estimate;
  {
    std::lock_guard<std::mutex> lock(s->rate_lock);
    estimate = s->throughput;
  }
  double budget = gpu_first_budget(estimate);
  const int32_t w = p.out_w, h = p.out_h, samples = gpu_samples_per_pixel(p);
  int32_t x = 0, y = 0;
  while (y < h) {
    if (abort_check && abort_check()) return GPU_FRAME_ABORTED;
    const GpuTile t = gpu_plan_tile(x, y, w, h, samples, budget);
    const int64_t start = now_ns();
    if (!launch(t)) return GPU_FRAME_FAILED;
    const double elapsed_ms = static_cast<double>(now_ns() - start) / 1e6;
    const double work = static_cast<double>(samples) * (t.x1 - t.x0) * (t.y1 - t.y0);
    gpu_tile_measured(work, elapsed_ms, estimate, budget);
    if (t.x1 < w) {
      x = t.x1;
    } else {
      x = 0;
      y = t.y1;
    }
  }
  std::lock_guard<std::mutex> lock(s->rate_lock);
  s->throughput = estimate;
  return GPU_FRAME_DONE;
}

unsigned groups(int32_t n, int32_t group) { return static_cast<unsigned>((n + group - 1) / group); }

// ---- CUDA -------------------------------------------------------------------------------------

// Pops the host's context if an exception passes while it is pushed for a tile.
struct CudaContextGuard {
  const CudaApi& cu;
  bool pushed = false;
  void pop() {
    if (!pushed) return;
    CUcontext popped = nullptr;
    cu.cuCtxPopCurrent_v2(&popped);
    pushed = false;
  }
  ~CudaContextGuard() { pop(); }
};

int32_t render_cuda(GpuDeviceState* s, const ZR_Params& params, const GpuFrameView& v, const AbortCheck& abort_check,
                    std::string* error_text) {
  const CudaApi& cu = cuda_api();
  if (!v.output) {
    set_text(error_text, "no CUDA output");
    return GPU_FRAME_FAILED;
  }
  // What every launch passes by value; the caller's block is not read after this.
  ZR_Params block;
  std::memcpy(&block, &params, kParamsBytes);
  const bool has_source = v.source != nullptr;
  CUdeviceptr dst = reinterpret_cast<uintptr_t>(v.output);
  CUdeviceptr src = has_source ? reinterpret_cast<uintptr_t>(v.source) : 0;
  int32_t dst_pitch = v.output_pitch;
  int32_t src_pitch = has_source ? v.source_pitch : 0;
  int32_t src_dx = v.source_dx, src_dy = v.source_dy;
  int32_t src_w = has_source ? v.source_width : 0, src_h = has_source ? v.source_height : 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  CUdeviceptr atlas = s->cu_atlas, gm = s->cu_metrics, gtab = s->cu_gtab;
  void* args[16] = {&dst, &dst_pitch, &src, &src_pitch, &src_dx, &src_dy, &src_w, &src_h,
                    &x0,  &y0,        &x1,  &y1,        &block, &atlas, &gm,    &gtab};
  CUstream stream = static_cast<CUstream>(v.queue);

  return run_tiles(s, params, abort_check, [&](const GpuTile& t) {
    x0 = t.x0;
    y0 = t.y0;
    x1 = t.x1;
    y1 = t.y1;
    CudaContextGuard guard{cu};
    if (cu.cuCtxPushCurrent_v2(s->cu_ctx) != CUDA_SUCCESS) {
      set_text(error_text, "cuCtxPushCurrent failed");
      return false;
    }
    guard.pushed = true;
    CUresult r = cu.cuLaunchKernel(s->function, groups(t.x1 - t.x0, GPU_GROUP_W), groups(t.y1 - t.y0, GPU_GROUP_H), 1,
                                   GPU_GROUP_W, GPU_GROUP_H, 1, 0, stream, args, nullptr);
    if (r == CUDA_SUCCESS) r = cu.cuStreamSynchronize(stream);
    guard.pop();
    if (r != CUDA_SUCCESS) {
      set_text(error_text, std::string("CUDA render: ") + cuda_error_text(r));
      return false;
    }
    return true;
  });
}

// ---- OpenCL -----------------------------------------------------------------------------------

// Owns the frame's parameter buffer and puts it back into the pool on every way out. The pool's
// capacity covers every buffer created, so the push cannot allocate.
struct ParamsBufferLease {
  GpuDeviceState* s;
  cl_mem buffer;
  ~ParamsBufferLease() {
    std::lock_guard<std::mutex> lock(s->kernel_lock);
    s->params_pool.push_back(buffer);
  }
};

// Finishes the queue on every way out once the non-blocking parameter write is enqueued, so the
// runtime has read the caller's block before the call returns.
struct QueueFinisher {
  const OpenCLApi& cl;
  cl_command_queue queue;
  bool armed = false;
  cl_int finish() {
    armed = false;
    return cl.clFinish(queue);
  }
  ~QueueFinisher() {
    if (armed) cl.clFinish(queue);
  }
};

int32_t render_opencl(GpuDeviceState* s, const ZR_Params& params, const GpuFrameView& v,
                      const AbortCheck& abort_check, std::string* error_text) {
  const OpenCLApi& cl = opencl_api();
  cl_command_queue queue = static_cast<cl_command_queue>(v.queue);
  cl_mem output = static_cast<cl_mem>(v.output);
  if (!queue || !output) {
    set_text(error_text, "no OpenCL queue/output");
    return GPU_FRAME_FAILED;
  }
  const bool out_of_order = queue_is_out_of_order(cl, queue);

  cl_mem buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->kernel_lock);
    if (!s->params_pool.empty()) {
      buffer = s->params_pool.back();
      s->params_pool.pop_back();
    } else {
      // Room for this buffer's return and its count, in one step: frames that find the pool
      // empty at once each reserve for all the buffers counted, so no return can allocate.
      try {
        s->params_pool.reserve(s->params_buffer_count + 1);
      } catch (const std::bad_alloc&) {
        set_text(error_text, "params buffer: out of memory");
        return GPU_FRAME_FAILED;
      }
      ++s->params_buffer_count;
    }
  }
  if (!buffer) {
    cl_int err = CL_SUCCESS;
    buffer = cl.clCreateBuffer(s->cl_ctx, CL_MEM_READ_ONLY, kParamsBytes, nullptr, &err);
    if (err != CL_SUCCESS || !buffer) {
      if (buffer) cl.clReleaseMemObject(buffer);
      std::lock_guard<std::mutex> lock(s->kernel_lock);
      --s->params_buffer_count;  // the room reserved for it stays, harmlessly
      set_text(error_text, "params buffer " + std::to_string(err));
      return GPU_FRAME_FAILED;
    }
  }
  ParamsBufferLease lease{s, buffer};

  QueueFinisher finisher{cl, queue};
  if (out_of_order) enqueue_barrier(cl, queue);
  cl_int err = cl.clEnqueueWriteBuffer(queue, buffer, CL_FALSE, 0, kParamsBytes, &params, 0, nullptr, nullptr);
  finisher.armed = true;
  if (err != CL_SUCCESS) {
    finisher.finish();
    set_text(error_text, "params upload " + std::to_string(err));
    return GPU_FRAME_FAILED;
  }

  // With no source the output stands in for it: the kernel reads the source only when src_w > 0.
  const bool has_source = v.source != nullptr;
  const cl_mem src = has_source ? static_cast<cl_mem>(v.source) : output;
  const cl_int dst_pitch = v.output_pitch;
  const cl_int src_pitch = has_source ? v.source_pitch : 0;
  const cl_int src_dx = v.source_dx, src_dy = v.source_dy;
  const cl_int src_w = has_source ? v.source_width : 0, src_h = has_source ? v.source_height : 0;

  const int32_t code = run_tiles(s, params, abort_check, [&](const GpuTile& t) {
    const cl_int x0 = t.x0, y0 = t.y0, x1 = t.x1, y1 = t.y1;
    const struct {
      size_t size;
      const void* value;
    } args[16] = {{sizeof(cl_mem), &output}, {4, &dst_pitch}, {sizeof(cl_mem), &src},         {4, &src_pitch},
                  {4, &src_dx},              {4, &src_dy},    {4, &src_w},                    {4, &src_h},
                  {4, &x0},                  {4, &y0},        {4, &x1},                       {4, &y1},
                  {sizeof(cl_mem), &buffer}, {sizeof(cl_mem), &s->cl_atlas},
                  {sizeof(cl_mem), &s->cl_metrics}, {sizeof(cl_mem), &s->cl_gtab}};
    const size_t global[2] = {static_cast<size_t>(groups(t.x1 - t.x0, GPU_GROUP_W)) * GPU_GROUP_W,
                              static_cast<size_t>(groups(t.y1 - t.y0, GPU_GROUP_H)) * GPU_GROUP_H};
    const size_t local[2] = {GPU_GROUP_W, GPU_GROUP_H};
    cl_int e = CL_SUCCESS;
    {
      // Another frame on this device may not change the arguments between these calls.
      std::lock_guard<std::mutex> lock(s->kernel_lock);
      for (cl_uint i = 0; i < 16 && e == CL_SUCCESS; ++i) e = cl.clSetKernelArg(s->kernel, i, args[i].size, args[i].value);
      if (e == CL_SUCCESS) {
        if (out_of_order) enqueue_barrier(cl, queue);
        e = cl.clEnqueueNDRangeKernel(queue, s->kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
        if (e == CL_SUCCESS && out_of_order) enqueue_barrier(cl, queue);
      }
    }
    if (e != CL_SUCCESS) {
      finisher.finish();
      set_text(error_text, "OpenCL launch " + std::to_string(e));
      return false;
    }
    e = cl.clFinish(queue);
    if (e != CL_SUCCESS) {
      // The queue was just finished (unsuccessfully); nothing more to wait for.
      finisher.armed = false;
      set_text(error_text, "OpenCL finish " + std::to_string(e));
      return false;
    }
    return true;
  });
  // An aborted frame still finishes the queue (the parameter write was enqueued); a complete
  // one finished it with its last tile.
  if (code == GPU_FRAME_ABORTED) finisher.finish();
  finisher.armed = false;
  return code;
}

}  // namespace

int32_t gpu_render_frame(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                         const AbortCheck& abort_check, std::string* error_text) noexcept {
  try {
    if (!state) {
      set_text(error_text, "no GPU device");
      return GPU_FRAME_FAILED;
    }
    if (params.out_w < 1 || params.out_h < 1) return GPU_FRAME_DONE;
    if (state->framework == GPU_FRAMEWORK_CUDA) return render_cuda(state, params, view, abort_check, error_text);
    if (state->framework == GPU_FRAMEWORK_OPENCL) return render_opencl(state, params, view, abort_check, error_text);
    set_text(error_text, "unknown GPU framework");
    return GPU_FRAME_FAILED;
  } catch (...) {
    try {
      if (error_text) *error_text = "exception during GPU render";
    } catch (...) {
    }
    return GPU_FRAME_FAILED;
  }
}
