// The CUDA back end end to end on the driver stand-in: device setup and teardown, tiled frames
// with the block passed by value, transfers with their staging spans, the CPU fallback, and
// every failure text of the CUDA paths.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cuda_standin.h"
#include "gpu_test_util.h"
#include "gpu_transfer.h"
#include "sample_blocks.h"

namespace {

// At this size one tile covering the whole frame needs 3 blocks of 16 across and 4 blocks of 8
// down, since 30 rows are not a multiple of 8, so the round-up of the grid is exercised.
constexpr int kW = 48, kH = 30;

// Plays the host: it owns the context, the stream and the images, and gives the code under test
// only handles. Between calls no context is current, so the back end has to push the given one
// itself and pop it again; setup and TearDown both check the depth for this.
class Cuda : public testing::Test {
 protected:
  void SetUp() override {
    // As the host does: a context and a stream of its own, not left current.
    ASSERT_EQ(cuCtxCreate_v2(&ctx, 0, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuStreamCreate(&stream, 0), CUDA_SUCCESS);
    CUcontext popped = nullptr;
    ASSERT_EQ(cuCtxPopCurrent_v2(&popped), CUDA_SUCCESS);
    // The baseline lets the tests count allocations as a difference. The reset has to come last:
    // the pop above has no matching cuCtxPushCurrent_v2 call and would upset the tests that
    // compare pushes with pops.
    baseline_allocations = standin_live_allocations();
    standin_reset();
  }
  void TearDown() override {
    // Images go first and the context last, because freeing memory and destroying the stream both
    // run with the context pushed.
    for (CUdeviceptr p : buffers) host_call([&] { cuMemFree_v2(p); });
    EXPECT_EQ(standin_context_depth(), 0) << "a context was left current";
    host_call([&] { cuStreamDestroy_v2(stream); });
    cuCtxDestroy_v2(ctx);
  }

  // Runs f with the host's context current. ASSERT_EQ needs a function returning void, so callers
  // get results out through captured references; if the push fails, f is skipped but the caller
  // carries on. Every use adds a push and a pop to the driver's call counts, which matters when a
  // fault is armed by call number.
  template <typename F>
  void host_call(F f) {
    ASSERT_EQ(cuCtxPushCurrent_v2(ctx), CUDA_SUCCESS);
    f();
    CUcontext popped = nullptr;
    cuCtxPopCurrent_v2(&popped);
  }

  // Checks on success and on failure alike that the context was not left current. Without an error
  // argument the text is dropped. The caller has to pass a returned state to gpu_device_setdown.
  GpuDeviceState* setup(std::string* error = nullptr) {
    std::string text;
    GpuDeviceState* s = gpu_device_setup(GPU_FRAMEWORK_CUDA, nullptr, ctx, stream, error ? error : &text);
    EXPECT_EQ(standin_context_depth(), 0);
    return s;
  }

  // A device image of pitch x rows pixels holding `fill`.
  void* device_image(int pitch, int rows, const std::vector<Bgra>* fill = nullptr) {
    // With a fill, its own size decides the allocation and pitch and rows are ignored; without
    // one, every pixel is the sentinel, so that pixels never written can be told from written
    // ones.
    const std::vector<Bgra> init = fill ? *fill : std::vector<Bgra>(size_t(pitch) * rows, sentinel());
    CUdeviceptr p = 0;
    host_call([&] {
      EXPECT_EQ(cuMemAlloc_v2(&p, init.size() * sizeof(Bgra)), CUDA_SUCCESS);
      EXPECT_EQ(cuMemcpyHtoD_v2(p, init.data(), init.size() * sizeof(Bgra)), CUDA_SUCCESS);
    });
    // TearDown frees whatever is listed here, so a test must not free its images itself.
    buffers.push_back(p);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(p));
  }
  // Copies pixels from the start of the image as they lie in memory, row padding included; callers
  // take the padding out with unpitch or index by pitch.
  std::vector<Bgra> read(void* image, size_t pixels) {
    std::vector<Bgra> out(pixels);
    host_call([&] {
      EXPECT_EQ(cuMemcpyDtoH_v2(out.data(), reinterpret_cast<uintptr_t>(image), pixels * sizeof(Bgra)), CUDA_SUCCESS);
    });
    return out;
  }

