// The header control through the built module, driven by the reference host's effect controls
// panel: drawing onto the panel's canvas at both screen densities, in the host's theme, with
// every drawing suite and call missing or failing in turn; clicks, double clicks and the
// pointer over the hit regions; and events the header must leave alone. A stand-in for the
// desktop's opener records the web address, so no browser starts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "header_art.h"
#include "host_url_opener.h"
#include "reference_host.h"

namespace {

// Tests here load the built module into a host session, send it panel events as the host would,
// and then read the flags, the message, the canvas pixels and the host's log of drawing calls.
// Sample points for colours are searched for in the header art itself, so they follow the art if
// it changes, while picture sizes and hit points are written as numbers. Faults are set only after
// the module has started, which confines them to the event being tested. Cases that damage the
// host open a session of their own; the rest share the fixture's.
constexpr PF_EventOutFlags kUntouched = 0x40;  // preset in evt_out_flags: the effect must not change it

// The three steps depend on each other and run in this order; the first failure skips the rest. A
// load failure keeps the host's own text in error, and the later two share one message.
bool open_module(HostSession& host, std::string& error) {
  if (!host_load(host, VL_MODULE_PATH, error)) return false;
  if (host_register(host) != PF_Err_NONE || host_global_setup(host) != PF_Err_NONE) {
    error = "the module did not start";
    return false;
  }
  return true;
}

struct Rgb8 {
  int r, g, b;
};

// Splits a 0xRRGGBB number: 0x3D9BFF gives 61, 155, 255.
Rgb8 rgb8(std::uint32_t c) { return {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)}; }
Rgb8 rgb8(float r, float g, float b) {
  // Rounds to nearest, so 0.85 becomes 216.75 and then 217; cutting off the fraction would put
  // expected colours one step low.
  auto q = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
  return {q(r), q(g), q(b)};
}

// A canvas pixel in 8 bits.
Rgb8 at(const HostSession& host, int x, int y) {
  const PanelRgb p = host_panel_pixel(host, x, y);
  return rgb8(p.r, p.g, p.b);
}

::testing::AssertionResult near(Rgb8 got, Rgb8 want, int tolerance = 1) {
  // Each channel is compared on its own. The default of 1 absorbs one rounding step; callers pass
  // 0 where the panel must be untouched.
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.r << "," << got.g << "," << got.b << ", want " << want.r
                                       << "," << want.g << "," << want.b;
}

// The pixel of the art (at its scale) where this picture has its strongest coverage k and
// nothing else draws; (0, 0) and 0 when there is none.
bool art_pixel_of(int scale, HeaderPicture picture, int& x, int& y, float& k) {
  x = y = 0;
  k = 0.0f;
  const HeaderArt* art = header_art(scale);
  if (!art) return false;
  // The picture argument indexes this array, so the order here has to match the values of
  // HeaderPicture.
  const std::uint8_t* masks[3] = {art->title, art->secondary, art->link};
  int best = 0;
  for (int py = 0; py < art->height; ++py) {
    for (int px = 0; px < art->width; ++px) {
      const size_t i = static_cast<size_t>(py) * art->width + px;
      // A pixel counts only if the logo is fully transparent there and both other masks are zero.
      // Otherwise the canvas would show a blend that over cannot predict.
      bool alone = art->logo[i * 4 + 3] == 0;
      for (int m = 0; m < 3; ++m) alone = alone && (m == picture || masks[m][i] == 0);
      // The strict comparison keeps the first of equally covered pixels in row order, and pixels
      // of zero coverage are never chosen.
      if (alone && masks[picture][i] > best) {
        best = masks[picture][i];
        x = px;
        y = py;
      }
    }
  }
  k = best / 255.0f;
  return best > 0;
}

// What a pixel of coverage k in colour shows over the panel.
Rgb8 over(Rgb8 panel, Rgb8 colour, float k) {
  // Straight alpha blending per channel: panel 35, colour 200 and k 0.5 give 35 + 165 x 0.5 =
  // 117.5, which rounds to 118.
  auto mix = [&](int p, int c) { return static_cast<int>(std::lround(p + (c - p) * k)); };
  return {mix(panel.r, colour.r), mix(panel.g, colour.g), mix(panel.b, colour.b)};
}

