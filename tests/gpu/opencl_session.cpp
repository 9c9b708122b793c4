/*
 * Runs the embedded OpenCL program on a real device for the tests and hands the finished pixels
 * back to the host. One session per process holds the device, context, queue, kernels and glyph
 * buffers; its failure text tells why it could not be set up, and callers check that before they
 * render. A render copies its inputs into new buffers, has the prepass fill the frame's tables,
 * queues the launches and reads the image back. The per-pixel kernel takes the same path without
 * the tables, so the two results can be compared.
 */
#include "opencl_session.h"

#include <cstring>
#include <sstream>

#include "glyph_set.h"
#include "gpu_tables.h"
#include "kernel_sources.h"

namespace {

// The buffer starts zeroed and the query may fill all but its last byte, so the text is terminated
// in any case. A query that fails without writing gives an empty string.
std::string platform_text(cl_platform_id p, cl_platform_info what) {
  char buf[512] = {0};
  clGetPlatformInfo(p, what, sizeof buf - 1, buf, nullptr);
  return buf;
}

std::string device_text(cl_device_id d, cl_device_info what) {
  char buf[512] = {0};
  clGetDeviceInfo(d, what, sizeof buf - 1, buf, nullptr);
  return buf;
}

// CL_MEM_COPY_HOST_PTR copies the data while the buffer is created, so the host memory need not
// outlive this call. The const_cast only satisfies the parameter type.
cl_mem read_only_copy(cl_context c, const void* data, size_t bytes, cl_int* err) {
  return clCreateBuffer(c, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void*>(data), err);
}

std::string failed(const char* call, cl_int err) { return std::string(call) + " failed: " + cl_error_name(err); }

// Fills s step by step and stops at the first step that fails, leaving the reason in s.failure. An
// empty failure therefore means every handle is set.
void set_up(ClSession& s) {
  cl_uint n_platforms = 0;
  cl_int err = clGetPlatformIDs(0, nullptr, &n_platforms);
  if (err != CL_SUCCESS || n_platforms == 0) {
    std::ostringstream m;
    m << "no OpenCL platform: clGetPlatformIDs returned " << cl_error_name(err) << " (" << err << ") and "
      << n_platforms << " platforms. These tests need an OpenCL runtime: on Debian the CPU runtime PoCL "
      << "(package pocl-opencl-icd), registered in /etc/OpenCL/vendors (or OCL_ICD_VENDORS).";
    s.failure = m.str();
    return;
  }
  std::vector<cl_platform_id> platforms(n_platforms);
  clGetPlatformIDs(n_platforms, platforms.data(), nullptr);
  // One entry per platform tried, such as " [name: CL_DEVICE_NOT_FOUND, 0 devices]", so the
  // failure text shows what each one answered.
  std::string seen;
  for (cl_platform_id p : platforms) {
    cl_uint n = 0;
    // Asks for one device at most, but n receives the number available and may exceed 1. The first
    // platform with a device of any type wins.
    err = clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &s.device, &n);
    seen += " [" + platform_text(p, CL_PLATFORM_NAME) + ": " + cl_error_name(err) + ", " + std::to_string(n) +
            " devices]";
    if (err == CL_SUCCESS && n > 0) {
      s.device_name = platform_text(p, CL_PLATFORM_NAME) + " / " + device_text(s.device, CL_DEVICE_NAME);
      break;
    }
    // The check after the loop relies on null meaning that no platform had a device.
    s.device = nullptr;
  }
  if (!s.device) {
    s.failure = "no OpenCL device on any platform:" + seen;
    return;
  }
  s.context = clCreateContext(nullptr, 1, &s.device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return void(s.failure = failed("clCreateContext", err));
  // With properties 0 the queue runs commands in order. cl_render depends on this: its launches
  // read the tables the prepass wrote, and no events tie them together.
  s.queue = clCreateCommandQueue(s.context, s.device, 0, &err);
  if (err != CL_SUCCESS) return void(s.failure = failed("clCreateCommandQueue", err));

  std::string error;
  // cl_build uses the context and device of s, so both must be set by now.
  s.program = cl_build(s, std::string(kelvane_opencl_source, kelvane_opencl_source_size), &error);
  if (!s.program) return void(s.failure = "the embedded program does not build on " + s.device_name + ": " + error);
  s.prepare = clCreateKernel(s.program, "KelvanePrepare", &err);
  if (err != CL_SUCCESS) return void(s.failure = failed("clCreateKernel(KelvanePrepare)", err));
  s.render = clCreateKernel(s.program, "KelvaneRender", &err);
  if (err != CL_SUCCESS) return void(s.failure = failed("clCreateKernel(KelvaneRender)", err));

  const GlyphSet* g = glyph_set();
  // Each copy is made only if the one before succeeded, so the single check at the end reports the
  // first error.
  s.atlas = read_only_copy(s.context, g->atlas, ZR_ATLAS_BYTES, &err);
  if (err == CL_SUCCESS)
    s.gm = read_only_copy(s.context, g->metrics, sizeof(float) * ZR_GLYPH_COUNT * ZR_GM_STRIDE, &err);
  if (err == CL_SUCCESS) s.gtab = read_only_copy(s.context, g->gtab, sizeof(uint16_t) * ZR_CHARSET_TABLE_SIZE, &err);
  if (err != CL_SUCCESS) s.failure = failed("clCreateBuffer (glyph data)", err);
}

}  // namespace

