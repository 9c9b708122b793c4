// Smart pre-render and smart render of the built module, driven by the reference host: the
// rectangles negotiated, the checkouts and check-ins, the pixel worlds, and every way a frame
// can end. Expected pictures are rendered in this process from the same settings (the record the
// module handed over as pre-render data) and the frame facts the host's values stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frame_scheduler.h"
#include "frame_setup.h"
#include "layer_image.h"
#include "one_processor.h"
#include "reference_host.h"
#include "settings.h"

namespace {

// PF_LRect has no comparison of its own, so the four edges are compared exactly. Two empty
// rectangles with different edges count as different, so (10, 10, 10, 20) does not match (0, 0, 0,
// 0).
bool same_rect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string text(const PF_LRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

// The edges come in as separate macro arguments and are put back together by __VA_ARGS__. The
// parentheses round PF_LRect{...} keep their commas from splitting EXPECT_PRED2's own argument
// list. got appears twice, so pass an expression without side effects.
#define EXPECT_RECT(got, ...) EXPECT_PRED2(same_rect, got, (PF_LRect{__VA_ARGS__})) << text(got)

class SmartRender : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so settings and injected failures from one test never
  // reach the next. A module that fails to load ends the test here with the host's message.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_open(host_, VL_MODULE_PATH, error)) << error;
    host_.layer_width = 160;
    host_.layer_height = 90;
    host_.time_scale = 24000;
    // 1000 units at 24000 per second make a frame of 1/24 s.
    host_.time_step = host_.local_time_step = 1000;
    host_.current_time = 30000;  // 1.25 s
  }

  bool has_param(const char* name) const { return host_find_param(host_, name) >= 0; }

  // A failed ASSERT returns from this helper only. The test is marked failed, but its body goes on
  // with the value the parameter had before.
  void set(const char* name, const char* value) {
    std::string error;
    ASSERT_TRUE(host_set_text(host_, name, value, error)) << error;
  }

  // The frame facts the host's current values stand for, as smart render must gather them.
  FrameInput facts(const HostFrame& f) const {
    const Settings& s = settings_of(f);
    FrameInput in;
    in.out_w = f.output.world.width;
    in.out_h = f.output.world.height;
    // The origin is the top-left of the result recorded at pre-render, in layer pixels at the
    // current resolution: a request of (40, 20, 150, 80) gives 40 and 20, not 0 and 0.
    in.out_x0 = s.result_rect.left;
    in.out_y0 = s.result_rect.top;
    // The inverse of the host's scale: at 1/2 this gives 2.0. The cast comes first because den /
    // num in integers would drop the fraction of a ratio such as 2/3.
    in.ds_x = static_cast<double>(host_.downsample_x.den) / host_.downsample_x.num;
    in.ds_y = static_cast<double>(host_.downsample_y.den) / host_.downsample_y.num;
    in.layer_w = host_.layer_width;
    in.layer_h = host_.layer_height;
    // A zero composition step falls back to the layer's own. With 0 and 2000 at 24000 per second
    // the frame lasts 1/12 s.
    const A_long step = host_.time_step ? host_.time_step : host_.local_time_step;
    in.time = static_cast<double>(host_.current_time) / host_.time_scale;
    in.frame_duration = static_cast<double>(step) / host_.time_scale;
    // The host's shutter values are 16.16 fixed point, so 65536 stands for one degree.
    in.shutter_angle = host_.shutter_angle / 65536.0;
    in.shutter_phase = host_.shutter_phase / 65536.0;
    in.low_quality = host_.quality == PF_Quality_LO;
    // Reads in.layer_w and in.layer_h, so it must come after they are set. A layer 160 wide gives
    // a zoom of about 222.2. Both poses are the same here; a test with a scene camera replaces
    // them.
    in.cam0 = in.cam1 = default_camera(in.layer_w, in.layer_h, in.layer_w * 50.0 / 36.0);
    in.camera_blur = 1;
    return in;
  }

