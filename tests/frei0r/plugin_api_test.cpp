// Both plug-ins loaded with dlopen and driven through the frei0r API as a host drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>

#include "frame_scheduler.h"
#include "frame_setup.h"
#include "frei0r_plugin.h"
#include "glyph_pack.h"
#include "glyph_set.h"
#include "param_table.h"
#include "palettes.h"
#include "rain_instance.h"

namespace {

constexpr int kW = 37;  // odd sizes: frei0r asks for multiples of 8, the hosts do not keep to it
constexpr int kH = 23;

struct Instance {
  Instance(Frei0rPlugin& p, unsigned w, unsigned h) : plugin(p), handle(p.construct(w, h)), width(w), height(h) {}
  ~Instance() {
    if (handle) plugin.destruct(handle);
  }
  void set(const std::string& name, double v) {
    const int i = plugin.param_index(name);
    ASSERT_GE(i, 0) << name;
    plugin.set_param_value(handle, &v, i);
  }
  double get(const std::string& name) {
    double v = -1;
    plugin.get_param_value(handle, &v, plugin.param_index(name));
    return v;
  }
  void set_color(const std::string& name, f0r_param_color_t c) {
    plugin.set_param_value(handle, &c, plugin.param_index(name));
  }
  void set_text(const std::string& text, const std::string& name = "Settings") {
    const char* s = text.c_str();
    plugin.set_param_value(handle, &s, plugin.param_index(name));
  }
  std::string text() {
    const char* s = nullptr;
    plugin.get_param_value(handle, &s, plugin.param_index("Settings"));
    return s ? s : "(null)";
  }
  Rgba8 frame(double time, const Rgba8* input = nullptr) {
    Rgba8 out(static_cast<size_t>(width) * height * 4, 0xA5);
    plugin.update(handle, time, input ? reinterpret_cast<const uint32_t*>(input->data()) : nullptr,
                  reinterpret_cast<uint32_t*>(out.data()));
    return out;
  }
  Frei0rPlugin& plugin;
  f0r_instance_t handle;
  int width;
  int height;
};

// GoogleTest builds a new fixture for each test, so both plug-ins are loaded again each time and
// no state passes from one test to the next through these members.
class Frei0rApi : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a plug-in that failed to load is
  // reported with its reason and its function pointers are not called.
  void SetUp() override {
    ASSERT_TRUE(source.error.empty()) << source.error;
    ASSERT_TRUE(filter.error.empty()) << filter.error;
  }
  Frei0rPlugin source{VL_FREI0R_SOURCE};
  Frei0rPlugin filter{VL_FREI0R_FILTER};
};

// Panel rows without a setting carry no value, and the plug-ins do not list them as parameters.
bool has_value(const ParamEntry& p) {
  return p.setting != nullptr;
}

// Exact match by name, giving the index that Settings stores for popups. Returns -1 when no name
// fits, so looking items up this way keeps the tests independent of the order of the lists.
int item_of(const char* const* names, int count, const std::string& name) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

TEST_F(Frei0rApi, PluginInfoAndParametersInPanelOrder) {
  struct Expect {
    Frei0rPlugin* plugin;
    int type;
  };
  for (const Expect& e : {Expect{&source, F0R_PLUGIN_TYPE_SOURCE}, Expect{&filter, F0R_PLUGIN_TYPE_FILTER}}) {
    f0r_plugin_info_t info{};
    e.plugin->get_plugin_info(&info);
    EXPECT_EQ(info.plugin_type, e.type);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_NE(info.name, nullptr);

    // The string first, then every panel parameter with a value, in panel order.
    std::vector<std::pair<std::string, int>> expected{{"Settings", F0R_PARAM_STRING}};
    for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
      const ParamEntry& p = param_table[i];
      if (!has_value(p)) continue;
      const int type = p.setting->kind == SettingKind::checkbox ? F0R_PARAM_BOOL
                       : p.setting->kind == SettingKind::color  ? F0R_PARAM_COLOR
                                                                : F0R_PARAM_DOUBLE;
      expected.emplace_back(p.name, type);
    }
    // Appended after the panel's, so that saved projects keep their indices.
    expected.emplace_back("Frame Rate", F0R_PARAM_DOUBLE);
    expected.emplace_back("Glyph Pack", F0R_PARAM_STRING);
    ASSERT_EQ(info.num_params, static_cast<int>(expected.size()));
    for (int i = 0; i < info.num_params; ++i) {
      f0r_param_info_t p{};
      e.plugin->get_param_info(&p, i);
      ASSERT_NE(p.name, nullptr);
      EXPECT_EQ(p.name, expected[i].first) << i;
      EXPECT_EQ(p.type, expected[i].second) << p.name;
      // Neither separator of the Settings string may appear in a name.
      EXPECT_EQ(std::strpbrk(p.name, "=:;"), nullptr) << p.name;
    }
    // The order docs/frei0r-and-editors.md documents.
    EXPECT_EQ(e.plugin->param_index("Character Set"), 1);
    EXPECT_EQ(e.plugin->param_index("Palette"), 3);
    EXPECT_EQ(e.plugin->param_index("Motion Blur Samples"), 59);
    EXPECT_EQ(e.plugin->param_index("Frame Rate"), 60);
    EXPECT_EQ(e.plugin->param_index("Glyph Pack"), 61);
    EXPECT_EQ(info.num_params, 62);
  }
}

