// Reading the settings record from the host: the parameters come from the built module's own
// setup in the reference host, the reader is the effect's. Values by type, the time they are read
// at, failing checkouts, the colour suite's presence, and damaged values on their way through
// checkout to the sanitiser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "reference_host.h"
#include "settings_read.h"

namespace {

// Each test gets its own session with the built module loaded, so values, faults and call counts
// start afresh. Tests change the host through set() or directly, then compare what read() returns.
class SettingsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_open(host_, VL_MODULE_PATH, error)) << error;
  }

  // A fatal check in a helper leaves only the helper. The test is marked as failed but its body
  // goes on.
  void set(const std::string& assignment) {
    std::string error;
    ASSERT_TRUE(host_set_assignment(host_, assignment, error)) << error;
  }

  // The record is passed by value, so a caller can hand in one with old contents and still have
  // the original to compare with. The input data is built anew on each call, which picks up
  // changes to time, values and callbacks made since the last one.
  Settings read(Settings s = Settings{}) {
    PF_InData in = host_in_data(host_);
    HostCallScope scope(host_);
    read_settings(&in, s);
    return s;
  }

  HostSession host_;
};

// The parameter fields of two records agree (bit for bit: NaN would show).
bool same_parameters(const Settings& a, const Settings& b) {
  bool same = true;
#define VL_SETTING_INT(name, ...) same = same && a.name == b.name;
#define VL_SETTING_SEED(name, ...) same = same && a.name == b.name;
#define VL_SETTING_BOOL(name, ...) same = same && a.name == b.name;
// With == a NaN would differ even from itself, and 0 would equal -0. Comparing bytes also means
// that expected values must be computed exactly as the reader computes them.
#define VL_SETTING_FLOAT(name, ...) same = same && std::memcmp(&a.name, &b.name, sizeof(float)) == 0;
#define VL_SETTING_ANGLE(name, ...) same = same && std::memcmp(&a.name, &b.name, sizeof(float)) == 0;
#define VL_SETTING_RGB(name, ...) same = same && std::memcmp(&a.name, &b.name, sizeof(Rgb)) == 0;
#include "settings_fields.h"
  return same;
}

// Values unlike every default, one per parameter that feeds the record.
const char* const kChanged[] = {
    "Character Set=Mix: All Sets",
    "Direction=Away from Camera (Z)",
    "Palette=Custom",
    "Character Size=40.5",
    "Character Spacing=150",
    "Column Spacing=120",
    "Mirror Characters=Random Mix",
    "Stroke Weight=-20",
    "Change Rate (per sec)=3.25",
    "Change Variation=10",
    "Head Change Rate=30",
    "Speed (cells per sec)=0.1",
    "Speed Variation=20",
    "Trail Length (cells)=30",
    "Trail Variation=5",
    "Travel Distance (cells)=50",
    "Travel Variation=7",
    "Density=90",
    "Trail Falloff=2.5",
    "Motion=Smooth",
    "Empty Characters=12",
    "Gap Length (cells)=3",
    "Animate Gaps=off",
    "Empty Streams=40",
    "Layer Count=9",
    "Layer Spacing (Z)=350",
    "First Layer Z=-250",
    "Z Stream Depth=8000",
    "Z Character Spacing=600",
    "Z Stream Spacing=700",
    "Use Comp Camera=off",
    "Fog Start=100",
    "Fog End=9000",
    "Near Fade=50",
    "Depth of Field=Custom",
    "Focus Offset=-75",
    "Aperture=12.5",
    "Head Color=255,0,0",
    "Trail Color=0,255,0",
    "Tail Color=0,0,255",
    "Hue Shift=-45",
    "Saturation=250",
    "Color Variation=60",
    "Brightness=300",
    "Head Brightness=400",
    "Flicker=50",
    "Glow=120",
    "Glow Size=80",
    "Head Glow=200",
    "Loop=off",
    "Loop Duration (sec)=12",
    "Time Offset (sec)=-3.5",
    "Random Seed=777777",
    "Background=Composite on Original",
    "Background Color=51,102,153",
    "Blending=Solid (Occlude)",
    "Antialiasing=Ultra (9x)",
    "Motion Blur=on",
    "Motion Blur Samples=33",
};