  CUcontext ctx = nullptr;
  CUstream stream = nullptr;
  int baseline_allocations = 0;
  std::vector<CUdeviceptr> buffers;
};

}  // namespace

TEST_F(Cuda, SetupAndSetdown) {
  std::string error;
  GpuDeviceState* s = setup(&error);
  ASSERT_NE(s, nullptr) << error;
  EXPECT_EQ(s->framework, GPU_FRAMEWORK_CUDA);
  EXPECT_EQ(s->cu_ctx, ctx);
  EXPECT_TRUE(gpu_usable(s));
  // The three are the atlas, metrics and gtab buffers of the state. Setdown has to bring the count
  // back to the baseline and unload the one module.
  EXPECT_EQ(standin_live_allocations(), baseline_allocations + 3);
  EXPECT_EQ(standin_calls("cuCtxPushCurrent_v2"), standin_calls("cuCtxPopCurrent_v2"));
  gpu_device_setdown(s);
  EXPECT_EQ(standin_live_allocations(), baseline_allocations);
  EXPECT_EQ(standin_calls("cuModuleUnload"), 1);
  // Setting down a null state has to be harmless.
  gpu_device_setdown(nullptr);
}

namespace {

struct CudaFrameCase {
  const char* name;
  // A function rather than a finished block, so the parameters are built when the test runs and
  // not during static initialisation.
  ZR_Params (*block)();
  bool with_source;
  int pad;  // extra pixels per output row
};

ZR_Params xy() { return sample_xy_block(kW, kH, 1.3f); }
ZR_Params z_original() {
  ZR_Params p = sample_z_block(kW, kH, 2.1f);
  p.background = ZR_BG_ORIGINAL;
  p.blend = ZR_BLEND_OCCLUDE;
  return p;
}
// The shutter runs from -0.02 to -0.02 + 0.04 = 0.02, so the four samples are spread about the
// frame's time and the launch has to carry the sample fields and the background colour correctly.
ZR_Params blurred_colour() {
  ZR_Params p = sample_xy_block(kW, kH, 0.7f);
  p.n_samples = 4;
  p.aa_grid = 1;
  p.shutter_open = -0.02f;
  p.shutter_len = 0.04f;
  p.background = ZR_BG_COLOR;
  p.bg_rgb[0] = 0.3f;
  return p;
}

const CudaFrameCase kCudaFrames[] = {
    {"xy_packed", xy, false, 0},
    {"z_over_source_padded", z_original, true, 9},
    {"original_without_source", z_original, false, 3},
    {"four_samples_over_colour", blurred_colour, false, 5},
};

class CudaFrame : public Cuda, public testing::WithParamInterface<CudaFrameCase> {};

}  // namespace

