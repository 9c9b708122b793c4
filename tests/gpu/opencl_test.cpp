// The OpenCL back end on a real runtime (PoCL on the CPU here), with a context and queues made
// as the host makes them: frames against the CPU renderer, the adaptive tiles and the estimate
// they carry, barriers on out-of-order queues, two frames at once on one device, transfers, the
// CPU fallback, and every failure text of the OpenCL paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu_test_util.h"
#include "gpu_transfer.h"
#include "opencl_hooks.h"
#include "sample_blocks.h"

namespace {

constexpr int kW = 64, kH = 40;

// The host's side: one device, its context, an in-order and an out-of-order queue.
struct Host {
  // Empty when both queues were made; otherwise it names the step that stopped, and the fixture's
  // SetUp fails the test with this text. Handles that come after the failing step keep null.
  std::string failure;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue in_order = nullptr;
  cl_command_queue out_of_order = nullptr;
};

// Built on the first call and kept for the whole process, so the tests share one context. Images,
// device states and queues must belong to the same context, which is why the fixture takes its
// handles from here. The lambda returns at the first error.
const Host& host() {
  static const Host h = [] {
    Host h;
    cl_platform_id platforms[8];
    cl_uint n = 0;
    if (clGetPlatformIDs(8, platforms, &n) != CL_SUCCESS || n == 0) {
      h.failure = "no OpenCL platform (Debian: pocl-opencl-icd)";
      return h;
    }
    // Takes the first device of the first platform that has one. CL_DEVICE_TYPE_ALL lets a CPU
    // runtime count as a device, so no graphics card is needed. A platform that fails or is empty
    // puts the handle back to null, which keeps the search going.
    for (cl_uint i = 0; i < n && !h.device; ++i) {
      cl_uint count = 0;
      if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 1, &h.device, &count) != CL_SUCCESS || count == 0)
        h.device = nullptr;
    }
    if (!h.device) {
      h.failure = "no OpenCL device";
      return h;
    }
    cl_int err = CL_SUCCESS;
    h.context = clCreateContext(nullptr, 1, &h.device, nullptr, nullptr, &err);
    // The comma expression stores the text and then yields h, so the partly filled struct is what
    // gets returned.
    if (err != CL_SUCCESS) return h.failure = "clCreateContext " + std::to_string(err), h;
    h.in_order = clCreateCommandQueue(h.context, h.device, 0, &err);
    if (err != CL_SUCCESS) return h.failure = "clCreateCommandQueue " + std::to_string(err), h;
    // An optional queue property in OpenCL: a device that refuses it sets the failure text, and
    // then the in-order tests fail in SetUp as well.
    h.out_of_order = clCreateCommandQueue(h.context, h.device, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &err);
    if (err != CL_SUCCESS) return h.failure = "out-of-order clCreateCommandQueue " + std::to_string(err), h;
    return h;
  }();
  return h;
}