bool canvas_is_blank(const HostSession& host) {
  // The theme holds 16-bit channels, where 65535 is full intensity, so they are scaled to 0..1
  // before the conversion to 8 bits.
  const Rgb8 panel = rgb8(host.panel.background.red / 65535.0f, host.panel.background.green / 65535.0f,
                          host.panel.background.blue / 65535.0f);
  for (int y = 0; y < host.panel.canvas_height; ++y) {
    for (int x = 0; x < host.panel.canvas_width; ++x) {
      // Tolerance 0, so even a faint trace of a partly drawn header counts as drawing.
      if (!near(at(host, x, y), panel, 0)) return false;
    }
  }
  return true;
}

class HeaderPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(opener_.ready()) << opener_.error();
    std::string error;
    ASSERT_TRUE(open_module(host_, error)) << error;
    // Tests that open their own sessions also use this frame, so they rely on a new session
    // placing the header at the same spot.
    frame_ = host_.panel.header_frame;
  }

  // Where a 1x art pixel lands on a 1x canvas.
  Rgb8 at_art(int x, int y) { return at(host_, frame_.left + x, frame_.top + y); }

  // Declared before the session, so it is destroyed after it and stays in place for as long as the
  // session exists.
  UrlOpenerStandIn opener_;
  HostSession host_;
  PF_Rect frame_{};
};

}  // namespace

// ---- Drawing ------------------------------------------------------------------------------------

TEST_F(HeaderPanel, DrawsThePictureIntoTheFrameAndTidiesUp) {
  const PanelEventResult r = host_draw_header(host_);
  EXPECT_EQ(r.err, PF_Err_NONE);
  // Drawing reports the event as handled; the failure cases further down expect the same flag.
  EXPECT_EQ(r.out_flags, PF_EO_HANDLED_EVENT);
  const HostPanel& p = host_.panel;
  ASSERT_EQ(p.drawn.size(), 1u);
  const PanelDrawnImage& d = p.drawn[0];
  // The one times picture is 262 x 46 and is placed at the frame's corner without stretching. The
  // clip, checked separately, is the frame's own size.
  EXPECT_EQ(d.width, 262);
  EXPECT_EQ(d.height, 46);
  EXPECT_EQ(d.origin.x, static_cast<float>(frame_.left));
  EXPECT_EQ(d.origin.y, static_cast<float>(frame_.top));
  EXPECT_EQ(d.opacity, 1.0f);
  ASSERT_EQ(p.clips.size(), 1u);
  EXPECT_EQ(p.clips[0].left, frame_.left);
  EXPECT_EQ(p.clips[0].top, frame_.top);
  EXPECT_EQ(p.clips[0].width, frame_.right - frame_.left);
  EXPECT_EQ(p.clips[0].height, frame_.bottom - frame_.top);
  // One push matched by one pop gives the panel back its clip and transform; a state left on the
  // stack would affect whatever is drawn next.
  EXPECT_EQ(p.pushes, 1);
  EXPECT_EQ(p.pops, 1);
  EXPECT_TRUE(p.stack.empty());
  EXPECT_EQ(p.images_made, 1);
  EXPECT_TRUE(p.images.empty()) << "the image was not released";
  EXPECT_EQ(host_suites_held(host_), 0);
  EXPECT_EQ(host_.unmatched_releases, 0);

  // The drawing suites in their order, then the application suite for the theme.
  const std::vector<std::pair<std::string, A_long>> want = {
      {kPFEffectCustomUISuite, 1}, {kDRAWBOT_DrawSuite, 1}, {kDRAWBOT_SupplierSuite, 1},
      {kDRAWBOT_SurfaceSuite, 2},  {kDRAWBOT_SurfaceSuite, 1}, {kPFAppSuite, 1}};
  std::vector<std::pair<std::string, A_long>> got;
  // The whole log is compared, so this also shows that nothing was acquired while the module
  // loaded and started. Both versions of the surface suite are requested, the newer first.
  for (const SuiteKey& k : host_.suite_acquisitions) got.emplace_back(k.name, k.version);
  EXPECT_EQ(got, want);

  // The panel shows through where nothing is drawn, inside the frame and outside it.
  const Rgb8 panel = rgb8(0x232323);
  EXPECT_TRUE(near(at(host_, 0, 0), panel, 0));
  EXPECT_TRUE(near(at(host_, frame_.right + 2, frame_.bottom - 1), panel, 0));
  // This point is inside the frame but clear of any art, so it shows that the picture's background
  // is transparent and not filled with a colour.
  EXPECT_TRUE(near(at_art(58, 2), panel, 0));
  int x, y;
  float k;
  ASSERT_TRUE(art_pixel_of(1, kHeaderTitleMask, x, y, k));
  // Full coverage means the title pixel shows the text colour unmixed, so the next check needs no
  // blending. The link pixel below may be partly covered and goes through over.
  EXPECT_EQ(k, 1.0f);
  EXPECT_TRUE(near(at_art(x, y), rgb8(0xC8C8C8)));
  ASSERT_TRUE(art_pixel_of(1, kHeaderLinkMask, x, y, k));
  EXPECT_TRUE(near(at_art(x, y), over(panel, rgb8(0x3D9BFF), k)));
}

