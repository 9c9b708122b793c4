// The pieces of the header control from the effect's own code: the hit regions, the artwork
// against its layout, the themed pictures and their cache, the theme from the host's colours,
// and the web address handed to the desktop's opener.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "header_art.h"
#include "header_control.h"
#include "header_image.h"
#include "header_layout.h"
#include "header_theme.h"
#include "host_url_opener.h"
#include "reference_host.h"
#include "web_address.h"

namespace fs = std::filesystem;

namespace {

// Fills the three channels of a colour with one value, so the themes built here are greys. Tests
// can then name a colour by a single number and expect its channels to come out equal.
HeaderTheme theme_of(float text, float dim, float accent) {
  HeaderTheme t;
  for (int c = 0; c < 3; ++c) {
    t.text[c] = text;
    t.dim[c] = dim;
    t.accent[c] = accent;
  }
  return t;
}

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5, so 128, and 0.2 gives 51. The value must lie
// in 0..1, since a float outside the byte's range has no defined conversion.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(v * 255.0f + 0.5f); }

}  // namespace

// ---- Hit regions ------------------------------------------------------------------------------

TEST(HeaderHitTest, RegionsAreInclusiveAndRelativeToTheFrame) {
  // Offsets from the frame's top left corner. Both ends of a region count as hits: the first link
  // spans x 6..54 and y 9..36, so 54,36 hits while 55,20 and 54,37 miss. The last row, with
  // negative offsets, would hit if the sign were lost in the subtraction.
  const struct {
    int dx, dy;
    int hit;
  } cases[] = {
      {6, 9, kHeaderHitWebLink},    {54, 36, kHeaderHitWebLink},  {5, 9, kHeaderHitNone},
      {6, 8, kHeaderHitNone},       {55, 20, kHeaderHitNone},     {54, 37, kHeaderHitNone},
      {135, 26, kHeaderHitWebLink}, {212, 40, kHeaderHitWebLink}, {134, 30, kHeaderHitNone},
      {213, 30, kHeaderHitNone},    {150, 25, kHeaderHitNone},    {150, 41, kHeaderHitNone},
      {219, 26, kHeaderHitAbout},   {253, 40, kHeaderHitAbout},   {219, 40, kHeaderHitAbout},
      {218, 30, kHeaderHitNone},    {254, 30, kHeaderHitNone},    {100, 15, kHeaderHitNone},
      {-6, -9, kHeaderHitNone},
  };
  // The frame's position moves the regions; its size does not matter.
  const PF_Rect frames[] = {{0, 0, 262, 46}, {120, 340, 382, 386}, {-500, -20, -238, 26}};
  // The same offset must give the same answer in each frame: 6,9 becomes the point 126,349 in the
  // second frame and -494,-11 in the third, and both are the web link.
  for (const PF_Rect& frame : frames) {
    PF_EventExtra e{};
    e.effect_win.current_frame = frame;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(frame.left) + "," + std::to_string(frame.top) + " + " + std::to_string(c.dx) +
                   "," + std::to_string(c.dy));
      EXPECT_EQ(header_hit_test(e, PF_Point{frame.left + c.dx, frame.top + c.dy}), c.hit);
    }
  }
}

// ---- The artwork --------------------------------------------------------------------------------