// Base of the tests here: it hands out device states, makes images and reads them back. The images
// belong to the fixture, while a state from setup() belongs to the test that asked for it.
class OpenCl : public testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the bodies can use the host
  // handles without checking them.
  void SetUp() override { ASSERT_TRUE(host().failure.empty()) << host().failure; }
  // Runs after the test body, when hooks local to the body are gone, so these releases do not
  // enter the counts that tests take of clReleaseMemObject.
  void TearDown() override {
    for (cl_mem m : images) clReleaseMemObject(m);
  }

  // Makes a new state at each call, with an empty buffer pool and no throughput from earlier
  // frames. Tests that set the estimate, count buffers or call gpu_device_setdown need one of
  // their own. Without an error argument the text goes to a local string and is dropped.
  static GpuDeviceState* setup(std::string* error = nullptr) {
    std::string text;
    return gpu_device_setup(GPU_FRAMEWORK_OPENCL, host().device, host().context, host().in_order,
                            error ? error : &text);
  }
  // One state for the tests that only render; built once per process.
  static GpuDeviceState* shared_state() {
    // The estimate and the pooled buffers of this state carry over from one test to the next, so
    // its users must not depend on a certain tile count or on a first buffer creation. If setup
    // fails, null is kept and the later users fail their ASSERT_NE too.
    static GpuDeviceState* s = setup();
    return s;
  }

  cl_mem image(int pitch, int rows, const std::vector<Bgra>* fill = nullptr) {
    // With fill the buffer has exactly the size of that vector, and pitch and rows are not used.
    // Otherwise the sentinel covers the padding too, which later shows writes outside the frame.
    // The size_t cast widens before the multiplication.
    std::vector<Bgra> init = fill ? *fill : std::vector<Bgra>(size_t(pitch) * rows, sentinel());
    cl_int err = CL_SUCCESS;
    // CL_MEM_COPY_HOST_PTR copies the pixels during the call, so init may go out of scope
    // afterwards.
    cl_mem m = clCreateBuffer(host().context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, init.size() * sizeof(Bgra),
                              init.data(), &err);
    EXPECT_EQ(err, CL_SUCCESS);
    images.push_back(m);
    return m;
  }
  static std::vector<Bgra> read(cl_mem m, size_t pixels) {
    std::vector<Bgra> out(pixels);
    // The read blocks but has no wait list, and it goes through the in-order queue even for frames
    // rendered on the other one. It therefore relies on gpu_render_frame having finished its queue
    // before it returned.
    EXPECT_EQ(clEnqueueReadBuffer(host().in_order, m, CL_TRUE, 0, pixels * sizeof(Bgra), out.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    return out;
  }

  // Frames a and b on two threads at once; both must finish.
  static void render_two_at_once(GpuDeviceState* s, const ZR_Params& a, const GpuFrameView& va, const ZR_Params& b,
                                 const GpuFrameView& vb) {
    int32_t ra = -1, rb = -1;
    std::thread ta([&] { ra = gpu_render_frame(s, a, va, AbortCheck(), nullptr); });
    std::thread tb([&] { rb = gpu_render_frame(s, b, vb, AbortCheck(), nullptr); });
    // The joins come before the checks: they make the results written by the two threads visible
    // here, and the views captured by reference must outlive both threads.
    ta.join();
    tb.join();
    EXPECT_EQ(ra, GPU_FRAME_DONE);
    EXPECT_EQ(rb, GPU_FRAME_DONE);
  }

  // A view of a fresh output image (pitch = width + pad) and, when given, the layer.
  GpuFrameView view(const ZR_Params& p, int pad, const Layer* layer, cl_command_queue queue) {
    GpuFrameView v;
    v.output = image(p.out_w + pad, p.out_h);
    v.output_pitch = p.out_w + pad;
    v.queue = queue;
    if (layer) {
      // A copy of the layer on the device, including its row padding. Without a layer the source
      // fields keep the defaults of GpuFrameView, which is how a test asks for a frame without a
      // source.
      v.source = image(layer->pitch, layer->h, &layer->pixels);
      v.source_pitch = layer->pitch;
      v.source_dx = layer->dx;
      v.source_dy = layer->dy;
      v.source_width = layer->w;
      v.source_height = layer->h;
    }
    return v;
  }
  // Reads whole rows with their padding and then drops the padding, so that the result has out_w
  // pixels per row like the CPU frame it is compared with.
  static std::vector<Bgra> frame_of(const GpuFrameView& v, const ZR_Params& p) {
    return unpitch(read(static_cast<cl_mem>(v.output), size_t(v.output_pitch) * p.out_h), v.output_pitch, p.out_w,
                   p.out_h);
  }

  std::vector<cl_mem> images;
};

Layer layer_for_tests() { return gradient_layer(56, 36, 61, 6, -2); }

// One row of the comparison table. The name becomes the end of the googletest name, so it must be
// unique in the table and use letters, digits and underscores.
struct ClFrameCase {
  const char* name;
  int direction;
  int blend;
  int background;
  bool with_source;
  bool out_of_order;
  int samples;
};

ZR_Params block_of(const ClFrameCase& c) {
  // The two z directions start from a different sample block than the four in the plane. The
  // direction is then overwritten, so the sample block's own choice does not matter.
  const bool z = c.direction == ZR_DIR_TOWARD || c.direction == ZR_DIR_AWAY;
  ZR_Params p = z ? sample_z_block(kW, kH, 1.3f) : sample_xy_block(kW, kH, 1.3f);
  p.direction = c.direction;
  p.blend = c.blend;
  p.background = c.background;
  // Three different values, so that a background with red and blue swapped would not match the CPU
  // frame.
  p.bg_rgb[0] = 0.3f;
  p.bg_rgb[1] = 0.05f;
  p.bg_rgb[2] = 0.6f;
  // The shutter interval runs from -0.02 to -0.02 + 0.04 = 0.02, centred on zero. Moving cam1
  // makes it differ from what the sample block set, so that the samples of a pixel need not agree.
  if (c.samples > 1) {
    p.n_samples = c.samples;
    p.aa_grid = 1;
    p.shutter_open = -0.02f;
    p.shutter_len = 0.04f;
    p.cam1.pos[0] += 30.0f;
  }
  return p;
}

// Other tests pick rows by index: 0 as a plain frame without a source, 2 and 5 as the pair
// rendered at once, and 3 for the CPU fallback over a layer. Add new rows at the end, or those
// tests change their subject.
const ClFrameCase kFrames[] = {
    {"down_add_transparent", ZR_DIR_DOWN, ZR_BLEND_ADD, ZR_BG_TRANSPARENT, false, false, 1},
    {"up_occlude_colour", ZR_DIR_UP, ZR_BLEND_OCCLUDE, ZR_BG_COLOR, false, false, 1},
    {"left_add_over_source", ZR_DIR_LEFT, ZR_BLEND_ADD, ZR_BG_ORIGINAL, true, false, 1},
    {"right_occlude_over_source", ZR_DIR_RIGHT, ZR_BLEND_OCCLUDE, ZR_BG_ORIGINAL, true, false, 1},
    {"toward_add_original_without_source", ZR_DIR_TOWARD, ZR_BLEND_ADD, ZR_BG_ORIGINAL, false, false, 1},
    {"away_occlude_transparent", ZR_DIR_AWAY, ZR_BLEND_OCCLUDE, ZR_BG_TRANSPARENT, false, false, 1},
    {"toward_occlude_over_source", ZR_DIR_TOWARD, ZR_BLEND_OCCLUDE, ZR_BG_ORIGINAL, true, false, 1},
    {"down_add_colour_four_samples", ZR_DIR_DOWN, ZR_BLEND_ADD, ZR_BG_COLOR, false, false, 4},
    {"out_of_order_left_over_source", ZR_DIR_LEFT, ZR_BLEND_OCCLUDE, ZR_BG_ORIGINAL, true, true, 1},
    {"out_of_order_away_colour", ZR_DIR_AWAY, ZR_BLEND_ADD, ZR_BG_COLOR, false, true, 1},
    {"out_of_order_four_samples", ZR_DIR_RIGHT, ZR_BLEND_ADD, ZR_BG_TRANSPARENT, false, true, 4},
};

class ClFrame : public OpenCl, public testing::WithParamInterface<ClFrameCase> {};

}  // namespace

// Renders a block on the device and again on the CPU and compares the two. The image is 11 pixels
// wider than the frame, so a kernel that mixed up width and pitch would shift rows or write into
// the padding.
TEST_P(ClFrame, MatchesTheCpu) {
  const ClFrameCase& c = GetParam();
  GpuDeviceState* s = shared_state();
  ASSERT_NE(s, nullptr);
  const ZR_Params p = block_of(c);
  const Layer layer = layer_for_tests();
  const GpuFrameView v =
      view(p, 11, c.with_source ? &layer : nullptr, c.out_of_order ? host().out_of_order : host().in_order);
  std::string error;
  ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_DONE) << error;
  const std::vector<Bgra> dev = read(static_cast<cl_mem>(v.output), size_t(v.output_pitch) * p.out_h);
  // The padding must still hold the sentinel bit for bit. It is checked on the raw buffer, since
  // unpitch removes these pixels.
  EXPECT_EQ(padding_changed(dev, v.output_pitch, p.out_w, p.out_h, is_sentinel), 0);
  const FrameDiff d = compare(cpu_frame(p, c.with_source ? &layer : nullptr), unpitch(dev, v.output_pitch, p.out_w, p.out_h),
                              p.out_w);
  EXPECT_LE(d.max_premultiplied, kOpenClTolerance) << d.worst;
  // Two empty frames would match perfectly, so some lit pixels are required. For 64 x 40 the bound
  // is 2,560 / 100 = 25 in integer division, and 26 lit pixels pass.
  EXPECT_GT(d.lit, p.out_w * p.out_h / 100) << "too little rain to compare";
}

INSTANTIATE_TEST_SUITE_P(Blocks, ClFrame, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<ClFrameCase>& i) { return std::string(i.param.name); });

