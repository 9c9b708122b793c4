// The GPU frame's way back to the CPU: moving pixels between the host's GPU worlds and packed
// host images, the per-device failure count, and the CPU re-render of a failed GPU frame.
#pragma once

#include <cstdint>
#include <string>

#include "glyph_set.h"
#include "gpu_frame.h"

// Device image (pitch pixels per row, float BGRA) into packed host rows (width x 16 bytes
// each). device_buffer and queue as in GpuFrameView. False with the reason in *error_text (an
// unknown framework gives no reason). Never throws.
bool gpu_download(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
                  void* host_destination, std::string* error_text) noexcept;

// Packed host rows into the device image; the bytes between rows become zero.
bool gpu_upload(GpuDeviceState* state, void* device_buffer, int32_t pitch, int32_t width, int32_t height, void* queue,
                const void* host_source, std::string* error_text) noexcept;

// Counts a GPU frame's outcome: a success resets the count of failures in a row, the second
// failure in a row disables GPU rendering on this state for good (logged once). Null is ignored.
void gpu_note_result(GpuDeviceState* state, bool success) noexcept;

// Whether frames may still be offered to this device.
bool gpu_usable(const GpuDeviceState* state) noexcept;

// Where the output world lies in the layer's pixel grid and how large it is; the source world
// lies at (origin - source dx/dy), as the view says.
struct GpuOutputWorld {
  int32_t width = 0;
  int32_t height = 0;
  int32_t origin_x = 0;  // left of the result rectangle
  int32_t origin_y = 0;  // top of the result rectangle
};

// How a GPU frame ended once the CPU had its turn at a failed one. The effect turns these into
// the host's error codes.
enum GpuFallbackResult : int32_t {
  GPU_FALLBACK_DONE = 0,     // view.output holds the frame, from the GPU or the CPU
  GPU_FALLBACK_ABORTED = 1,  // the abort check stopped it
  GPU_FALLBACK_FAILED = 2,   // the CPU's frame could not be uploaded, or memory ran out
};

// Re-renders a failed GPU frame on the CPU and uploads it to view.output: counts the failure,
// logs gpu_error, downloads the source when the view has one (without it on failure), renders
// with the tile scheduler and uploads. GPU_FALLBACK_ABORTED when abort_check stopped it (nothing
// is uploaded then), GPU_FALLBACK_FAILED when the upload fails or memory runs out. Never throws.
GpuFallbackResult gpu_cpu_fallback(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                                   const GpuOutputWorld& world, const AbortCheck& abort_check,
                                   const char* gpu_error, const GlyphSet* glyphs = nullptr) noexcept;

// Smart render GPU's render step: gpu_render_frame, the outcome counted, and the CPU fallback
// when the GPU fails, with `glyphs` (those the device was set up with; null: the built-in set).
// Never throws.
GpuFallbackResult gpu_render_or_fall_back(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                                          const GpuOutputWorld& world, const AbortCheck& abort_check,
                                          const GlyphSet* glyphs = nullptr) noexcept;
