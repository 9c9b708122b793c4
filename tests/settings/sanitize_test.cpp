// The sanitiser: every field's replacement, range and rule, written out as tables.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "settings.h"
#include "settings_test_util.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One row for each float field that is replaced when not finite and then clamped. The member
// pointer lets a single loop read or write that field in any Settings object. hue_shift has no row
// because it wraps instead of clamping.
struct FloatRule {
  const char* name;
  float Settings::*field;
  float def;  // the default
  // Differs from def in five rows, so the two columns cannot be merged. The range is applied after
  // this replacement, so a value here has to lie within lo to hi to survive as written.
  float bad;  // what a NaN or infinity becomes
  float lo;
  float hi;
};

// clang-format off
const FloatRule kFloatRules[] = {
    {"char_size", &Settings::char_size, 26, 26, 1, 4000},
    {"char_spacing", &Settings::char_spacing, 110, 110, 20, 2000},
    {"column_spacing", &Settings::column_spacing, 95, 95, 20, 2000},
    {"stroke_weight", &Settings::stroke_weight, 0, 0, -100, 100},
    {"change_rate", &Settings::change_rate, 1.5f, 1.5f, 0, 120},
    {"change_variation", &Settings::change_variation, 80, 80, 0, 100},
    {"head_change_rate", &Settings::head_change_rate, 10, 10, 0, 120},
    {"speed", &Settings::speed, 14, 14, 0.1f, 2000},
    {"speed_variation", &Settings::speed_variation, 60, 60, 0, 95},
    {"trail_length", &Settings::trail_length, 16, 16, 1, 2000},
    {"trail_variation", &Settings::trail_variation, 50, 50, 0, 95},
    {"travel_distance", &Settings::travel_distance, 36, 36, 2, 5000},
    {"travel_variation", &Settings::travel_variation, 60, 60, 0, 95},
    {"density", &Settings::density, 55, 55, 1, 100},
    {"trail_falloff", &Settings::trail_falloff, 1.4f, 1.4f, 0.1f, 10},
    {"empty_characters", &Settings::empty_characters, 6, 0, 0, 95},
    {"gap_length", &Settings::gap_length, 1, 1, 1, 64},
    {"empty_streams", &Settings::empty_streams, 15, 0, 0, 99},
    {"layer_spacing", &Settings::layer_spacing, 700, 700, 0, 100000},
    {"first_layer_z", &Settings::first_layer_z, 0, 0, -100000, 100000},
    {"z_stream_depth", &Settings::z_stream_depth, 6000, 6000, 10, 200000},
    {"z_char_spacing", &Settings::z_char_spacing, 400, 400, 10, 10000},
    {"z_stream_spacing", &Settings::z_stream_spacing, 500, 500, 50, 10000},
    {"fog_start", &Settings::fog_start, 0, 0, -1000000, 1000000},
    {"fog_end", &Settings::fog_end, 4000, 4000, -1000000, 1000000},
    {"near_fade", &Settings::near_fade, 400, 400, 0, 100000},
    {"focus_offset", &Settings::focus_offset, 0, 0, -1000000, 1000000},
    {"aperture", &Settings::aperture, 25, 25, 0, 10000},
    {"saturation", &Settings::saturation, 100, 100, 0, 300},
    {"color_variation", &Settings::color_variation, 30, 30, 0, 100},
    {"brightness", &Settings::brightness, 100, 100, 0, 10000},
    {"head_brightness", &Settings::head_brightness, 180, 180, 0, 10000},
    {"flicker", &Settings::flicker, 12, 0, 0, 100},
    {"glow", &Settings::glow, 35, 0, 0, 1000},
    {"glow_size", &Settings::glow_size, 40, 40, 0, 100},
    {"head_glow", &Settings::head_glow, 60, 0, 0, 1000},
    {"loop_duration", &Settings::loop_duration, 5, 5, 0.05f, 36000},
    {"time_offset", &Settings::time_offset, 0, 0, -100000, 100000},
};

// Ints have no NaN or infinity, so a row needs no replacement column, only the two ends of the
// clamp. random_seed is left out because any int is a valid seed.
struct IntRule {
  const char* name;
  int Settings::*field;
  int def;
  int lo;
  int hi;
};