TEST_F(Frei0rApi, ConstructRefusesSizesNoHostHas) {
  // Covers zero in either direction, a width just past 30000, and a height that does not fit a
  // signed 32-bit int and would turn negative if converted before the check.
  for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {30001u, 8u}, {8u, 4000000000u}}) {
    EXPECT_EQ(source.construct(w, h), nullptr) << w << "x" << h;
    EXPECT_EQ(filter.construct(w, h), nullptr) << w << "x" << h;
  }
  Instance one(source, 1, 1);
  ASSERT_NE(one.handle, nullptr);
  // The smallest picture is accepted and, unlike in the larger comparisons, has to match exactly.
  EXPECT_EQ(max_difference(one.frame(2.0), reference_frame(panel_defaults(), 1, 1, 2.0)), 0);
}

TEST_F(Frei0rApi, DefaultsRenderAsThePanelsDefaults) {
  Instance src(source, kW, kH);
  ASSERT_NE(src.handle, nullptr);
  EXPECT_EQ(src.text(), "");
  for (double t : {0.0, 1.3, 7.25}) {
    // Each channel may be one 8-bit step off the reference. The three times are rendered on one
    // instance, so an earlier frame must not affect a later one.
    EXPECT_LE(max_difference(src.frame(t), reference_frame(panel_defaults(), kW, kH, t)), 1) << t;
  }
  // A frame at another time is another picture: the time is the host's.
  EXPECT_GT(max_difference(src.frame(0.0), src.frame(1.3)), 32);

  // The filter composites on the incoming frame by default.
  Instance flt(filter, kW, kH);
  ASSERT_NE(flt.handle, nullptr);
  // Popup items are spread evenly over 0 to 1. Solid Color sits at 0.5 and the original frame, the
  // last item, at 1.0.
  EXPECT_EQ(flt.get("Background"), 1.0);
  Settings over = panel_defaults();
  over.background = ZR_BG_ORIGINAL;
  // Translucent input, so the compositing of alpha is compared as well as that of colour.
  const Rgba8 input = test_pattern(kW, kH, false);
  EXPECT_LE(max_difference(flt.frame(1.3, &input), reference_frame(over, kW, kH, 1.3, &input)), 1);
}

// One double on a fresh source instance against the panel's defaults with that field changed.
struct DoubleCase {
  const char* name;
  double value;
  // Changes the panel defaults into the settings the plug-in should have rendered with.
  std::function<void(Settings&)> expect;
  double read_back;  // what f0r_get_param_value gives; NaN = the value itself
};

