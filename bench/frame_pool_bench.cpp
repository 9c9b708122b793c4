// What a CPU frame pays for its threads: a call of empty jobs (the scheduler's own cost per
// frame), a tiny frame and the studio preview's 640x360 frame at the defaults, on the render
// pool's workers, beside the same empty call on threads started and joined for the call (as
// every frame did before the pool).
//
// Counters: cpu_us is the process's CPU time per call in microseconds (all threads);
// wall_us is the wall-clock time per call.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "frame_scheduler.h"
#include "frame_setup.h"
#include "glyph_set.h"

namespace {

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Times each call of `call` in CPU and wall-clock time.
template <class Call>
void time_calls(benchmark::State& state, const Call& call) {
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    call();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += process_cpu_seconds() - c0;
  }
  state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["wall_us"] = benchmark::Counter(wall * 1e6, benchmark::Counter::kAvgIterations);
}

// The job loop on thread_count - 1 threads started for the call and joined at its end.
void run_on_threads_started_for_the_call(int64_t job_count, int32_t thread_count, const WorkerJob& job) {
  std::atomic<int64_t> next{0};
  auto work = [&](int32_t worker) {
    for (int64_t j = next.fetch_add(1); j < job_count; j = next.fetch_add(1)) job(j, worker);
  };
  std::vector<std::thread> threads;
  for (int32_t i = 1; i < thread_count; ++i) threads.emplace_back(work, i);
  work(0);
  for (std::thread& t : threads) t.join();
}

// A call of one empty job per thread: all of the cost is the threads'.
void BM_EmptyCall(benchmark::State& state) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const bool started_for_the_call = state.range(1) != 0;
  const WorkerJob job = [](int64_t j, int32_t) { benchmark::DoNotOptimize(j); };
  time_calls(state, [&] {
    if (started_for_the_call) run_on_threads_started_for_the_call(threads, threads, job);
    else run_worker_jobs(threads, threads, job, {});
  });
  state.counters["threads"] = threads;
  state.SetLabel(started_for_the_call ? "threads started for the call" : "render pool");
}

void empty_calls(benchmark::internal::Benchmark* b) {
  for (int threads : {2, 6, all_threads()}) {
    b->Args({threads, 0});
    b->Args({threads, 1});
  }
}

ZR_Params defaults_block(int width, int height) {
  const Settings s;
  FrameInput frame;
  frame.out_w = width;
  frame.out_h = height;
  frame.layer_w = width;
  frame.layer_h = height;
  frame.time = 1.25;
  frame.cam0 = default_camera(width, height, 0.0);
  frame.cam1 = frame.cam0;
  ZR_Params p;
  build_render_params(s, frame, p);
  return p;
}

// A frame at the defaults through render_frame_cpu, threads as the effect asks (automatic: all
// the processors the process may use) or fixed.
void BM_DefaultsFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int32_t threads = static_cast<int32_t>(state.range(2));
  const ZR_Params p = defaults_block(width, height);
  std::vector<float> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const PixelView out{reinterpret_cast<unsigned char*>(pixels.data()), width, height, uint64_t(width) * 16,
                      PIXEL_ARGB_FLOAT, 0, 0};
  glyph_set();
  time_calls(state, [&] {
    render_frame_cpu(p, nullptr, out, threads, {});
    benchmark::DoNotOptimize(pixels.data());
  });
  state.counters["threads"] = threads;
  state.SetLabel(threads < 1 ? "automatic threads" : "fixed threads");
}

void frames(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 6}) {
    b->Args({64, 36, threads});  // tiny: a handful of tiles
    b->Args({640, 360, threads});
  }
}

BENCHMARK(BM_EmptyCall)->Apply(empty_calls)->UseRealTime();
BENCHMARK(BM_DefaultsFrame)->Apply(frames)->UseRealTime();

}  // namespace