// motion and blending: 1 when above 0, else 0; layer_count: below 2 is 1, at most 16;
// motion_blur_samples: below 3 is 2, at most 64; charset: any set a glyph pack may add (frame
// setup takes a code beyond the glyphs' sets as their last). All of them behave as clamps.
const IntRule kIntRules[] = {
    {"charset", &Settings::charset, 0, 0, kMaxCharsets - 1},
    {"mirror", &Settings::mirror, 0, 0, 2},
    {"direction", &Settings::direction, 0, 0, 5},
    {"motion", &Settings::motion, 0, 0, 1},
    {"layer_count", &Settings::layer_count, 4, 1, 16},
    {"dof_mode", &Settings::dof_mode, 0, 0, 2},
    {"palette", &Settings::palette, 0, 0, 17},
    {"background", &Settings::background, 0, 0, 2},
    {"blending", &Settings::blending, 0, 0, 1},
    {"antialiasing", &Settings::antialiasing, 0, 0, 2},
    {"motion_blur_samples", &Settings::motion_blur_samples, 8, 2, 64},
};

struct ColorRule {
  const char* name;
  Rgb Settings::*field;
  Rgb def;
  // One replacement shared by the three channels, whatever their own defaults are: a NaN in the
  // red of tail_color becomes 0.2 although its default is 0.
  float bad;
};

const ColorRule kColorRules[] = {
    {"head_color", &Settings::head_color, {0.85f, 1.0f, 0.88f}, 1.0f},
    {"trail_color", &Settings::trail_color, {0.15f, 1.0f, 0.35f}, 1.0f},
    {"tail_color", &Settings::tail_color, {0.0f, 0.3f, 0.06f}, 0.2f},
    {"background_color", &Settings::background_color, {0.0f, 0.0f, 0.0f}, 0.0f},
};
// clang-format on

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// The expected result, worked out from the table row without calling the sanitiser. The
// replacement has to come before the range: NaN compares false with both bounds and would be
// returned as it is, and infinity would stop at hi. For glow, infinity gives 0 while the finite
// FLT_MAX gives 1000.
float clamp_rule(float v, const FloatRule& r) {
  if (std::isnan(v) || std::isinf(v)) v = r.bad;
  return v < r.lo ? r.lo : v > r.hi ? r.hi : v;
}

}  // namespace

// Ties the def columns to the initial values of Settings, which the tests below use as their
// starting point. A default changed in one place only fails here with the field's name.
TEST(Sanitize, DefaultsAreTheParameterDefaultsAndPassUnchanged) {
  const Settings d;
  for (const FloatRule& r : kFloatRules) EXPECT_EQ(d.*r.field, r.def) << r.name;
  for (const IntRule& r : kIntRules) EXPECT_EQ(d.*r.field, r.def) << r.name;
  for (const ColorRule& r : kColorRules) {
    EXPECT_EQ((d.*r.field).r, r.def.r) << r.name;
    EXPECT_EQ((d.*r.field).g, r.def.g) << r.name;
    EXPECT_EQ((d.*r.field).b, r.def.b) << r.name;
  }
  // The fields without a row in the three tables: the hue wraps, and the seed and the flags pass
  // through.
  EXPECT_EQ(d.hue_shift, 0.0f);
  EXPECT_EQ(d.random_seed, 1);
  EXPECT_TRUE(d.animate_gaps);
  EXPECT_TRUE(d.use_comp_camera);
  EXPECT_TRUE(d.loop);
  EXPECT_FALSE(d.motion_blur);
  EXPECT_FALSE(d.needs_source);

  // The defaults must come through the sanitiser unchanged, because the later checks that no other
  // field moved compare a sanitised object with an untouched Settings{}.
  Settings s = d;
  sanitize_settings(s);
  EXPECT_EQ(first_difference(s, d), "");
}

TEST(Sanitize, FloatsTakeTheirReplacementThenTheirRange) {
  for (const FloatRule& r : kFloatRules) {
    // Each bound is tried exactly and one representable step outside, so a clamp that is slightly
    // off shows. 1e-40f is subnormal: where lo is 0 it must survive bit for bit, while speed
    // raises it to 0.1. Halving lo lands below the range only when lo is positive; for
    // stroke_weight, -100 gives -50, which is kept.
    const float inputs[] = {kNaN,  -kNaN,   kInf,    -kInf,  FLT_MAX, -FLT_MAX, 1e30f, -1e30f,
                            1e-40f, -1e-40f, 0.0f,   r.lo,   r.hi,    std::nextafter(r.lo, -kInf),
                            std::nextafter(r.hi, kInf), (r.lo + r.hi) * 0.5f, r.lo * 0.5f, r.hi * 2.0f};
    for (const float in : inputs) {
      Settings s;
      s.*r.field = in;
      sanitize_settings(s);
      const float want = clamp_rule(in, r);
      // Compared as bits because 0.0f == -0.0f is true, so a plain comparison would miss a wrong
      // sign on zero. An input of -1e-40f with lo 0 must give positive zero.
      EXPECT_EQ(bits(s.*r.field), bits(want)) << r.name << " from " << in << " gave " << s.*r.field;
      // nothing else moved
      Settings rest = s;
      // Puts the field under test back to its default, so a remaining difference can only come
      // from another field.
      rest.*r.field = Settings{}.*r.field;
      EXPECT_EQ(first_difference(rest, Settings{}), "") << r.name;
    }
  }
}