// The record that kChanged must produce. The two go together: an entry added or changed there
// needs its line here, or the comparison fails.
Settings changed_settings() {
  Settings s;
  // Popups are set by item name above but held as numbers in the record, so this also pins the
  // item's place in the list.
  s.charset = 22;
  s.direction = ZR_DIR_AWAY;
  s.palette = PALETTE_CUSTOM;
  s.char_size = 40.5f;
  s.char_spacing = 150;
  s.column_spacing = 120;
  s.mirror = ZR_MIRROR_RANDOM;
  s.stroke_weight = -20;
  s.change_rate = 3.25f;
  s.change_variation = 10;
  s.head_change_rate = 30;
  s.speed = 0.1f;
  s.speed_variation = 20;
  s.trail_length = 30;
  s.trail_variation = 5;
  s.travel_distance = 50;
  s.travel_variation = 7;
  s.density = 90;
  s.trail_falloff = 2.5f;
  s.motion = ZR_MOTION_SMOOTH;
  s.empty_characters = 12;
  s.gap_length = 3;
  s.animate_gaps = false;
  s.empty_streams = 40;
  s.layer_count = 9;
  s.layer_spacing = 350;
  s.first_layer_z = -250;
  s.z_stream_depth = 8000;
  s.z_char_spacing = 600;
  s.z_stream_spacing = 700;
  s.use_comp_camera = false;
  s.fog_start = 100;
  s.fog_end = 9000;
  s.near_fade = 50;
  s.dof_mode = DOF_CUSTOM;
  s.focus_offset = -75;
  s.aperture = 12.5f;
  s.head_color = {1, 0, 0};
  s.trail_color = {0, 1, 0};
  s.tail_color = {0, 0, 1};
  s.hue_shift = -45;
  s.saturation = 250;
  s.color_variation = 60;
  s.brightness = 300;
  s.head_brightness = 400;
  s.flicker = 50;
  s.glow = 120;
  s.glow_size = 80;
  s.head_glow = 200;
  s.loop = false;
  s.loop_duration = 12;
  s.time_offset = -3.5f;
  s.random_seed = 777777;
  s.background = ZR_BG_ORIGINAL;
  // Written as divisions by 255.0f to get the same float bits as the reader. A rounded decimal
  // could differ in the last bit.
  s.background_color = {51 / 255.0f, 102 / 255.0f, 153 / 255.0f};
  s.blending = ZR_BLEND_OCCLUDE;
  s.antialiasing = AA_ULTRA;
  s.motion_blur = true;
  s.motion_blur_samples = 33;
  return s;
}

// What the reader gives under the registered defaults: the record's defaults, but the colours as
// the 8-bit parameter defaults deliver them.
Settings registered_defaults() {
  // Differs from a plain Settings{} only in three colours. This is the record when checkouts work
  // and nothing was changed; Settings{} is the one when no checkout works.
  Settings s;
  s.head_color = {217 / 255.0f, 1, 224 / 255.0f};
  s.trail_color = {38 / 255.0f, 1, 89 / 255.0f};
  s.tail_color = {0, 77 / 255.0f, 15 / 255.0f};
  return s;
}

}  // namespace

TEST_F(SettingsRead, EveryParameterLandsInItsFieldConvertedByType) {
  // Read before anything is set, so the defaults registered by the module are checked against the
  // record's own.
  EXPECT_TRUE(same_parameters(read(), registered_defaults()));
  for (const char* a : kChanged) set(a);
  const Settings s = read();
  const Settings expected = changed_settings();
  EXPECT_TRUE(same_parameters(s, expected));
  // Field by field, so a failure says which one.
#define VL_SETTING_INT(name, ...) EXPECT_EQ(s.name, expected.name) << #name;
#define VL_SETTING_SEED(name, ...) EXPECT_EQ(s.name, expected.name) << #name;
#define VL_SETTING_BOOL(name, ...) EXPECT_EQ(s.name, expected.name) << #name;
#define VL_SETTING_FLOAT(name, ...) EXPECT_EQ(s.name, expected.name) << #name;
#define VL_SETTING_ANGLE(name, ...) EXPECT_EQ(s.name, expected.name) << #name;
// Split by channel so that a failure names the channel as well as the field.
#define VL_SETTING_RGB(name, ...)                        \
  EXPECT_EQ(s.name.r, expected.name.r) << #name ".r"; \
  EXPECT_EQ(s.name.g, expected.name.g) << #name ".g"; \
  EXPECT_EQ(s.name.b, expected.name.b) << #name ".b";
#include "settings_fields.h"
  EXPECT_EQ(host_checkouts_held(host_), 0);
  EXPECT_EQ(host_suites_held(host_), 0);
  // Nothing held at the end could also come from a surplus check-in making up for a missing one
  // elsewhere, so the numbers of calls are compared as well.
  EXPECT_EQ(host_callback(host_, HostCallback::checkout_param).calls,
            host_callback(host_, HostCallback::checkin_param).calls);
}

