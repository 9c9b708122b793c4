/*
 * Finds the OpenCL and CUDA entry points at run time. The first call to an accessor opens the
 * library and looks up each listed name, and a function-local static keeps the resulting table for
 * later calls. The accessors for tests return the same table, so a replaced entry is seen by all
 * callers. A missing library leaves a table of null pointers that is marked unavailable.
 */
#include "gpu_api.h"

#include "platform_library.h"

#if defined(_WIN32)
const char* const kOpenCLLibraryName = "OpenCL.dll";
const char* const kCudaLibraryName = "nvcuda.dll";
#else
const char* const kOpenCLLibraryName = "libOpenCL.so.1";
const char* const kCudaLibraryName = "libcuda.so.1";
#endif

void* open_gpu_library(const char* name) {
  void* library = loaded_library(name);
  return library ? library : load_library(name);
}

void fill_opencl_api(OpenCLApi& api, const SymbolLookup& lookup) {
  api = OpenCLApi{};
  bool complete = true;
#define VL_LOOK_UP(name, required)                                      \
  api.name = reinterpret_cast<vl_cl::name##_t*>(lookup(#name));         \
  if ((required) && !api.name) complete = false;
  // A missing optional entry stays null without clearing `complete`: with clEnqueueBarrier absent
  // the table can still be available, so callers must test such entries themselves.
  VL_OPENCL_ENTRY_POINTS(VL_LOOK_UP)
#undef VL_LOOK_UP
  api.available = complete;
}

void fill_cuda_api(CudaApi& api, const SymbolLookup& lookup) {
  api = CudaApi{};
  bool complete = true;
#define VL_LOOK_UP(name, required)                              \
  api.name = reinterpret_cast<name##_t*>(lookup(#name));        \
  if ((required) && !api.name) complete = false;
  VL_CUDA_ENTRY_POINTS(VL_LOOK_UP)
#undef VL_LOOK_UP
  api.available = complete;
}

namespace {

template <typename Api>
Api load_table(const char* library_name, void (*fill)(Api&, const SymbolLookup&)) {
  Api api;
  // The handle is not kept: the library stays loaded for the life of the process.
  void* library = open_gpu_library(library_name);
  if (library) fill(api, [library](const char* name) { return find_symbol(library, name); });
  return api;
}

OpenCLApi& opencl_table() {
  static OpenCLApi api = load_table<OpenCLApi>(kOpenCLLibraryName, fill_opencl_api);
  return api;
}

CudaApi& cuda_table() {
  static CudaApi api = load_table<CudaApi>(kCudaLibraryName, fill_cuda_api);
  return api;
}

}  // namespace

const OpenCLApi& opencl_api() { return opencl_table(); }
const CudaApi& cuda_api() { return cuda_table(); }
OpenCLApi& opencl_api_for_tests() { return opencl_table(); }
CudaApi& cuda_api_for_tests() { return cuda_table(); }

const char* cuda_error_text(CUresult result) {
  const CudaApi& api = cuda_api();
  const char* text = nullptr;
  // This entry is optional, so it is tested on its own, not through `available`.
  if (!api.cuGetErrorString || api.cuGetErrorString(result, &text) != CUDA_SUCCESS || !text)
    return "unknown CUDA error";
  return text;
}