  // The pointer is read without a null check, so call this only after a pre-render that succeeded.
  // The record crosses the module boundary as a void pointer, so test and module must be built
  // with the same Settings layout.
  static const Settings& settings_of(const HostFrame& f) {
    return *static_cast<const Settings*>(f.pre_render.pre_render_data);
  }

  // The frame rendered here from the module's own settings record and `in`, into a world like
  // the module's output; source (may be null) as the host delivered it.
  void expect_module_picture(const HostFrame& f, const FrameInput& in, const HostWorld* source = nullptr) {
    const Settings& s = settings_of(f);
    ZR_Params p;
    build_render_params(s, in, p);
    HostWorld want;
    // Made with the same row padding as the module's output. The comparison below covers the whole
    // storage, so another row length would shift every row after the first.
    host_make_world(want, f.output.world.width, f.output.world.height, f.output.bpc, host_.render.row_padding, 0);
    const PixelLayout layout = f.output.bpc == 32 ? PIXEL_ARGB_FLOAT : f.output.bpc == 16 ? PIXEL_ARGB16 : PIXEL_ARGB8;
    // Output and source views carry their own top-left corners in one coordinate system. That lets
    // the renderer line them up even when the two rectangles start at different places.
    const PixelView out{want.storage.data(), want.world.width, want.world.height,
                        static_cast<uint64_t>(want.world.rowbytes), layout, s.result_rect.left, s.result_rect.top};
    PixelView src{};
    if (source) {
      src = PixelView{static_cast<unsigned char*>(source->world.data), source->world.width, source->world.height,
                      static_cast<uint64_t>(source->world.rowbytes), layout, s.source_rect.left, s.source_rect.top};
    }
    // Without a source a null pointer is passed, not the empty view, so the renderer can tell no
    // source from an empty one.
    ASSERT_TRUE(render_frame_cpu(p, source ? &src : nullptr, out, 0, {}));
    ASSERT_EQ(f.output.storage.size(), want.storage.size());
    // Byte for byte, with no tolerance: the picture may not depend on how the tiles were shared
    // among threads, nor on whether the module or the test drew it.
    EXPECT_TRUE(f.output.storage == want.storage) << "the module's picture differs from the expected one";
  }

  // Pre-render of rect and smart render, keeping the pre-render data for the checks.
  PF_Err render(const PF_LRect& rect, HostFrame& f, bool gpu = false) {
    // A pre-render error is returned at once and smart render is not called, so a test reading the
    // code cannot tell the two stages apart unless it calls them itself.
    const PF_Err err = host_smart_pre_render(host_, rect, f);
    if (err != PF_Err_NONE) return err;
    return host_smart_render(host_, f, gpu);
  }

  PF_Err render(HostFrame& f) { return render(host_layer_extent(host_), f); }

  HostSession host_;
};

}  // namespace

