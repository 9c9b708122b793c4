// The CPU renderer at 1920x1080 on the five looks users reach for first and a tilted 3D camera
// in both kinds of direction, the tiled renderer
// with its caches beside the per-pixel renderer it must equal (render_span: one
// zr_render_pixel per pixel, every cell state recomputed for every pixel-sample), at one
// thread, six threads and all threads; as many single-thread frames at once as there are
// processors (the machine's own ceiling for scaling); and the same blocks on the OpenCL device:
// the per-pixel kernel the GPUs ran before the frame's tables, the prepass and tabled kernel, and
// those through the effect's GPU back end.
//
// Counters: cpu_s is the process's CPU time per frame (all threads), the figure the speed goal
// is stated in; Mpix_samples_per_s is pixel-samples per wall-clock second. The tiled renderer
// runs with the widest instruction set the processor has (the label names it);
// VIRELOOM_CPU=sse4 in the environment measures the four-lane walk.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "frame_scheduler.h"
#include "frame_setup.h"
#include "glyph_set.h"
#include "render_span.h"
#include "render_tile.h"
#include "turned_camera.h"
#if VL_BENCH_OPENCL
#include "gpu_frame.h"
#include "opencl_session.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum Look { kDefaults, kAway, kUltraDof, kLayers16, kOcclude, kTilted, kTiltedAway, kLookCount };
const char* const kLookNames[] = {"defaults",        "away (Z)",       "ultra 9x + custom DoF", "16 layers",
                                  "solid (occlude)", "tilted camera", "tilted camera, away (Z)"};

// A 3D camera turned 17 degrees to the side and 11 down: every pixel's ray meets the planes
// at its own depth, so no plane values are shared between pixels.
CameraPose tilted_camera() { return turned_about_eye(default_camera(kWidth, kHeight, 0.0), 0.3, -0.2); }

ZR_Params look_block(int look) {
  Settings s;
  switch (look) {
    case kAway: s.direction = ZR_DIR_AWAY; break;
    case kUltraDof:
      s.antialiasing = AA_ULTRA;
      s.dof_mode = DOF_CUSTOM;
      s.aperture = 40.0f;
      s.focus_offset = 700.0f;
      break;
    case kLayers16: s.layer_count = 16; break;
    case kOcclude: s.blending = ZR_BLEND_OCCLUDE; break;
    case kTiltedAway: s.direction = ZR_DIR_AWAY; break;
    default: break;
  }
  FrameInput frame;
  frame.out_w = kWidth;
  frame.out_h = kHeight;
  frame.layer_w = kWidth;
  frame.layer_h = kHeight;
  frame.time = 1.25;
  frame.cam0 = look == kTilted || look == kTiltedAway ? tilted_camera() : default_camera(kWidth, kHeight, 0.0);
  frame.cam1 = frame.cam0;
  ZR_Params p;
  build_render_params(s, frame, p);
  return p;
}

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The per-pixel renderer on `threads` threads, through the same scheduler.
void render_reference(const ZR_Params& p, const PixelView& out, int threads) {
  const SpanJob closure{spans_per_row(out.width), &p, nullptr, &out};
  run_jobs(int64_t{closure.spans_per_row} * out.height, threads, [&closure](int64_t j) { render_span(j, closure); }, {});
}

void BM_RenderCpu(benchmark::State& state) {
  const int look = static_cast<int>(state.range(0));
  const bool reference = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  const ZR_Params p = look_block(look);
  std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  PixelView out{reinterpret_cast<unsigned char*>(pixels.data()), kWidth, kHeight, uint64_t{kWidth} * 16,
                PIXEL_ARGB_FLOAT, 0, 0};
  glyph_set();
  double cpu = 0.0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    if (reference) render_reference(p, out, threads);
    else render_frame_cpu(p, nullptr, out, threads, {});
    cpu += process_cpu_seconds() - c0;
    benchmark::DoNotOptimize(pixels.data());
  }
  const double samples = static_cast<double>(kWidth) * kHeight * p.n_samples;
  state.counters["Mpix_samples_per_s"] =
      benchmark::Counter(samples * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["threads"] = threads;
  state.SetLabel(std::string(kLookNames[look]) +
                 (reference ? ", per-pixel reference" : std::string(", tiled, ") + tile_instruction_set()));
}

int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Every look on both renderers at six threads (the goal's setting); the tiled renderer also
// at one thread and at all threads, for its scaling.
void looks(benchmark::internal::Benchmark* b) {
  for (int look = 0; look < kLookCount; ++look) {
    b->Args({look, 1, 6});
    b->Args({look, 0, 6});
    b->Args({look, 0, 1});
    if (all_threads() != 6 && all_threads() != 1) b->Args({look, 0, all_threads()});
  }
}

// The machine's own ceiling for the scaling figure: as many frames as there are processors,
// each on one thread of its own, all at once (nothing shared but the hardware: caches, memory
// and the clock the processor keeps with all its cores busy). cpu_s is per frame; the threaded
// frame's cpu_s at all threads against this one tells what the renderer loses to its threads.
void BM_RenderCpuIndependentFrames(benchmark::State& state) {
  const int look = static_cast<int>(state.range(0));
  const int frames = all_threads();
  const ZR_Params p = look_block(look);
  std::vector<std::vector<float>> pixels(static_cast<size_t>(frames),
                                         std::vector<float>(static_cast<size_t>(kWidth) * kHeight * 4));
  glyph_set();
  double cpu = 0.0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    std::vector<std::thread> threads;
    for (int f = 0; f < frames; ++f) {
      threads.emplace_back([&p, &pixels, f] {
        const PixelView out{reinterpret_cast<unsigned char*>(pixels[static_cast<size_t>(f)].data()), kWidth, kHeight,
                            uint64_t{kWidth} * 16, PIXEL_ARGB_FLOAT, 0, 0};
        render_frame_cpu(p, nullptr, out, 1, {});
      });
    }
    for (std::thread& t : threads) t.join();
    cpu += process_cpu_seconds() - c0;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu / frames, benchmark::Counter::kAvgIterations);
  state.counters["frames"] = frames;
  state.SetLabel(std::string(kLookNames[look]) + ", one thread per frame, all frames at once");
}