namespace {

// The tiles of each frame, read from the render kernel's tile arguments (8 to 11) as they are set.
struct TileRecorder {
  static inline std::mutex lock;
  static inline std::vector<GpuTile> tiles;
  static inline GpuTile current;
  static inline cl_mem args_0_2[2];
  static inline int32_t args_3_6_7[3];
  static inline cl_kernel render = nullptr;
  static inline vl_cl::clSetKernelArg_t* original = nullptr;
  static cl_int set(cl_kernel k, cl_uint index, size_t size, const void* value) {
    if (k != render) return original(k, index, size, value);
    if (index == 0 || index == 2) std::memcpy(&args_0_2[index / 2], value, sizeof(cl_mem));
    if (index == 3 || index == 6 || index == 7) std::memcpy(&args_3_6_7[index == 3 ? 0 : index - 5], value, 4);
    if (index >= 8 && index <= 11) {
      std::lock_guard<std::mutex> g(lock);
      int32_t v;
      std::memcpy(&v, value, 4);
      (index == 8 ? current.x0 : index == 9 ? current.y0 : index == 10 ? current.x1 : current.y1) = v;
      if (index == 11) tiles.push_back(current);
    }
    return original(k, index, size, value);
  }
  explicit TileRecorder(const GpuDeviceState* s) {
    render = s->kernel;
    original = opencl_api_for_tests().clSetKernelArg;
    opencl_api_for_tests().clSetKernelArg = &set;
    tiles.clear();
  }
  ~TileRecorder() { opencl_api_for_tests().clSetKernelArg = original; }
};

ZR_Params wide_block() {
  ZR_Params p = sample_xy_block(300, 6, 0.4f);
  p.n_samples = 16;  // 16 x 300 > 4,096: the first tiles are parts of row 0
  p.aa_grid = 1;
  return p;
}

// Walks the tiles in launch order and requires each to start where the one before ended. With w =
// 300, a tile from (0, 0) to (256, 1) must be followed by one at (256, 0); once that reaches x =
// 300 the next starts at (0, 1). Gaps, overlaps and an empty list fail. A failed ASSERT leaves
// this helper but not the calling test.
void expect_cover(const std::vector<GpuTile>& tiles, int w, int h) {
  int x = 0, y = 0;
  for (const GpuTile& t : tiles) {
    ASSERT_EQ(t.x0, x);
    ASSERT_EQ(t.y0, y);
    if (t.x1 < w) {
      x = t.x1;
    } else {
      x = 0;
      y = t.y1;
    }
  }
  EXPECT_EQ(y, h);
}

}  // namespace

TEST_F(OpenCl, EstimateCarriesFromFrameToFrame) {
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  const ZR_Params p = wide_block();
  const GpuFrameView v = view(p, 0, nullptr, host().in_order);
  TileRecorder rec(s);
  ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), nullptr), GPU_FRAME_DONE);
  ASSERT_FALSE(rec.tiles.empty());
  const GpuTile first = rec.tiles[0];
  EXPECT_EQ(first.x1, 256) << "4,096 / 16 pixels of row 0";
  EXPECT_EQ(first.y1, 1);
  expect_cover(rec.tiles, p.out_w, p.out_h);
  const double estimate = s->throughput;
  ASSERT_GT(estimate, 0.0);

  rec.tiles.clear();
  ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), nullptr), GPU_FRAME_DONE);
  ASSERT_FALSE(rec.tiles.empty());
  const GpuTile second = gpu_plan_tile(0, 0, p.out_w, p.out_h, 16, gpu_first_budget(estimate));
  EXPECT_EQ(rec.tiles[0].x1, second.x1);
  EXPECT_EQ(rec.tiles[0].y1, second.y1);
  expect_cover(rec.tiles, p.out_w, p.out_h);
  EXPECT_NE(s->throughput, estimate) << "the second frame refined and stored it";

  // An aborted frame keeps the stored estimate.
  s->throughput = 40.0;
  int asked = 0;
  EXPECT_EQ(gpu_render_frame(s, p, v, [&] { return ++asked > 1; }, nullptr), GPU_FRAME_ABORTED);
  EXPECT_EQ(s->throughput, 40.0);
  gpu_device_setdown(s);
}

namespace {

// Launches that run nothing and take a fixed time, so that the frame loop's measurements are
// known; clFinish may then find whether the kernel lock is held while it waits.
struct TimedLaunches {
  static inline GpuDeviceState* state = nullptr;
  static inline std::atomic<int> finishes{0}, locked_finishes{0};
  // Reports success without running the kernel, so the output keeps its sentinel and a test with
  // this hook can judge tiles but not pixels. The sleep stands in for the tile's running time.
  static cl_int on_launch(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                          const cl_event*, cl_event*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return CL_SUCCESS;
  }
  static cl_int on_finish(cl_command_queue q) {
    // Another thread asks for the lock: a frame that held it here would keep every other frame
    // on the device waiting for this one's tile.
    bool free = false;
    // The question has to come from another thread: calling try_lock on a std::mutex that the
    // calling thread already holds is undefined. The join makes the plain bool readable
    // afterwards.
    std::thread([&] {
      if (state->kernel_lock.try_lock()) {
        free = true;
        state->kernel_lock.unlock();
      }
    }).join();
    ++finishes;
    locked_finishes += !free;
    // The real clFinish still runs, because the parameter write was really put on the queue.
    return CL_REPLACE(clFinish)::original(q);
  }
  // The two hooks are members and so are installed before this body sets state. No frame may be
  // running on the device while the object is built.
  explicit TimedLaunches(GpuDeviceState* s) {
    state = s;
    finishes = locked_finishes = 0;
  }
  CL_REPLACE(clEnqueueNDRangeKernel) launch{&on_launch};
  CL_REPLACE(clFinish) finish{&on_finish};
};

// The first factor is widened to 64 bits, so the product is not computed in int.
int64_t pixels_of(const GpuTile& t) { return int64_t{t.x1 - t.x0} * (t.y1 - t.y0); }

}  // namespace