TEST_F(SmartRender, PreRenderRequestsOnePixelAndCutsTheResultToTheLayer) {
  host_.layer_width = 1920;
  host_.layer_height = 1080;
  // The layer of 1920 by 1080 becomes 960 by 540, the limits that every expected rectangle below
  // is cut to.
  host_.downsample_x = host_.downsample_y = PF_RationalScale{1, 2};
  // The one-pixel input sits at the request's top-left, held inside the layer: -20 becomes 0, and
  // 5000 becomes 959 across and 539 down, the last pixel. A request wholly outside still asks for
  // that pixel but has an empty result. A request with no width asks for nothing at all.
  const struct {
    PF_LRect request, input, result;
  } cases[] = {
      {{100, 50, 500, 400}, {100, 50, 101, 51}, {100, 50, 500, 400}},
      {{-20, -20, 100, 100}, {0, 0, 1, 1}, {0, 0, 100, 100}},
      {{5000, 5000, 5100, 5100}, {959, 539, 960, 540}, {0, 0, 0, 0}},
      {{900, 500, 1200, 700}, {900, 500, 901, 501}, {900, 500, 960, 540}},
      {{-10, -10, 2000, 2000}, {0, 0, 1, 1}, {0, 0, 960, 540}},
      {{10, 10, 10, 20}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.request));
    HostFrame f;
    ASSERT_EQ(host_smart_pre_render(host_, c.request, f), PF_Err_NONE);
    EXPECT_EQ(f.input_checkouts, 1);
    EXPECT_EQ(f.input_index, 0);
    EXPECT_EQ(f.input_checkout_id, 0);
    EXPECT_RECT(f.input_request.rect, c.input.left, c.input.top, c.input.right, c.input.bottom);
    EXPECT_EQ(f.input_request.channel_mask, PF_ChannelMask_ARGB);
    EXPECT_RECT(f.pre_render.result_rect, c.result.left, c.result.top, c.result.right, c.result.bottom);
    EXPECT_RECT(f.pre_render.max_result_rect, 0, 0, 960, 540);
    EXPECT_FALSE(f.pre_render.solid);
    EXPECT_EQ(f.pre_render.flags, 0);
    ASSERT_NE(f.pre_render.pre_render_data, nullptr);
    ASSERT_NE(f.pre_render.delete_pre_render_data_func, nullptr);
    const Settings& s = settings_of(f);
    EXPECT_FALSE(s.needs_source);
    EXPECT_EQ(s.result_rect.left, c.result.left);
    EXPECT_EQ(s.result_rect.bottom, c.result.bottom);
    // The source rectangle is what the host answered to the checkout, not what was asked for,
    // since the host may deliver a different one.
    EXPECT_EQ(s.source_rect.left, f.input_result.result_rect.left);
    EXPECT_EQ(s.source_rect.right, f.input_result.result_rect.right);
  }
}

TEST_F(SmartRender, PreRenderSetsItsFlagsWhateverTheHostLeftThere) {
  // Every bit but the GPU one is set beforehand. A module that only adds or clears its own bit
  // would leave the others standing, so a result of 0 shows that it assigns the whole field.
  host_.render.stale_output_flags = ~PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
  HostFrame f;
  ASSERT_EQ(host_smart_pre_render(host_, host_layer_extent(host_), f), PF_Err_NONE);
  EXPECT_EQ(f.pre_render.flags, 0) << "no GPU device: no flag at all";
}

// A factor of 2^31 - 1 makes the downsampled layer larger than any int: held to the largest, so
// the one pixel requested is still the output request's top-left.
TEST_F(SmartRender, AnExtremeDownsampleFactorKeepsTheOnePixelRequest) {
  host_.layer_width = 1920;
  host_.layer_height = 1080;
  // 1920 times 2147483647 is about 4.1 million million, far beyond a 32-bit int. A wrapped size
  // could turn negative and cut the request to the wrong place.
  host_.downsample_x = host_.downsample_y = PF_RationalScale{INT32_MAX, 1};
  HostFrame f;
  ASSERT_EQ(host_smart_pre_render(host_, PF_LRect{100, 50, 500, 400}, f), PF_Err_NONE);
  EXPECT_RECT(f.input_request.rect, 100, 50, 101, 51);
}

TEST_F(SmartRender, BackgroundsDecideTheInputRequestAndTheSolidFlag) {
  if (!has_param("Background")) GTEST_SKIP() << "the module registers no Background parameter";
  host_.layer_width = 1920;
  host_.layer_height = 1080;
  host_.downsample_x = host_.downsample_y = PF_RationalScale{1, 2};
  // Only compositing needs the layer's pixels, so only it asks for the full rectangle. A solid
  // colour fills the result without them: it raises the solid flag and still asks for one pixel.
  const struct {
    const char* background;
    bool solid;
    PF_LRect input;
  } cases[] = {
      {"Transparent", false, {100, 50, 101, 51}},
      {"Solid Color", true, {100, 50, 101, 51}},
      {"Composite on Original", false, {100, 50, 500, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    set("Background", c.background);
    HostFrame f;
    ASSERT_EQ(host_smart_pre_render(host_, {100, 50, 500, 400}, f), PF_Err_NONE);
    EXPECT_EQ(f.pre_render.solid != 0, c.solid);
    EXPECT_RECT(f.input_request.rect, c.input.left, c.input.top, c.input.right, c.input.bottom);
  }
}

TEST_F(SmartRender, WithoutASourceTheInputIsCheckedInBeforeRendering) {
  HostFrame f;
  ASSERT_EQ(render(f), PF_Err_NONE);
  // Three checkout and check-in events plus at least one abort check. The size is asserted first
  // because the lines below index into the list.
  ASSERT_GE(f.events.size(), 4u);
  EXPECT_EQ(f.events[0], FrameEvent::input_checked_out);
  EXPECT_EQ(f.events[1], FrameEvent::output_checked_out);
  EXPECT_EQ(f.events[2], FrameEvent::input_checked_in);
  // All events other than the first three must be abort checks. This also rules out a second
  // check-in at the end of the frame.
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), FrameEvent::abort_checked),
            static_cast<long>(f.events.size() - 3));
  EXPECT_FALSE(f.input_held_at_end);
  // Every suite the module acquired for the frame must have been released again.
  EXPECT_EQ(host_suites_held(host_), 0);
  expect_module_picture(f, facts(f));
}

