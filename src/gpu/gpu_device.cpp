/*
 * Builds and tears down the device state that GPU frames render with, for OpenCL or CUDA.
 * gpu_device_setup settles the glyph set and hands over to the framework's setup function, which
 * builds the two kernels and copies the glyph tables to the device. Failure codes are cleaned up
 * inside that function; an exception is cleaned up by gpu_device_setup through `created`, which is
 * non-null only while a state is half built. Both routes and gpu_device_setdown share the release
 * functions, which skip null handles and so accept a partly built state. No lock is taken here, so
 * no frame may still be using a state being torn down.
 */
#include "gpu_device.h"

#include <cstring>
#include <new>
#include <utility>

#include "glyph_set.h"
#include "kernel_sources.h"

namespace {

// A glyph set's three tables as the device holds them.
size_t atlas_bytes(const GlyphSet& g) { return static_cast<size_t>(g.glyph_count) * ZR_GLYPH_TILE * ZR_GLYPH_TILE; }
size_t metrics_bytes(const GlyphSet& g) { return sizeof(float) * static_cast<size_t>(g.glyph_count) * ZR_GM_STRIDE; }
// table_size counts 16-bit entries, not bytes.
size_t gtab_bytes(const GlyphSet& g) { return sizeof(uint16_t) * static_cast<size_t>(g.table_size); }
constexpr size_t kJitLogBytes = 4096;

// The assignment may allocate and throw; during setup the handler in gpu_device_setup catches
// that.
void set_text(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

// `glyphs` must not be null here. `*created` tracks the state from its allocation until it is
// either deleted or returned, so exactly one place is responsible for freeing it.
GpuDeviceState* setup_opencl(cl_device_id device, cl_context context, const GlyphSet* glyphs,
                             std::string* error_text, GpuDeviceState** created) {
  const OpenCLApi& cl = opencl_api();
  if (!cl.available) {
    set_text(error_text, "OpenCL library not available");
    return nullptr;
  }
  if (!device || !context) {
    set_text(error_text, "no OpenCL device/context");
    return nullptr;
  }
  GpuDeviceState* s = new (std::nothrow) GpuDeviceState();
  if (!s) return nullptr;
  *created = s;
  s->framework = GPU_FRAMEWORK_OPENCL;
  s->cl_ctx = context;
  s->cl_device = device;

  // The text is set first: if that throws, `*created` still names the state and the caller's
  // handler releases it. Once the state is deleted, `*created` must be cleared or it would be
  // freed twice.
  auto fail = [&](const std::string& text) -> GpuDeviceState* {
    set_text(error_text, text);
    release_opencl_objects(s);
    delete s;
    *created = nullptr;
    return nullptr;
  };

  cl_int err = CL_SUCCESS;
  const char* source = kelvane_opencl_source;
  const size_t length = kelvane_opencl_source_size;
  s->program = cl.clCreateProgramWithSource(context, 1, &source, &length, &err);
  if (err != CL_SUCCESS || !s->program) return fail("clCreateProgramWithSource failed " + std::to_string(err));

  err = cl.clBuildProgram(s->program, 1, &device, "", nullptr, nullptr);
  if (err != CL_SUCCESS) {
    size_t size = 0;
    // The first query yields only the log's size. The extra zero byte allocated for it keeps the
    // text terminated, and leaves an empty string when the size is 0.
    cl.clGetProgramBuildInfo(s->program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::vector<char> log(size + 1, '\0');
    if (size != 0) cl.clGetProgramBuildInfo(s->program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    return fail("clBuildProgram failed " + std::to_string(err) + ": " + std::string(log.data()));
  }

  // Each handle goes straight into the state, so if the second kernel fails, `fail` still releases
  // the first.
  const std::pair<cl_kernel*, const char*> kernels[] = {{&s->kernel, "KelvaneRender"}, {&s->prepare, "KelvanePrepare"}};
  for (const auto& [kernel, name] : kernels) {
    err = CL_SUCCESS;
    *kernel = cl.clCreateKernel(s->program, name, &err);
    if (err != CL_SUCCESS || !*kernel) return fail("clCreateKernel failed " + std::to_string(err));
  }

  // COPY_HOST_PTR copies the tables while the buffer is created, so the host's arrays are not
  // needed by the device afterwards. The const_casts only satisfy the parameter type.
  const cl_mem_flags flags = CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR;
  err = CL_SUCCESS;
  const GlyphSet& g = *glyphs;
  s->cl_atlas = cl.clCreateBuffer(context, flags, atlas_bytes(g), const_cast<unsigned char*>(g.atlas), &err);
  // A buffer is attempted only if the ones before it succeeded, so `err` keeps the first failure
  // and the skipped handles stay null.
  if (err == CL_SUCCESS)
    s->cl_metrics = cl.clCreateBuffer(context, flags, metrics_bytes(g), const_cast<float*>(g.metrics), &err);
  if (err == CL_SUCCESS) s->cl_gtab = cl.clCreateBuffer(context, flags, gtab_bytes(g), const_cast<uint16_t*>(g.gtab), &err);
  if (err != CL_SUCCESS || !s->cl_atlas || !s->cl_metrics || !s->cl_gtab)
    return fail("glyph upload failed " + std::to_string(err));
  s->glyph_serial = g.serial;
  *created = nullptr;
  return s;
}

GpuDeviceState* setup_cuda(CUcontext context, const GlyphSet* glyphs, std::string* error_text,
                           GpuDeviceState** created) {
  const CudaApi& cu = cuda_api();
  if (!cu.available) {
    set_text(error_text, "CUDA driver not available");
    return nullptr;
  }
  if (!context) {
    set_text(error_text, "no CUDA context");
    return nullptr;
  }
  GpuDeviceState* s = new (std::nothrow) GpuDeviceState();
  if (!s) return nullptr;
  *created = s;
  // Set before anything that can throw: the exception handler chooses the release function by this
  // field, and 0 would send a CUDA state to the OpenCL one.
  s->framework = GPU_FRAMEWORK_CUDA;
  s->cu_ctx = context;

  CUresult r = cu.cuCtxPushCurrent_v2(context);
  if (r != CUDA_SUCCESS) {
    set_text(error_text, std::string("cuCtxPushCurrent: ") + cuda_error_text(r));
    // The state owns no device objects yet, so deleting it is enough.
    delete s;
    *created = nullptr;
    return nullptr;
  }

  // Pops the context again if an exception leaves this function between push and pop.
  struct PopGuard {
    const CudaApi& cu;
    bool pushed = true;
    void pop() {
      CUcontext popped = nullptr;
      // `pushed` makes a second call harmless: the destructor does nothing after the explicit pop.
      if (pushed) cu.cuCtxPopCurrent_v2(&popped);
      pushed = false;
    }
    ~PopGuard() { pop(); }
  } guard{cu};

  char jit_log[kJitLogBytes];
  std::memset(jit_log, 0, sizeof jit_log);
  CUjit_option options[2] = {CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES};
  // The size travels as the pointer value itself, not as the address of a variable.
  void* values[2] = {jit_log, reinterpret_cast<void*>(static_cast<uintptr_t>(kJitLogBytes))};
  r = cu.cuModuleLoadDataEx(&s->module, kelvane_ptx, 2, options, values);
  // `r` holds the first failure; every later step is skipped and that code is reported.
  if (r == CUDA_SUCCESS) r = cu.cuModuleGetFunction(&s->function, s->module, "KelvaneRender");
  if (r == CUDA_SUCCESS) r = cu.cuModuleGetFunction(&s->prepare_function, s->module, "KelvanePrepare");

  if (r == CUDA_SUCCESS) {
    const GlyphSet& g = *glyphs;
    s->glyph_serial = g.serial;
    const struct {
      CUdeviceptr* ptr;
      const void* data;
      size_t bytes;
    } uploads[3] = {{&s->cu_atlas, g.atlas, atlas_bytes(g)},
                    {&s->cu_metrics, g.metrics, metrics_bytes(g)},
                    {&s->cu_gtab, g.gtab, gtab_bytes(g)}};
    // The pointers lead into the state, so a partial upload can be undone. If copying the metrics
    // fails, cu_atlas and cu_metrics are set and get freed, while cu_gtab is still 0.
    for (const auto& u : uploads) {
      r = cu.cuMemAlloc_v2(u.ptr, u.bytes);
      if (r == CUDA_SUCCESS) r = cu.cuMemcpyHtoD_v2(*u.ptr, u.data, u.bytes);
      if (r != CUDA_SUCCESS) break;
    }
  }
  // Popped before the failure branch because release_cuda_objects does its own push and pop.
  guard.pop();

  if (r != CUDA_SUCCESS) {
    jit_log[kJitLogBytes - 1] = '\0';
    std::string text = std::string("CUDA setup: ") + cuda_error_text(r);
    // The log stays empty when the failure was not in loading the module, for example a failed
    // allocation; then only the driver's error text is reported.
    if (jit_log[0] != '\0') text += std::string(" / ") + jit_log;
    set_text(error_text, text);
    release_cuda_objects(s);
    delete s;
    *created = nullptr;
    return nullptr;
  }
  *created = nullptr;
  return s;
}

}  // namespace

GpuDeviceState* gpu_device_setup(int32_t framework, void* device, void* context, void* /*queue*/,
                                 std::string* error_text, const GlyphSet* glyphs) noexcept {
  // The state being built, so that an exception half way does not leak it or its objects.
  GpuDeviceState* created = nullptr;
  try {
    // The built-in set's first call builds tables and may throw: inside the try.
    if (!glyphs && (framework == GPU_FRAMEWORK_OPENCL || framework == GPU_FRAMEWORK_CUDA)) glyphs = glyph_set();
    if (framework == GPU_FRAMEWORK_OPENCL)
      return setup_opencl(static_cast<cl_device_id>(device), static_cast<cl_context>(context), glyphs, error_text,
                          &created);
    if (framework == GPU_FRAMEWORK_CUDA)
      return setup_cuda(static_cast<CUcontext>(context), glyphs, error_text, &created);
    return nullptr;
  } catch (...) {
    // Any CUDA context pushed during setup has already been popped by the guard as the stack
    // unwound.
    if (created) {
      if (created->framework == GPU_FRAMEWORK_CUDA)
        release_cuda_objects(created);
      else
        release_opencl_objects(created);
      delete created;
    }
    // Storing the message can itself throw, and an exception leaving this noexcept function would
    // end the process.
    try {
      if (error_text) *error_text = "exception during GPU setup";
    } catch (...) {
    }
    return nullptr;
  }
}

void release_opencl_objects(GpuDeviceState* s) noexcept {
  const OpenCLApi& cl = opencl_api();
  if (!s || !cl.available) return;
  for (cl_kernel k : {s->kernel, s->prepare})
    if (k) cl.clReleaseKernel(k);
  if (s->program) cl.clReleaseProgram(s->program);
  for (cl_mem* m : {&s->cl_atlas, &s->cl_metrics, &s->cl_gtab})
    if (*m) cl.clReleaseMemObject(*m);
  // Only sets returned to the pool are found here; one still leased by a frame would be missed.
  // `tables` is null in a set that never got a table buffer.
  for (const GpuFrameBuffers& b : s->frame_buffers) {
    for (cl_mem m : {b.params, b.tables})
      if (m) cl.clReleaseMemObject(m);
  }
  s->frame_buffers.clear();
  s->frame_buffer_count = 0;
  s->kernel = nullptr;
  s->prepare = nullptr;
  s->program = nullptr;
  s->cl_atlas = s->cl_metrics = s->cl_gtab = nullptr;
}

void release_cuda_objects(GpuDeviceState* s) noexcept {
  const CudaApi& cu = cuda_api();
  if (!s || !cu.available || !s->cu_ctx) return;
  // A context that can no longer be made current: its objects went with it, or cannot be
  // reached; either way nothing here may touch them.
  if (cu.cuCtxPushCurrent_v2(s->cu_ctx) != CUDA_SUCCESS) return;
  // Freeing memory and unloading the module need the owning context current, hence the push above
  // and the pop at the end.
  for (CUdeviceptr* p : {&s->cu_atlas, &s->cu_metrics, &s->cu_gtab}) {
    if (*p) cu.cuMemFree_v2(*p);
    *p = 0;
  }
  if (s->module) cu.cuModuleUnload(s->module);
  s->module = nullptr;
  s->function = nullptr;
  s->prepare_function = nullptr;
  CUcontext popped = nullptr;
  cu.cuCtxPopCurrent_v2(&popped);
}

void gpu_device_setdown(GpuDeviceState* s) noexcept {
  if (!s) return;
  if (s->framework == GPU_FRAMEWORK_CUDA)
    release_cuda_objects(s);
  else if (s->framework == GPU_FRAMEWORK_OPENCL)
    release_opencl_objects(s);
  // Runs even when the release function returned early, so the host-side state is freed in every
  // case.
  delete s;
}