// Within a frame each tile is planned from the measurements of the tiles before it, with a
// tile's work counted in samples: after a first tile of 4,096 samples (256 pixels of 16 samples)
// taking about a millisecond, the next may grow to the growth limit, 1,024 + 4 x 4,096 samples
// (1,088 pixels). Counting pixels instead of samples would give it at most 2,048 samples (128
// pixels); planning every tile from the first budget would keep it at 256. The second tile
// grows past the first as long as the first took under 40 ms, which a loaded machine (the
// sanitizer builds, every core busy) keeps to; a bound nearer the limit would test the machine.
TEST_F(OpenCl, EachTileIsPlannedFromTheTilesBeforeIt) {
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  ZR_Params p = sample_xy_block(4000, 3, 0.4f);
  p.n_samples = 16;
  p.aa_grid = 1;
  const GpuFrameView v = view(p, 0, nullptr, host().in_order);
  TileRecorder rec(s);
  {
    TimedLaunches timed(s);
    ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), nullptr), GPU_FRAME_DONE);
    EXPECT_EQ(TimedLaunches::locked_finishes.load(), 0) << "clFinish waited with the kernel lock held";
    EXPECT_GE(TimedLaunches::finishes.load(), static_cast<int>(rec.tiles.size()));
  }
  ASSERT_GE(rec.tiles.size(), 3u);
  expect_cover(rec.tiles, p.out_w, p.out_h);
  EXPECT_EQ(pixels_of(rec.tiles[0]), 256);
  // the growth limit is exact; the measured rate only has to allow growth (a tile under 40 ms)
  EXPECT_GT(pixels_of(rec.tiles[1]), pixels_of(rec.tiles[0]));
  EXPECT_LE(pixels_of(rec.tiles[1]), 1088);
  for (size_t i = 1; i + 1 < rec.tiles.size(); ++i)
    EXPECT_LE(pixels_of(rec.tiles[i]) * 16, 1024 + 4 * 16 * pixels_of(rec.tiles[i - 1])) << "tile " << i;
  gpu_device_setdown(s);
}

// Goes through the ways of ordering work on a queue: none needed in order, the wait-list barrier,
// the older barrier when that entry is missing, and neither. Each block has its own hooks, so the
// counts start at zero.
TEST_F(OpenCl, BarriersOnlyOnOutOfOrderQueues) {
  GpuDeviceState* s = shared_state();
  ASSERT_NE(s, nullptr);
  const ZR_Params p = block_of(kFrames[0]);
  const std::vector<Bgra> reference = cpu_frame(p, nullptr);
  {
    CL_HOOK(clEnqueueBarrierWithWaitList) with_list;
    CL_HOOK(clEnqueueBarrier) plain;
    ASSERT_EQ(gpu_render_frame(s, p, view(p, 0, nullptr, host().in_order), AbortCheck(), nullptr), GPU_FRAME_DONE);
    EXPECT_EQ(with_list.calls() + plain.calls(), 0);
  }
  {
    // Counted on its own: the tile count follows the throughput estimate, which moves from
    // frame to frame.
    CL_HOOK(clEnqueueBarrierWithWaitList) with_list;
    CL_HOOK(clEnqueueBarrier) plain;
    // The expected barrier count is built from the launches of the same frame: three tiles would
    // give 1 + 2 x 3 = 7.
    CL_HOOK(clEnqueueNDRangeKernel) launches;
    ASSERT_EQ(gpu_render_frame(s, p, view(p, 0, nullptr, host().out_of_order), AbortCheck(), nullptr), GPU_FRAME_DONE);
    // Before the parameter write, and around every launch.
    EXPECT_EQ(with_list.calls(), 1 + 2 * launches.calls());
    EXPECT_EQ(plain.calls(), 0);
  }
  {
    // Without the newer entry point the back end must turn to clEnqueueBarrier and place it at the
    // same points, so the formula stays the same.
    CL_MISSING(clEnqueueBarrierWithWaitList) gone;
    CL_HOOK(clEnqueueBarrier) plain;
    CL_HOOK(clEnqueueNDRangeKernel) launches;
    ASSERT_EQ(gpu_render_frame(s, p, view(p, 0, nullptr, host().out_of_order), AbortCheck(), nullptr), GPU_FRAME_DONE);
    EXPECT_EQ(plain.calls(), 1 + 2 * launches.calls());
  }
  {
    CL_MISSING(clEnqueueBarrierWithWaitList) gone;
    CL_MISSING(clEnqueueBarrier) gone_too;
    const GpuFrameView v = view(p, 0, nullptr, host().out_of_order);
    // With both entries absent the frame must still succeed and match the CPU, so here the pixels
    // are compared and not just the calls.
    ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), nullptr), GPU_FRAME_DONE);
    const FrameDiff d = compare(reference, frame_of(v, p), p.out_w);
    EXPECT_LE(d.max_premultiplied, kOpenClTolerance) << d.worst;
    // Transfers on such a queue: the write is made, with no barrier.
    CL_HOOK(clEnqueueWriteBuffer) writes;
    std::vector<Bgra> packed(size_t(p.out_w) * p.out_h, Bgra{1, 2, 3, 4});
    EXPECT_TRUE(gpu_upload(s, v.output, v.output_pitch, p.out_w, p.out_h, v.queue, packed.data(), nullptr));
    EXPECT_EQ(writes.calls(), 1);
  }
  {
    CL_HOOK(clEnqueueBarrierWithWaitList) with_list;
    const GpuFrameView v = view(p, 0, nullptr, host().out_of_order);
    std::vector<Bgra> packed(size_t(p.out_w) * p.out_h, Bgra{1, 2, 3, 4}), back(packed.size());
    ASSERT_TRUE(gpu_upload(s, v.output, v.output_pitch, p.out_w, p.out_h, v.queue, packed.data(), nullptr));
    // The hook counts on through both transfers: the upload makes two barriers and the download
    // adds one, which gives the 3 below.
    EXPECT_EQ(with_list.calls(), 2);
    ASSERT_TRUE(gpu_download(s, v.output, v.output_pitch, p.out_w, p.out_h, v.queue, back.data(), nullptr));
    EXPECT_EQ(with_list.calls(), 3);
    // The bytes are compared, since a transfer moves pixels and has no rounding to tolerate.
    EXPECT_EQ(std::memcmp(back.data(), packed.data(), packed.size() * sizeof(Bgra)), 0);
  }
}