// The stand-in runs the kernel's threads with the same renderer the CPU runs, so any difference
// is in the launch: arguments, block, grid, tiles or pitches.
TEST_P(CudaFrame, MatchesTheCpuBitForBit) {
  const CudaFrameCase& c = GetParam();
  const ZR_Params p = c.block();
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  // The image is wider than the frame by the case's padding and two rows taller, and all of it is
  // read back, so it holds memory that the render has no business writing.
  const int pitch = p.out_w + c.pad, rows = p.out_h + 2;
  const Layer layer = gradient_layer(40, 26, 45, 5, -3);
  GpuFrameView v;
  v.output = device_image(pitch, rows);
  v.output_pitch = pitch;
  v.queue = stream;
  if (c.with_source) {
    v.source = device_image(layer.pitch, layer.h, &layer.pixels);
    v.source_pitch = layer.pitch;
    v.source_dx = layer.dx;
    v.source_dy = layer.dy;
    v.source_width = layer.w;
    v.source_height = layer.h;
  } else {
    // The launch check below expects this offset to arrive unchanged, while the source pointer,
    // width and pitch arrive as zero.
    v.source_dx = 3;  // passed even without a source
  }
  std::string error;
  ASSERT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_DONE) << error;
  EXPECT_EQ(standin_context_depth(), 0);
  const std::vector<Bgra> dev = read(v.output, size_t(pitch) * rows);
  // A device render leaves padding untouched, so the sentinels must survive. This differs from
  // gpu_upload, which writes zeros there.
  EXPECT_EQ(padding_changed(dev, pitch, p.out_w, p.out_h, is_sentinel), 0);
  const FrameDiff d = compare(cpu_frame(p, c.with_source ? &layer : nullptr), unpitch(dev, pitch, p.out_w, p.out_h),
                              p.out_w);
  EXPECT_EQ(d.differing_bits, 0) << d.worst;
  // Guards against two empty frames comparing equal: at 48 x 30 the bound is 1440 / 100 = 14 in
  // whole numbers, so at least 15 pixels must be lit.
  EXPECT_GT(d.lit, p.out_w * p.out_h / 100) << "too little rain to compare";

  // First the prepass: rows of 128 threads from item 0 on, on the view's stream. Then every
  // tile: 16 x 8 blocks, a grid just covering its tile, the view's stream and values.
  ASSERT_GT(standin_launch_count(), 1);
  const StandinLaunch prepass = standin_launch(0);
  EXPECT_TRUE(prepass.prepare);
  EXPECT_EQ(prepass.first, 0);
  EXPECT_EQ(prepass.block[0], 128u);
  EXPECT_EQ(prepass.block[1], 1u);
  EXPECT_EQ(prepass.grid[1], 1u);
  EXPECT_EQ(prepass.stream, stream);
  for (int i = 1; i < standin_launch_count(); ++i) {
    const StandinLaunch l = standin_launch(i);
    EXPECT_FALSE(l.prepare) << "launch " << i;
    EXPECT_EQ(l.block[0], 16u);
    EXPECT_EQ(l.block[1], 8u);
    // Rounds up to whole blocks: a tile 48 wide gives 63 / 16 = 3, and one 30 high gives 37 / 8 =
    // 4, whose last block reaches two rows past the tile. Equality catches both a grid that misses
    // the edge and one that launches idle blocks.
    EXPECT_EQ(l.grid[0], unsigned(l.x1 - l.x0 + 15) / 16);
    EXPECT_EQ(l.grid[1], unsigned(l.y1 - l.y0 + 7) / 8);
    EXPECT_EQ(l.stream, stream);
    EXPECT_EQ(l.dst_pitch, pitch);
    EXPECT_EQ(l.src_dx, v.source_dx);
    EXPECT_EQ(l.src, reinterpret_cast<uintptr_t>(v.source));  // the null pointer without a source
    EXPECT_EQ(l.src_w, c.with_source ? layer.w : 0);
    EXPECT_EQ(l.src_pitch, c.with_source ? layer.pitch : 0);
  }
  EXPECT_GT(s->throughput, 0.0);
  gpu_device_setdown(s);
}

INSTANTIATE_TEST_SUITE_P(Frames, CudaFrame, testing::ValuesIn(kCudaFrames),
                         [](const testing::TestParamInfo<CudaFrameCase>& i) { return std::string(i.param.name); });