// Set up on the first call and kept for the process. A failed setup is kept too: later calls
// return the same failure and do not try again.
const ClSession& cl_session() {
  static const ClSession session = [] {
    ClSession s;
    set_up(s);
    return s;
  }();
  return session;
}

const char* cl_error_name(cl_int err) {
  switch (err) {
// #e takes the argument's spelling before macro expansion, so the text is the constant's name
// while the case label uses its value.
#define VL_CL_ERROR(e) \
  case e:              \
    return #e;
    VL_CL_ERROR(CL_SUCCESS)
    VL_CL_ERROR(CL_DEVICE_NOT_FOUND)
    VL_CL_ERROR(CL_DEVICE_NOT_AVAILABLE)
    VL_CL_ERROR(CL_COMPILER_NOT_AVAILABLE)
    VL_CL_ERROR(CL_MEM_OBJECT_ALLOCATION_FAILURE)
    VL_CL_ERROR(CL_OUT_OF_RESOURCES)
    VL_CL_ERROR(CL_OUT_OF_HOST_MEMORY)
    VL_CL_ERROR(CL_BUILD_PROGRAM_FAILURE)
    VL_CL_ERROR(CL_INVALID_VALUE)
    VL_CL_ERROR(CL_INVALID_PLATFORM)
    VL_CL_ERROR(CL_INVALID_DEVICE)
    VL_CL_ERROR(CL_INVALID_CONTEXT)
    VL_CL_ERROR(CL_INVALID_COMMAND_QUEUE)
    VL_CL_ERROR(CL_INVALID_MEM_OBJECT)
    VL_CL_ERROR(CL_INVALID_BUILD_OPTIONS)
    VL_CL_ERROR(CL_INVALID_PROGRAM)
    VL_CL_ERROR(CL_INVALID_PROGRAM_EXECUTABLE)
    VL_CL_ERROR(CL_INVALID_KERNEL_NAME)
    VL_CL_ERROR(CL_INVALID_KERNEL)
    VL_CL_ERROR(CL_INVALID_ARG_INDEX)
    VL_CL_ERROR(CL_INVALID_ARG_VALUE)
    VL_CL_ERROR(CL_INVALID_ARG_SIZE)
    VL_CL_ERROR(CL_INVALID_KERNEL_ARGS)
    VL_CL_ERROR(CL_INVALID_WORK_DIMENSION)
    VL_CL_ERROR(CL_INVALID_WORK_GROUP_SIZE)
    VL_CL_ERROR(CL_INVALID_WORK_ITEM_SIZE)
    VL_CL_ERROR(CL_INVALID_GLOBAL_OFFSET)
    VL_CL_ERROR(CL_INVALID_BUFFER_SIZE)
    VL_CL_ERROR(CL_INVALID_GLOBAL_WORK_SIZE)
#undef VL_CL_ERROR
    case -1001:
      return "CL_PLATFORM_NOT_FOUND_KHR";
    default:
      return "unknown OpenCL error";
  }
}