// Two host threads on one device: the kernel lock keeps each frame's arguments its own, and
// the pool gives each its own parameter buffer.
TEST_F(OpenCl, TwoFramesAtOnceOnOneDevice) {
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  s->throughput = 30.0;  // many small tiles, so the two frames interleave
  const ZR_Params a = block_of(kFrames[2]), b = block_of(kFrames[5]);
  const Layer layer = layer_for_tests();
  const GpuFrameView va = view(a, 3, &layer, host().in_order), vb = view(b, 0, nullptr, host().out_of_order);
  render_two_at_once(s, a, va, b, vb);
  for (const auto& [p, v, src] : {std::tuple{a, va, &layer}, std::tuple{b, vb, static_cast<const Layer*>(nullptr)}}) {
    const FrameDiff d = compare(cpu_frame(p, src), frame_of(v, p), p.out_w);
    EXPECT_LE(d.max_premultiplied, kOpenClTolerance) << d.worst;
  }
  EXPECT_GE(s->frame_buffer_count, 1u);
  EXPECT_LE(s->frame_buffer_count, 2u);
  EXPECT_EQ(s->frame_buffers.size(), s->frame_buffer_count) << "every buffer came back";
  // A later frame reuses a pooled buffer.
  CL_HOOK(clCreateBuffer) creates;
  ASSERT_EQ(gpu_render_frame(s, a, va, AbortCheck(), nullptr), GPU_FRAME_DONE);
  EXPECT_EQ(creates.calls(), 0);
  CL_HOOK(clReleaseMemObject) releases;
  const size_t pooled = s->frame_buffers.size();
  gpu_device_setdown(s);
  EXPECT_EQ(releases.calls(), static_cast<int>(3 + 2 * pooled)) << "the glyph buffers, each set's block and tables";
}