TEST_F(HeaderPanel, FollowsTheThemeAndReplacesUnreadableColours) {
  // The first two themes are readable and must come through unchanged. In the last two, text and
  // accent lie too close to the panel, so fixed replacements are expected: 0xEEEEEE on a light
  // panel turns into grey 0.12, which is 31 in 8 bits.
  const struct {
    const char* what;
    std::uint32_t panel, text, hot;
    Rgb8 title, link;
  } cases[] = {
      {"dark", 0x232323, 0xC8C8C8, 0x3D9BFF, rgb8(0xC8C8C8), rgb8(0x3D9BFF)},
      {"light", 0xDCDCDC, 0x1F1F1F, 0x0A64D2, rgb8(0x1F1F1F), rgb8(0x0A64D2)},
      {"light panel, light text and accent", 0xDCDCDC, 0xEEEEEE, 0xB0C8F0, rgb8(0.12f, 0.12f, 0.12f),
       rgb8(0.05f, 0.36f, 0.85f)},
      {"dark panel, dark text and accent", 0x1E1E1E, 0x3A3A3A, 0x102040, rgb8(0.85f, 0.85f, 0.85f),
       rgb8(0.36f, 0.68f, 1.0f)},
  };
  int tx, ty, lx, ly, sx, sy;
  float tk, lk, sk;
  ASSERT_TRUE(art_pixel_of(1, kHeaderTitleMask, tx, ty, tk));
  ASSERT_TRUE(art_pixel_of(1, kHeaderLinkMask, lx, ly, lk));
  ASSERT_TRUE(art_pixel_of(1, kHeaderSecondaryMask, sx, sy, sk));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The theme changes between draws in one session, so the module has to read it anew on each
    // draw and must not hold on to the first picture it made.
    host_set_theme(host_, c.panel, c.text, c.hot);
    ASSERT_EQ(host_draw_header(host_).out_flags, PF_EO_HANDLED_EVENT);
    const Rgb8 bg = rgb8(c.panel);
    EXPECT_TRUE(near(at_art(tx, ty), over(bg, c.title, tk)));
    EXPECT_TRUE(near(at_art(lx, ly), over(bg, c.link, lk)));
    // The dim text lies between the text and the panel.
    const Rgb8 dim{static_cast<int>(std::lround(0.68 * c.title.r + 0.32 * bg.r)),
                   static_cast<int>(std::lround(0.68 * c.title.g + 0.32 * bg.g)),
                   static_cast<int>(std::lround(0.68 * c.title.b + 0.32 * bg.b))};
    // The tolerance is 2 because the expected value is rounded twice, once for the dim colour and
    // once for the blend. On the dark theme dim red is 0.68 x 200 + 0.32 x 35 = 147.2, so 147.
    EXPECT_TRUE(near(at_art(sx, sy), over(bg, dim, sk), 2));
  }
}

