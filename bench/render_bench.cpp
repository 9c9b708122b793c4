// The CPU renderer at 1920x1080 on the five looks users reach for first and a tilted 3D camera
// in both kinds of direction, the tiled renderer
// with its caches beside the per-pixel renderer it must equal (render_span: one
// zr_render_pixel per pixel, every cell state recomputed for every pixel-sample), at one
// thread, six threads and all threads; as many single-thread frames at once as there are
// processors (the machine's own ceiling for scaling); and the same blocks through the OpenCL
// kernel.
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
// The whole frame as one launch, including the block upload and the read-back.
void BM_RenderOpenCl(benchmark::State& state) {
  const ClSession& s = cl_session();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  const int look = static_cast<int>(state.range(0));
  const ZR_Params p = look_block(look);
  const size_t gx = (kWidth + kLocalSize - 1) / kLocalSize * kLocalSize;
  const size_t gy = (kHeight + kLocalSize - 1) / kLocalSize * kLocalSize;
  const std::vector<Launch> launches{{0, 0, kWidth, kHeight, gx, gy}};
  std::vector<Bgra> dst;
  std::string error;
  double cpu = 0.0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    if (!cl_render(s, p, nullptr, launches, kWidth, kHeight, &dst, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    cpu += process_cpu_seconds() - c0;
  }
  const double samples = static_cast<double>(kWidth) * kHeight * p.n_samples;
  state.counters["Mpix_samples_per_s"] =
      benchmark::Counter(samples * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::string(kLookNames[look]) + ", " + s.device_name);
}
#endif

}  // namespace

#if VL_BENCH_OPENCL
BENCHMARK(BM_RenderOpenCl)->DenseRange(0, kLookCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif
BENCHMARK(BM_RenderCpu)->Apply(looks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RenderCpuIndependentFrames)
    ->DenseRange(0, kLookCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