TEST_F(SettingsRead, ReadsAtTheCommandsTimeAndLeavesTheRenderFieldsAlone) {
  std::string error;
  ParamValue a, b;
  // The keys are 10 at 0 s and 30 at 2 s. At 900 / 600 = 1.5 s the value is 10 + 20 * 0.75 = 25,
  // which neither key nor the value at time zero would give.
  a.number = 10;
  b.number = 30;
  ASSERT_TRUE(host_add_keyframe(host_, "Speed (cells per sec)", 0, a, error)) << error;
  ASSERT_TRUE(host_add_keyframe(host_, "Speed (cells per sec)", 2, b, error)) << error;
  host_.time_scale = 600;
  host_.current_time = 900;  // 1.5 s
  // The three render fields get recognisable contents that must survive the read, while the layer
  // count must go back from 13 to its default of 4.
  Settings before;
  before.result_rect = {1, 2, 3, 4};
  before.source_rect = {5, 6, 7, 8};
  before.needs_source = true;
  before.layer_count = 13;  // a parameter field is read afresh
  const Settings s = read(before);
  EXPECT_FLOAT_EQ(s.speed, 25);
  EXPECT_EQ(s.layer_count, 4);
  EXPECT_EQ(std::memcmp(&s.result_rect, &before.result_rect, sizeof s.result_rect), 0);
  EXPECT_EQ(std::memcmp(&s.source_rect, &before.source_rect, sizeof s.source_rect), 0);
  EXPECT_TRUE(s.needs_source);
}

TEST_F(SettingsRead, AFailedCheckoutKeepsTheDefaultAndIsNotCheckedIn) {
  // With the host's values moved off their defaults, a default in the result can only come from a
  // failed checkout.
  for (const char* a : kChanged) set(a);
  const Settings changed = changed_settings();

  // Every checkout fails: the record holds its defaults, whatever it held before.
  host_fail(host_, HostCallback::checkout_param, PF_Err_OUT_OF_MEMORY);
  // The record handed in already holds the changed values, so the reader has to reset its fields
  // and not merely skip them. The expected colours are the record's own, since no 8-bit colour
  // arrives.
  EXPECT_TRUE(same_parameters(read(changed), Settings{}));
  EXPECT_EQ(host_callback(host_, HostCallback::checkin_param).calls, 0);
  EXPECT_EQ(host_checkouts_held(host_), 0);
  EXPECT_EQ(host_suites_held(host_), 0);  // no colour suite without a colour

  // The first three succeed: "Character Set", "Direction" and "Palette" are read, the rest default.
  HostSession& h = host_;
  // Clears the fault and the call counts of the first part. Otherwise the check for exactly three
  // check-ins would include earlier calls.
  host_callback(h, HostCallback::checkout_param) = HostSwitch{};
  host_callback(h, HostCallback::checkin_param) = HostSwitch{};
  host_fail(h, HostCallback::checkout_param, PF_Err_BAD_CALLBACK_PARAM, 3);
  // Depends on the order in which the reader asks for parameters: these three have to come first.
  // Moving one in the field list changes which fields are expected here.
  Settings expected;
  expected.charset = changed.charset;
  expected.direction = changed.direction;
  expected.palette = changed.palette;
  EXPECT_TRUE(same_parameters(read(), expected));
  EXPECT_EQ(host_callback(h, HostCallback::checkin_param).calls, 3);

  // Without a checkout callback at all, the same as every checkout failing.
  host_callback(h, HostCallback::checkout_param) = HostSwitch{};
  host_remove(h, HostCallback::checkout_param);
  EXPECT_TRUE(same_parameters(read(changed), Settings{}));
}