namespace {

// Two frames meeting in the parameter-buffer pool: each waits in clCreateBuffer (of the block's
// size) until the other has found the pool empty too, and in the block's upload until both
// buffers are out, when the pool's room is taken.
struct PoolRendezvous {
  static inline GpuDeviceState* state = nullptr;
  static inline std::atomic<int> created{0}, uploading{0};
  static inline std::atomic<size_t> capacity{0}, counted{0};
  static void meet(std::atomic<int>& n) {
    ++n;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (n.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  static cl_mem on_create(cl_context c, cl_mem_flags f, size_t size, void* host, cl_int* err) {
    if (size == sizeof(ZR_Params)) meet(created);
    return CL_REPLACE(clCreateBuffer)::original(c, f, size, host, err);
  }
  static cl_int on_write(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size, const void* p,
                         cl_uint n, const cl_event* wait, cl_event* ev) {
    if (size == sizeof(ZR_Params)) {
      meet(uploading);
      std::lock_guard<std::mutex> lock(state->kernel_lock);
      capacity = state->frame_buffers.capacity();
      counted = state->frame_buffer_count;
    }
    return CL_REPLACE(clEnqueueWriteBuffer)::original(q, m, blocking, offset, size, p, n, wait, ev);
  }
  explicit PoolRendezvous(GpuDeviceState* s) { state = s; }
  CL_REPLACE(clCreateBuffer) create{&on_create};
  CL_REPLACE(clEnqueueWriteBuffer) write{&on_write};
};

}  // namespace

TEST_F(OpenCl, FramesThatFindThePoolEmptyTogetherBothHaveRoomToReturn) {
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->frame_buffers.empty());
  const ZR_Params a = block_of(kFrames[2]), b = block_of(kFrames[5]);
  const GpuFrameView va = view(a, 0, nullptr, host().in_order), vb = view(b, 0, nullptr, host().in_order);
  {
    // A buffer that cannot be created is not counted.
    CL_HOOK(clCreateBuffer) fails(1);
    EXPECT_EQ(gpu_render_frame(s, a, va, AbortCheck(), nullptr), GPU_FRAME_FAILED);
    EXPECT_EQ(s->frame_buffer_count, 0u);
  }
  {
    PoolRendezvous meeting(s);
    render_two_at_once(s, a, va, b, vb);
  }
  ASSERT_EQ(PoolRendezvous::created.load(), 2) << "the frames did not both create a buffer";
  EXPECT_EQ(PoolRendezvous::counted.load(), 2u);
  EXPECT_GE(PoolRendezvous::capacity.load(), PoolRendezvous::counted.load()) << "a return would grow the pool";
  EXPECT_EQ(s->frame_buffers.size(), 2u);
}

namespace {

// One way for setup to fail. The inject function fills a list of hooks that lasts as long as the
// failure is wanted.
struct ClSetupFailure {
  const char* name;
  void (*inject)(std::vector<std::unique_ptr<void, void (*)(void*)>>&);
  const char* text;    // exact, or the start when prefix is set
  bool prefix;
  // The kernel and the program make 2, and a glyph buffer that was created adds one. If the third
  // creation fails, two buffers exist: 2 + 2 = 4. If the second gives null without an error, the
  // first and third exist, again 4.
  int released;        // objects released on the way out
};

template <auto Member>
void fail(std::vector<std::unique_ptr<void, void (*)(void*)>>& hooks, int nth, cl_int code) {
  hooks.emplace_back(new ClHook<Member>(nth, code), [](void* h) { delete static_cast<ClHook<Member>*>(h); });
}

const ClSetupFailure kSetupFailures[] = {
    {"create_program", [](auto& h) { fail<&OpenCLApi::clCreateProgramWithSource>(h, 1, CL_OUT_OF_HOST_MEMORY); },
     "clCreateProgramWithSource failed -6", false, 0},
    {"null_program_without_error", [](auto& h) { fail<&OpenCLApi::clCreateProgramWithSource>(h, 1, CL_SUCCESS); },
     "clCreateProgramWithSource failed 0", false, 0},
    // The build log of a program that was never built: whatever the runtime says, after ": ".
    {"build", [](auto& h) { fail<&OpenCLApi::clBuildProgram>(h, 1, CL_BUILD_PROGRAM_FAILURE); },
     "clBuildProgram failed -11: ", true, 1},
    {"build_with_empty_log",
     [](auto& h) {
       fail<&OpenCLApi::clBuildProgram>(h, 1, CL_BUILD_PROGRAM_FAILURE);
       fail<&OpenCLApi::clGetProgramBuildInfo>(h, 1, CL_INVALID_VALUE);
     },
     "clBuildProgram failed -11: ", false, 1},
    {"create_kernel", [](auto& h) { fail<&OpenCLApi::clCreateKernel>(h, 1, CL_INVALID_KERNEL_NAME); },
     "clCreateKernel failed -46", false, 1},
    {"create_prepass_kernel", [](auto& h) { fail<&OpenCLApi::clCreateKernel>(h, 2, CL_OUT_OF_HOST_MEMORY); },
     "clCreateKernel failed -6", false, 2},
    {"atlas_buffer", [](auto& h) { fail<&OpenCLApi::clCreateBuffer>(h, 1, CL_MEM_OBJECT_ALLOCATION_FAILURE); },
     "glyph upload failed -4", false, 3},
    {"charset_buffer", [](auto& h) { fail<&OpenCLApi::clCreateBuffer>(h, 3, CL_OUT_OF_RESOURCES); },
     "glyph upload failed -5", false, 5},
    {"null_buffer_without_error", [](auto& h) { fail<&OpenCLApi::clCreateBuffer>(h, 2, CL_SUCCESS); },
     "glyph upload failed 0", false, 5},
};

class ClSetupFails : public OpenCl, public testing::WithParamInterface<ClSetupFailure> {};

}  // namespace

TEST_P(ClSetupFails, TextAndReleases) {
  const ClSetupFailure& c = GetParam();
  CL_HOOK(clReleaseKernel) kernels;
  CL_HOOK(clReleaseProgram) programs;
  CL_HOOK(clReleaseMemObject) buffers;
  std::string error;
  {
    // The hooks live in an inner block, while the release counters outside it cover the whole
    // setup call and its cleanup.
    std::vector<std::unique_ptr<void, void (*)(void*)>> hooks;
    c.inject(hooks);
    EXPECT_EQ(setup(&error), nullptr);
  }
  if (c.prefix) {
    // rfind with position 0 can match at the start alone, so this is a prefix test. The rest is
    // the runtime's own build log.
    EXPECT_EQ(error.rfind(c.text, 0), 0u) << error;
  } else {
    EXPECT_EQ(error, c.text);
  }
  // The three counters are added up, so the table fixes how many objects are released and not
  // which kind.
  EXPECT_EQ(kernels.calls() + programs.calls() + buffers.calls(), c.released);
}

INSTANTIATE_TEST_SUITE_P(Failures, ClSetupFails, testing::ValuesIn(kSetupFailures),
                         [](const testing::TestParamInfo<ClSetupFailure>& i) { return std::string(i.param.name); });

TEST_F(OpenCl, SetupChecksBeforeTouchingTheRuntime) {
  CL_HOOK(clCreateProgramWithSource) creates;
  std::string error;
  EXPECT_EQ(gpu_device_setup(GPU_FRAMEWORK_OPENCL, host().device, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, "no OpenCL device/context");
  EXPECT_EQ(gpu_device_setup(GPU_FRAMEWORK_OPENCL, nullptr, host().context, nullptr, &error), nullptr);
  EXPECT_EQ(error, "no OpenCL device/context");
  // The table is shared by the whole process, so the flag is put back right after the call. The
  // check in between is an EXPECT because a failing ASSERT would return and leave the library
  // marked as absent for later tests.
  opencl_api_for_tests().available = false;
  EXPECT_EQ(setup(&error), nullptr);
  opencl_api_for_tests().available = true;
  EXPECT_EQ(error, "OpenCL library not available");
  EXPECT_EQ(creates.calls(), 0);
}

namespace {

struct ClRenderFailure {
  const char* name;
  void (*inject)(std::vector<std::unique_ptr<void, void (*)(void*)>>&);
  const char* text;
  // True where commands may already be queued when the error occurs. A failed buffer creation
  // comes before the first command, and in the last row the failing call is the clFinish itself.
  bool finishes_after;  // a clFinish follows the failing call
};

// Calls in a frame's order: the block's buffer and the tables' (created), the block and the plan
// (written), the prepass (four arguments, one launch: the frame is small), its finish, then per
// tile seventeen arguments, the launch and its finish.
const ClRenderFailure kRenderFailures[] = {
    {"params_buffer", [](auto& h) { fail<&OpenCLApi::clCreateBuffer>(h, 1, CL_MEM_OBJECT_ALLOCATION_FAILURE); },
     "params buffer -4", false},
    {"tables_buffer", [](auto& h) { fail<&OpenCLApi::clCreateBuffer>(h, 2, CL_MEM_OBJECT_ALLOCATION_FAILURE); },
     "tables buffer -4", false},
    {"params_upload", [](auto& h) { fail<&OpenCLApi::clEnqueueWriteBuffer>(h, 1, CL_OUT_OF_RESOURCES); },
     "params upload -5", true},
    {"tables_upload", [](auto& h) { fail<&OpenCLApi::clEnqueueWriteBuffer>(h, 2, CL_OUT_OF_RESOURCES); },
     "tables upload -5", true},
    {"prepass_argument", [](auto& h) { fail<&OpenCLApi::clSetKernelArg>(h, 2, CL_INVALID_ARG_VALUE); },
     "OpenCL launch -50", true},
    {"prepass_enqueue", [](auto& h) { fail<&OpenCLApi::clEnqueueNDRangeKernel>(h, 1, CL_OUT_OF_RESOURCES); },
     "OpenCL launch -5", true},
    {"prepass_finish", [](auto& h) { fail<&OpenCLApi::clFinish>(h, 1, CL_OUT_OF_RESOURCES); }, "OpenCL finish -5",
     false},
    {"argument", [](auto& h) { fail<&OpenCLApi::clSetKernelArg>(h, 4 + 5, CL_INVALID_ARG_VALUE); },
     "OpenCL launch -50", true},
    {"argument_of_a_later_tile",
     [](auto& h) { fail<&OpenCLApi::clSetKernelArg>(h, 4 + 17 + 3, CL_INVALID_ARG_SIZE); }, "OpenCL launch -51",
     true},
    {"enqueue", [](auto& h) { fail<&OpenCLApi::clEnqueueNDRangeKernel>(h, 2, CL_INVALID_WORK_GROUP_SIZE); },
     "OpenCL launch -54", true},
    {"finish", [](auto& h) { fail<&OpenCLApi::clFinish>(h, 2, CL_OUT_OF_RESOURCES); }, "OpenCL finish -5", false},
};

class ClRenderFails : public OpenCl, public testing::WithParamInterface<ClRenderFailure> {};

}  // namespace

// A fresh state for each (its pool is empty, so the first frame creates its buffer); the
// estimate is small so that a frame takes several tiles.
TEST_P(ClRenderFails, TextFinishAndLease) {
  const ClRenderFailure& c = GetParam();
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  s->throughput = 20.0;
  const ZR_Params p = block_of(kFrames[0]);
  const GpuFrameView v = view(p, 0, nullptr, host().in_order);
  std::string error;
  int finishes = 0;
  {
    CL_HOOK(clFinish) finish_count;
    std::vector<std::unique_ptr<void, void (*)(void*)>> hooks;
    c.inject(hooks);
    EXPECT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_FAILED);
    finishes = finish_count.calls();
  }
  EXPECT_EQ(error, c.text);
  EXPECT_EQ(s->throughput, 20.0);
  EXPECT_EQ(s->frame_buffers.size(), s->frame_buffer_count) << "the lease gave its buffer back";
  if (c.finishes_after) {
    EXPECT_GE(finishes, 1);
  }
  gpu_device_setdown(s);
}

INSTANTIATE_TEST_SUITE_P(Failures, ClRenderFails, testing::ValuesIn(kRenderFailures),
                         [](const testing::TestParamInfo<ClRenderFailure>& i) { return std::string(i.param.name); });

TEST_F(OpenCl, RenderChecksAbortAndExceptions) {
  GpuDeviceState* s = shared_state();
  ASSERT_NE(s, nullptr);
  const ZR_Params p = block_of(kFrames[0]);
  GpuFrameView v = view(p, 0, nullptr, host().in_order);
  std::string error;
  GpuFrameView no_queue = v;
  no_queue.queue = nullptr;
  EXPECT_EQ(gpu_render_frame(s, p, no_queue, AbortCheck(), &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, "no OpenCL queue/output");
  GpuFrameView no_output = v;
  no_output.output = nullptr;
  EXPECT_EQ(gpu_render_frame(s, p, no_output, AbortCheck(), &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, "no OpenCL queue/output");

  // Stopped before the tables and the first tile: the writes of the block and the plan were made
  // and the queue finished, nothing launched.
  {
    CL_HOOK(clEnqueueWriteBuffer) writes;
    CL_HOOK(clFinish) finishes;
    CL_HOOK(clEnqueueNDRangeKernel) launches;
    EXPECT_EQ(gpu_render_frame(s, p, v, [] { return true; }, &error), GPU_FRAME_ABORTED);
    EXPECT_EQ(writes.calls(), 2);
    EXPECT_EQ(finishes.calls(), 1);
    EXPECT_EQ(launches.calls(), 0);
    // A throwing abort check: caught, the queue finished, the buffer back in the pool.
    EXPECT_EQ(gpu_render_frame(s, p, v, []() -> bool { throw 3; }, &error), GPU_FRAME_FAILED);
    EXPECT_EQ(error, "exception during GPU render");
    EXPECT_EQ(finishes.calls(), 2);
    EXPECT_EQ(s->frame_buffers.size(), s->frame_buffer_count);
  }
  // Nothing to render.
  ZR_Params empty = p;
  empty.out_w = 0;
  CL_HOOK(clEnqueueWriteBuffer) writes;
  EXPECT_EQ(gpu_render_frame(s, empty, v, AbortCheck(), &error), GPU_FRAME_DONE);
  EXPECT_EQ(writes.calls(), 0);
  // A frame without a source passes the output as the source, with no pitch or size.
  TileRecorder rec(s);
  v.source_dx = 4;
  ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_DONE);
  EXPECT_EQ(rec.args_0_2[0], static_cast<cl_mem>(v.output));
  EXPECT_EQ(rec.args_0_2[1], static_cast<cl_mem>(v.output));
  EXPECT_EQ(rec.args_3_6_7[0], 0);
  EXPECT_EQ(rec.args_3_6_7[1], 0);
  EXPECT_EQ(rec.args_3_6_7[2], 0);
}

namespace {

struct TransferArgs {
  const char* name;
  bool upload;
  int pitch, width, height;
  bool null_state, null_buffer, null_host, null_queue;
  const char* text;
};

// Most rows break one argument and keep the others valid. The last passes the argument checks but
// needs 2^30 x 2^20 pixels of 16 bytes, which is 2^54 bytes. That allocation must fail and come
// back as a text, not as an exception.
const TransferArgs kTransferChecks[] = {
    {"pitch_below_width", false, 9, 10, 2, false, false, false, false, "bad download"},
    {"no_rows", false, 10, 10, 0, false, false, false, false, "bad download"},
    {"no_columns", true, 10, 0, 3, false, false, false, false, "bad upload"},
    {"null_state", true, 10, 10, 3, true, false, false, false, "bad upload"},
    {"null_buffer", false, 10, 10, 3, false, true, false, false, "bad download"},
    {"null_host", true, 10, 10, 3, false, false, true, false, "bad upload"},
    {"download_without_queue", false, 10, 10, 3, false, false, false, true, "no OpenCL queue"},
    {"upload_without_queue", true, 10, 10, 3, false, false, false, true, "no OpenCL queue"},
    {"staging_too_large", true, 1 << 30, 1 << 30, 1 << 20, false, false, false, false, "out of memory"},
};

class ClTransferChecks : public OpenCl, public testing::WithParamInterface<TransferArgs> {};

}  // namespace

TEST_P(ClTransferChecks, Text) {
  const TransferArgs& c = GetParam();
  GpuDeviceState* s = shared_state();
  ASSERT_NE(s, nullptr);
  std::vector<Bgra> host_pixels(64);
  cl_mem m = image(8, 8);
  GpuDeviceState* state = c.null_state ? nullptr : s;
  void* buffer = c.null_buffer ? nullptr : m;
  void* queue = c.null_queue ? nullptr : host().in_order;
  std::string error;
  const bool ok = c.upload ? gpu_upload(state, buffer, c.pitch, c.width, c.height, queue,
                                        c.null_host ? nullptr : host_pixels.data(), &error)
                           : gpu_download(state, buffer, c.pitch, c.width, c.height, queue,
                                          c.null_host ? nullptr : host_pixels.data(), &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, c.text);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ClTransferChecks, testing::ValuesIn(kTransferChecks),
                         [](const testing::TestParamInfo<TransferArgs>& i) { return std::string(i.param.name); });

TEST_F(OpenCl, TransferFailuresAndUnknownFramework) {
  GpuDeviceState* s = shared_state();
  ASSERT_NE(s, nullptr);
  cl_mem m = image(12, 3);
  // 10 x 3 pixels without padding, while the device image has rows of 12.
  std::vector<Bgra> host_pixels(30);
  std::string error;
  {
    CL_HOOK(clEnqueueReadBuffer) reads(1, CL_OUT_OF_RESOURCES);
    EXPECT_FALSE(gpu_download(s, m, 12, 10, 3, host().in_order, host_pixels.data(), &error));
    EXPECT_EQ(error, "OpenCL read -5");
  }
  {
    CL_HOOK(clEnqueueWriteBuffer) writes(1, CL_INVALID_MEM_OBJECT);
    EXPECT_FALSE(gpu_upload(s, m, 12, 10, 3, host().in_order, host_pixels.data(), &error));
    EXPECT_EQ(error, "OpenCL write -38");
  }
  GpuDeviceState other;
  // A framework value that the transfers do not handle. They must return false and leave the error
  // text alone, which the preset word makes visible.
  other.framework = 5;
  error = "untouched";
  EXPECT_FALSE(gpu_download(&other, m, 12, 10, 3, host().in_order, host_pixels.data(), &error));
  EXPECT_FALSE(gpu_upload(&other, m, 12, 10, 3, host().in_order, host_pixels.data(), &error));
  EXPECT_EQ(error, "untouched");
}

// ---- the CPU fallback -------------------------------------------------------------------------

namespace {

// Gives the tests a state of their own, since failures are counted on it and can disable it. The
// log capture is a member, so it exists before SetUp makes the state.
class ClFallback : public OpenCl {
 protected:
  void SetUp() override {
    OpenCl::SetUp();
    state = setup();
    ASSERT_NE(state, nullptr);
    p = block_of(kFrames[3]);  // over the source layer
    v = view(p, 5, &layer, host().in_order);
  }
  // The state goes first, and then the base class releases the images.
  void TearDown() override {
    gpu_device_setdown(state);
    OpenCl::TearDown();
  }
  GpuFallbackResult run(const AbortCheck& abort = AbortCheck()) {
    return gpu_render_or_fall_back(state, p, v, GpuOutputWorld{p.out_w, p.out_h, 20, 10}, abort);
  }
  std::vector<Bgra> device_output() { return read(static_cast<cl_mem>(v.output), size_t(v.output_pitch) * p.out_h); }

  LogCapture log;
  GpuDeviceState* state = nullptr;
  ZR_Params p{};
  const Layer layer = layer_for_tests();
  GpuFrameView v;
};

}  // namespace

TEST_F(ClFallback, FailedFrameIsRenderedOnTheCpuAndUploaded) {
  {
    CL_HOOK(clEnqueueNDRangeKernel) launch(1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(run(), GPU_FALLBACK_DONE);
  }
  const std::vector<Bgra> dev = device_output();
  EXPECT_EQ(upload_padding_wrong(dev, v.output_pitch, p.out_w, p.out_h), 0) << "the padding is uploaded as zeros";
  const FrameDiff d = compare(cpu_frame(p, &layer), unpitch(dev, v.output_pitch, p.out_w, p.out_h), p.out_w);
  // The CPU result is uploaded as it is, so it must match bit for bit and no tolerance applies.
  // This also shows that the layer came back from the device unchanged, because the reference uses
  // the host's copy.
  EXPECT_EQ(d.differing_bits, 0) << d.worst;
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"GPU render failed (OpenCL launch -5): this frame is rendered on the CPU"});
  EXPECT_TRUE(gpu_usable(state));
  EXPECT_EQ(state->consecutive_failures.load(), 1);
}

TEST_F(ClFallback, FailedDownloadRendersWithoutTheLayer) {
  {
    CL_HOOK(clEnqueueNDRangeKernel) launch(1, CL_OUT_OF_RESOURCES);
    // The first read is the fallback's download of the source. The test's own read of the output
    // comes after the block, when the hook is gone.
    CL_HOOK(clEnqueueReadBuffer) read_fails(1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(run(), GPU_FALLBACK_DONE);
  }
  // The reference has no layer either: a lost source changes the picture, but the frame still
  // counts as done.
  const FrameDiff d = compare(cpu_frame(p, nullptr), frame_of(v, p), p.out_w);
  EXPECT_EQ(d.differing_bits, 0) << d.worst;
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "GPU render failed (OpenCL launch -5): this frame is rendered on the CPU",
                                "CPU fallback: source download failed (OpenCL read -5)"}));
}

