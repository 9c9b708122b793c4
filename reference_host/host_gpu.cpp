// The GPU device, its commands and suite, and the device worlds of GPU frames.
#include "host_gpu.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef CL_TARGET_OPENCL_VERSION
// Has to stand before cl.h is included. It selects the OpenCL 1.2 interface, where
// clCreateCommandQueue is not yet deprecated.
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include "host_gpu_frame.h"
#include "host_internal.h"
#include "suite_tables.h"

// The CUDA driver entries the host uses, looked up in the loaded driver. Handles are opaque.
struct HostCudaDriver {
  using Result = uint32_t;
  using Ptr = uint64_t;
  // Owned by this structure only while opening can still fail; once a device has opened, the
  // library is left loaded.
  void* library = nullptr;
  // May stay null, in which case open_cuda skips the call. The entries not marked optional are
  // checked by load_cuda, so other code calls them without a test.
  Result (*cuInit)(unsigned) = nullptr;  // optional
  Result (*cuDeviceGet)(int*, int) = nullptr;  // optional
  Result (*cuCtxCreate_v2)(void**, unsigned, int) = nullptr;
  Result (*cuCtxDestroy_v2)(void*) = nullptr;
  Result (*cuCtxPushCurrent_v2)(void*) = nullptr;
  Result (*cuCtxPopCurrent_v2)(void**) = nullptr;
  Result (*cuStreamCreate)(void**, unsigned) = nullptr;
  Result (*cuStreamDestroy_v2)(void*) = nullptr;
  Result (*cuMemAlloc_v2)(Ptr*, size_t) = nullptr;
  Result (*cuMemFree_v2)(Ptr) = nullptr;
  Result (*cuMemcpyHtoD_v2)(Ptr, const void*, size_t) = nullptr;
  Result (*cuMemcpyDtoH_v2)(void*, Ptr, size_t) = nullptr;
};

