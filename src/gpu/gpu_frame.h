// One frame on the GPU: the frame's tables made by the prepass, then the render kernel launched
// over tiles whose size follows the device's measured speed, each waited for, with the host's
// abort check asked before the tables and between tiles.
#pragma once

#include <cstdint>
#include <string>

#include "KelvaneTypes.h"
#include "frame_scheduler.h"  // AbortCheck
#include "gpu_device.h"

// The host's GPU worlds of one frame. Buffers and the queue are the framework's own handles:
// cl_mem and cl_command_queue for OpenCL, CUdeviceptr (as a pointer-sized value) and CUstream
// for CUDA. Pixels are four floats: blue, green, red, alpha.
struct GpuFrameView {
  void* output = nullptr;
  int32_t output_pitch = 0;  // pixels from one row to the next
  void* source = nullptr;    // null: no source layer
  int32_t source_pitch = 0;
  int32_t source_dx = 0;  // output x + source_dx = source x
  int32_t source_dy = 0;
  int32_t source_width = 0;
  int32_t source_height = 0;
  void* queue = nullptr;
};

enum GpuFrameResult : int32_t {
  GPU_FRAME_DONE = 0,
  GPU_FRAME_ABORTED = 1,
  GPU_FRAME_FAILED = 2,  // the reason is in error_text; render the frame on the CPU
};

// Renders params into view.output. state may be null (a failure). Never throws.
int32_t gpu_render_frame(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                         const AbortCheck& abort_check, std::string* error_text) noexcept;

// ---- tile planning ----------------------------------------------------------------------------
// Sizes are in pixel-samples (pixels x samples per pixel).

struct GpuTile {
  int32_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

constexpr double GPU_FIRST_BUDGET = 4096.0;        // before anything was measured
constexpr double GPU_FIRST_BUDGET_MAX = 262144.0;  // cap of the first tile of a measured device
constexpr double GPU_MIN_BUDGET = 1024.0;
constexpr double GPU_TILE_TARGET_MS = 40.0;
constexpr double GPU_FIRST_TILE_MS = 10.0;
constexpr double GPU_TIME_FLOOR_MS = 0.05;
constexpr int32_t GPU_MIN_TILE_COLUMNS = 16;
constexpr int32_t GPU_GROUP_W = 16;  // work-group (thread block) shape
constexpr int32_t GPU_GROUP_H = 8;
// The prepass that makes a frame's tables before its first tile: one-dimensional groups, and
// launches of at most this many items.
constexpr int32_t GPU_PREPARE_GROUP = 128;
constexpr int64_t GPU_PREPARE_ITEMS = 65536;

// Samples per pixel of a block: n_samples, at least 1.
int32_t gpu_samples_per_pixel(const ZR_Params& params);

// Budget of a frame's first tile from the device's estimate (0 or less = none).
double gpu_first_budget(double estimate);

// The tile starting at (x, y) of a width x height frame: a band of whole rows when x is 0 and a
// row fits the budget, else a run of one row of at least 16 pixels.
GpuTile gpu_plan_tile(int32_t x, int32_t y, int32_t width, int32_t height, int32_t samples, double budget);

// After a tile of `work` pixel-samples took elapsed_ms: refines the estimate and sets the next
// tile's budget.
void gpu_tile_measured(double work, double elapsed_ms, double& estimate, double& budget);