// The caller owns the returned program. On failure the result is null and *error, which must not
// be null, holds the reason with the build log.
cl_program cl_build(const ClSession& s, const std::string& text, std::string* error) {
  cl_int err = CL_SUCCESS;
  const char* src = text.c_str();
  const size_t len = text.size();
  cl_program p = clCreateProgramWithSource(s.context, 1, &src, &len, &err);
  if (err != CL_SUCCESS) {
    *error = failed("clCreateProgramWithSource", err);
    return nullptr;
  }
  // Without a callback the call returns only when the build has finished, so the log can be read
  // straight after it.
  err = clBuildProgram(p, 1, &s.device, "", nullptr, nullptr);
  if (err == CL_SUCCESS) return p;
  // The first query gives the log's length and the second its text. Both need the program, so it
  // is released only afterwards.
  size_t log_size = 0;
  clGetProgramBuildInfo(p, s.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size);
  std::string log(log_size, '\0');
  clGetProgramBuildInfo(p, s.device, CL_PROGRAM_BUILD_LOG, log_size, log.data(), nullptr);
  *error = failed("clBuildProgram", err) + "\nbuild log:\n" + log;
  clReleaseProgram(p);
  return nullptr;
}

Bgra sentinel_pixel() {
  const uint32_t bits = 0x7fc0de11u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return Bgra{f, f, f, f};
}

// Compares bytes because a NaN is not equal even to itself. One changed channel is enough to make
// the pixel no sentinel.
bool is_sentinel(const Bgra& p) {
  const Bgra s = sentinel_pixel();
  return std::memcmp(&p, &s, sizeof p) == 0;
}

// The render entry as it was before the frame's tables: one work item per pixel, every cell state
// and plane value computed where it is met.
const char kPerPixelEntry[] = R"(
__kernel void KelvaneRenderPerPixel(__global float4* dst, int dst_pitch, __global const float4* src, int src_pitch,
                                    int src_dx, int src_dy, int src_w, int src_h, int x0, int y0, int x1, int y1,
                                    ZR_PARAMS P, __global const unsigned char* atlas, __global const float* gm,
                                    __global const unsigned short* gtab) {
  zr_bgra_step(P, atlas, gm, gtab, (__global float*)dst, dst_pitch, (__global const float*)src, src_w > 0, src_pitch,
               src_dx, src_dy, src_w, src_h, x0 + (int)get_global_id(0), y0 + (int)get_global_id(1), x1, y1);
}
)";

// Builds once and keeps either the kernel or the reason it is missing, so each later call that
// fails reports the same text. The kernel is shared: callers set its arguments and do not release
// it.
cl_kernel cl_per_pixel_kernel(std::string* error) {
  static const std::pair<cl_kernel, std::string> built = [] {
    const ClSession& s = cl_session();
    if (!s.failure.empty()) return std::pair<cl_kernel, std::string>(nullptr, s.failure);
    std::string why;
    // The entry is appended to the embedded text because it uses that text's macros and
    // zr_bgra_step.
    cl_program p = cl_build(s, std::string(kelvane_opencl_source, kelvane_opencl_source_size) + kPerPixelEntry, &why);
    if (!p) return std::pair<cl_kernel, std::string>(nullptr, why);
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "KelvaneRenderPerPixel", &err);
    return std::pair<cl_kernel, std::string>(k, err == CL_SUCCESS ? "" : failed("clCreateKernel", err));
  }();
  if (!built.first && error) *error = built.second;
  return built.first;
}