// The names and the zero are written out here apart from the bad column, so editing a row of the
// table does not silently move this expectation.
TEST(Sanitize, FiveAmountsFallBackToZeroNotToTheirDefault) {
  // A garbled amount of blank space, flicker or glow must not change the picture's character.
  const char* expected_zero[] = {"empty_characters", "empty_streams", "flicker", "glow", "head_glow"};
  for (const char* name : expected_zero) {
    const FloatRule* rule = nullptr;
    for (const FloatRule& r : kFloatRules) {
      // Converted to std::string because == on two char pointers compares addresses, not text.
      if (std::string(r.name) == name) rule = &r;
    }
    // Must be an ASSERT: the pointer is dereferenced next, and a field renamed in the table would
    // leave it null.
    ASSERT_NE(rule, nullptr) << name;
    // With a default of 0 the test could not tell falling back to zero from falling back to the
    // default.
    ASSERT_NE(rule->def, 0.0f) << name;
    for (const float in : {kNaN, kInf, -kInf}) {
      Settings s;
      s.*rule->field = in;
      sanitize_settings(s);
      EXPECT_EQ(s.*rule->field, 0.0f) << name << " from " << in;
    }
  }
  // the other replacements are the defaults, for instance
  Settings s;
  s.char_size = kNaN;
  s.empty_characters = kNaN;
  sanitize_settings(s);
  EXPECT_EQ(s.char_size, 26.0f);
  EXPECT_EQ(s.empty_characters, 0.0f);
  // A finite value below the range goes to the nearest bound, not to the default: 0.5 becomes 1,
  // where NaN became 26.
  s.char_size = 0.5f;
  sanitize_settings(s);
  EXPECT_EQ(s.char_size, 1.0f);
}

TEST(Sanitize, ColourChannelsAreCleanedOneByOne) {
  for (const ColorRule& r : kColorRules) {
    struct Case {
      float in;
      float want;
    };
    // Channels may exceed 1, so 3.5 is kept and the ceiling is 1000. Infinity takes the
    // replacement instead of that ceiling.
    const Case cases[] = {{kNaN, r.bad}, {kInf, r.bad}, {-kInf, r.bad}, {5000.0f, 1000.0f}, {1000.0f, 1000.0f},
                          {-0.5f, 0.0f}, {-FLT_MAX, 0.0f}, {0.25f, 0.25f}, {3.5f, 3.5f}};
    for (int channel = 0; channel < 3; ++channel) {
      for (const Case& c : cases) {
        Settings s;
        // The pointers refer to this pass's Settings object, so the array is rebuilt for each
        // case.
        float* ch[] = {&(s.*r.field).r, &(s.*r.field).g, &(s.*r.field).b};
        *ch[channel] = c.in;
        sanitize_settings(s);
        const Rgb& got = s.*r.field;
        // The two untouched channels must keep their defaults: NaN in the red of tail_color gives
        // 0.2, 0.3, 0.06.
        const float want[3] = {channel == 0 ? c.want : r.def.r, channel == 1 ? c.want : r.def.g,
                               channel == 2 ? c.want : r.def.b};
        EXPECT_EQ(got.r, want[0]) << r.name << " channel " << channel << " from " << c.in;
        EXPECT_EQ(got.g, want[1]) << r.name << " channel " << channel << " from " << c.in;
        EXPECT_EQ(got.b, want[2]) << r.name << " channel " << channel << " from " << c.in;
      }
    }
  }
}

TEST(Sanitize, IntsAreClamped) {
  for (const IntRule& r : kIntRules) {
    // The same inputs serve every row, so a number can be valid for one field and too large for
    // another: 17 is the last palette but becomes 16 as a layer_count.
    const int inputs[] = {INT_MIN, -5, -1, 0, 1, 2, 3, 5, 16, 17, 22, 23, 64, 100, INT_MAX, r.lo - 1, r.hi + 1};
    for (const int in : inputs) {
      Settings s;
      s.*r.field = in;
      sanitize_settings(s);
      const int want = in < r.lo ? r.lo : in > r.hi ? r.hi : in;
      EXPECT_EQ(s.*r.field, want) << r.name << " from " << in;
      Settings rest = s;
      rest.*r.field = Settings{}.*r.field;
      EXPECT_EQ(first_difference(rest, Settings{}), "") << r.name;
    }
  }
}