TEST_F(Frei0rApi, DoublesMapOntoSliderTravelPopupItemsAndCheckboxes) {
  // NaN serves as the marker because no case expects it as a real read-back. It never equals
  // itself, so the check below has to use isnan.
  const double kSame = std::numeric_limits<double>::quiet_NaN();
  // Values that fall between two steps snap, and the snapped one is read back. Layer Count runs
  // from 1 to 16: 0.5 gives 1 + 0.5 * 15 = 8.5, rounded to 9, which reads back as (9 - 1) / 15 =
  // 8/15. Direction has items 0.2 apart, so 0.29 is 1.45 steps, goes to item 1 and reads back as
  // 0.2.
  const DoubleCase cases[] = {
      {"Character Size", 0.0, [](Settings& s) { s.char_size = 4; }, kSame},
      {"Character Size", 1.0, [](Settings& s) { s.char_size = 200; }, kSame},
      {"Speed (cells per sec)", 0.5, [](Settings& s) { s.speed = 40.25f; }, kSame},
      {"Stroke Weight", 0.75, [](Settings& s) { s.stroke_weight = 50; }, kSame},
      {"Layer Count", 0.0, [](Settings& s) { s.layer_count = 1; }, kSame},
      {"Layer Count", 0.5, [](Settings& s) { s.layer_count = 9; }, 8.0 / 15.0},
      {"Random Seed", 1.0, [](Settings& s) { s.random_seed = 1000; }, kSame},
      {"Direction", 0.2, [](Settings& s) { s.direction = ZR_DIR_UP; }, kSame},
      {"Direction", 0.29, [](Settings& s) { s.direction = ZR_DIR_UP; }, 0.2},
      {"Palette", 4.0 / 17.0, [](Settings& s) { s.palette = 4; }, kSame},
      {"Background", 0.5, [](Settings& s) { s.background = ZR_BG_COLOR; }, kSame},
      {"Antialiasing", 0.8, [](Settings& s) { s.antialiasing = AA_ULTRA; }, 1.0},  // the nearest item
      {"Animate Gaps", 0.4, [](Settings& s) { s.animate_gaps = false; }, 0.0},
      {"Loop", 0.0, [](Settings& s) { s.loop = false; }, kSame},
      {"Hue Shift", 0.25, [](Settings& s) { s.hue_shift = 90; }, kSame},
  };
  for (const DoubleCase& c : cases) {
    // A new instance for each case, so the one changed value is the only difference from the
    // defaults.
    Instance src(source, kW, kH);
    src.set(c.name, c.value);
    Settings expected = panel_defaults();
    c.expect(expected);
    EXPECT_LE(max_difference(src.frame(2.5), reference_frame(expected, kW, kH, 2.5)), 1) << c.name << " " << c.value;
    EXPECT_NEAR(src.get(c.name), std::isnan(c.read_back) ? c.value : c.read_back, 1e-6) << c.name;
  }
}

TEST_F(Frei0rApi, ColoursAreTakenAsTheyAre) {
  Instance src(source, kW, kH);
  // The two popups come along because each colour matters only with its item chosen: the
  // background colour with Solid Color, the trail colour with the Custom palette.
  src.set("Background", 0.5);  // Solid Color
  src.set_color("Background Color", f0r_param_color_t{0.2f, 0.4f, 0.6f});
  src.set("Palette", 1.0);  // Custom
  src.set_color("Trail Color", f0r_param_color_t{1.0f, 0.1f, 0.0f});
  Settings expected = panel_defaults();
  expected.background = ZR_BG_COLOR;
  expected.background_color = Rgb{0.2f, 0.4f, 0.6f};
  expected.palette = PALETTE_COUNT - 1;
  expected.trail_color = Rgb{1.0f, 0.1f, 0.0f};
  EXPECT_LE(max_difference(src.frame(0.75), reference_frame(expected, kW, kH, 0.75)), 1);
  f0r_param_color_t c{};
  source.get_param_value(src.handle, &c, source.param_index("Background Color"));
  // Compared exactly: the colour must come back as the same floats, with no conversion in between.
  EXPECT_EQ(c.r, 0.2f);
  EXPECT_EQ(c.g, 0.4f);
  EXPECT_EQ(c.b, 0.6f);
}

struct TextCase {
  const char* text;
  std::function<void(Settings&)> expect;
};