namespace {

// The driver library: the system's loader, by name (the driver lives in the system's folders).
#ifdef _WIN32
constexpr char kDefaultCudaDriver[] = "nvcuda.dll";
void* open_driver(const std::string& name, std::string& why) {
  void* h = reinterpret_cast<void*>(LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  if (!h) why = "error " + std::to_string(GetLastError());
  return h;
}
void* driver_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void close_driver(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
constexpr char kDefaultCudaDriver[] = "libcuda.so.1";
void* open_driver(const std::string& name, std::string& why) {
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_GLOBAL lets
  // libraries loaded afterwards resolve against the driver.
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!h) {
    const char* e = dlerror();
    // dlerror may return null, which a std::string cannot be assigned from.
    why = e ? e : "";
  }
  return h;
}
void* driver_symbol(void* library, const char* name) { return dlsym(library, name); }
void close_driver(void* library) { dlclose(library); }
#endif

// Read as a float, the exponent bits are all ones and the mantissa is not zero, so this is a NaN.
// Its particular bits let row padding be told apart from pixel values.
constexpr uint32_t kPaddingBits = 0x7fc0de11u;

// Copies the bits because a numeric conversion of the integer would give a large ordinary float
// instead of the NaN.
float padding_value() {
  float f;
  std::memcpy(&f, &kPaddingBits, sizeof f);
  return f;
}

// Stores the symbol in f, null when it is not found. An absent optional entry still returns true
// and leaves the missing name alone.
template <class F>
bool find_entry(void* library, const char* name, F& f, bool required, std::string& missing) {
  f = reinterpret_cast<F>(driver_symbol(library, name));
  if (!f && required) missing = name;
  return f || !required;
}

// The requested name comes first, then the environment variable, then the platform's default. On
// failure no library stays open, and error says whether loading or an entry was the problem.
bool load_cuda(HostCudaDriver& d, const std::string& requested, std::string& error) {
  std::string name = requested;
  if (name.empty()) {
    const char* env = std::getenv("VIRELOOM_CUDA_LIBRARY");
    // A variable that is set but empty counts as not set.
    name = env && *env ? env : kDefaultCudaDriver;
  }
  std::string why;
  d.library = open_driver(name, why);
  if (!d.library) {
    error = "cannot load the CUDA driver " + name + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  std::string missing;
  find_entry(d.library, "cuInit", d.cuInit, false, missing);
  find_entry(d.library, "cuDeviceGet", d.cuDeviceGet, false, missing);
  // The chain stops at the first required entry that is not found, so the message names exactly
  // that one and the entries after it are not looked up.
  const bool ok = find_entry(d.library, "cuCtxCreate_v2", d.cuCtxCreate_v2, true, missing) &&
                  find_entry(d.library, "cuCtxDestroy_v2", d.cuCtxDestroy_v2, true, missing) &&
                  find_entry(d.library, "cuCtxPushCurrent_v2", d.cuCtxPushCurrent_v2, true, missing) &&
                  find_entry(d.library, "cuCtxPopCurrent_v2", d.cuCtxPopCurrent_v2, true, missing) &&
                  find_entry(d.library, "cuStreamCreate", d.cuStreamCreate, true, missing) &&
                  find_entry(d.library, "cuStreamDestroy_v2", d.cuStreamDestroy_v2, true, missing) &&
                  find_entry(d.library, "cuMemAlloc_v2", d.cuMemAlloc_v2, true, missing) &&
                  find_entry(d.library, "cuMemFree_v2", d.cuMemFree_v2, true, missing) &&
                  find_entry(d.library, "cuMemcpyHtoD_v2", d.cuMemcpyHtoD_v2, true, missing) &&
                  find_entry(d.library, "cuMemcpyDtoH_v2", d.cuMemcpyDtoH_v2, true, missing);
  if (!ok) {
    error = "the CUDA driver " + name + " has no " + missing;
    close_driver(d.library);
    d.library = nullptr;
  }
  return ok;
}

// The context current on this thread while a scope runs.
struct CudaCurrent {
  HostCudaDriver& d;
  bool pushed;
  // Remembers whether the push worked. After a failed push the destructor must not pop, or it
  // would remove a context that someone else made current on this thread.
  CudaCurrent(HostCudaDriver& driver, void* ctx) : d(driver), pushed(d.cuCtxPushCurrent_v2(ctx) == 0) {}
  ~CudaCurrent() {
    void* popped = nullptr;
    if (pushed) d.cuCtxPopCurrent_v2(&popped);
  }
};

// Reads only the options from g and writes its handles at the very end, so a failed open leaves
// none behind.
bool open_opencl(HostGpuDevice& g, std::string& error) {
  cl_platform_id platforms[8];
  cl_uint n = 0;
  if (clGetPlatformIDs(8, platforms, &n) != CL_SUCCESS || n == 0) {
    error = "no OpenCL platform";
    return false;
  }
  cl_device_id device = nullptr;
  cl_platform_id platform = nullptr;
  for (cl_uint i = 0; i < n && !device; ++i) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 1, &device, &count) != CL_SUCCESS || count == 0)
      device = nullptr;
    else
      platform = platforms[i];
  }
  if (!device) {
    error = "no OpenCL device";
    return false;
  }
  cl_int err = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS || !context) {
    error = "clCreateContext failed " + std::to_string(err);
    return false;
  }
  const cl_command_queue_properties props = g.options.out_of_order ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0;
  cl_command_queue queue = clCreateCommandQueue(context, device, props, &err);
  if (err != CL_SUCCESS || !queue) {
    // The context has no other owner yet, so it must be released here.
    clReleaseContext(context);
    error = "clCreateCommandQueue failed " + std::to_string(err);
    return false;
  }
  g.platform = platform;
  g.device = device;
  g.context = context;
  g.queue = queue;
  return true;
}

