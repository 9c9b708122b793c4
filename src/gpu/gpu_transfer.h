// The GPU frame's way back to the CPU: moving pixels between the host's GPU worlds and packed
// host images, the per-device failure count, and the CPU re-render of a failed GPU frame.
#pragma once

#include <cstdint>
#include <string>

#include "gpu_frame.h"
#include "host_types.h"  // the PF_Err codes the fallback returns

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

// Re-renders a failed GPU frame on the CPU and uploads it to view.output: counts the failure,
// logs gpu_error, downloads the source when the view has one (without it on failure), renders
// with the tile scheduler and uploads. Returns a host error code: 0, PF_Interrupt_CANCEL (517)
// when abort_check stopped it (nothing is uploaded then), PF_Err_INTERNAL_STRUCT_DAMAGED (512)
// when the upload fails or memory runs out. Never throws.
int32_t gpu_cpu_fallback(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                         const GpuOutputWorld& world, const AbortCheck& abort_check, const char* gpu_error) noexcept;

// Smart render GPU's render step: gpu_render_frame, the outcome counted, and the CPU fallback
// when the GPU fails. Returns 0, 517 or 512 as above. Never throws.
int32_t gpu_render_or_fall_back(GpuDeviceState* state, const ZR_Params& params, const GpuFrameView& view,
                                const GpuOutputWorld& world, const AbortCheck& abort_check) noexcept;