TEST_F(SettingsRead, FloatingPointColourWhenTheSuiteGivesIt) {
  std::string error;
  // The pixel starts with alpha, so this is red 3.5, green 0.25 and blue 5000. Values above 1
  // cannot come from an 8-bit colour and so prove that the floating-point one was used.
  ASSERT_TRUE(host_set_color(host_, "Head Color", PF_PixelFloat{1, 3.5f, 0.25f, 5000}, error)) << error;
  ASSERT_TRUE(host_set_color(host_, "Background Color", PF_PixelFloat{1, 0.5f, 0.002f, 1.0f}, error)) << error;
  const Settings s = read();
  EXPECT_EQ(s.head_color.r, 3.5f);
  EXPECT_EQ(s.head_color.g, 0.25f);
  EXPECT_EQ(s.head_color.b, 1000.0f);  // clamped by the sanitiser
  EXPECT_EQ(s.background_color.g, 0.002f);

  // Without the suite, or when it cannot answer, the 8-bit colour / 255 stands.
  const struct {
    const char* what;
    std::function<void(HostSession&)> apply;
  } cases[] = {
      {"suite absent",
       [](HostSession& h) { host_set_suite(h, kPFColorParamSuite, kPFColorParamSuiteVersion1, SuiteMode::absent); }},
      {"null table",
       [](HostSession& h) {
         host_set_suite(h, kPFColorParamSuite, kPFColorParamSuiteVersion1, SuiteMode::null_table);
       }},
      {"no broker", [](HostSession& h) { h.no_basic_suite = true; }},
      {"no function", [](HostSession& h) { host_remove(h, HostCallback::float_color); }},
      {"function fails", [](HostSession& h) { host_fail(h, HostCallback::float_color, PF_Err_OUT_OF_MEMORY); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession host;
    ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
    ASSERT_TRUE(host_set_color(host, "Head Color", PF_PixelFloat{1, 3.5f, 0.25f, 5000}, error)) << error;
    ASSERT_TRUE(host_set_color(host, "Background Color", PF_PixelFloat{1, 0.5f, 0.002f, 1.0f}, error)) << error;
    // Applied after the colours are stored and before the input data is built, so the reader meets
    // the broken host with the same colours in place.
    c.apply(host);
    PF_InData in = host_in_data(host);
    Settings r;
    {
      HostCallScope scope(host);
      read_settings(&in, r);
    }
    // The 8-bit colour is limited to 0..255 and rounded: 3.5 and 5000 become 255, 0.25 becomes
    // 63.75 and so 64, 0.5 becomes 128, and 0.002 becomes 0.51 and so 1.
    EXPECT_EQ(r.head_color.r, 1.0f);
    EXPECT_EQ(r.head_color.g, 64 / 255.0f);
    EXPECT_EQ(r.head_color.b, 1.0f);
    EXPECT_EQ(r.background_color.r, 128 / 255.0f);
    EXPECT_EQ(r.background_color.g, 1 / 255.0f);
    EXPECT_EQ(host_checkouts_held(host), 0);
    EXPECT_EQ(host_suites_held(host), 0);
    // Checks the other direction: a suite that was never obtained, as in the absent case, must not
    // be released either.
    EXPECT_EQ(host.unmatched_releases, 0);
  }
}

TEST_F(SettingsRead, ColourReadAloneLeavesTheFieldOnAFailedCheckout) {
  const int head = host_find_param(host_, "Head Color");
  std::string error;
  ASSERT_TRUE(host_set_text(host_, "Head Color", "#336699", error)) << error;
  PF_InData in = host_in_data(host_);
  HostCallScope scope(host_);
  // Negative values that no colour in this test can produce, different for each channel, so an
  // untouched field is easy to recognise.
  Rgb c{-1, -2, -3};
  read_color_param(&in, head, c);
  EXPECT_EQ(c.r, 0x33 / 255.0f);
  EXPECT_EQ(c.g, 0x66 / 255.0f);
  EXPECT_EQ(c.b, 0x99 / 255.0f);
  // Taken after the successful read. The failing read must add nothing to it, which holds only if
  // the checkout comes before the request for the colour suite.
  const std::size_t acquisitions = host_.suite_acquisitions.size();
  host_fail(host_, HostCallback::checkout_param, PF_Err_OUT_OF_MEMORY);
  c = Rgb{-1, -2, -3};
  read_color_param(&in, head, c);
  EXPECT_EQ(c.r, -1);
  EXPECT_EQ(c.g, -2);
  EXPECT_EQ(c.b, -3);
  EXPECT_EQ(host_.suite_acquisitions.size(), acquisitions);  // nothing to ask the suite about
}

TEST_F(SettingsRead, DamagedValuesFromCheckoutAreMadeSafe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The repair depends on the parameter. Numbers are limited to their range (17 layers give 16),
  // popup items go to the nearest valid one, and angles drop whole turns but keep their sign, so
  // -370 gives -10. A seed passes unchanged. The last member is only text for the failure message
  // and must be kept in line with its check.
  const struct {
    const char* name;
    double delivered;
    std::function<bool(const Settings&)> ok;
    const char* expect;
  } cases[] = {
      {"Character Size", nan, [](const Settings& s) { return s.char_size == 26; }, "NaN size -> 26"},
      {"Character Size", 0.5, [](const Settings& s) { return s.char_size == 1; }, "0.5 -> 1"},
      {"Empty Characters", nan, [](const Settings& s) { return s.empty_characters == 0; }, "NaN -> 0, not 6"},
      {"Glow", -inf, [](const Settings& s) { return s.glow == 0; }, "-inf -> 0"},
      {"Fog End", inf, [](const Settings& s) { return s.fog_end == 4000; }, "inf -> 4000"},
      {"Palette", 19, [](const Settings& s) { return s.palette == PALETTE_CUSTOM; }, "item 19 -> Custom"},
      {"Palette", 0, [](const Settings& s) { return s.palette == PALETTE_CLASSIC_GREEN; }, "item 0 -> first"},
      {"Character Set", 99, [](const Settings& s) { return s.charset == kMaxCharsets - 1; }, "item 99 -> the last a pack may add"},
      {"Direction", -4, [](const Settings& s) { return s.direction == ZR_DIR_DOWN; }, "item -4 -> Down"},
      {"Motion", 5, [](const Settings& s) { return s.motion == ZR_MOTION_SMOOTH; }, "item 5 -> Smooth"},
      {"Blending", -1, [](const Settings& s) { return s.blending == ZR_BLEND_ADD; }, "negative -> Add"},
      {"Layer Count", 0, [](const Settings& s) { return s.layer_count == 1; }, "0 layers -> 1"},
      {"Layer Count", 17, [](const Settings& s) { return s.layer_count == 16; }, "17 layers -> 16"},
      {"Motion Blur Samples", 1, [](const Settings& s) { return s.motion_blur_samples == 2; }, "1 -> 2"},
      {"Hue Shift", 370, [](const Settings& s) { return s.hue_shift == 10; }, "370 degrees -> 10"},
      {"Hue Shift", -370, [](const Settings& s) { return s.hue_shift == -10; }, "-370 degrees -> -10"},
      {"Hue Shift", 720, [](const Settings& s) { return s.hue_shift == 0; }, "720 degrees -> 0"},
      {"Loop", 7, [](const Settings& s) { return s.loop; }, "checkbox 7 -> on"},
      {"Random Seed", -5, [](const Settings& s) { return s.random_seed == -5; }, "any seed stands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.expect);
    // A new session per case, so only one parameter is damaged at a time and the others keep their
    // registered defaults.
    HostSession host;
    std::string error;
    ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
    ParamValue v;
    v.number = c.delivered;
    // Stores the number as it is, so NaN, infinities and items outside the list reach the reader
    // through a checkout that succeeds.
    host_set_value_unchecked(host, host_find_param(host, c.name), v);
    PF_InData in = host_in_data(host);
    Settings s;
    HostCallScope scope(host);
    read_settings(&in, s);
    // Non-fatal, so one wrong repair does not hide the results of the remaining cases.
    EXPECT_TRUE(c.ok(s));
  }
}
