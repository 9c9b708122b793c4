// Frames per second of the renderer: three 1920x1080 frames built by frame setup from real
// settings (the defaults, the Z direction, and "Ultra (9x)" with custom depth of field), on
// one CPU thread, on all CPU threads, and through the OpenCL kernel.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "frame_scheduler.h"
#include "glyph_set.h"
#include "frame_setup.h"
#if VL_BENCH_OPENCL
#include "opencl_session.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum Scene { kRain, kDepthStreams, kDepthOfField };

ZR_Params scene_block(int scene) {
  Settings settings;
  if (scene == kDepthStreams) settings.direction = ZR_DIR_TOWARD;
  if (scene == kDepthOfField) {
    settings.antialiasing = AA_ULTRA;
    settings.dof_mode = DOF_CUSTOM;
    settings.focus_offset = 700.0f;
  }
  FrameInput frame;
  frame.out_w = kWidth;
  frame.out_h = kHeight;
  frame.layer_w = kWidth;
  frame.layer_h = kHeight;
  frame.time = 1.25;
  ZR_Params p;
  build_render_params(settings, frame, p);
  return p;
}

void BM_RenderCpu(benchmark::State& state) {
  const ZR_Params p = scene_block(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  PixelView out{reinterpret_cast<unsigned char*>(pixels.data()), kWidth, kHeight, uint64_t{kWidth} * 16,
                PIXEL_ARGB_FLOAT, 0, 0};
  glyph_set();
  for (auto _ : state) {
    render_frame_cpu(p, nullptr, out, threads, {});
    benchmark::DoNotOptimize(pixels.data());
  }
  const double samples = static_cast<double>(kWidth) * kHeight * p.n_samples;
  state.counters["Mpix_samples_per_s"] =
      benchmark::Counter(samples * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
}

void scenes(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int scene : {kRain, kDepthStreams, kDepthOfField}) {
    b->Args({scene, 1});
    b->Args({scene, all});
  }
}

#if VL_BENCH_OPENCL
// The whole frame as one launch, including the block upload and the read-back.
void BM_RenderOpenCl(benchmark::State& state) {
  const ClSession& s = cl_session();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  const ZR_Params p = scene_block(static_cast<int>(state.range(0)));
  const size_t gx = (kWidth + kLocalSize - 1) / kLocalSize * kLocalSize;
  const size_t gy = (kHeight + kLocalSize - 1) / kLocalSize * kLocalSize;
  const std::vector<Launch> launches{{0, 0, kWidth, kHeight, gx, gy}};
  std::vector<Bgra> dst;
  std::string error;
  for (auto _ : state) {
    if (!cl_render(s, p, nullptr, launches, kWidth, kHeight, &dst, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double samples = static_cast<double>(kWidth) * kHeight * p.n_samples;
  state.counters["Mpix_samples_per_s"] =
      benchmark::Counter(samples * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(s.device_name);
}
#endif

}  // namespace

#if VL_BENCH_OPENCL
BENCHMARK(BM_RenderOpenCl)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif
BENCHMARK(BM_RenderCpu)->Apply(scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