TEST_F(HeaderPanel, AHighDensityScreenGetsTheTwoTimesPicturePixelForPixel) {
  host_.panel.screen_scale = 2;
  ASSERT_EQ(host_draw_header(host_).out_flags, PF_EO_HANDLED_EVENT);
  const HostPanel& p = host_.panel;
  ASSERT_EQ(p.drawn.size(), 1u);
  const PanelDrawnImage& d = p.drawn[0];
  EXPECT_EQ(d.width, 524);
  EXPECT_EQ(d.height, 92);
  // The origin is in device pixels, twice the panel coordinate, because the effect cancels the
  // screen's scale before it draws.
  EXPECT_EQ(d.origin.x, 2.0f * frame_.left);
  EXPECT_EQ(d.origin.y, 2.0f * frame_.top);
  // Drawn in device pixels: the effect undid the screen's scale.
  EXPECT_EQ(d.state.transform.mat[0][0], 1.0f);
  EXPECT_EQ(d.state.transform.mat[1][1], 1.0f);
  EXPECT_TRUE(p.stack.empty());
  int x, y;
  float k;
  ASSERT_TRUE(art_pixel_of(2, kHeaderLinkMask, x, y, k));
  // Each pixel of the two times art lands on exactly one canvas pixel. A one times picture
  // stretched to this size would not match the art found at scale 2.
  EXPECT_TRUE(near(at(host_, 2 * frame_.left + x, 2 * frame_.top + y), over(rgb8(0x232323), rgb8(0x3D9BFF), k)));
  // Still clipped to the frame, now in device pixels.
  EXPECT_EQ(d.state.clip_left, 2.0f * frame_.left);
  EXPECT_EQ(d.state.clip_bottom, 2.0f * frame_.bottom);
}

