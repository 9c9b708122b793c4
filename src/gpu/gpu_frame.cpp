#include "gpu_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "gpu_barrier.h"
#include "gpu_tables.h"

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
// Makes the frame's tables on the device and waits for them; false on failure with the reason set.
using TablePreparer = std::function<bool()>;

// The tile loop both frameworks share: the tables after the first abort check, then the tiles.
// Returns the frame's code; the estimate is stored only for a complete frame.
int32_t run_tiles(GpuDeviceState* s, const ZR_Params& p, const AbortCheck& abort_check, const TablePreparer& prepare,
                  const TileLauncher& launch) {
  double estimate;
  {
    std::lock_guard<std::mutex> lock(s->rate_lock);
    estimate = s->throughput;
  }
  double budget = gpu_first_budget(estimate);
  const int32_t w = p.out_w, h = p.out_h, samples = gpu_samples_per_pixel(p);
  int32_t x = 0, y = 0;
  bool prepared = false;
  while (y < h) {
    if (abort_check && abort_check()) return GPU_FRAME_ABORTED;
    if (!prepared && !prepare()) return GPU_FRAME_FAILED;
    prepared = true;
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

unsigned groups(int64_t n, int32_t group) { return static_cast<unsigned>((n + group - 1) / group); }

// The prepass launches of a plan: (first item, items) each, at most GPU_PREPARE_ITEMS long.
std::vector<std::pair<int32_t, int32_t>> prepare_chunks(const GpuTablePlan& plan) {
  std::vector<std::pair<int32_t, int32_t>> chunks;
  for (int64_t first = 0; first < plan.items; first += GPU_PREPARE_ITEMS)
    chunks.emplace_back(static_cast<int32_t>(first),
                        static_cast<int32_t>(std::min(plan.items - first, GPU_PREPARE_ITEMS)));
  return chunks;
}

// ---- CUDA -------------------------------------------------------------------------------------

// Pops the host's context if an exception passes while it is pushed.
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

// The frame's table buffer on a CUDA device, freed (in the device's context, once the stream has
// nothing left that reads it) on every way out.
struct CudaTables {
  GpuDeviceState* s;
  CUstream stream;
  CUdeviceptr ptr = 0;
  ~CudaTables() {
    if (!ptr) return;
    const CudaApi& cu = cuda_api();
    CudaContextGuard guard{cu};
    if (cu.cuCtxPushCurrent_v2(s->cu_ctx) != CUDA_SUCCESS) return;
    guard.pushed = true;
    cu.cuStreamSynchronize(stream);
    cu.cuMemFree_v2(ptr);
  }
};

// Allocates and uploads the frame's tables and runs the prepass over them, waiting for it.
bool prepare_cuda(GpuDeviceState* s, const GpuTablePlan& plan, ZR_Params& block, CUstream stream, CudaTables& tables,
                  std::string* error_text) {
  const CudaApi& cu = cuda_api();
  CudaContextGuard guard{cu};
  if (cu.cuCtxPushCurrent_v2(s->cu_ctx) != CUDA_SUCCESS) {
    set_text(error_text, "cuCtxPushCurrent failed");
    return false;
  }
  guard.pushed = true;
  CUresult r = cu.cuMemAlloc_v2(&tables.ptr, plan.bytes);
  if (r != CUDA_SUCCESS) tables.ptr = 0;
  if (r == CUDA_SUCCESS) r = cu.cuMemcpyHtoD_v2(tables.ptr, plan.words.data(), plan.words.size() * sizeof(int32_t));
  int32_t first = 0;
  CUdeviceptr gtab = s->cu_gtab;
  void* args[4] = {&tables.ptr, &first, &block, &gtab};
  for (const auto& [from, items] : prepare_chunks(plan)) {
    if (r != CUDA_SUCCESS) break;
    first = from;
    r = cu.cuLaunchKernel(s->prepare_function, groups(items, GPU_PREPARE_GROUP), 1, 1, GPU_PREPARE_GROUP, 1, 1, 0,
                          stream, args, nullptr);
  }
  if (r == CUDA_SUCCESS) r = cu.cuStreamSynchronize(stream);
  if (r != CUDA_SUCCESS) set_text(error_text, std::string("CUDA render: ") + cuda_error_text(r));
  return r == CUDA_SUCCESS;
}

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
  const GpuTablePlan plan = gpu_plan_tables(block);
  CUstream stream = static_cast<CUstream>(v.queue);
  CudaTables tables{s, stream};
  const bool has_source = v.source != nullptr;
  CUdeviceptr dst = reinterpret_cast<uintptr_t>(v.output);
  CUdeviceptr src = has_source ? reinterpret_cast<uintptr_t>(v.source) : 0;
  int32_t dst_pitch = v.output_pitch;
  int32_t src_pitch = has_source ? v.source_pitch : 0;
  int32_t src_dx = v.source_dx, src_dy = v.source_dy;
  int32_t src_w = has_source ? v.source_width : 0, src_h = has_source ? v.source_height : 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  CUdeviceptr atlas = s->cu_atlas, gm = s->cu_metrics, gtab = s->cu_gtab;
  void* args[17] = {&dst, &dst_pitch, &src, &src_pitch, &src_dx, &src_dy, &src_w, &src_h, &x0,
                    &y0,  &x1,        &y1,  &block,     &atlas,  &gm,     &gtab,  &tables.ptr};

  const auto prepare = [&] { return prepare_cuda(s, plan, block, stream, tables, error_text); };
  return run_tiles(s, params, abort_check, prepare, [&](const GpuTile& t) {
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

// Owns the frame's buffers and puts them back into the pool on every way out. The pool's capacity
// covers every set created, so the push cannot allocate.
struct FrameBuffersLease {
  GpuDeviceState* s;
  GpuFrameBuffers b;
  bool held = false;
  ~FrameBuffersLease() {
    if (!held) return;
    std::lock_guard<std::mutex> lock(s->kernel_lock);
    s->frame_buffers.push_back(b);
  }
};

// A pooled set, or a new one with its parameter buffer; false with the reason set.
bool lease_frame_buffers(GpuDeviceState* s, FrameBuffersLease& lease, std::string* error_text) {
  const OpenCLApi& cl = opencl_api();
  {
    std::lock_guard<std::mutex> lock(s->kernel_lock);
    if (!s->frame_buffers.empty()) {
      lease.b = s->frame_buffers.back();
      s->frame_buffers.pop_back();
      lease.held = true;
      return true;
    }
    // Room for this set's return and its count, in one step: frames that find the pool empty
    // at once each reserve for all the sets counted, so no return can allocate.
    try {
      s->frame_buffers.reserve(s->frame_buffer_count + 1);
    } catch (const std::bad_alloc&) {
      set_text(error_text, "params buffer: out of memory");
      return false;
    }
    ++s->frame_buffer_count;
  }
  cl_int err = CL_SUCCESS;
  cl_mem buffer = cl.clCreateBuffer(s->cl_ctx, CL_MEM_READ_ONLY, kParamsBytes, nullptr, &err);
  if (err != CL_SUCCESS || !buffer) {
    if (buffer) cl.clReleaseMemObject(buffer);
    std::lock_guard<std::mutex> lock(s->kernel_lock);
    --s->frame_buffer_count;  // the room reserved for it stays, harmlessly
    set_text(error_text, "params buffer " + std::to_string(err));
    return false;
  }
  lease.b.params = buffer;
  lease.held = true;
  return true;
}

// The leased table buffer, grown to hold `bytes`; false with the reason set.
bool fit_tables(GpuFrameBuffers& b, GpuDeviceState* s, size_t bytes, std::string* error_text) {
  if (b.table_bytes >= bytes) return true;
  const OpenCLApi& cl = opencl_api();
  if (b.tables) cl.clReleaseMemObject(b.tables);
  b.tables = nullptr;
  b.table_bytes = 0;
  cl_int err = CL_SUCCESS;
  cl_mem m = cl.clCreateBuffer(s->cl_ctx, CL_MEM_READ_WRITE, bytes, nullptr, &err);
  if (err != CL_SUCCESS || !m) {
    if (m) cl.clReleaseMemObject(m);
    set_text(error_text, "tables buffer " + std::to_string(err));
    return false;
  }
  b.tables = m;
  b.table_bytes = bytes;
  return true;
}

// Finishes the queue on every way out once the non-blocking write of the block is enqueued, so the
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

// Sets the kernel's arguments and enqueues it, barriers around it on an out-of-order queue.
// Another frame on this device may not change the arguments between these calls.
cl_int enqueue_kernel(GpuDeviceState* s, cl_kernel kernel, cl_command_queue queue, bool out_of_order,
                      const std::vector<std::pair<size_t, const void*>>& args, cl_uint dims, const size_t* global,
                      const size_t* local) {
  const OpenCLApi& cl = opencl_api();
  std::lock_guard<std::mutex> lock(s->kernel_lock);
  cl_int e = CL_SUCCESS;
  for (cl_uint i = 0; i < args.size() && e == CL_SUCCESS; ++i)
    e = cl.clSetKernelArg(kernel, i, args[i].first, args[i].second);
  if (e != CL_SUCCESS) return e;
  if (out_of_order) enqueue_barrier(cl, queue);
  e = cl.clEnqueueNDRangeKernel(queue, kernel, dims, nullptr, global, local, 0, nullptr, nullptr);
  if (e == CL_SUCCESS && out_of_order) enqueue_barrier(cl, queue);
  return e;
}

// Waits for the queue; false with the reason set (the finisher then has nothing left to wait for).
bool finish_queue(QueueFinisher& finisher, std::string* error_text) {
  const cl_int e = finisher.cl.clFinish(finisher.queue);
  if (e == CL_SUCCESS) return true;
  finisher.armed = false;
  set_text(error_text, "OpenCL finish " + std::to_string(e));
  return false;
}

// The prepass over the uploaded plan, waited for.
bool prepare_opencl(GpuDeviceState* s, const GpuTablePlan& plan, cl_mem params, cl_mem tables, cl_command_queue queue,
                    bool out_of_order, QueueFinisher& finisher, std::string* error_text) {
  for (const auto& [from, items] : prepare_chunks(plan)) {
    const cl_int first = from;
    const size_t local = GPU_PREPARE_GROUP, global = size_t{groups(items, GPU_PREPARE_GROUP)} * GPU_PREPARE_GROUP;
    const cl_int e = enqueue_kernel(s, s->prepare, queue, out_of_order,
                                    {{sizeof(cl_mem), &tables}, {4, &first}, {sizeof(cl_mem), &params},
                                     {sizeof(cl_mem), &s->cl_gtab}},
                                    1, &global, &local);
    if (e != CL_SUCCESS) {
      finisher.finish();
      set_text(error_text, "OpenCL launch " + std::to_string(e));
      return false;
    }
  }
  return finish_queue(finisher, error_text);
}

// The block and the plan written to the frame's buffers after the work queued so far.
bool upload_frame(const GpuFrameBuffers& b, const ZR_Params& params, const GpuTablePlan& plan, cl_command_queue queue,
                  bool out_of_order, QueueFinisher& finisher, std::string* error_text) {
  const OpenCLApi& cl = opencl_api();
  if (out_of_order) enqueue_barrier(cl, queue);
  cl_int err = cl.clEnqueueWriteBuffer(queue, b.params, CL_FALSE, 0, kParamsBytes, &params, 0, nullptr, nullptr);
  finisher.armed = true;
  if (err != CL_SUCCESS) {
    finisher.finish();
    set_text(error_text, "params upload " + std::to_string(err));
    return false;
  }
  // Blocking: the plan is the frame's own and goes with it, whatever the queue does after.
  err = cl.clEnqueueWriteBuffer(queue, b.tables, CL_TRUE, 0, plan.words.size() * sizeof(int32_t), plan.words.data(), 0,
                                nullptr, nullptr);
  if (err != CL_SUCCESS) {
    finisher.finish();
    set_text(error_text, "tables upload " + std::to_string(err));
    return false;
  }
  return true;
}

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
  const GpuTablePlan plan = gpu_plan_tables(params);
  FrameBuffersLease lease{s, {}};
  if (!lease_frame_buffers(s, lease, error_text) || !fit_tables(lease.b, s, plan.bytes, error_text))
    return GPU_FRAME_FAILED;
  const cl_mem buffer = lease.b.params, tables = lease.b.tables;
  QueueFinisher finisher{cl, queue};
  if (!upload_frame(lease.b, params, plan, queue, out_of_order, finisher, error_text)) return GPU_FRAME_FAILED;

  // With no source the output stands in for it: the kernel reads the source only when src_w > 0.
  const bool has_source = v.source != nullptr;
  const cl_mem src = has_source ? static_cast<cl_mem>(v.source) : output;
  const cl_int dst_pitch = v.output_pitch;
  const cl_int src_pitch = has_source ? v.source_pitch : 0;
  const cl_int src_dx = v.source_dx, src_dy = v.source_dy;
  const cl_int src_w = has_source ? v.source_width : 0, src_h = has_source ? v.source_height : 0;

  const auto prepare = [&] {
    return prepare_opencl(s, plan, buffer, tables, queue, out_of_order, finisher, error_text);
  };
  const int32_t code = run_tiles(s, params, abort_check, prepare, [&](const GpuTile& t) {
    const cl_int x0 = t.x0, y0 = t.y0, x1 = t.x1, y1 = t.y1;
    // One work item per ZR_ROW_PIXELS pixels of a row (the CUDA entry keeps one thread a pixel).
    const size_t global[2] = {size_t{groups(groups(t.x1 - t.x0, ZR_ROW_PIXELS), GPU_GROUP_W)} * GPU_GROUP_W,
                              size_t{groups(t.y1 - t.y0, GPU_GROUP_H)} * GPU_GROUP_H};
    const size_t local[2] = {GPU_GROUP_W, GPU_GROUP_H};
    const cl_int e = enqueue_kernel(
        s, s->kernel, queue, out_of_order,
        {{sizeof(cl_mem), &output}, {4, &dst_pitch}, {sizeof(cl_mem), &src}, {4, &src_pitch}, {4, &src_dx},
         {4, &src_dy}, {4, &src_w}, {4, &src_h}, {4, &x0}, {4, &y0}, {4, &x1}, {4, &y1}, {sizeof(cl_mem), &buffer},
         {sizeof(cl_mem), &s->cl_atlas}, {sizeof(cl_mem), &s->cl_metrics}, {sizeof(cl_mem), &s->cl_gtab},
         {sizeof(cl_mem), &tables}},
        2, global, local);
    if (e != CL_SUCCESS) {
      finisher.finish();
      set_text(error_text, "OpenCL launch " + std::to_string(e));
      return false;
    }
    return finish_queue(finisher, error_text);
  });
  // An aborted frame still finishes the queue (the writes were enqueued); a complete one finished
  // it with its last tile.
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