// Each step runs only while r is 0, so r ends as the first failure. The driver structure belongs
// to this function until it is handed to g at the end.
bool open_cuda(HostGpuDevice& g, std::string& error) {
  auto* d = new HostCudaDriver;
  if (!load_cuda(*d, g.options.cuda_library, error)) {
    delete d;
    return false;
  }
  HostCudaDriver::Result r = 0;
  if (d->cuInit) r = d->cuInit(0);
  int dev = 0;
  if (r == 0 && d->cuDeviceGet) r = d->cuDeviceGet(&dev, 0);
  void* ctx = nullptr;
  if (r == 0) r = d->cuCtxCreate_v2(&ctx, 0, dev);
  void* stream = nullptr;
  if (r == 0) {
    // cuCtxCreate made the context current: the stream belongs to it; then it stops being current.
    r = d->cuStreamCreate(&stream, 0);
    // Popped even when the stream could not be created, so the thread is left as it was found.
    // Later work makes the context current through CudaCurrent.
    void* popped = nullptr;
    d->cuCtxPopCurrent_v2(&popped);
  }
  if (r != 0) {
    if (ctx) d->cuCtxDestroy_v2(ctx);
    error = "CUDA device setup failed with " + std::to_string(r);
    // Nothing outside has seen the driver's entry points yet, so the library can be closed here,
    // unlike in host_gpu_close.
    close_driver(d->library);
    delete d;
    return false;
  }
  g.cuda = d;
  g.cuda_device = dev;
  // The device number itself is stored in the pointer, so CUDA device 0 appears as a null device.
  // Null does not mean that no device is open.
  g.device = reinterpret_cast<void*>(static_cast<intptr_t>(dev));
  g.context = ctx;
  g.queue = stream;
  return true;
}

// Takes the handles by reference and nulls them, so a second call does nothing. A pair that was
// never created is accepted too.
void release_opencl(void*& queue, void*& context) {
  if (queue) clReleaseCommandQueue(static_cast<cl_command_queue>(queue));
  if (context) clReleaseContext(static_cast<cl_context>(context));
  queue = context = nullptr;
}

// The context and queue frames render with now.
void* frame_context(const HostGpuDevice& g) { return g.reset_context ? g.reset_context : g.context; }
// host_gpu_reset sets both reset handles together, so context and queue come from the same pair.
// CUDA devices cannot be reset and use the original one.
void* frame_queue(const HostGpuDevice& g) { return g.reset_queue ? g.reset_queue : g.queue; }

// Does nothing for a world without a buffer. The framework and the CUDA driver are read through
// the device, so worlds must be freed before their device is closed or destroyed.
void free_world(HostGpuWorld& w) {
  HostGpuDevice* g = w.device;
  if (!w.buffer || !g) return;
  if (g->options.framework == PF_GPU_Framework_CUDA) {
    CudaCurrent current(*g->cuda, g->context);
    g->cuda->cuMemFree_v2(reinterpret_cast<uintptr_t>(w.buffer));
  } else {
    clReleaseMemObject(static_cast<cl_mem>(w.buffer));
  }
  w.buffer = nullptr;
}