TEST(Sanitize, PopupAndSliderEdgeValues) {
  struct Case {
    int Settings::*field;
    int in;
    int want;
  };
  // Results written by hand, independent of kIntRules. The two-way fields saturate instead of
  // wrapping or testing for nonzero: motion 5 gives 1, but -3 gives 0.
  const Case cases[] = {
      {&Settings::layer_count, 0, 1},          {&Settings::layer_count, -5, 1},
      {&Settings::layer_count, 1, 1},          {&Settings::layer_count, 17, 16},
      {&Settings::motion_blur_samples, 1, 2},  {&Settings::motion_blur_samples, 2, 2},
      {&Settings::motion_blur_samples, 3, 3},  {&Settings::motion_blur_samples, 100, 64},
      {&Settings::palette, 18, 17},            {&Settings::palette, -1, 0},
      {&Settings::motion, 5, 1},               {&Settings::motion, -3, 0},
      {&Settings::blending, 5, 1},             {&Settings::blending, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    Settings s;
    s.*c.field = c.in;
    sanitize_settings(s);
    EXPECT_EQ(s.*c.field, c.want) << "from " << c.in;
  }
}

TEST(Sanitize, SeedBoolsAndRenderFieldsPassUnchanged) {
  for (const int seed : {INT_MIN, -1, 0, 7, INT_MAX}) {
    Settings s;
    s.random_seed = seed;
    // Each flag is set to the opposite of its default, so a sanitiser that reset it would be
    // noticed.
    s.animate_gaps = false;
    s.use_comp_camera = false;
    s.loop = false;
    s.motion_blur = true;
    // The extreme and inverted edges show that rectangles are neither clamped nor put in order.
    s.result_rect = {-5, 10, INT_MAX, INT_MIN};
    s.source_rect = {1, 2, 3, 4};
    s.needs_source = true;
    s.background = ZR_BG_TRANSPARENT;  // needs_source is not re-derived here
    sanitize_settings(s);
    EXPECT_EQ(s.random_seed, seed);
    EXPECT_FALSE(s.animate_gaps);
    EXPECT_FALSE(s.use_comp_camera);
    EXPECT_FALSE(s.loop);
    EXPECT_TRUE(s.motion_blur);
    EXPECT_EQ(s.result_rect.left, -5);
    EXPECT_EQ(s.result_rect.right, INT_MAX);
    EXPECT_EQ(s.result_rect.bottom, INT_MIN);
    EXPECT_EQ(s.source_rect.bottom, 4);
    EXPECT_TRUE(s.needs_source);
  }
}

// The remainder takes the sign of the input, as std::fmod does: -370 becomes -10, not 350. The
// table compares bits, so -720 has to give negative zero, and NaN or either infinity positive
// zero.
TEST(Sanitize, HueShiftKeepsTheTruncatedRemainder) {
  struct Case {
    float in;
    float want;
  };
  const Case cases[] = {
      {370.0f, 10.0f},   {-370.0f, -10.0f}, {360.0f, 0.0f},     {720.0f, 0.0f},   {-720.0f, -0.0f},
      {359.5f, 359.5f},  {-359.5f, -359.5f}, {0.0f, 0.0f},      {-0.0f, -0.0f},   {1e-40f, 1e-40f},
      {1080.25f, 0.25f}, {kNaN, 0.0f},      {kInf, 0.0f},       {-kInf, 0.0f},
  };
  for (const Case& c : cases) {
    Settings s;
    s.hue_shift = c.in;
    sanitize_settings(s);
    EXPECT_EQ(bits(s.hue_shift), bits(c.want)) << "from " << c.in << " gave " << s.hue_shift;
  }
  // Any finite value: the result keeps the sign, stays strictly inside (-360, 360) and differs
  // from the input by a whole number of turns.
  Garbage g(20240611u);
  // ASSERT is used in this loop so that a broken rule stops at its first failing input instead of
  // reporting thousands.
  for (int i = 0; i < 20000; ++i) {
    const float in = g.any_float();
    Settings s;
    s.hue_shift = in;
    sanitize_settings(s);
    const float out = s.hue_shift;
    ASSERT_TRUE(std::isfinite(out)) << in;
    ASSERT_GT(out, -360.0f) << in;
    ASSERT_LT(out, 360.0f) << in;
    // A non-finite input has been replaced by then, so it has no sign or number of turns to
    // compare.
    if (!std::isfinite(in)) continue;
    // A zero result is skipped here; the sign of zero is covered by the table above.
    if (out != 0.0f) {
      ASSERT_EQ(std::signbit(out), std::signbit(in)) << in;
    }
    if (std::fabs(in) < 1e6f) {
      // Worked in double so that the difference keeps its exact value: 1080.25 leaves 0.25, and
      // 1080 / 360 is exactly 3 turns. Below the limit of 1e6 there are at most 2777 turns.
      const double turns = (static_cast<double>(in) - out) / 360.0;
      ASSERT_EQ(turns, std::trunc(turns)) << in;
    }
  }
}