TEST(HeaderArt, EveryElementLiesInsideItsBoxAndEveryBoxHoldsInk) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(std::to_string(scale) + "x");
    const HeaderArt* art = header_art(scale);
    ASSERT_NE(art, nullptr);
    ASSERT_EQ(art->width, 262 * scale);
    ASSERT_EQ(art->height, 46 * scale);
    // The order matters: an index here is compared with the picture number in kHeaderArtElements,
    // where 0 is the title, 1 the secondary mask, 2 the link and 3 the logo.
    const std::uint8_t* masks[3] = {art->title, art->secondary, art->link};
    // Masks hold one byte per pixel, the logo four with alpha last. For the logo only alpha counts
    // as ink, so colour stored under a transparent pixel does not matter.
    auto value = [&](int picture, int x, int y) -> int {
      const size_t i = static_cast<size_t>(y) * art->width + x;
      return picture < 3 ? masks[picture][i] : art->logo[i * 4 + 3];
    };
    // Boxes are given in 1x pixels with inclusive ends, so the end is moved one pixel on before
    // scaling. At 2x a box from 6 to 54 covers art columns 12 to 109; scaling 54 alone would cut
    // off the last two.
    auto inside = [&](const HeaderBox& b, int x, int y) {
      return x >= b.x0 * scale && x < (b.x1 + 1) * scale && y >= b.y0 * scale && y < (b.y1 + 1) * scale;
    };
    std::vector<int> ink(std::size(kHeaderArtElements), 0);
    for (int picture = 0; picture < 4; ++picture) {
      for (int y = 0; y < art->height; ++y) {
        for (int x = 0; x < art->width; ++x) {
          if (!value(picture, x, y)) continue;
          bool placed = false;
          // The search goes on after a match, so ink where two boxes of one picture overlap counts
          // for both elements.
          for (size_t e = 0; e < ink.size(); ++e) {
            const HeaderArtElement& el = kHeaderArtElements[e];
            if (el.picture == picture && inside(el.box, x, y)) {
              placed = true;
              ++ink[e];
            }
          }
          // A fatal check, so a misplaced drawing stops the test at its first stray pixel instead
          // of reporting thousands.
          ASSERT_TRUE(placed) << "picture " << picture << " has ink outside its boxes at " << x << "," << y;
        }
      }
    }
    // A blank element has no stray ink and would pass the loop above, so its count is checked
    // separately.
    for (size_t e = 0; e < ink.size(); ++e) EXPECT_GT(ink[e], 0) << kHeaderArtElements[e].name << " is empty";
  }
  EXPECT_EQ(header_art(3), nullptr);
}

TEST(HeaderArt, TheLogoIsOpaqueInsideWithStraightColour) {
  // The badge fills the middle of its box: fully opaque, with colour (not premultiplied black).
  for (int scale : {1, 2}) {
    const HeaderArt* art = header_art(scale);
    ASSERT_NE(art, nullptr);
    // The sample point is given at 1x and scaled with the art: 30,10 is byte offset (10 * 262 +
    // 30) * 4 = 10600 at 1x, and 60,20 is 42160 at 2x.
    const int x = 30 * scale, y = 10 * scale;
    const std::uint8_t* p = art->logo + (static_cast<size_t>(y) * art->width + x) * 4;
    EXPECT_EQ(p[3], 255);
    EXPECT_GT(p[0] + p[1] + p[2], 100);
  }
}

// ---- Composed pictures --------------------------------------------------------------------------

// Each mask is drawn in its colour with straight alpha; the logo keeps its own colours.
TEST(HeaderImage, ComposesTheMasksInTheirColoursWithStraightAlpha) {
  // Three different greys, so a mask drawn in another mask's colour shows up as a wrong value.
  const HeaderTheme theme = theme_of(0.8f, 0.5f, 0.2f);
  const HeaderArt* art = header_art(1);
  ASSERT_NE(art, nullptr);
  const std::uint8_t* argb = build_header_image(1, false, theme);
  // The flag reverses the byte order of a pixel, from ARGB to BGRA. Both pictures are read after
  // this second build, so the first pointer has to stay valid across it.
  const std::uint8_t* bgra = build_header_image(1, true, theme);
  ASSERT_NE(argb, nullptr);
  ASSERT_NE(bgra, nullptr);
  const std::uint8_t* masks[3] = {art->title, art->secondary, art->link};
  // Paired by index with the masks: the title takes the text colour, the secondary mask the dim
  // one and the link the accent.
  const float colours[3] = {0.8f, 0.5f, 0.2f};
  int full[3] = {0, 0, 0}, partial[3] = {0, 0, 0}, logo = 0, empty = 0;
  for (int i = 0; i < art->width * art->height; ++i) {
    const std::uint8_t* a = argb + i * 4;
    const std::uint8_t* b = bgra + i * 4;
    ASSERT_EQ(a[0], b[3]);
    ASSERT_EQ(a[1], b[2]);
    ASSERT_EQ(a[2], b[1]);
    ASSERT_EQ(a[3], b[0]);
    const std::uint8_t* l = art->logo + i * 4;
    // The index in covering means something only when count is 1. Pixels under two masks, or on a
    // partly transparent logo edge, match none of the branches below and are not compared.
    int covering = -1, count = 0;
    for (int m = 0; m < 3; ++m) {
      if (masks[m][i]) {
        covering = m;
        ++count;
      }
    }
    // The logo is stored as RGBA and the picture as ARGB, hence the shift by one. An opaque logo
    // pixel must come through exactly, whatever the theme.
    if (l[3] == 255) {
      ASSERT_EQ(a[0], 255);
      ASSERT_EQ(a[1], l[0]);
      ASSERT_EQ(a[2], l[1]);
      ASSERT_EQ(a[3], l[2]);
      ++logo;
    } else if (l[3] == 0 && count == 1) {
      // Partly covered pixels keep the full colour; the coverage goes into alpha.
      const std::uint8_t k = masks[covering][i];
      // Title coverage of 128 must give alpha 128 with colour 204. Premultiplied colour would be
      // about 102 and fail. The tolerance of 1 on the colour allows for another way of rounding.
      ASSERT_EQ(a[0], k) << i;
      ASSERT_NEAR(a[1], byte_of(colours[covering]), 1) << i;
      ASSERT_NEAR(a[2], a[1], 0);
      ++(k == 255 ? full : partial)[covering];
    } else if (l[3] == 0 && count == 0) {
      // The OR is zero only if the four bytes are, so an empty pixel may not carry leftover colour
      // behind zero alpha.
      ASSERT_EQ(a[0] | a[1] | a[2] | a[3], 0);
      ++empty;
    }
  }
  // These counts prove that the branches above were reached. Without them a blank picture from
  // blank art would pass.
  for (int m = 0; m < 3; ++m) {
    EXPECT_GT(full[m], 0) << m;
    EXPECT_GT(partial[m], 0) << m;
  }
  EXPECT_GT(logo, 500);
  EXPECT_GT(empty, 5000);
}