// A device world holding `pixels` (pitch x height floats, BGRA).
bool make_device_world(HostGpuFrame& f, int width, int height, const std::vector<float>& pixels, HostGpuWorld& w) {
  HostGpuDevice& g = *f.device;
  // Lets a world be filled again without leaking its earlier buffer.
  free_world(w);
  w.device = &g;
  // The pitch counts pixels, not bytes: width 100 with a row padding of 4 gives 104, and rowbytes
  // 104 * 16 = 1664. A negative padding option counts as 0.
  w.pitch = width + std::max(g.options.row_padding, 0);
  // Made at 0 x 0 and described by hand below, because the pixels live in the device buffer and
  // not in host storage.
  host_make_world(w.world, 0, 0, 32, 0, 0);
  w.world.format = PF_PixelFormat_GPU_BGRA128;
  w.world.world.width = width;
  w.world.world.height = height;
  w.world.world.rowbytes = w.pitch * 16;
  w.world.world.extent_hint = PF_Rect{0, 0, width, height};
  const size_t bytes = pixels.size() * sizeof(float);
  if (g.options.framework == PF_GPU_Framework_CUDA) {
    CudaCurrent current(*g.cuda, g.context);
    HostCudaDriver::Ptr p = 0;
    // A failed push is reported as result 1 without trying to allocate.
    HostCudaDriver::Result r = current.pushed ? g.cuda->cuMemAlloc_v2(&p, bytes) : 1;
    if (r == 0) {
      // Stored before the copy, so that a failed upload still leaves the buffer with the world,
      // and free_world releases it.
      w.buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(p));
      r = g.cuda->cuMemcpyHtoD_v2(p, pixels.data(), bytes);
    }
    if (r != 0) {
      f.error = "CUDA world allocation failed with " + std::to_string(r);
      return false;
    }
    return true;
  }
  cl_int err = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(static_cast<cl_context>(frame_context(g)), CL_MEM_READ_WRITE, bytes, nullptr, &err);
  if (err == CL_SUCCESS && buffer) {
    w.buffer = buffer;
    // The write blocks, since the pixels are the caller's local vector and may be gone once this
    // function returns.
    err = clEnqueueWriteBuffer(static_cast<cl_command_queue>(frame_queue(g)), buffer, CL_TRUE, 0, bytes, pixels.data(),
                               0, nullptr, nullptr);
  }
  if (err != CL_SUCCESS || !buffer) {
    f.error = "OpenCL world allocation failed with " + std::to_string(err);
    return false;
  }
  return true;
}

// Integer depths as the CPU renderer stores them: round half up, saturate, NaN and negatives 0.
template <class T>
T quantise(float v, float full) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends as 0.
  if (!(v >= 0.0f)) return 0;
  // With full 255, 0.5 gives 127.5 + 0.5 = 128, and anything from 1 up gives 255.5, cut to 255.
  // With full 32768, 1 gives 32768, which still fits 16 bits.
  return static_cast<T>(static_cast<int>((v < 1.0f ? v : 1.0f) * full + 0.5f));
}

// A host world pixel as the CPU renderer reads it, in BGRA order.
void load_bgra(const HostWorld& w, int x, int y, float* out) {
  const unsigned char* p = w.storage.data() + static_cast<size_t>(y) * w.world.rowbytes;
  float v[4];
  if (w.bpc == 32) {
    // Copied bytewise because the storage is an array of unsigned char, which must not be read
    // through a float pointer.
    std::memcpy(v, p + static_cast<size_t>(x) * 16, sizeof v);
  } else if (w.bpc == 16) {
    uint16_t c[4];
    std::memcpy(c, p + static_cast<size_t>(x) * 8, sizeof c);
    // In 16-bit worlds 32768 stands for 1.0, not 65535: a stored 16384 becomes 0.5.
    for (int i = 0; i < 4; ++i) v[i] = static_cast<float>(c[i]) * (1.0f / 32768.0f);
  } else {
    for (int i = 0; i < 4; ++i) v[i] = static_cast<float>(p[static_cast<size_t>(x) * 4 + i]) / 255.0f;
  }
  // ARGB to BGRA
  out[0] = v[3];
  out[1] = v[2];
  out[2] = v[1];
  out[3] = v[0];
}

PF_Err get_device_info(PF_ProgPtr effect_ref, A_u_long index, PF_GPUDeviceInfo* info) {
  HostSession* host = session_of(effect_ref);
  if (!host || !info) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  HostGpuDevice* g = host->gpu_device;
  // A device that is attached but not open is refused, and so is an index other than its own. This
  // comes before the error set on the device, which is returned only for a valid request.
  if (!g || !g->open || index != g->index) return PF_Err_BAD_CALLBACK_PARAM;
  if (g->device_info_error != PF_Err_NONE) return g->device_info_error;
  PF_GPUDeviceInfo d{};
  d.device_framework = g->options.framework;
  d.compatibleB = 1;
  d.platformPV = g->platform;
  // With this switch the device and context stay null while the call succeeds and still gives the
  // queue.
  if (!g->report_no_context) {
    d.devicePV = g->device;
    // After a reset this is the new context while devicePV stays the same, so a change of context
    // is visible to the effect only here and in the queue.
    d.contextPV = frame_context(*g);
  }
  d.command_queuePV = frame_queue(*g);
  *info = d;
  return PF_Err_NONE;
}