namespace {

// One way for setup to fail, either by a driver call made to fail or by a module load that finds
// no entry of the expected name.
struct CudaSetupFailure {
  const char* name;
  const char* entry;  // fails on its nth call; null: no fault
  int nth;
  CUresult result;
  bool wrong_entry;  // the driver expects an entry of another name
  const char* text;
  int unloads;  // modules loaded before the failure, so unloaded after it
};

// The call numbers choose how much exists at the failure. The second allocation fails with one
// buffer alive, the third copy with all three, and from get_function on the module is loaded too,
// hence one unload. Only the load that left a message in the driver's log has it appended after "
// / ".
const CudaSetupFailure kSetupFailures[] = {
    {"push", "cuCtxPushCurrent_v2", 1, STANDIN_INVALID_CONTEXT, false, "cuCtxPushCurrent: invalid context", 0},
    {"module_load_without_log", "cuModuleLoadDataEx", 1, STANDIN_OUT_OF_MEMORY, false, "CUDA setup: out of memory", 0},
    {"module_load_with_log", nullptr, 0, 0, true, "CUDA setup: invalid PTX / ptx: no entry OtherEntry", 0},
    {"get_function", "cuModuleGetFunction", 1, STANDIN_NOT_FOUND, false, "CUDA setup: not found", 1},
    {"second_alloc", "cuMemAlloc_v2", 2, STANDIN_OUT_OF_MEMORY, false, "CUDA setup: out of memory", 1},
    {"third_copy", "cuMemcpyHtoD_v2", 3, STANDIN_INVALID_VALUE, false, "CUDA setup: invalid value", 1},
};

class CudaSetupFails : public Cuda, public testing::WithParamInterface<CudaSetupFailure> {};

}  // namespace

// Each failure: its text, no state, nothing left allocated or loaded, the context not left
// current, and no pop after a push that failed.
TEST_P(CudaSetupFails, TextAndNothingLeft) {
  const CudaSetupFailure& c = GetParam();
  // Armed directly before setup, with no host_call between, so nth counts setup's own calls.
  if (c.entry) standin_fail_call(c.entry, c.nth, c.result);
  if (c.wrong_entry) standin_expect_entry("OtherEntry");
  std::string error;
  EXPECT_EQ(setup(&error), nullptr);
  EXPECT_EQ(error, c.text);
  EXPECT_EQ(standin_live_allocations(), baseline_allocations);
  EXPECT_EQ(standin_calls("cuModuleUnload"), c.unloads);
  const int pushes = standin_calls("cuCtxPushCurrent_v2"), pops = standin_calls("cuCtxPopCurrent_v2");
  // Failed calls are counted as well, so the refused push shows as one push with no pop; popping
  // then would take away a context that setup never pushed. The case is recognised by its name, so
  // renaming "push" in the table changes what is expected here.
  EXPECT_EQ(pops, std::string(c.name) == "push" ? 0 : pushes);
}

INSTANTIATE_TEST_SUITE_P(Failures, CudaSetupFails, testing::ValuesIn(kSetupFailures),
                         [](const testing::TestParamInfo<CudaSetupFailure>& i) { return std::string(i.param.name); });