TEST_F(Frei0rApi, SettingsStringSetsValuesByTheirPanelNames) {
  // This item has a colon in its name. In "Character Set=Mix: All Sets" the pair must split at the
  // equals sign, while "Layer Count: 2", which has none, splits at the colon.
  const int mix = item_of(charset_names, ZR_CHARSET_COUNT, "Mix: All Sets");
  // Without this a missing item would put -1 into the expected settings.
  ASSERT_GE(mix, 0);
  const TextCase cases[] = {
      {"Speed (cells per sec)=33.3; Palette=Blue",
       [](Settings& s) {
         s.speed = 33.3f;
         s.palette = item_of(palette_names, PALETTE_COUNT, "Blue");
       }},
      // MLT's form, line breaks, a colour by hex and by channels.
      {"Layer Count: 2\nBackground: Solid Color\r\nBackground Color=#102030;Palette=Custom;Head Color=[255, 0, 10]",
       [](Settings& s) {
         s.layer_count = 2;
         s.background = ZR_BG_COLOR;
         // Hex pairs and bracketed channels both count from 0 to 255, so 0x10 is 16 / 255, about
         // 0.063, and the 10 in Head Color is about 0.039.
         s.background_color = Rgb{0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f};
         s.palette = PALETTE_COUNT - 1;
         s.head_color = Rgb{1.0f, 0.0f, 10 / 255.0f};
       }},
      {"Character Set=Mix: All Sets;Mirror Characters=Random Mix", [mix](Settings& s) {
         s.charset = mix;
         s.mirror = ZR_MIRROR_RANDOM;
       }},
      // Beyond the slider's travel, precisely; beyond the valid range, refused as --set refuses it.
      {"Random Seed=123456;Trail Length (cells)=250.5;Character Size=1e9", [](Settings& s) {
         // Character Size is missing from the expected changes because its refused value leaves
         // the default in place. The seed lies far past the slider's end of 1000 and still counts.
         s.random_seed = 123456;
         s.trail_length = 250.5f;
       }},
      {"Motion=Smooth;Animate Gaps=off;Use Comp Camera=FALSE;Hue Shift=-45", [](Settings& s) {
         s.motion = ZR_MOTION_SMOOTH;
         // Both words, off and the capitalised FALSE, untick a checkbox.
         s.animate_gaps = false;
         s.use_comp_camera = false;
         s.hue_shift = -45;
       }},
      // Pairs that cannot be read are left out; the rest still count.
      {"Nope=3;Palette=Red;Density=abc;Direction=Sideways;just words;=5",
       [](Settings& s) { s.palette = item_of(palette_names, PALETTE_COUNT, "Red"); }},
      // Ten times faster host clock, one tenth of the time.
      {"Time Scale=0.1", [](Settings&) {}},
  };
  for (const TextCase& c : cases) {
    Instance src(source, kW, kH);
    src.set_text(c.text);
    // The string reads back exactly as it was set, including pairs that were left out as
    // unreadable.
    EXPECT_EQ(src.text(), c.text);
    Settings expected = panel_defaults();
    c.expect(expected);
    // With Time Scale=0.1 the host time 31.0 becomes 3.1, the time at which the reference is
    // rendered in every case.
    const bool scaled = std::strstr(c.text, "Time Scale") != nullptr;
    EXPECT_LE(max_difference(src.frame(scaled ? 31.0 : 3.1), reference_frame(expected, kW, kH, 3.1)), 1) << c.text;
  }
}

TEST_F(Frei0rApi, SettingsStringWinsOverTheOtherParametersWhateverTheOrder) {
  Instance src(source, kW, kH);
  // Palette is set both before and after the string, to two different items, so neither order may
  // let the slider win over Red.
  src.set("Palette", 0.0);
  src.set_text("Palette=Red;Layer Count=3");
  src.set("Palette", 1.0);  // a host setting every parameter again for each frame
  src.set("Layer Count", 1.0);
  src.set("Density", 0.2);  // not named in the string: the slider counts
  Settings expected = panel_defaults();
  expected.palette = item_of(palette_names, PALETTE_COUNT, "Red");
  expected.layer_count = 3;
  // Density travels from 1 to 100, so 0.2 stands for 1 + 0.2 * 99 = 20.8.
  expected.density = static_cast<float>(1 + 0.2 * 99);
  EXPECT_LE(max_difference(src.frame(1.0), reference_frame(expected, kW, kH, 1.0)), 1);
  // Clearing the string hands the values back to the parameters.
  src.set_text("");
  expected = panel_defaults();
  // These are the values set while the string was in force: 1.0 is the last palette and 16 layers.
  // The plug-in therefore has to remember parameters even while the string overrides them.
  expected.palette = PALETTE_COUNT - 1;
  expected.layer_count = 16;
  expected.density = static_cast<float>(1 + 0.2 * 99);
  EXPECT_LE(max_difference(src.frame(1.0), reference_frame(expected, kW, kH, 1.0)), 1);
}