#if VL_BENCH_OPENCL
// The OpenCL device three ways: the per-pixel kernel (zr_bgra_step: every cell state and plane
// value computed where it is met, as the kernel was before the frame's tables) and the shipped
// kernels (the prepass, then the render with the tables), each as one launch of the whole frame;
// and the shipped kernels through the effect's back end (gpu_render_frame: tiles sized by the
// device's measured rate, each waited for, the rate carried from a frame before).
enum ClPath { kPerPixelKernel, kTabledKernel, kBackEnd };
const char* const kClPathNames[] = {"per-pixel kernel", "prepass and tabled kernel", "back end, tiled"};

// The runtime compiles a kernel for its work-group shape at its first launch: once per kernel,
// before any frame is timed.
void warm_up(const ClSession& s, bool per_pixel) {
  static bool done[2] = {false, false};
  if (done[per_pixel]) return;
  done[per_pixel] = true;
  ZR_Params p = look_block(kDefaults);
  p.out_w = p.out_h = static_cast<int>(kLocalSize);
  std::vector<Bgra> dst;
  std::string error;
  cl_render(s, p, nullptr, {{0, 0, p.out_w, p.out_h, kLocalSize, kLocalSize}}, p.out_w, p.out_h, &dst, &error,
            per_pixel);
}

// One frame of the back end into a device image; false with the reason in *error.
bool back_end_frame(GpuDeviceState* device, const ZR_Params& p, cl_mem image, cl_command_queue queue,
                    std::string* error) {
  GpuFrameView v;
  v.output = image;
  v.output_pitch = p.out_w;
  v.queue = queue;
  return gpu_render_frame(device, p, v, AbortCheck(), error) == GPU_FRAME_DONE;
}

// One timed frame of `path` (after an untimed one for the back end, whose first frame's tiles
// start small until the device's rate is known); the process's CPU seconds of it, or -1.
double cl_frame_seconds(const ClSession& s, ClPath path, const ZR_Params& p, std::string* error) {
  if (path != kBackEnd) {
    warm_up(s, path == kPerPixelKernel);
    const size_t gx = (kWidth + kLocalSize - 1) / kLocalSize * kLocalSize;
    const size_t gy = (kHeight + kLocalSize - 1) / kLocalSize * kLocalSize;
    std::vector<Bgra> dst;
    const double c0 = process_cpu_seconds();
    const bool ok = cl_render(s, p, nullptr, {{0, 0, kWidth, kHeight, gx, gy}}, kWidth, kHeight, &dst, error,
                              path == kPerPixelKernel);
    return ok ? process_cpu_seconds() - c0 : -1.0;
  }
  static GpuDeviceState* device = gpu_device_setup(GPU_FRAMEWORK_OPENCL, s.device, s.context, s.queue, error);
  if (!device) return -1.0;
  cl_int err = CL_SUCCESS;
  cl_mem image = clCreateBuffer(s.context, CL_MEM_READ_WRITE, size_t{kWidth} * kHeight * sizeof(Bgra), nullptr, &err);
  if (err != CL_SUCCESS) return -1.0;
  double seconds = -1.0;
  if (back_end_frame(device, p, image, s.queue, error)) {
    const double c0 = process_cpu_seconds();
    if (back_end_frame(device, p, image, s.queue, error)) seconds = process_cpu_seconds() - c0;
  }
  clReleaseMemObject(image);
  return seconds;
}

// A 1920x1080 frame of each look, including the block's and the tables' uploads and, for the
// one-launch paths, the read-back.
void BM_RenderOpenCl(benchmark::State& state) {
  const ClSession& s = cl_session();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  const int look = static_cast<int>(state.range(0));
  const ClPath path = static_cast<ClPath>(state.range(1));
  const ZR_Params p = look_block(look);
  std::string error;
  double cpu = 0.0;
  for (auto _ : state) {
    const double seconds = cl_frame_seconds(s, path, p, &error);
    if (seconds < 0.0) {
      state.SkipWithError(error.c_str());
      return;
    }
    cpu += seconds;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::string(kLookNames[look]) + ", " + kClPathNames[path] + ", " + s.device_name);
}
#endif

}  // namespace

#if VL_BENCH_OPENCL
BENCHMARK(BM_RenderOpenCl)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kLookCount - 1, 1), {kPerPixelKernel, kTabledKernel, kBackEnd}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
#endif
BENCHMARK(BM_RenderCpu)->Apply(looks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RenderCpuIndependentFrames)
    ->DenseRange(0, kLookCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