TEST_F(Cuda, SetupWithoutDriverOrContext) {
  std::string error;
  EXPECT_EQ(gpu_device_setup(GPU_FRAMEWORK_CUDA, nullptr, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, "no CUDA context");
  // The table is shared with the code under test, so available is put back straight after the
  // call; otherwise later tests would find no driver.
  CudaApi& table = cuda_api_for_tests();
  table.available = false;
  EXPECT_EQ(gpu_device_setup(GPU_FRAMEWORK_CUDA, nullptr, ctx, nullptr, &error), nullptr);
  table.available = true;
  EXPECT_EQ(error, "CUDA driver not available");
  // Neither reached the driver.
  EXPECT_EQ(standin_calls("cuCtxPushCurrent_v2"), 0);
  // An unknown framework returns null without writing a text, so a caller cannot count on error
  // being set by every failure.
  error = "untouched";
  EXPECT_EQ(gpu_device_setup(7, nullptr, ctx, nullptr, &error), nullptr);
  EXPECT_EQ(error, "untouched");
}

// A context that can no longer be made current: the state goes, its device objects stay.
TEST_F(Cuda, SetdownWhenTheContextCannotBeMadeCurrent) {
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  // Copied before setdown, since the state must not be read after it.
  const CUdeviceptr kept[3] = {s->cu_atlas, s->cu_metrics, s->cu_gtab};
  standin_fail_call("cuCtxPushCurrent_v2", 1, STANDIN_INVALID_CONTEXT);
  gpu_device_setdown(s);
  EXPECT_EQ(standin_live_allocations(), baseline_allocations + 3);
  EXPECT_EQ(standin_calls("cuMemFree_v2"), 0);
  EXPECT_EQ(standin_calls("cuModuleUnload"), 0);
  EXPECT_EQ(standin_calls("cuCtxPopCurrent_v2"), standin_calls("cuCtxPushCurrent_v2") - 1);
  // Hands the three surviving buffers to TearDown, which frees them once the context can be pushed
  // again.
  buffers.insert(buffers.end(), kept, kept + 3);
}

namespace {

struct CudaRenderFailure {
  const char* name;
  const char* entry;
  int nth;
  CUresult result;
  const char* text;
};

// Launch 1 is the prepass, so failing launch 2 hits the first tile. Failing the second push shows
// that a frame which has already started also reports the failure and leaves the context balanced.
const CudaRenderFailure kRenderFailures[] = {
    {"push", "cuCtxPushCurrent_v2", 1, STANDIN_INVALID_CONTEXT, "cuCtxPushCurrent failed"},
    {"push_of_a_later_tile", "cuCtxPushCurrent_v2", 2, STANDIN_INVALID_CONTEXT, "cuCtxPushCurrent failed"},
    {"launch", "cuLaunchKernel", 2, STANDIN_LAUNCH_FAILED, "CUDA render: launch failed"},
    {"synchronise", "cuStreamSynchronize", 1, STANDIN_ILLEGAL_ADDRESS, "CUDA render: illegal address"},
};

class CudaRenderFails : public Cuda, public testing::WithParamInterface<CudaRenderFailure> {};

}  // namespace

TEST_P(CudaRenderFails, TextAndEstimateKept) {
  const CudaRenderFailure& c = GetParam();
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  s->throughput = 30.0;  // small tiles, so the frame takes several
  const ZR_Params p = xy();
  GpuFrameView v;
  v.output = device_image(p.out_w, p.out_h);
  v.output_pitch = p.out_w;
  v.queue = stream;
  // The reset also clears faults, so it has to come before standin_fail_call.
  standin_reset();
  standin_fail_call(c.entry, c.nth, c.result);
  std::string error;
  EXPECT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, c.text);
  // Exact equality is intended: the value set above must come back untouched, not recomputed from
  // the tiles that did finish.
  EXPECT_EQ(s->throughput, 30.0) << "a failed frame stores no estimate";
  const int pushes = standin_calls("cuCtxPushCurrent_v2"), pops = standin_calls("cuCtxPopCurrent_v2");
  EXPECT_EQ(pops, std::string(c.entry) == "cuCtxPushCurrent_v2" ? pushes - 1 : pushes);
  gpu_device_setdown(s);
}

INSTANTIATE_TEST_SUITE_P(Failures, CudaRenderFails, testing::ValuesIn(kRenderFailures),
                         [](const testing::TestParamInfo<CudaRenderFailure>& i) { return std::string(i.param.name); });

