// One OpenCL device per test process with the embedded renderer program built on it, and
// launches of KelvanePrepare and KelvaneRender exactly as the effect's GPU back end makes them;
// beside them the per-pixel entry of the same renderer (zr_bgra_step, every value computed where
// it is met), built on request from the embedded text and one more entry.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KelvaneTypes.h"

struct ClSession {
  std::string failure;  // empty when the device, the program and the glyph buffers are ready
  std::string device_name;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;  // kelvane_opencl_source built with empty options
  cl_kernel prepare = nullptr;   // KelvanePrepare
  cl_kernel render = nullptr;    // KelvaneRender
  cl_mem atlas = nullptr, gm = nullptr, gtab = nullptr;
};

// Set up on first use; a failure is kept in .failure for every test to report.
const ClSession& cl_session();

const char* cl_error_name(cl_int err);

// Builds `text` with empty options on the session's device. On failure returns null and puts
// the error and the build log into *error.
cl_program cl_build(const ClSession& s, const std::string& text, std::string* error);

// The kernel's pixel: blue, green, red, alpha.
struct Bgra {
  float b, g, r, a;
};

// A source layer as the kernel takes it: pixel (x, y) of the output reads source pixel
// (x + dx, y + dy), at pixels[(y + dy) * pitch + x + dx] when it lies in w x h.
struct SourceLayer {
  std::vector<Bgra> pixels;
  int pitch = 0, w = 0, h = 0, dx = 0, dy = 0;
};

// One launch of pixels (0..gx-1, 0..gy-1) from (x0, y0), clipped by x1, y1: one work item each
// for the per-pixel entry, one per ZR_ROW_PIXELS of a row (rounded up to kLocalSize) for the
// tabled one.
struct Launch {
  int x0, y0, x1, y1;
  size_t gx, gy;  // multiples of kLocalSize
};

// Every launch uses one work-group shape, so the runtime compiles the kernel for one shape only.
constexpr size_t kLocalSize = 8;

// A bit pattern no render produces (a NaN with a payload), written over dst before a render.
Bgra sentinel_pixel();
bool is_sentinel(const Bgra& p);

// The per-pixel entry KelvaneRenderPerPixel (the render entry's first sixteen arguments, no
// tables), built once; null with the reason in *error when it does not build.
cl_kernel cl_per_pixel_kernel(std::string* error);

// Renders `launches` into a dst of `pitch` x `rows` pixels filled with the sentinel and returns
// dst: the frame's tables as gpu_plan_tables plans them, made by the prepass in launches of
// kPrepareItems items, then the render launches. The block travels as 856 bytes in a read-only
// buffer; src may be null (no source). With per_pixel, the per-pixel entry renders instead and
// no tables are made.
bool cl_render(const ClSession& s, const ZR_Params& p, const SourceLayer* src, const std::vector<Launch>& launches,
               int pitch, int rows, std::vector<Bgra>* dst, std::string* error, bool per_pixel = false);

constexpr size_t kPrepareItems = 65536;
