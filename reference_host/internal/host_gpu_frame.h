// The device worlds of one smart render GPU frame, shared by the reference host's render and GPU
// sources; not part of its interface.
#pragma once

#include <string>
#include <vector>

#include "host_gpu.h"
#include "host_render.h"

// The device worlds of one smart render GPU call: float BGRA, rows of width + row_padding pixels.
struct HostGpuWorld {
  HostGpuDevice* device = nullptr;
  HostWorld world;         // what the effect is handed: no data, format GPU_BGRA128
  void* buffer = nullptr;  // cl_mem or CUdeviceptr
  int pitch = 0;           // pixels per row
};
struct HostGpuFrame {
  HostGpuDevice* device = nullptr;
  HostGpuWorld input, output;
  std::string error;  // the first transfer that failed
  ~HostGpuFrame();
};

// A device world of the host world's size holding its pixels (converted to float BGRA).
bool host_gpu_upload_world(HostGpuFrame& frame, const HostWorld& pixels, HostGpuWorld& into);
// An empty device world (pixels 0, row padding the NaN pattern 0x7fc0de11).
bool host_gpu_make_world(HostGpuFrame& frame, int width, int height, HostGpuWorld& into);
// The device world as it is (pitch x height BGRA floats), and converted into a host world of
// that size at bpc (the integer depths round as the CPU renderer does).
bool host_gpu_read_world(HostGpuFrame& frame, const HostGpuWorld& from, std::vector<float>& raw);
void host_gpu_to_host_world(const std::vector<float>& raw, int pitch, int width, int height, int bpc,
                            HostWorld& into);