namespace {

// The frame's tables of block p in a new buffer, made by the prepass: null on failure.
cl_mem prepared_tables(const ClSession& s, const ZR_Params& p, cl_mem block, std::string* error) {
  const GpuTablePlan plan = gpu_plan_tables(p);
  cl_int err = CL_SUCCESS;
  cl_mem tab = clCreateBuffer(s.context, CL_MEM_READ_WRITE, plan.bytes, nullptr, &err);
  if (err == CL_SUCCESS)
    err = clEnqueueWriteBuffer(s.queue, tab, CL_TRUE, 0, plan.words.size() * sizeof(int32_t), plan.words.data(), 0,
                               nullptr, nullptr);
  // Launches carry at most kPrepareItems items, and `from` tells the kernel where each one starts.
  // The global size is rounded up to whole groups: a last batch of 300 items runs as 384, three
  // groups of 128. Arguments are captured when a launch is queued, so the next round may change
  // them.
  for (int64_t first = 0; err == CL_SUCCESS && first < plan.items; first += kPrepareItems) {
    const cl_int from = static_cast<cl_int>(first);
    const size_t group = 128;
    const size_t items = static_cast<size_t>(std::min<int64_t>(plan.items - first, kPrepareItems));
    const size_t global = (items + group - 1) / group * group;
    err = clSetKernelArg(s.prepare, 0, sizeof(cl_mem), &tab);
    err |= clSetKernelArg(s.prepare, 1, sizeof(cl_int), &from);
    err |= clSetKernelArg(s.prepare, 2, sizeof(cl_mem), &block);
    err |= clSetKernelArg(s.prepare, 3, sizeof(cl_mem), &s.gtab);
    if (err == CL_SUCCESS)
      err = clEnqueueNDRangeKernel(s.queue, s.prepare, 1, nullptr, &global, &group, 0, nullptr, nullptr);
  }
  // The prepass may still be running here; the in-order queue makes later launches wait for it.
  if (err == CL_SUCCESS) return tab;
  *error = failed("the frame's tables", err);
  if (tab) clReleaseMemObject(tab);
  return nullptr;
}

}  // namespace

