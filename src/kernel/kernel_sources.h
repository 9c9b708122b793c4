// The GPU kernels as the effect hands them to the drivers, generated at build time from
// KelvaneRender.cl and KelvaneRender.cu (library vl_kernel_sources).
#pragma once

#include <cstddef>

// One OpenCL C program text with every renderer header inlined; builds with empty options.
extern const char kelvane_opencl_source[];           // zero-terminated
extern const std::size_t kelvane_opencl_source_size;  // without the terminator

// PTX of the CUDA entry KelvaneRender, for the driver's just-in-time compiler.
extern const char kelvane_ptx[];           // zero-terminated
extern const std::size_t kelvane_ptx_size;  // without the terminator