// Finds the buffer for one of the two worlds of the frame being rendered. The result is a cl_mem
// handle under OpenCL and a device address under CUDA.
PF_Err get_gpu_world_data(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** data) {
  HostSession* host = session_of(effect_ref);
  if (!host || !world || !data) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  HostGpuFrame* f = call_of(effect_ref)->gpu_frame;
  if (!f) return PF_Err_BAD_CALLBACK_PARAM;
  if (f->device->world_data_error != PF_Err_NONE) return f->device->world_data_error;
  // Worlds are recognised by address, so a copy of the structure is refused even with equal
  // contents. So is a world that has no buffer.
  if (world == &f->output.world.world && f->output.buffer) {
    *data = f->output.buffer;
  } else if (world == &f->input.world.world && f->input.buffer) {
    *data = f->input.buffer;
  } else {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

}  // namespace

// Closing an already closed device does nothing, so an explicit host_gpu_close beforehand is fine.
HostGpuDevice::~HostGpuDevice() { host_gpu_close(*this); }

// Closes whatever the device had open before, including a reset pair. The device counts as open
// only when its framework's setup succeeded.
bool host_gpu_open(HostGpuDevice& device, const HostGpuOptions& options, std::string& error) {
  host_gpu_close(device);
  // Must come after the close, which picks its branch by the old framework, and before the open
  // functions, which read the new options.
  device.options = options;
  bool ok;
  if (options.framework == PF_GPU_Framework_OPENCL) {
    ok = open_opencl(device, error);
  } else if (options.framework == PF_GPU_Framework_CUDA) {
    ok = open_cuda(device, error);
  } else {
    error = "the reference host offers OpenCL and CUDA devices only";
    ok = false;
  }
  device.open = ok;
  return ok;
}

void host_gpu_close(HostGpuDevice& g) {
  if (!g.open) return;
  if (g.options.framework == PF_GPU_Framework_CUDA) {
    if (g.cuda) {
      if (g.queue) {
        // The stream belongs to this context and is destroyed with it current. The inner block
        // ends the scope, so the context is popped again before it is destroyed.
        CudaCurrent current(*g.cuda, g.context);
        g.cuda->cuStreamDestroy_v2(g.queue);
      }
      if (g.context) g.cuda->cuCtxDestroy_v2(g.context);
      // The driver stays loaded: the effect may hold entry points of it for the rest of the process.
      delete g.cuda;
      g.cuda = nullptr;
    }
    g.queue = g.context = nullptr;
  } else {
    // The reset pair goes as well as the original one, since a reset keeps both alive.
    release_opencl(g.reset_queue, g.reset_context);
    release_opencl(g.queue, g.context);
  }
  g.platform = g.device = nullptr;
  g.open = false;
}

// Gives later frames a new context and queue on the same device. The original pair stays alive
// until the device closes, so objects made in it keep a living context.
bool host_gpu_reset(HostGpuDevice& g, std::string& error) {
  if (!g.open || g.options.framework != PF_GPU_Framework_OPENCL) {
    error = "only an open OpenCL device can be reset";
    return false;
  }
  // An earlier reset pair is dropped first. If creating the new one then fails, frames fall back
  // to the original context and queue.
  release_opencl(g.reset_queue, g.reset_context);
  cl_device_id device = static_cast<cl_device_id>(g.device);
  cl_int err = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) {
    error = "clCreateContext failed " + std::to_string(err);
    return false;
  }
  const cl_command_queue_properties props = g.options.out_of_order ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0;
  cl_command_queue queue = clCreateCommandQueue(context, device, props, &err);
  if (err != CL_SUCCESS) {
    clReleaseContext(context);
    error = "clCreateCommandQueue failed " + std::to_string(err);
    return false;
  }
  // Set only after both were created, so frame_context and frame_queue never mix an old handle
  // with a new one.
  g.reset_context = context;
  g.reset_queue = queue;
  return true;
}