TEST(HeaderImage, EqualThemesShareOnePictureAndOtherThemesGetTheirOwn) {
  // The count is taken first because pictures built by earlier tests in the same process may still
  // be in the cache. The check further down looks only at the growth.
  const size_t before = header_image_count();
  // Channels on steps of the 5-bit key.
  const float t = 25 / 31.0f, d = 18 / 31.0f, k = 9 / 31.0f;
  const std::uint8_t* a = build_header_image(2, true, theme_of(t, d, k));
  // Less than half a step away: the same picture.
  const std::uint8_t* same = build_header_image(2, true, theme_of(t + 0.015f, d - 0.015f, k + 0.01f));
  // One whole step lower, 24 instead of 25, which is enough for a new key. The shifts above stay
  // under half a step, 1/62 or about 0.016: 25 + 0.465 still rounds to 25.
  const std::uint8_t* other = build_header_image(2, true, theme_of(t - 1 / 31.0f, d, k));
  const std::uint8_t* other_layout = build_header_image(2, false, theme_of(t, d, k));
  const std::uint8_t* other_scale = build_header_image(1, true, theme_of(t, d, k));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(same, a);
  EXPECT_NE(other, a);
  EXPECT_NE(other_layout, a);
  EXPECT_NE(other_scale, a);
  // Five builds add four pictures, because the second reuses the first. This holds only while no
  // earlier test builds one of these combinations of scale, byte order and theme.
  EXPECT_EQ(header_image_count(), before + 4);
  // Out-of-range channels count as their nearest end.
  EXPECT_EQ(header_theme_key(theme_of(1.7f, -3.0f, 0.5f)), header_theme_key(theme_of(1.0f, 0.0f, 0.5f)));
  // Swapping the text and dim values must change the key, so it has to keep the colours apart and
  // not just combine their values.
  EXPECT_NE(header_theme_key(theme_of(1.0f, 0.0f, 0.5f)), header_theme_key(theme_of(0.0f, 1.0f, 0.5f)));
}

// ---- Theme --------------------------------------------------------------------------------------

namespace {

// One host situation and the theme expected from it. The colours are 0xRRGGBB, and an expectation
// left empty is filled in by the test with the host's own colour.
struct ThemeCase {
  const char* what;
  std::uint32_t panel, text, hot;
  std::set<PF_App_ColorType> failing;
  SuiteMode suite;
  bool function_absent;
  float want_text[3], want_accent[3], want_panel_for_dim[3];
};

// The tolerance is far below one 8-bit step (about 0.0039), so a colour that is off by a single
// step fails.
void expect_rgb(const float got[3], const float want[3], const char* which) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-4) << which << " channel " << c;
}