TEST_F(Cuda, RenderChecks) {
  const ZR_Params p = xy();
  GpuFrameView v;
  std::string error;
  EXPECT_EQ(gpu_render_frame(nullptr, p, v, AbortCheck(), &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, "no GPU device");
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, "no CUDA output");
  // Nothing to render: done, nothing launched, no estimate.
  ZR_Params empty = p;
  empty.out_h = 0;
  // The view still has no output here, so an empty frame is recognised before the output is
  // checked. The null error pointer must be accepted too.
  EXPECT_EQ(gpu_render_frame(s, empty, v, AbortCheck(), nullptr), GPU_FRAME_DONE);
  EXPECT_EQ(standin_launch_count(), 0);
  EXPECT_EQ(s->throughput, 0.0);
  // Abort before the first tile.
  v.output = device_image(p.out_w, p.out_h);
  v.output_pitch = p.out_w;
  // The abort check is asked before anything is launched, the prepass included, as the launch
  // count of zero shows.
  EXPECT_EQ(gpu_render_frame(s, p, v, [] { return true; }, &error), GPU_FRAME_ABORTED);
  EXPECT_EQ(standin_launch_count(), 0);
  // A throwing abort check is caught.
  EXPECT_EQ(gpu_render_frame(s, p, v, []() -> bool { throw 1; }, &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, "exception during GPU render");
  s->framework = 9;
  EXPECT_EQ(gpu_render_frame(s, p, v, AbortCheck(), &error), GPU_FRAME_FAILED);
  EXPECT_EQ(error, "unknown GPU framework");
  // Restored so that setdown sees a CUDA state again and releases its device objects.
  s->framework = GPU_FRAMEWORK_CUDA;
  gpu_device_setdown(s);
}

// The staging span of a transfer is exactly the device image's: the buffers here are allocated
// to that size, so a longer copy fails in the driver.
TEST_F(Cuda, TransfersUseTheExactSpanAndZeroThePadding) {
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  // The last row ends at its width, not at the pitch. One row of 10 at pitch 1000 spans 10 pixels,
  // 5 packed rows of 7 span 35, and 4 rows of 9 at pitch 13 span 3 * 13 + 9 = 48 rather than 52.
  for (const auto& [pitch, w, h] : {std::tuple{1000, 10, 1}, std::tuple{7, 7, 5}, std::tuple{13, 9, 4}}) {
    const size_t span = size_t(h - 1) * pitch + w;
    std::vector<Bgra> full(span, sentinel());
    void* image = device_image(0, 0, &full);
    std::vector<Bgra> packed(size_t(w) * h);
    // The first component is the pixel's index, so a shifted or swapped row shows up, and the
    // values outside 0 to 1 must come through unclamped.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = Bgra{float(i), 0.5f, -1.0f, 2.0f};
    std::string error;
    ASSERT_TRUE(gpu_upload(s, image, pitch, w, h, stream, packed.data(), &error)) << error;
    const std::vector<Bgra> dev = read(image, span);
    for (size_t i = 0; i < span; ++i) {
      const int x = int(i % pitch), y = int(i / pitch);
      // At pitch 13 and width 9, device pixel 13 is x 0 of row 1 and holds packed[9], while pixel
      // 22 is x 9 of that row, which is padding and must have turned from sentinel to zero.
      const Bgra want = x < w ? packed[size_t(y) * w + x] : Bgra{0, 0, 0, 0};
      ASSERT_TRUE(same_bits(dev[i], want)) << pitch << " " << w << " " << h << " at " << i;
    }
    // Starts as sentinels, so a pixel the download skips cannot pass as a match.
    std::vector<Bgra> back(packed.size(), sentinel());
    ASSERT_TRUE(gpu_download(s, image, pitch, w, h, stream, back.data(), &error)) << error;
    for (size_t i = 0; i < packed.size(); ++i) ASSERT_TRUE(same_bits(back[i], packed[i]));
  }
  EXPECT_EQ(standin_context_depth(), 0);
  gpu_device_setdown(s);
}

namespace {

struct TransferFailure {
  const char* name;
  bool upload;
  const char* entry;
  int nth;
  CUresult result;
  const char* text;
};

// A transfer synchronises the stream and then copies, and each step is failed once per direction.
// The text names the direction, "CUDA read" or "CUDA write", except for a refused push, which
// reads the same both ways.
const TransferFailure kTransferFailures[] = {
    {"download_push", false, "cuCtxPushCurrent_v2", 1, STANDIN_INVALID_CONTEXT, "cuCtxPushCurrent failed"},
    {"download_sync", false, "cuStreamSynchronize", 1, STANDIN_ILLEGAL_ADDRESS, "CUDA read: illegal address"},
    {"download_copy", false, "cuMemcpyDtoH_v2", 1, STANDIN_INVALID_VALUE, "CUDA read: invalid value"},
    {"upload_push", true, "cuCtxPushCurrent_v2", 1, STANDIN_INVALID_CONTEXT, "cuCtxPushCurrent failed"},
    {"upload_sync", true, "cuStreamSynchronize", 1, STANDIN_LAUNCH_FAILED, "CUDA write: launch failed"},
    {"upload_copy", true, "cuMemcpyHtoD_v2", 1, STANDIN_INVALID_VALUE, "CUDA write: invalid value"},
};

class CudaTransferFails : public Cuda, public testing::WithParamInterface<TransferFailure> {};

}  // namespace

TEST_P(CudaTransferFails, Text) {
  const TransferFailure& c = GetParam();
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  void* image = device_image(8, 4);
  std::vector<Bgra> host(32);
  // Needed for the pop count below: setup and device_image have already pushed and popped, and the
  // push cases expect exactly zero pops.
  standin_reset();
  standin_fail_call(c.entry, c.nth, c.result);
  std::string error;
  const bool ok = c.upload ? gpu_upload(s, image, 8, 8, 4, stream, host.data(), &error)
                           : gpu_download(s, image, 8, 8, 4, stream, host.data(), &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, c.text);
  const int pushes = standin_calls("cuCtxPushCurrent_v2"), pops = standin_calls("cuCtxPopCurrent_v2");
  EXPECT_EQ(pops, std::string(c.entry) == "cuCtxPushCurrent_v2" ? 0 : pushes);
  gpu_device_setdown(s);
}

INSTANTIATE_TEST_SUITE_P(Failures, CudaTransferFails, testing::ValuesIn(kTransferFailures),
                         [](const testing::TestParamInfo<TransferFailure>& i) { return std::string(i.param.name); });

// A tile that fails: the frame is rendered again on the CPU with the layer read back from the
// device, and uploaded with zero padding.
TEST_F(Cuda, FailedFrameIsRenderedOnTheCpuAndUploaded) {
  LogCapture log;
  GpuDeviceState* s = setup();
  ASSERT_NE(s, nullptr);
  const ZR_Params p = z_original();
  const Layer layer = gradient_layer(40, 26, 45, 5, -3);
  const int pitch = p.out_w + 4;
  GpuFrameView v;
  v.output = device_image(pitch, p.out_h);
  v.output_pitch = pitch;
  v.source = device_image(layer.pitch, layer.h, &layer.pixels);
  v.source_pitch = layer.pitch;
  v.source_dx = layer.dx;
  v.source_dy = layer.dy;
  v.source_width = layer.w;
  v.source_height = layer.h;
  v.queue = stream;
  // The first launch of a frame is its prepass, so the device render fails before any tile has
  // been launched and every pixel read back below comes from the CPU.
  standin_fail_call("cuLaunchKernel", 1, STANDIN_LAUNCH_FAILED);
  const GpuOutputWorld world{p.out_w, p.out_h, 100, 50};
  EXPECT_EQ(gpu_render_or_fall_back(s, p, v, world, AbortCheck()), GPU_FALLBACK_DONE);
  const std::vector<Bgra> dev = read(v.output, size_t(pitch) * p.out_h);
  // Zeros are expected here where a device render would leave sentinels, which shows that the
  // frame arrived through the upload.
  EXPECT_EQ(upload_padding_wrong(dev, pitch, p.out_w, p.out_h), 0);
  const FrameDiff d = compare(cpu_frame(p, &layer), unpitch(dev, pitch, p.out_w, p.out_h), p.out_w);
  EXPECT_EQ(d.differing_bits, 0) << d.worst;
  // Exactly one message, carrying the device error's text; the successful fallback adds none of
  // its own.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"GPU render failed (CUDA render: launch failed): this frame is rendered on the CPU"});
  // The failure is still counted although the frame was delivered in the end.
  EXPECT_EQ(s->consecutive_failures.load(), 1);
  EXPECT_EQ(standin_context_depth(), 0);
  gpu_device_setdown(s);
}