// Needs a session without failure. The image is pitch x rows pixels, and those no launch wrote
// keep the sentinel. Kernel arguments live in the shared kernel objects, so calls must not
// overlap.
bool cl_render(const ClSession& s, const ZR_Params& p, const SourceLayer* src, const std::vector<Launch>& launches,
               int pitch, int rows, std::vector<Bgra>* dst, std::string* error, bool per_pixel) {
  std::vector<Bgra> host(static_cast<size_t>(pitch) * rows, sentinel_pixel());
  cl_kernel k = per_pixel ? cl_per_pixel_kernel(error) : s.render;
  if (!k) return false;
  cl_int err = CL_SUCCESS;
  cl_mem d = clCreateBuffer(s.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, host.size() * sizeof(Bgra),
                            host.data(), &err);
  // The block goes over as raw bytes, so host and device must lay out ZR_Params alike.
  cl_mem block = err == CL_SUCCESS ? read_only_copy(s.context, &p, sizeof p, &err) : nullptr;
  cl_mem source = nullptr, tab = nullptr;
  if (err == CL_SUCCESS && src)
    source = read_only_copy(s.context, src->pixels.data(), src->pixels.size() * sizeof(Bgra), &err);
  if (err != CL_SUCCESS) {
    *error = failed("clCreateBuffer", err);
  } else if (!per_pixel && !(tab = prepared_tables(s, p, block, error))) {
    // prepared_tables has already written *error; this code only makes the function return false.
    err = CL_OUT_OF_RESOURCES;
  } else {
    // clSetKernelArg takes addresses, hence the locals. Without a source all are 0, and the
    // per-pixel entry tells that case by src_w > 0.
    const cl_int src_pitch = src ? src->pitch : 0, src_dx = src ? src->dx : 0, src_dy = src ? src->dy : 0;
    const cl_int src_w = src ? src->w : 0, src_h = src ? src->h : 0, dst_pitch = pitch;
    // A null buffer argument is how the host says "no source layer".
    err = clSetKernelArg(k, 0, sizeof(cl_mem), &d);
    err |= clSetKernelArg(k, 1, sizeof(cl_int), &dst_pitch);
    err |= clSetKernelArg(k, 2, sizeof(cl_mem), source ? &source : nullptr);
    err |= clSetKernelArg(k, 3, sizeof(cl_int), &src_pitch);
    err |= clSetKernelArg(k, 4, sizeof(cl_int), &src_dx);
    err |= clSetKernelArg(k, 5, sizeof(cl_int), &src_dy);
    err |= clSetKernelArg(k, 6, sizeof(cl_int), &src_w);
    err |= clSetKernelArg(k, 7, sizeof(cl_int), &src_h);
    err |= clSetKernelArg(k, 12, sizeof(cl_mem), &block);
    err |= clSetKernelArg(k, 13, sizeof(cl_mem), &s.atlas);
    err |= clSetKernelArg(k, 14, sizeof(cl_mem), &s.gm);
    err |= clSetKernelArg(k, 15, sizeof(cl_mem), &s.gtab);
    // Only the tabled entry has a seventeenth argument; setting index 16 on the per-pixel kernel
    // would fail.
    if (!per_pixel) err |= clSetKernelArg(k, 16, sizeof(cl_mem), &tab);
    // The codes were ORed together, so err shows that some call failed but no longer names an
    // error.
    if (err != CL_SUCCESS) *error = "clSetKernelArg failed";
    for (size_t i = 0; err == CL_SUCCESS && i < launches.size(); ++i) {
      const Launch& l = launches[i];
      // Arguments 8 to 11 are the tile's bounds, the only ones that change between launches.
      err = clSetKernelArg(k, 8, sizeof(cl_int), &l.x0);
      err |= clSetKernelArg(k, 9, sizeof(cl_int), &l.y0);
      err |= clSetKernelArg(k, 10, sizeof(cl_int), &l.x1);
      err |= clSetKernelArg(k, 11, sizeof(cl_int), &l.y1);
      // The tabled entry's work items render ZR_ROW_PIXELS pixels of a row each.
      const size_t items = per_pixel ? l.gx : (l.gx + ZR_ROW_PIXELS - 1) / ZR_ROW_PIXELS;
      // The width is rounded up to whole groups after the division: if a work item took 16 pixels
      // and a group were 8 wide, gx = 40 would give 3 items and a global width of 8. The surplus
      // items are stopped by x1 and the frame's size. l.gy is passed on unrounded, so it must
      // already be a multiple of kLocalSize.
      const size_t global[2] = {(items + kLocalSize - 1) / kLocalSize * kLocalSize, l.gy};
      const size_t local[2] = {kLocalSize, kLocalSize};
      if (err == CL_SUCCESS) err = clEnqueueNDRangeKernel(s.queue, k, 2, nullptr, global, local, 0, nullptr, nullptr);
      if (err != CL_SUCCESS) *error = failed("clEnqueueNDRangeKernel", err);
    }
    if (err == CL_SUCCESS) {
      // The blocking read waits for every launch queued before it, so host is complete when it
      // returns.
      err = clEnqueueReadBuffer(s.queue, d, CL_TRUE, 0, host.size() * sizeof(Bgra), host.data(), 0, nullptr, nullptr);
      if (err != CL_SUCCESS) *error = failed("clEnqueueReadBuffer", err);
    }
  }
  if (tab) clReleaseMemObject(tab);
  if (source) clReleaseMemObject(source);
  if (block) clReleaseMemObject(block);
  if (d) clReleaseMemObject(d);
  // Done on failure as well: if a launch could not be queued, dst holds nothing but sentinels.
  dst->swap(host);
  return err == CL_SUCCESS;
}