float ch(std::uint32_t rgb, int shift) { return ((rgb >> shift) & 0xFF) / 255.0f; }

}  // namespace

TEST(HeaderTheme, FollowsTheHostAndKeepsTextReadable) {
  auto rgb = [](std::uint32_t c, float out[3]) {
    out[0] = ch(c, 16);
    out[1] = ch(c, 8);
    out[2] = ch(c, 0);
  };
  // Not const, because the loop writes the host's colours into the empty expectations. Replacement
  // colours depend on the panel in use: dark text on a light one, light text on a dark one.
  std::vector<ThemeCase> cases = {
      {"dark theme as given", 0x232323, 0xC8C8C8, 0x3D9BFF, {}, SuiteMode::offered, false, {}, {}, {}},
      {"light theme as given", 0xDCDCDC, 0x1F1F1F, 0x0A64D2, {}, SuiteMode::offered, false, {}, {}, {}},
      {"light panel, light text and accent", 0xDCDCDC, 0xF0F0F0, 0xC0D0FF, {}, SuiteMode::offered, false,
       {0.12f, 0.12f, 0.12f}, {0.05f, 0.36f, 0.85f}, {}},
      {"dark panel, dark text and accent", 0x232323, 0x404040, 0x202060, {}, SuiteMode::offered, false,
       {0.85f, 0.85f, 0.85f}, {0.36f, 0.68f, 1.0f}, {}},
      {"no application suite", 0xDCDCDC, 0x1F1F1F, 0x0A64D2, {}, SuiteMode::absent, false,
       {0.8f, 0.8f, 0.8f}, {0.3f, 0.63f, 1.0f}, {0.14f, 0.14f, 0.14f}},
      {"a null suite table", 0xDCDCDC, 0x1F1F1F, 0x0A64D2, {}, SuiteMode::null_table, false,
       {0.8f, 0.8f, 0.8f}, {0.3f, 0.63f, 1.0f}, {0.14f, 0.14f, 0.14f}},
      {"no colour function", 0xDCDCDC, 0x1F1F1F, 0x0A64D2, {}, SuiteMode::offered, true,
       {0.8f, 0.8f, 0.8f}, {0.3f, 0.63f, 1.0f}, {0.14f, 0.14f, 0.14f}},
      // The panel colour fails: the default dark panel makes the host's dark text unreadable.
      {"panel colour fails", 0xDCDCDC, 0x303030, 0x0A64D2, {PF_App_Color_PANEL_BACKGROUND}, SuiteMode::offered,
       false, {0.85f, 0.85f, 0.85f}, {0.36f, 0.68f, 1.0f}, {0.14f, 0.14f, 0.14f}},
      // The text colour fails: the default light grey is unreadable on the host's light panel.
      {"text colour fails", 0xDCDCDC, 0x303030, 0x0A64D2, {PF_App_Color_TEXT}, SuiteMode::offered, false,
       {0.12f, 0.12f, 0.12f}, {}, {}},
  };
  for (ThemeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Unset expectations: the host's own colour.
    if (c.want_text[0] == 0 && c.want_text[1] == 0) rgb(c.text, c.want_text);
    // Zero stands for unset, judged by two channels for text and accent and by one for the panel.
    // A case that really expects black there would be taken as unset.
    if (c.want_accent[0] == 0 && c.want_accent[2] == 0) rgb(c.hot, c.want_accent);
    if (c.want_panel_for_dim[0] == 0) rgb(c.panel, c.want_panel_for_dim);

    HostSession host;
    host_set_theme(host, c.panel, c.text, c.hot);
    host.panel.failing_colors = c.failing;
    host_set_suite(host, kPFAppSuite, 0, c.suite);
    if (c.function_absent) host_remove_panel(host, PanelCall::app_color);
    HeaderTheme t;
    {
      HostCallScope scope(host);
      t = header_theme_from_host(&host.basic_suite);
    }
    expect_rgb(t.text, c.want_text, "text");
    expect_rgb(t.accent, c.want_accent, "accent");
    float dim[3];
    // The dim colour mixes the text after any replacement with the panel. For light text on the
    // light panel that is 0.68 * 0.12 + 0.32 * 0.863, about 0.358; the host's own text would give
    // a much lighter value.
    for (int i = 0; i < 3; ++i) dim[i] = 0.68f * c.want_text[i] + 0.32f * c.want_panel_for_dim[i];
    expect_rgb(t.dim, dim, "dim");
    EXPECT_EQ(host_suites_held(host), 0);
  }
  // Without a broker at all: the defaults.
  const HeaderTheme none = header_theme_from_host(nullptr);
  const float want_text[3] = {0.8f, 0.8f, 0.8f}, want_accent[3] = {0.3f, 0.63f, 1.0f};
  expect_rgb(none.text, want_text, "text");
  expect_rgb(none.accent, want_accent, "accent");
}