TEST_F(SmartRender, CompositeOnOriginalKeepsTheInputUntilTheEndAndRendersOverIt) {
  if (!has_param("Background")) GTEST_SKIP() << "the module registers no Background parameter";
  set("Background", "Composite on Original");
  // Gives the layer a picture of its own, so that compositing has something to show and a
  // misplaced source changes the result.
  host_.render.layer = test_layer_image(host_.layer_width, host_.layer_height);
  HostFrame f;
  // An output request off the layer's origin: output and source are placed by their origins.
  ASSERT_EQ(render({40, 20, 150, 80}, f), PF_Err_NONE);
  ASSERT_GE(f.events.size(), 3u);
  EXPECT_EQ(f.events.front(), FrameEvent::input_checked_out);
  EXPECT_EQ(f.events[1], FrameEvent::output_checked_out);
  // The renderer reads the input while it draws, so the check-in has to be the very last event.
  // Together with the count of one below, this excludes an early check-in followed by another.
  EXPECT_EQ(f.events.back(), FrameEvent::input_checked_in);
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), FrameEvent::input_checked_in), 1);
  EXPECT_FALSE(f.input_held_at_end);
  EXPECT_TRUE(settings_of(f).needs_source);
  EXPECT_RECT(f.input_result.result_rect, 40, 20, 150, 80);
  // 150 - 40 = 110: the world is as wide as the request, not as the layer.
  EXPECT_EQ(f.output.world.width, 110);
  expect_module_picture(f, facts(f), &f.input);
  // Where no glyph lands the layer shows through unchanged.
  int layer_pixels = 0;
  for (int y = 0; y < f.output.world.height; ++y) {
    for (int x = 0; x < f.output.world.width; ++x) {
      const PF_PixelFloat o = host_world_pixel(f.output, x, y), i = host_world_pixel(f.input, x, y);
      // Both worlds start at (40, 20), so the same x and y name the same layer pixel in each. The
      // comparison is exact, and its result adds 1 for an untouched pixel and 0 otherwise.
      layer_pixels += o.alpha == i.alpha && o.red == i.red && o.green == i.green && o.blue == i.blue;
    }
  }
  EXPECT_GT(layer_pixels, f.output.world.width * f.output.world.height / 4);
}