TEST_F(Frei0rApi, OutOfRangeValuesAreMadeSafe) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DoubleCase cases[] = {
      {"Character Size", nan, [](Settings& s) { s.char_size = NAN; }, 0},
      {"Density", -1e30, [](Settings& s) { s.density = -1e30f; }, 0},
      {"Layer Count", 1e300, [](Settings& s) { s.layer_count = 16; }, 0},
      {"Layer Count", -inf, [](Settings& s) { s.layer_count = 1; }, 0},
      {"Layer Count", nan, [](Settings&) {}, 0},
      {"Random Seed", 1e12, [](Settings& s) { s.random_seed = 1000000; }, 0},
      {"Palette", -3, [](Settings& s) { s.palette = PALETTE_CLASSIC_GREEN; }, 0},
      {"Palette", 7, [](Settings& s) { s.palette = PALETTE_COUNT - 1; }, 0},
      {"Palette", nan, [](Settings&) {}, 0},
      {"Hue Shift", 1e40, [](Settings& s) { s.hue_shift = INFINITY; }, 0},
      {"Glow", inf, [](Settings& s) { s.glow = INFINITY; }, 0},
  };
  for (const DoubleCase& c : cases) {
    Instance src(source, kW, kH);
    src.set(c.name, c.value);
    Settings expected = panel_defaults();
    c.expect(expected);  // reference_frame sanitises
    EXPECT_LE(max_difference(src.frame(0.5), reference_frame(expected, kW, kH, 0.5)), 1) << c.name << " " << c.value;
  }

  // Every parameter garbled at once, colours too, and a time that is no time: still a frame.
  for (double garbage : {nan, inf, -inf, -1e300}) {
    Instance flt(filter, kW, kH);
    f0r_plugin_info_t info{};
    filter.get_plugin_info(&info);
    for (int i = 1; i < info.num_params; ++i) {
      f0r_param_info_t p{};
      filter.get_param_info(&p, i);
      if (p.type == F0R_PARAM_STRING) continue;  // a char*: no double to garble
      if (p.type == F0R_PARAM_COLOR) {
        flt.set_color(p.name, f0r_param_color_t{static_cast<float>(garbage), -1.0f, 1e30f});
      } else {
        flt.set(p.name, garbage);
      }
    }
    const Rgba8 input = test_pattern(kW, kH, true);
    const Rgba8 out = flt.frame(garbage, &input);
    EXPECT_NE(out, Rgba8(out.size(), 0xA5)) << garbage;
  }
}

TEST_F(Frei0rApi, FilterCompositesOverTheIncomingFrame) {
  // A second odd size, different from kW and kH.
  const int w = 41, h = 27;
  Instance flt(filter, w, h);
  ASSERT_NE(flt.handle, nullptr);
  // The string leaves Background out, so the compositing expected below rests on the filter's own
  // default.
  flt.set_text("Palette=Fire;Blending=Solid (Occlude)");
  Settings expected = panel_defaults();
  expected.background = ZR_BG_ORIGINAL;
  expected.palette = item_of(palette_names, PALETTE_COUNT, "Fire");
  expected.blending = ZR_BLEND_OCCLUDE;
  for (bool opaque : {true, false}) {
    const Rgba8 input = test_pattern(w, h, opaque);
    const Rgba8 out = flt.frame(4.2, &input);
    EXPECT_LE(max_difference(out, reference_frame(expected, w, h, 4.2, &input)), 1) << opaque;

    // f0r_update2 is the same call, and a host may hand one buffer in and out.
    Rgba8 out2(out.size(), 0);
    filter.update2(flt.handle, 4.2, reinterpret_cast<const uint32_t*>(input.data()), nullptr, nullptr,
                   reinterpret_cast<uint32_t*>(out2.data()));
    // Byte for byte, with no tolerance: the same instance, time and input must give the same
    // picture on every call, whatever was rendered before.
    EXPECT_EQ(out2, out);
    // Input and output share memory here, so the picture matches only if no input pixel is
    // overwritten while it is still needed.
    Rgba8 in_place = input;
    filter.update(flt.handle, 4.2, reinterpret_cast<const uint32_t*>(in_place.data()),
                  reinterpret_cast<uint32_t*>(in_place.data()));
    EXPECT_EQ(in_place, out);
  }
}