// ---- The web address ----------------------------------------------------------------------------

class WebAddress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(opener_.ready()) << opener_.error(); }
  // A new one for each test, so recorded starts and a changed exit code do not carry over.
  UrlOpenerStandIn opener_;
};

TEST_F(WebAddress, RefusedAddressesNeverReachTheOpener) {
  // 8 bytes of scheme and 2040 of tail, one byte more than the longest address accepted in the
  // next test.
  const std::string long_tail(2048 - std::string("https://").size(), 'a');  // 2048 bytes in all
  const char* refused[] = {
      "ftp://oxtarn.com/", "HTTPS://oxtarn.com", "file:///etc/passwd", "javascript:alert(1)", " https://oxtarn.com",
      "https:/oxtarn.com", "",
  };
  for (const char* address : refused) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(open_web_address(address));
  }
  EXPECT_FALSE(open_web_address(nullptr));
  EXPECT_FALSE(open_web_address(("https://" + long_tail).c_str()));
  // A false answer alone would not show that nothing was started, so the recorded starts are
  // checked too.
  EXPECT_TRUE(opener_.starts().empty());
}

TEST_F(WebAddress, HandsTheAddressOverAsOneUninterpretedArgument) {
  // The process id keeps parallel runs apart, and a leftover from an earlier run is removed so
  // that it cannot fail the last check.
  const fs::path marker = fs::temp_directory_path() / ("vireloom-web-marker-" + std::to_string(getpid()));
  fs::remove(marker);
  // The semicolon, the $( ) and the backquotes would each create the marker if a shell read the
  // string. The space would split it into arguments, and %0A must arrive as written, not decoded.
  const std::string tricky = "http://example.com/a b;touch " + marker.string() + ";$(touch " + marker.string() +
                             ")`touch " + marker.string() + "`'\"&|<>*?~\\%0A";
  const std::string longest = "https://" + std::string(2047 - 8, 'x');
  EXPECT_TRUE(open_web_address("https://oxtarn.com"));
  EXPECT_TRUE(open_web_address(tricky.c_str()));
  EXPECT_TRUE(open_web_address(longest.c_str()));
  const auto starts = opener_.starts();
  ASSERT_EQ(starts.size(), 3u);
  // A start is recorded as its argument list. Comparing with a list of one element rules out both
  // splitting and extra arguments.
  EXPECT_EQ(starts[0], std::vector<std::string>{"https://oxtarn.com"});
  EXPECT_EQ(starts[1], std::vector<std::string>{tricky});
  EXPECT_EQ(starts[2], std::vector<std::string>{longest});
  EXPECT_FALSE(fs::exists(marker)) << "a shell read the address";
}

TEST_F(WebAddress, AnOpenerThatFailsOrIsMissingAnswersFalse) {
  // The opener does start, as the count of one shows, yet the answer is false. The call therefore
  // has to wait for the exit status and not just for a successful launch.
  opener_.set_exit_code(3);
  EXPECT_FALSE(open_web_address("https://oxtarn.com"));
  EXPECT_EQ(opener_.starts().size(), 1u);
  // Copied into a string because setenv may invalidate the pointer from getenv. The check between
  // the two setenv calls is non-fatal, so PATH is restored even when it fails.
  const std::string path = std::getenv("PATH");
  setenv("PATH", "/nonexistent-vireloom-dir", 1);
  EXPECT_FALSE(open_web_address("https://oxtarn.com"));
  setenv("PATH", path.c_str(), 1);
}