// Attaches the device to the session and sends the effect its setup command, keeping the result,
// the effect's data and its flags on the device for later calls.
PF_Err host_gpu_setup(HostSession& host, HostGpuDevice& device) {
  {
    // The lock covers only the assignment. The effect may ask for the device info while it handles
    // the command, and get_device_info takes the same lock, which is not recursive.
    std::lock_guard<std::mutex> guard(host.lock);
    host.gpu_device = &device;
  }
  PF_GPUDeviceSetupInput input{device.options.framework, device.index};
  PF_GPUDeviceSetupOutput output{};
  PF_GPUDeviceSetupExtra extra{&input, &output};
  PF_OutData out{};
  device.setup_result = host_send(host, PF_Cmd_GPU_DEVICE_SETUP, out, &extra);
  // Set whatever the effect returned, so a setup that failed is also followed by a setdown
  // command.
  device.set_up = true;
  device.gpu_data = output.gpu_data;
  device.setup_out_flags2 = out.out_flags2;
  return device.setup_result;
}

// Lets a session use the device without sending a setup command. The session keeps only a pointer,
// so the device must stay alive until it is detached.
void host_gpu_attach(HostSession& host, HostGpuDevice& device) {
  std::lock_guard<std::mutex> guard(host.lock);
  host.gpu_device = &device;
}

PF_Err host_gpu_setdown(HostSession& host, HostGpuDevice& device) {
  PF_Err err = PF_Err_NONE;
  // The flag belongs to the device, not to the session: the first setdown sends the command, and a
  // repeated one only detaches.
  if (device.set_up) {
    PF_GPUDeviceSetdownInput input{device.gpu_data, device.options.framework, device.index};
    PF_GPUDeviceSetdownExtra extra{&input};
    PF_OutData out{};
    err = host_send(host, PF_Cmd_GPU_DEVICE_SETDOWN, out, &extra);
  }
  device.set_up = false;
  // Cleared after the command, which hands the pointer back to the effect that supplied it.
  device.gpu_data = nullptr;
  // Taken only after host_send, for the same reason as in host_gpu_setup.
  std::lock_guard<std::mutex> guard(host.lock);
  // A session that has since been attached to another device keeps that one.
  if (host.gpu_device == &device) host.gpu_device = nullptr;
  return err;
}

// Frees through the device, so a frame must be destroyed before its device is closed.
HostGpuFrame::~HostGpuFrame() {
  free_world(input);
  free_world(output);
}

// Converts a host world of any supported depth to BGRA floats and puts them in a device buffer.
// False means that f.error holds the reason.
bool host_gpu_upload_world(HostGpuFrame& f, const HostWorld& pixels, HostGpuWorld& into) {
  const int w = pixels.world.width, h = pixels.world.height;
  const int pitch = w + std::max(f.device->options.row_padding, 0);
  // The whole buffer starts as padding and the pixels are written over it. With width 2 and
  // padding 1 each row has 12 floats: the first 8 are pixels and the last 4 stay NaN.
  std::vector<float> data(static_cast<size_t>(pitch) * h * 4, padding_value());
  // A world without pixel data is still uploaded at its size, with the padding value throughout.
  if (pixels.world.data) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) load_bgra(pixels, x, y, &data[(static_cast<size_t>(y) * pitch + x) * 4]);
  }
  return make_device_world(f, w, h, data, into);
}

bool host_gpu_make_world(HostGpuFrame& f, int width, int height, HostGpuWorld& into) {
  const int pitch = width + std::max(f.device->options.row_padding, 0);
  std::vector<float> data(static_cast<size_t>(pitch) * height * 4, padding_value());
  // Only the visible part of each row is cleared to transparent black; the padding keeps its NaN,
  // so a stray read or write beyond the width can be noticed.
  for (int y = 0; y < height; ++y)
    std::fill_n(data.begin() + static_cast<ptrdiff_t>(y) * pitch * 4, static_cast<size_t>(width) * 4, 0.0f);
  return make_device_world(f, width, height, data, into);
}