TEST_F(HeaderPanel, WithoutTheScaleTransformTheOneTimesPictureIsDrawn) {
  const struct {
    const char* what;
    std::function<void(HostSession&)> setup;
  } cases[] = {
      {"the transform fails", [](HostSession& h) { host_fail_panel(h, PanelCall::transform, PF_Err_BAD_CALLBACK_PARAM); }},
      {"no transform function", [](HostSession& h) { host_remove_panel(h, PanelCall::transform); }},
      {"no version 2 surface suite",
       [](HostSession& h) { host_set_suite(h, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, SuiteMode::absent); }},
      {"no screen scale query", [](HostSession& h) { host_remove_panel(h, PanelCall::screen_scale); }},
      {"the screen scale query fails",
       [](HostSession& h) { host_fail_panel(h, PanelCall::screen_scale, PF_Err_BAD_CALLBACK_PARAM); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession host;
    std::string error;
    ASSERT_TRUE(open_module(host, error)) << error;
    // The screen is still at scale 2 here, so the choice of the small picture comes from the
    // missing or failing call and not from the screen.
    host.panel.screen_scale = 2;
    c.setup(host);
    ASSERT_EQ(host_draw_header(host).out_flags, PF_EO_HANDLED_EVENT);
    const HostPanel& p = host.panel;
    ASSERT_EQ(p.drawn.size(), 1u);
    EXPECT_EQ(p.drawn[0].width, 262);
    EXPECT_EQ(p.drawn[0].origin.x, static_cast<float>(frame_.left));
    EXPECT_EQ(p.drawn[0].origin.y, static_cast<float>(frame_.top));
    // The screen's own scale stays in force and enlarges the 262 pixel picture, which is why the
    // origin is checked in panel coordinates and not doubled.
    EXPECT_EQ(p.drawn[0].state.transform.mat[0][0], 2.0f);  // scaled up by the screen
    EXPECT_TRUE(p.stack.empty());
    EXPECT_FALSE(canvas_is_blank(host));
    EXPECT_EQ(host_suites_held(host), 0);
  }
}

TEST_F(HeaderPanel, AnythingMissingOrFailingLeavesTheControlUndrawnButHandled) {
  const PF_Err kErr = PF_Err_BAD_CALLBACK_PARAM;
  const struct {
    const char* what;
    std::function<void(HostSession&)> setup;
  } cases[] = {
      {"no broker", [](HostSession& h) { h.no_basic_suite = true; }},
      {"no custom UI suite", [](HostSession& h) { host_set_suite(h, kPFEffectCustomUISuite, 0, SuiteMode::absent); }},
      {"a null custom UI table",
       [](HostSession& h) { host_set_suite(h, kPFEffectCustomUISuite, 0, SuiteMode::null_table); }},
      {"no draw suite", [](HostSession& h) { host_set_suite(h, kDRAWBOT_DrawSuite, 0, SuiteMode::absent); }},
      {"no supplier suite", [](HostSession& h) { host_set_suite(h, kDRAWBOT_SupplierSuite, 0, SuiteMode::absent); }},
      {"no surface suite", [](HostSession& h) { host_set_suite(h, kDRAWBOT_SurfaceSuite, 0, SuiteMode::absent); }},
      {"null surface tables", [](HostSession& h) { host_set_suite(h, kDRAWBOT_SurfaceSuite, 0, SuiteMode::null_table); }},
      {"no drawing reference function", [](HostSession& h) { host_remove_panel(h, PanelCall::drawing_reference); }},
      {"the drawing reference fails", [=](HostSession& h) { host_fail_panel(h, PanelCall::drawing_reference, kErr); }},
      {"no supplier function", [](HostSession& h) { host_remove_panel(h, PanelCall::get_supplier); }},
      {"the supplier fails", [=](HostSession& h) { host_fail_panel(h, PanelCall::get_supplier, kErr); }},
      {"the surface fails", [=](HostSession& h) { host_fail_panel(h, PanelCall::get_surface, kErr); }},
      {"no push function", [](HostSession& h) { host_remove_panel(h, PanelCall::push_state); }},
      {"the push fails", [=](HostSession& h) { host_fail_panel(h, PanelCall::push_state, kErr); }},
      {"no image function", [](HostSession& h) { host_remove_panel(h, PanelCall::new_image); }},
      {"the image fails", [=](HostSession& h) { host_fail_panel(h, PanelCall::new_image, kErr); }},
      {"no draw image function", [](HostSession& h) { host_remove_panel(h, PanelCall::draw_image); }},
      {"drawing the image fails", [=](HostSession& h) { host_fail_panel(h, PanelCall::draw_image, kErr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession host;
    std::string error;
    ASSERT_TRUE(open_module(host, error)) << error;
    c.setup(host);
    // Whatever breaks, the event must end without an error and count as handled, so that a drawing
    // problem is not reported to the user as a failed effect command.
    const PanelEventResult r = host_draw_header(host);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_TRUE(canvas_is_blank(host));
    const HostPanel& p = host.panel;
    // Compared with each other and not with 1, because many of these cases stop before the state
    // is pushed at all. What matters is that no push is left without its pop.
    EXPECT_EQ(p.pushes, p.pops);
    EXPECT_TRUE(p.images.empty()) << "an image was not released";
    // The cases stop at different depths, so this covers the release of whatever suites had been
    // acquired by then.
    EXPECT_EQ(host_suites_held(host), 0);
    EXPECT_EQ(host.unmatched_releases, 0);
  }
}

TEST_F(HeaderPanel, ThePixelLayoutFollowsTheSupplier) {
  // ARGB is the choice unless the supplier says it prefers BGRA or does not confirm ARGB. A
  // preference that cannot be read counts as none, even though the host would have answered BGRA.
  const struct {
    const char* what;
    bool prefers_bgra, supports_bgra, supports_argb;
    std::function<void(HostSession&)> setup;
    DRAWBOT_PixelLayout layout;
  } cases[] = {
      {"prefers BGRA", true, true, true, nullptr, kDRAWBOT_PixelLayout_32BGRA_Straight},
      {"prefers neither, supports both", false, true, true, nullptr, kDRAWBOT_PixelLayout_32ARGB_Straight},
      {"supports only BGRA", false, true, false, nullptr, kDRAWBOT_PixelLayout_32BGRA_Straight},
      {"supports only ARGB", false, false, true, nullptr, kDRAWBOT_PixelLayout_32ARGB_Straight},
      {"no preference function", true, true, true,
       [](HostSession& h) { host_remove_panel(h, PanelCall::prefers_bgra); }, kDRAWBOT_PixelLayout_32ARGB_Straight},
      {"the preference fails", true, true, true,
       [](HostSession& h) { host_fail_panel(h, PanelCall::prefers_bgra, PF_Err_BAD_CALLBACK_PARAM); },
       kDRAWBOT_PixelLayout_32ARGB_Straight},
      {"no ARGB answer", false, true, true, [](HostSession& h) { host_remove_panel(h, PanelCall::supports_argb); },
       kDRAWBOT_PixelLayout_32BGRA_Straight},
  };
  int x, y;
  float k;
  ASSERT_TRUE(art_pixel_of(1, kHeaderLinkMask, x, y, k));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession host;
    std::string error;
    ASSERT_TRUE(open_module(host, error)) << error;
    host.panel.prefers_bgra = c.prefers_bgra;
    host.panel.supports_bgra = c.supports_bgra;
    host.panel.supports_argb = c.supports_argb;
    // Four cases have no setup, and calling an empty std::function throws std::bad_function_call.
    if (c.setup) c.setup(host);
    ASSERT_EQ(host_draw_header(host).out_flags, PF_EO_HANDLED_EVENT);
    ASSERT_EQ(host.panel.drawn.size(), 1u);
    EXPECT_EQ(host.panel.drawn[0].layout, c.layout);
    // The layout flag alone would not reveal bytes written in the wrong order. The link colour has
    // three different channels (61, 155, 255), so a swap shows up on the canvas.
    EXPECT_TRUE(near(at(host, frame_.left + x, frame_.top + y), over(rgb8(0x232323), rgb8(0x3D9BFF), k)));
  }
}

// ---- Clicks and the pointer ---------------------------------------------------------------------

TEST_F(HeaderPanel, ClicksOpenTheWebAddressOrShowTheAboutText) {
  std::string about;
  // The click text is compared with what the About command returns, so both routes must show the
  // same message. It must not be empty, or a click that shows nothing would pass.
  ASSERT_EQ(host_about(host_, about), PF_Err_NONE);
  ASSERT_FALSE(about.empty());
  const struct {
    int x, y, clicks;
    bool handled, opens, shows_about;
  } cases[] = {
      {6, 9, 1, true, true, false},       // the logo
      {30, 20, 1, true, true, false},     //
      {150, 33, 1, true, true, false},    // the web domain
      {219, 40, 1, true, false, true},    // About
      {236, 32, 1, true, false, true},    //
      {55, 20, 1, false, false, false},   // beside the logo
      {100, 15, 1, false, false, false},  // the effect's name
      {6, 9, 2, true, false, false},      // double clicks are consumed without action
      {236, 32, 2, true, false, false},
      {100, 15, 2, false, false, false},
  };
  // Running total of recorded starts. Comparing with it shows that a case adds exactly one start
  // or none, whatever the earlier cases did.
  size_t opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " x" + std::to_string(c.clicks));
    const PanelEventResult r = host_click_header(host_, c.x, c.y, c.clicks);
    EXPECT_EQ(r.err, PF_Err_NONE);
    // Double clicks over an active spot are still handled, although nothing opens; elsewhere both
    // single and double clicks are passed on.
    EXPECT_EQ(r.out_flags, c.handled ? PF_EO_HANDLED_EVENT : PF_EO_NONE);
    const auto starts = opener_.starts();
    ASSERT_EQ(starts.size(), opened + (c.opens ? 1 : 0));
    if (c.opens) {
      EXPECT_EQ(starts.back(), std::vector<std::string>{VL_MAKER_URL});
    }
    opened = starts.size();
    // For clicks that should not show the text the message must be empty, so opening the web
    // address may not bring up the About text as well.
    EXPECT_EQ(r.message, c.shows_about ? about : std::string());
  }
  // Clicks draw nothing.
  EXPECT_EQ(host_.panel.pushes, 0);
}

TEST_F(HeaderPanel, ThePointerBecomesAFingerOverTheActiveSpots) {
  // Several points sit close to an edge: x 54 is still on the logo and x 55 is past it, and x -1
  // lies outside the frame. Moving a hit region by a pixel can therefore fail here.
  const struct {
    int x, y;
    bool finger;
  } cases[] = {
      {6, 9, true}, {54, 36, true}, {140, 30, true}, {253, 26, true},
      {55, 9, false}, {100, 15, false}, {134, 30, false}, {230, 41, false}, {-1, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const PanelEventResult r = host_cursor_over_header(host_, c.x, c.y);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.out_flags, c.finger ? PF_EO_HANDLED_EVENT : PF_EO_NONE);
    // Off the active spots the cursor must stay an arrow and the event unhandled, which leaves the
    // choice to the host.
    EXPECT_EQ(r.cursor, c.finger ? PF_Cursor_FINGER_POINTER : PF_Cursor_ARROW);
  }
  EXPECT_TRUE(opener_.starts().empty());
}

// ---- Events the header leaves alone -------------------------------------------------------------

TEST_F(HeaderPanel, EventsOfOtherWindowsAreasRowsAndKindsAreIgnored) {
  HostSession& h = host_;
  const struct {
    const char* what;
    std::function<void(PF_EventExtra&)> change;
  } cases[] = {
      {"composition window", [&](PF_EventExtra& e) { e.contextH = host_panel_context(h, PF_Window_COMP); }},
      {"layer window", [&](PF_EventExtra& e) { e.contextH = host_panel_context(h, PF_Window_LAYER); }},
      {"no context", [](PF_EventExtra& e) { e.contextH = nullptr; }},
      {"parameter title", [](PF_EventExtra& e) { e.effect_win.area = PF_EA_PARAM_TITLE; }},
      {"no area", [](PF_EventExtra& e) { e.effect_win.area = PF_EA_NONE; }},
      {"parameter 2", [](PF_EventExtra& e) { e.effect_win.index = 2; }},
      {"parameter 30", [](PF_EventExtra& e) { e.effect_win.index = 30; }},
  };
  PF_Context* null_context = nullptr;
  for (PF_EventType type : {PF_Event_DO_CLICK, PF_Event_ADJUST_CURSOR, PF_Event_DRAW}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", event " + std::to_string(type));
      // Each event starts out valid for the header, and the case then changes one thing, so that
      // change alone must be the reason it is ignored.
      PF_EventExtra e = host_header_event(h, type);
      e.u.do_click.screen_point = {frame_.left + 6, frame_.top + 9};  // on the logo
      e.u.do_click.num_clicks = 1;
      if (type == PF_Event_ADJUST_CURSOR) {
        // The event data is a union, so these fields replace the click data written just above;
        // the order of the two blocks matters.
        e.u.adjust_cursor.screen_point = {frame_.left + 6, frame_.top + 9};
        e.u.adjust_cursor.set_cursor = PF_Cursor_ARROW;
      }
      e.evt_out_flags = kUntouched;
      c.change(e);
      const PanelEventResult r = host_send_event(h, e);
      EXPECT_EQ(r.err, PF_Err_NONE);
      // The preset bit must come back exactly as sent. This catches a write of PF_EO_NONE as well
      // as a handled flag, since either would lose or add bits.
      EXPECT_EQ(r.out_flags, kUntouched);
      if (type == PF_Event_ADJUST_CURSOR) {
        EXPECT_EQ(r.cursor, PF_Cursor_ARROW);
      }
      EXPECT_EQ(r.message, "");
    }
    // A context handle that points at nothing.
    PF_EventExtra e = host_header_event(h, type);
    // The handle itself is not null, but the pointer it leads to is, so the module has to check
    // both levels before it reads the window type.
    e.contextH = &null_context;
    e.evt_out_flags = kUntouched;
    EXPECT_EQ(host_send_event(h, e).out_flags, kUntouched);
  }
  // Other kinds of event on the header itself.
  for (PF_EventType type : {PF_Event_NEW_CONTEXT, PF_Event_ACTIVATE, PF_Event_DRAG, PF_Event_DEACTIVATE,
                            PF_Event_CLOSE_CONTEXT, PF_Event_IDLE, PF_Event_KEYDOWN, PF_Event_MOUSE_EXITED}) {
    SCOPED_TRACE("event " + std::to_string(type));
    PF_EventExtra e = host_header_event(h, type);
    e.u.do_click.screen_point = {frame_.left + 6, frame_.top + 9};
    e.evt_out_flags = kUntouched;
    EXPECT_EQ(host_send_event(h, e).out_flags, kUntouched);
  }
  // A command without its extra.
  PF_OutData out{};
  // With no event data there is nothing to inspect, and the command must return without an error
  // before it reads any field.
  EXPECT_EQ(host_send(h, PF_Cmd_EVENT, out, nullptr), PF_Err_NONE);

  // These totals cover the whole test. The empty suite log shows that foreign events are turned
  // away before any suite is acquired, so ignoring one costs no host calls of that kind.
  EXPECT_TRUE(opener_.starts().empty());
  EXPECT_EQ(h.panel.pushes, 0);
  EXPECT_TRUE(h.suite_acquisitions.empty());
}