TEST_F(Frei0rApi, FilterWithoutLightLeavesTheFrameAsItWas) {
  // No light from the rain at all: each channel of the incoming frame must come out where it was.
  Instance flt(filter, kW, kH);
  // All four sources of light have to be off; any one left on could brighten pixels and hide a
  // change made by the conversion itself.
  flt.set_text("Brightness=0;Head Brightness=0;Glow=0;Head Glow=0");
  const Rgba8 input = test_pattern(kW, kH, true);
  // Zero tolerance: every 8-bit value must survive the way through the renderer and back.
  EXPECT_EQ(max_difference(flt.frame(1.0, &input), input), 0);
  // And with light, the frame changes only by adding it.
  flt.set_text("");
  const Rgba8 lit = flt.frame(1.0, &input);
  bool brighter = false;
  for (size_t i = 0; i < lit.size(); ++i) {
    // The loop includes the alpha bytes. The input is opaque, so they are at their maximum already
    // and must stay there.
    ASSERT_GE(lit[i], input[i]) << i;
    brighter = brighter || lit[i] > input[i];
  }
  // Without this an untouched frame would pass, since equal bytes satisfy the check in the loop.
  EXPECT_TRUE(brighter);
}

TEST_F(Frei0rApi, SourceBackgroundsTransparentAndSolid) {
  Instance src(source, kW, kH);
  const Rgba8 clear = src.frame(2.0);
  bool some_transparent = false;
  // Byte 3 of each four is alpha. The pixels found empty here mark where the solid background must
  // show alone below.
  for (size_t i = 3; i < clear.size(); i += 4) some_transparent = some_transparent || clear[i] == 0;
  EXPECT_TRUE(some_transparent);
  src.set_text("Background=Solid Color;Background Color=0,0,255");
  // Same instance, size and time as the clear frame, so the rain falls on the same pixels and the
  // two can be compared by index.
  const Rgba8 solid = src.frame(2.0);
  for (size_t i = 0; i < solid.size(); i += 4) {
    ASSERT_EQ(solid[i + 3], 255) << i / 4;
    // Where no rain fell, only the background is left: red 0 and blue 255. Testing both ends would
    // also reveal red and blue in swapped places. Pixels with rain are checked for full alpha
    // only.
    if (clear[i + 3] == 0) {
      ASSERT_EQ(solid[i + 0], 0) << i / 4;
      ASSERT_EQ(solid[i + 2], 255) << i / 4;
    }
  }
}

// The seconds a frame renders at, for the host's time: Time Scale, then the nearest frame of
// Frame Rate (the Settings string's over the parameter), timed as vireloom render times it.
struct TimeCase {
  const char* text;
  double rate_param;
  double host_time;
  double seconds;
};

TEST(Frei0rTime, FrameRateRoundsTheHostsTimeToTheFrame) {
  const TimeCase cases[] = {
      {"Time Scale=0.001;Frame Rate=24", 0, 1292, 31 / 24.0},  // ffmpeg's whole milliseconds
      {"Time Scale=0.001;Frame Rate=24", 0, 1291, 31 / 24.0},
      {"Time Scale=0.001", 24, 42, 1 / 24.0},                   // the parameter
      {"Time Scale=0.001;Frame Rate=0", 24, 42, 0.042},         // off in the string, over it
      {"Time Scale=0.001", 0, 42, 0.042},                       // off: as it was
      {"Frame Rate=29.97", 0, 1.0, 30 * 1001 / 30000.0},        // N x 1000/1001
      {"Frame Rate=30000/1001", 0, 100.1, 3000 * 1001 / 30000.0},
      {"", 23.976, 2.0, 48 * 1001 / 24000.0},
      {"", 12.5, 0.1, 0.08},                                    // thousandths
      {"", -5, 0.3, 0.3},                                       // no rate
      {"", 5000, 0.3, 0.3},
  };
  for (const TimeCase& c : cases) {
    RainInstance rain(16, 8, false);
    const char* text = c.text;
    rain.set_param(kSettingsTextParam, &text);
    rain.set_param(frame_rate_param(), &c.rate_param);
    EXPECT_EQ(rain.frame_seconds(c.host_time), c.seconds) << c.text << " / " << c.rate_param << " at " << c.host_time;
  }
}