TEST_F(ClFallback, FailedUploadFailsTheFrame) {
  CL_HOOK(clEnqueueNDRangeKernel) launch(1, CL_OUT_OF_RESOURCES);
  // The first writes are the frame's parameter block and tables, the third the fallback's upload.
  CL_HOOK(clEnqueueWriteBuffer) write(3, CL_MEM_OBJECT_ALLOCATION_FAILURE);
  EXPECT_EQ(run(), GPU_FALLBACK_FAILED);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "GPU render failed (OpenCL launch -5): this frame is rendered on the CPU",
                                "CPU fallback: upload failed (OpenCL write -4)"}));
}

TEST_F(ClFallback, AbortReturnsCancelAndUploadsNothing) {
  // Stopped during the fallback's CPU render (the GPU frame asked once, before its first tile).
  {
    CL_HOOK(clEnqueueNDRangeKernel) launch(1, CL_OUT_OF_RESOURCES);
    CL_HOOK(clEnqueueWriteBuffer) writes;
    int asked = 0;
    EXPECT_EQ(run([&] { return ++asked > 1; }), GPU_FALLBACK_ABORTED);
    EXPECT_EQ(writes.calls(), 2) << "only the parameter block and the tables' plan";
  }
  EXPECT_EQ(padding_changed(device_output(), v.output_pitch, 0, 0, is_sentinel), 0) << "nothing was uploaded";
  // Stopped on the GPU: no fallback at all.
  log.clear();
  EXPECT_EQ(run([] { return true; }), GPU_FALLBACK_ABORTED);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(state->consecutive_failures.load(), 1) << "an aborted frame is neither a success nor a failure";
}

TEST_F(ClFallback, RepeatedFailuresDisableTheDevice) {
  // The hook lives inside the lambda, so one call spoils one frame and the run() between the calls
  // reaches the device again.
  const auto failing_frame = [&] {
    CL_HOOK(clEnqueueNDRangeKernel) launch(1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(run(), GPU_FALLBACK_DONE);
  };
  failing_frame();
  EXPECT_EQ(run(), GPU_FALLBACK_DONE);  // on the GPU
  failing_frame();
  // The consecutive count goes 1, 0, 1 up to here. The next failure makes it 2 in a row, and that
  // disables the device.
  EXPECT_TRUE(gpu_usable(state)) << "fail, succeed, fail keeps the device";
  failing_frame();
  EXPECT_FALSE(gpu_usable(state));
  // A frame on the disabled device must still be delivered, which the lambda checks, and must not
  // log the message a second time.
  failing_frame();
  int keep_failing = 0;
  for (const std::string& m : log.messages())
    keep_failing += m == "GPU renders keep failing: Vireloom renders on the CPU until After Effects sets the GPU up again";
  EXPECT_EQ(keep_failing, 1);
}
