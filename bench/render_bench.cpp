// Frames per second of the renderer on the CPU: three realistic 1920x1080 blocks, on one
// thread and on all threads.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "frame_scheduler.h"
#include "glyph_set.h"
#include "sample_blocks.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum Scene { kRain, kDepthStreams, kDepthOfField };

ZR_Params scene_block(int scene) {
  switch (scene) {
    case kDepthStreams: return sample_z_block(kWidth, kHeight, 1.25f);
    case kDepthOfField: return sample_dof_block(kWidth, kHeight, 1.25f);
    default: return sample_xy_block(kWidth, kHeight, 1.25f);
  }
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

}  // namespace

BENCHMARK(BM_RenderCpu)->Apply(scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