// A time that is no time: the instance counts its own frames at Frame Rate; without one the time
// goes on to the renderer as it is (the same frame each time, as before).
TEST(Frei0rTime, NoTimeCountsTheInstancesOwnFrames) {
  const double no_time[] = {std::numeric_limits<double>::quiet_NaN(), -3.843071682022823e+20,
                            std::numeric_limits<double>::infinity(), 2e9};
  RainInstance rain(16, 8, true);
  const char* text = "Time Scale=0.001;Frame Rate=25";
  rain.set_param(kSettingsTextParam, &text);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(rain.frame_seconds(no_time[n] * 1000), n / 25.0) << n;
  // A real time again is the host's.
  EXPECT_EQ(rain.frame_seconds(1000), 1.0);

  RainInstance off(16, 8, true);
  EXPECT_EQ(off.frame_seconds(-3.843071682022823e+20), -3.843071682022823e+20);
  EXPECT_TRUE(std::isnan(off.frame_seconds(std::numeric_limits<double>::quiet_NaN())));
}

TEST_F(Frei0rApi, FrameRateIsAParameterKeptAsItIs) {
  Instance src(source, kW, kH);
  EXPECT_EQ(src.get("Frame Rate"), 0.0);
  src.set("Frame Rate", 29.97);
  EXPECT_EQ(src.get("Frame Rate"), 29.97);
  // A fast rain steps between 1.0 s and the frame at 24 fps nearest to it.
  src.set_text("Speed (cells per sec)=2000");
  src.set("Frame Rate", 24);
  Settings fast = panel_defaults();
  fast.speed = 2000;
  EXPECT_LE(max_difference(src.frame(1.013), reference_frame(fast, kW, kH, 1.0)), 1);
  EXPECT_GT(max_difference(reference_frame(fast, kW, kH, 1.013), reference_frame(fast, kW, kH, 1.0)), 32);
}

constexpr int kPackW = 96;  // room for a good many glyphs
constexpr int kPackH = 64;
constexpr double kPackTime = 3.1;
constexpr char kDense[] = "Character Size=14;Density=90";

TEST_F(Frei0rApi, GlyphPackIsAStringAfterFrameRateEmptyByDefault) {
  for (Frei0rPlugin* p : {&source, &filter}) {
    ASSERT_EQ(p->param_index("Glyph Pack"), 61);
    f0r_param_info_t info{};
    p->get_param_info(&info, 61);
    EXPECT_EQ(info.type, F0R_PARAM_STRING);
    Instance rain(*p, kW, kH);
    const char* value = nullptr;
    p->get_param_value(rain.handle, &value, 61);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    rain.set_text("/no/such/pack", "Glyph Pack");
    p->get_param_value(rain.handle, &value, 61);
    EXPECT_STREQ(value, "/no/such/pack");
  }
}

TEST_F(Frei0rApi, GlyphPackDrawsItsOwnSetsAndTheBuiltInOnesAsWithoutIt) {
  const std::string pack_path = write_temp_file("vl_frei0r_title.pack", title_pack_bytes());
  std::string error;
  const std::shared_ptr<const GlyphPack> pack = load_glyph_pack(pack_path, error);
  ASSERT_NE(pack, nullptr) << error;
  const std::string dense = kDense;

  // Built-in sets: the same bytes with the pack as without it.
  for (const std::string& text : {dense, dense + ";Character Set=Mix: All Sets", dense + ";Character Set=5"}) {
    Instance plain(source, kPackW, kPackH);
    plain.set_text(text);
    Instance packed(source, kPackW, kPackH);
    packed.set_text(pack_path, "Glyph Pack");
    packed.set_text(text);
    EXPECT_EQ(packed.frame(kPackTime), plain.frame(kPackTime)) << text;
  }

  Settings title = panel_defaults();
  title.char_size = 14;
  title.density = 90;
  title.charset = ZR_CHARSET_COUNT;
  const Rgba8 expected = source_frame_8bit(title, kPackW, kPackH, kPackTime, pack->set());
  Settings kelvane = title;
  kelvane.charset = 0;
  ASSERT_GT(max_difference(expected, source_frame_8bit(kelvane, kPackW, kPackH, kPackTime, pack->set())), 64);

  // The pack's set by name, by its number, and the pack named in Settings (over a parameter that
  // names no file, which is then never read).
  struct Case {
    std::string pack_param;
    std::string text;
  };
  const Case cases[] = {
      {pack_path, dense + ";Character Set=Title"},
      {pack_path, dense + ";character set = title"},
      {pack_path, dense + ";Character Set=" + std::to_string(ZR_CHARSET_COUNT)},
      {"", dense + ";Glyph Pack=" + pack_path + ";Character Set=Title"},
      {"/no/such/pack", "Character Set: Title; Glyph Pack: " + pack_path + "; Character Size: 14; Density: 90"},
  };
  for (const Case& c : cases) {
    Instance src(source, kPackW, kPackH);
    // Settings before the pack, as hosts set parameters in index order.
    src.set_text(c.text);
    src.set_text(c.pack_param, "Glyph Pack");
    testing::internal::CaptureStderr();
    const Rgba8 frame = src.frame(kPackTime);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
    EXPECT_EQ(frame, expected) << c.text;
  }

  // The filter draws it too, over its input, as the float reference does.
  Instance flt(filter, kPackW, kPackH);
  flt.set_text(pack_path, "Glyph Pack");
  flt.set_text(dense + ";Character Set=Title");
  const Rgba8 input = test_pattern(kPackW, kPackH, true);
  Settings over = title;
  over.background = ZR_BG_ORIGINAL;
  EXPECT_LE(max_difference(flt.frame(kPackTime, &input),
                           reference_frame(over, kPackW, kPackH, kPackTime, &input, &pack->set())),
            1);

  // Back to no pack: the built-in sets, and the pack's name no longer a set.
  Instance src(source, kPackW, kPackH);
  src.set_text(pack_path, "Glyph Pack");
  src.set_text(dense + ";Character Set=Title");
  EXPECT_EQ(src.frame(kPackTime), expected);
  src.set_text("", "Glyph Pack");
  testing::internal::CaptureStderr();
  const Rgba8 after = src.frame(kPackTime);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Character Set"), std::string::npos);
  EXPECT_EQ(after, source_frame_8bit(kelvane, kPackW, kPackH, kPackTime, *glyph_set()));
  std::remove(pack_path.c_str());
}

