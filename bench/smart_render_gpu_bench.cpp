// A 1920x1080 frame of the built module through the reference host, smart render on the CPU
// beside smart render GPU on the machine's OpenCL device (PoCL here), in one run, for the five
// looks the render bench measures. cpu_s is the process's CPU seconds per frame (all threads,
// the OpenCL runtime's included), after one untimed frame (the kernels compiled, the device's
// rate measured). The GPU rows report the device's measured rate after the frames and the tile
// size it implies for the next frame (about 40 ms of work at that rate); the first frame's tiles
// ramp up from 4,096 pixel-samples. The host cannot see the tiles themselves.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gpu_device.h"
#include "gpu_frame.h"  // the tile planner constants
#include "host_gpu.h"
#include "reference_host.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Each look: its name and the settings that make it.
struct Scene {
  const char* name;
  std::vector<std::pair<const char*, const char*>> settings;
};
const Scene kScenes[] = {
    {"defaults", {}},
    {"away (Z)", {{"Direction", "Away from Camera (Z)"}}},
    {"ultra 9x + custom DoF",
     {{"Antialiasing", "Ultra (9x)"}, {"Depth of Field", "Custom"}, {"Aperture", "40"}, {"Focus Offset", "700"}}},
    {"16 layers", {{"Layer Count", "16"}}},
    {"solid (occlude)", {{"Blending", "Solid (Occlude)"}}},
};
constexpr int kSceneCount = sizeof kScenes / sizeof kScenes[0];

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

bool open_host(HostSession& host, int scene, std::string& error) {
  if (!host_open(host, VL_MODULE_PATH, error)) return false;
  host.layer_width = kWidth;
  host.layer_height = kHeight;
  host.time_scale = 24000;
  host.time_step = host.local_time_step = 1000;
  host.current_time = 30000;
  host.render.bpc = 32;
  for (const auto& [name, text] : kScenes[scene].settings)
    if (!host_set_text(host, name, text, error)) return false;
  return true;
}

void BM_SmartRender(benchmark::State& state) {
  const int scene = static_cast<int>(state.range(0));
  const bool gpu = state.range(1) != 0;
  HostSession host;
  std::string error;
  if (!open_host(host, scene, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  HostGpuDevice device;
  if (gpu) {
    if (!host_gpu_open(device, {}, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    host_gpu_setup(host, device);
    if (!device.gpu_data) {
      state.SkipWithError("the effect did not take the OpenCL device");
      return;
    }
  }
  HostFrame first;
  if (host_render_frame(host, first) != PF_Err_NONE) {
    state.SkipWithError("the frame failed");
    return;
  }
  int on_gpu = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    HostFrame f;
    const double c0 = process_cpu_seconds();
    if (host_render_frame(host, f) != PF_Err_NONE) {
      state.SkipWithError("the frame failed");
      break;
    }
    cpu += process_cpu_seconds() - c0;
    on_gpu += f.on_gpu;
  }
  state.counters["frames_on_gpu"] = on_gpu;
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  if (gpu) {
    const GpuDeviceState* s = static_cast<const GpuDeviceState*>(device.gpu_data);
    const double rate = s->throughput;  // pixel-samples per ms, as the last frame measured it
    state.counters["px_samples_per_ms"] = rate;
    const double tile = std::max(GPU_MIN_BUDGET, GPU_TILE_TARGET_MS * rate);
    state.counters["tile_px_samples"] = tile;
    // Tiles of a 1920x1080 frame at one sample per pixel at that size (more samples: more tiles).
    state.counters["tiles_per_frame_1spp"] = std::ceil(double(kWidth) * kHeight / tile);
    host_gpu_setdown(host, device);
  }
  state.SetLabel(std::string(kScenes[scene].name) + (gpu ? ", smart render GPU, OpenCL" : ", smart render, CPU"));
}

}  // namespace

BENCHMARK(BM_SmartRender)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kSceneCount - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