TEST_F(SmartRender, FrameFactsComeFromTheHost) {
  // The lambdas capture nothing, so they convert to plain function pointers.
  const struct {
    const char* what;
    void (*apply)(HostSession&);
  } cases[] = {
      {"plain", [](HostSession&) {}},
      {"half resolution", [](HostSession& h) { h.downsample_x = h.downsample_y = PF_RationalScale{1, 2}; }},
      {"low quality", [](HostSession& h) { h.quality = PF_Quality_LO; }},
      {"layer time step", [](HostSession& h) {
         h.time_step = 0;
         h.local_time_step = 2000;
       }},
      {"another time", [](HostSession& h) { h.current_time = 77777; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The changes add up, since the session is not reset between cases: "low quality" still runs
    // at half resolution, and "another time" carries all the earlier changes. facts() reads the
    // session afresh each time, so the expected picture follows.
    c.apply(host_);
    HostFrame f;
    ASSERT_EQ(render(f), PF_Err_NONE);
    expect_module_picture(f, facts(f));
  }
}

TEST_F(SmartRender, EightSixteenAndFloatWorldsShowTheSamePicture) {
  host_.render.row_padding = 20;
  // Fills the output with a known byte before rendering, so that any byte the module leaves alone
  // can be recognised afterwards.
  host_.render.output_fill = 0xCD;
  HostFrame frames[3];
  const int depths[3] = {8, 16, 32};
  for (int k = 0; k < 3; ++k) {
    host_.render.bpc = depths[k];
    ASSERT_EQ(render(frames[k]), PF_Err_NONE);
    EXPECT_EQ(frames[k].output.bpc, depths[k]);
  }
  const HostWorld& w8 = frames[0].output;
  const HostWorld& w16 = frames[1].output;
  const HostWorld& w32 = frames[2].output;
  int lit = 0;
  for (int y = 0; y < w32.world.height; ++y) {
    for (int x = 0; x < w32.world.width; ++x) {
      const PF_PixelFloat a = host_world_pixel(w8, x, y), b = host_world_pixel(w16, x, y),
                          c = host_world_pixel(w32, x, y);
      const float fa[4] = {a.alpha, a.red, a.green, a.blue}, fb[4] = {b.alpha, b.red, b.green, b.blue},
                  fc[4] = {c.alpha, c.red, c.green, c.blue};
      for (int ch = 0; ch < 4; ++ch) {
        // A float world can hold values outside 0 to 1 and the integer worlds cannot, so the float
        // value is clamped before it is compared.
        const float v = std::clamp(fc[ch], 0.0f, 1.0f);
        // Rounding to the nearest step is off by at most half a step: 0.5/255 at 8 bits and
        // 0.5/32768 at 16 bits, whose full scale is 32768, not 65535. The extra 1e-6 allows for
        // float rounding in the test itself.
        ASSERT_NEAR(fa[ch], v, 0.5f / 255 + 1e-6f) << x << "," << y << " channel " << ch;
        ASSERT_NEAR(fb[ch], v, 0.5f / 32768 + 1e-6f) << x << "," << y << " channel " << ch;
      }
      // Three empty pictures would agree perfectly, so enough visible pixels are required before
      // the comparison counts.
      lit += c.alpha > 0.1f;
    }
  }
  EXPECT_GT(lit, 50) << "hardly any rain to compare";
  // The padding at the end of every row is the host's, never written.
  for (const HostWorld* w : {&w8, &w16, &w32}) {
    // The row length less the 20 bytes of padding set above is where the pixels end and the host's
    // own bytes begin.
    const size_t pixels = static_cast<size_t>(w->world.rowbytes) - 20;
    for (int y = 0; y < w->world.height; ++y)
      for (size_t i = pixels; i < static_cast<size_t>(w->world.rowbytes); ++i)
        ASSERT_EQ(w->storage[y * w->world.rowbytes + i], 0xCD) << "row " << y << " padding written";
  }
}

TEST_F(SmartRender, WithoutTheWorldSuiteTheDeepFlagDecides) {
  host_.render.bpc = 16;
  HostFrame with_suite;
  ASSERT_EQ(render(with_suite), PF_Err_NONE);
  // With the suite gone the module cannot ask for the world's pixel format and has to tell 16 bits
  // from 8 by the world's flag. Equal bytes in both frames show that it reached the same answer.
  host_set_suite(host_, kPFWorldSuite, 0, SuiteMode::absent);
  HostFrame without;
  ASSERT_EQ(render(without), PF_Err_NONE);
  EXPECT_TRUE(with_suite.output.storage == without.output.storage);
}

TEST_F(SmartRender, OtherPixelFormatsAreRefusedWithoutRendering) {
  host_.render.output_fill = 0xCD;
  const struct {
    const char* what;
    PF_PixelFormat format;
    bool gpu;
  } cases[] = {
      {"8-bit BGRA world", PF_PixelFormat_BGRA32, false},
      {"GPU world on the CPU", PF_PixelFormat_GPU_BGRA128, false},
      {"GPU command with an 8-bit world", PF_PixelFormat_INVALID, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.render.reported_format = c.format;
    HostFrame f;
    EXPECT_EQ(render(host_layer_extent(host_), f, c.gpu), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    // Every byte still holds the fill, so the refusal came before the first write. The input must
    // nevertheless be checked in and the suites released.
    EXPECT_TRUE(std::all_of(f.output.storage.begin(), f.output.storage.end(), [](unsigned char b) { return b == 0xCD; }));
    EXPECT_FALSE(f.input_held_at_end);
    EXPECT_EQ(host_suites_held(host_), 0);
  }
}

#if defined(__linux__)
// On one processor a CPU frame runs on the calling thread alone: it asks the abort check before
// each of its tiles, and the check's n-th answer falls at a known tile however busy the machine is.
TEST_F(SmartRender, TheHostsAbortStopsTheFrameMidway) {
  // Must stay in scope for the whole test: the order of tiles and abort checks is known only while
  // everything runs on one processor.
  const OneProcessor one;
  ASSERT_TRUE(one.held());
  host_.layer_width = 2048;
  host_.layer_height = 512;  // 1024 tile jobs, the abort check's sixth answer before the sixth
  host_.render.output_fill = 0xCD;
  // Five answers are good and the sixth cancels, so 5 of the 1024 tiles are drawn.
  host_fail(host_, HostCallback::abort, PF_Interrupt_CANCEL, 5);
  HostFrame f;
  EXPECT_EQ(render(f), PF_Interrupt_CANCEL);
  // Exactly six calls: once cancelled, the frame does not ask again.
  EXPECT_EQ(host_callback(host_, HostCallback::abort).calls, 6);
  const size_t untouched =
      std::count(f.output.storage.begin(), f.output.storage.end(), static_cast<unsigned char>(0xCD));
  // Bytes that still hold the fill belong to tiles never drawn. There must be some, but not the
  // whole world, or the stop came too late or too early.
  EXPECT_GT(untouched, 0u) << "the frame ran on to its end after the abort";
  EXPECT_LT(untouched, f.output.storage.size()) << "nothing rendered before the abort";
  EXPECT_FALSE(f.input_held_at_end);

  // The command's Ctrl-C reaches the effect the same way.
  host_fail(host_, HostCallback::abort, PF_Err_NONE);
  std::atomic<bool> interrupted{true};
  host_.render.interrupt = &interrupted;
  HostFrame g;
  EXPECT_EQ(render(g), PF_Interrupt_CANCEL);
}
#endif

TEST_F(SmartRender, RenderWithoutPreRenderDataIsRefused) {
  host_.render.drop_pre_render_data = true;
  HostFrame f;
  EXPECT_EQ(render(f), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The missing data is noticed before anything is checked out, so there is nothing to give back.
  EXPECT_TRUE(f.events.empty());
}

TEST_F(SmartRender, HostFailuresEndTheFrameWithTheHostsCode) {
  {
    SCOPED_TRACE("pre-render input checkout");
    // Each block injects a different code, so the returned value shows which call it came from.
    // Each failure is cleared again before the next block, or later frames would stop at the
    // earlier call.
    host_fail_render(host_, RenderCall::checkout_layer, 4711);
    HostFrame f;
    EXPECT_EQ(host_smart_pre_render(host_, host_layer_extent(host_), f), 4711);
    EXPECT_EQ(f.pre_render.pre_render_data, nullptr);
    host_fail_render(host_, RenderCall::checkout_layer, PF_Err_NONE);
  }
  {
    SCOPED_TRACE("output checkout");
    host_fail_render(host_, RenderCall::checkout_output, 4712);
    HostFrame f;
    EXPECT_EQ(render(f), 4712);
    // The input was already checked out when the output failed, so the error path has to check it
    // in.
    EXPECT_FALSE(f.input_held_at_end);
    host_fail_render(host_, RenderCall::checkout_output, PF_Err_NONE);
  }
  {
    SCOPED_TRACE("early check-in");
    host_fail_render(host_, RenderCall::checkin_layer_pixels, 4713);
    HostFrame f;
    EXPECT_EQ(render(f), 4713);
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), FrameEvent::abort_checked), 0) << "rendered anyway";
    host_fail_render(host_, RenderCall::checkin_layer_pixels, PF_Err_NONE);
  }
  {
    SCOPED_TRACE("input pixels interrupted");
    // A cancel from this call ends the frame, while the ordinary error in the next block does not.
    // The module must therefore look at the code and not just at whether the call failed.
    host_fail_render(host_, RenderCall::checkout_layer_pixels, PF_Interrupt_CANCEL);
    HostFrame f;
    EXPECT_EQ(render(f), PF_Interrupt_CANCEL);
    EXPECT_EQ(f.events.size(), 0u);
  }
  {
    SCOPED_TRACE("input pixels refused: the frame renders without them");
    host_fail_render(host_, RenderCall::checkout_layer_pixels, 4714);
    HostFrame f;
    // The frame draws no layer pixels with the default settings, so their loss does not matter:
    // the error is swallowed and the picture is the usual one without a source.
    EXPECT_EQ(render(f), PF_Err_NONE);
    expect_module_picture(f, facts(f));
  }
}

TEST_F(SmartRender, TheCompositionCameraShapesTheFrame) {
  HostScene& sc = host_.render.scene;
  sc.has_camera = true;
  sc.camera = host_comp_camera(160, 90);
  sc.camera.position = SceneTrack::constant(60, 30, -150);
  sc.camera.point_of_interest = SceneTrack::constant(90, 50, 400);
  sc.camera.zoom = SceneTrack::constant(180);
  HostFrame f;
  ASSERT_EQ(render(f), PF_Err_NONE);
  FrameInput in = facts(f);
  // 1.25 s is the session's current time, 30000 / 24000.
  const A_Matrix4 m = host_camera_transform(sc.camera, 1.25);
  CameraPose pose{};
  // Lets the loop write row r of the matrix into the matching axis of the pose.
  double* axes[3] = {pose.ax, pose.ay, pose.az};
  for (int r = 0; r < 3; ++r) {
    // Row 3 of the matrix holds the translation, which is the camera's position; rows 0 to 2 hold
    // its axes.
    pose.pos[r] = m.mat[3][r];
    // The axes are brought to unit length, so any scale in the matrix drops out: a row (0, 0, 2)
    // becomes (0, 0, 1).
    const double len = std::sqrt(m.mat[r][0] * m.mat[r][0] + m.mat[r][1] * m.mat[r][1] + m.mat[r][2] * m.mat[r][2]);
    for (int i = 0; i < 3; ++i) axes[r][i] = m.mat[r][i] / len;
  }
  pose.zoom = 180;
  // Every track is constant, so the camera stands still and both poses are equal.
  in.cam0 = in.cam1 = pose;
  expect_module_picture(f, in);
  EXPECT_EQ(host_suites_held(host_), 0);

  // The editing host touches no suite and keeps the layer's default camera.
  host_.appl_id = kHostApplIdPrMr;
  // Forgets the first frame's acquisitions, which used the camera suites, so that the loop at the
  // end sees only this frame's.
  host_.suite_acquisitions.clear();
  HostFrame g;
  ASSERT_EQ(render(g), PF_Err_NONE);
  FrameInput pr = facts(g);
  // The zoom argument is 0 here, unlike the width-based zoom that facts() passes.
  pr.cam0 = pr.cam1 = default_camera(160, 90, 0);
  expect_module_picture(g, pr);
  // rfind with position 0 can only match at the start, so this tests for a prefix. Suites with
  // other names may still be acquired.
  for (const SuiteKey& k : host_.suite_acquisitions) EXPECT_EQ(k.name.rfind("AEGP", 0), std::string::npos) << k.name;
}