TEST_F(Frei0rApi, AGlyphPackThatCannotBeReadIsSaidOnceAndTheBuiltInSetsDraw) {
  std::vector<unsigned char> bytes = title_pack_bytes();
  std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  std::vector<unsigned char> garbled = bytes;
  garbled[12] ^= 0x40;  // the glyph count
  std::vector<unsigned char> named = bytes;
  const char* end = "Title";
  const auto at = std::search(named.begin(), named.end(), end, end + 5);
  ASSERT_NE(at, named.end());
  *at = '\x01';  // a control character in the set's name
  // Cut short, a count garbled, a name refused, empty, missing, a folder.
  const std::string paths[] = {write_temp_file("vl_frei0r_cut.pack", cut), write_temp_file("vl_frei0r_garbled.pack", garbled),
                               write_temp_file("vl_frei0r_named.pack", named), write_temp_file("vl_frei0r_empty.pack", {}),
                               write_temp_file("vl_frei0r_empty.pack", {}) + ".gone", ::testing::TempDir()};
  Settings kelvane = panel_defaults();
  kelvane.char_size = 14;
  kelvane.density = 90;
  const Rgba8 builtin = source_frame_8bit(kelvane, kPackW, kPackH, kPackTime, *glyph_set());
  for (const std::string& path : paths) {
    Instance src(source, kPackW, kPackH);
    src.set_text(path, "Glyph Pack");
    src.set_text(kDense);
    testing::internal::CaptureStderr();
    const Rgba8 first = src.frame(kPackTime);
    // A host that sets every parameter before each frame (MLT) reads it once.
    src.set_text(path, "Glyph Pack");
    const Rgba8 second = src.frame(kPackTime);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, builtin) << path;
    EXPECT_EQ(second, builtin) << path;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("vireloom_rain: warning: Glyph Pack"), std::string::npos) << said;
    EXPECT_NE(said.find(path), std::string::npos) << said;

    // A set of the pack is then no set: refused as any unknown item, and the rest still counts.
    Instance named_set(source, kPackW, kPackH);
    named_set.set_text(path, "Glyph Pack");
    named_set.set_text(std::string(kDense) + ";Character Set=Title");
    testing::internal::CaptureStderr();
    EXPECT_EQ(named_set.frame(kPackTime), builtin) << path;
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_NE(refused.find("Vireloom: Settings: "), std::string::npos) << refused;
    EXPECT_NE(refused.find("Character Set"), std::string::npos) << refused;
  }
  for (int i = 0; i < 4; ++i) std::remove(paths[i].c_str());
}

}  // namespace