// Reads the rows with their padding, in BGRA order, so a caller can also inspect the bytes beyond
// the width. On failure raw has its full size, but its contents are not to be relied on.
bool host_gpu_read_world(HostGpuFrame& f, const HostGpuWorld& from, std::vector<float>& raw) {
  HostGpuDevice& g = *f.device;
  raw.assign(static_cast<size_t>(from.pitch) * from.world.world.height * 4, 0.0f);
  // A world that was never made returns false without setting f.error.
  if (!from.buffer) return false;
  const size_t bytes = raw.size() * sizeof(float);
  if (g.options.framework == PF_GPU_Framework_CUDA) {
    CudaCurrent current(*g.cuda, g.context);
    // As with allocation, a failed push becomes result 1.
    const HostCudaDriver::Result r =
        current.pushed ? g.cuda->cuMemcpyDtoH_v2(raw.data(), reinterpret_cast<uintptr_t>(from.buffer), bytes) : 1;
    if (r != 0) f.error = "CUDA read-back failed with " + std::to_string(r);
    return r == 0;
  }
  // Uses the queue frames render with now, so a world should be read before a reset changes that
  // queue. The call blocks until raw is filled.
  const cl_int err = clEnqueueReadBuffer(static_cast<cl_command_queue>(frame_queue(g)), static_cast<cl_mem>(from.buffer),
                                         CL_TRUE, 0, bytes, raw.data(), 0, nullptr, nullptr);
  if (err != CL_SUCCESS) f.error = "OpenCL read-back failed with " + std::to_string(err);
  return err == CL_SUCCESS;
}

// Takes what host_gpu_read_world returns and drops the row padding. The pitch must be the world's
// own, in pixels, not the width.
void host_gpu_to_host_world(const std::vector<float>& raw, int pitch, int width, int height, int bpc,
                            HostWorld& into) {
  host_make_world(into, width, height, bpc, 0, 0);
  if (!into.world.data) return;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = into.storage.data() + static_cast<size_t>(y) * into.world.rowbytes;
    for (int x = 0; x < width; ++x) {
      // With pitch 104, pixel x = 2 of row 1 starts at float (104 + 2) * 4 = 424; using the width
      // here would slant the picture as soon as there is padding.
      const float* s = &raw[(static_cast<size_t>(y) * pitch + x) * 4];
      // Undoes the BGRA order of load_bgra: alpha was stored last and comes first again.
      const float argb[4] = {s[3], s[2], s[1], s[0]};
      // Only the integer depths are clamped; 32-bit worlds keep values above 1, negatives and NaN
      // exactly as the device wrote them.
      if (into.bpc == 32) {
        std::memcpy(row + static_cast<size_t>(x) * 16, argb, sizeof argb);
      } else if (into.bpc == 16) {
        uint16_t q[4];
        for (int i = 0; i < 4; ++i) q[i] = quantise<uint16_t>(argb[i], 32768.0f);
        std::memcpy(row + static_cast<size_t>(x) * 8, q, sizeof q);
      } else {
        for (int i = 0; i < 4; ++i) row[static_cast<size_t>(x) * 4 + i] = quantise<unsigned char>(argb[i], 255.0f);
      }
    }
  }
}

// Null for any other name or version, which lets table_of go on to the next group of suites. The
// table lives in the session, so the pointer is valid as long as the session is.
const void* gpu_suite_table(HostSession& host, const std::string& name, A_long version) {
  if (name != kPFGPUDeviceSuite || version != kPFGPUDeviceSuiteVersion1) return nullptr;
  set_entry(host.gpu_device_suite.GetDeviceInfo, get_device_info);
  set_entry(host.gpu_device_suite.GetGPUWorldData, get_gpu_world_data);
  return &host.gpu_device_suite;
}
