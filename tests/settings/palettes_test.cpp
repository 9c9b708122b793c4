// The palette table, colour processing and the colours that go into the render block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "palettes.h"

namespace {

// Clearing the whole struct means a slot that palette_colors leaves untouched reads as 0 instead
// of an indeterminate value, which the checks on unused variants depend on.
ZR_Params zeroed() {
  ZR_Params p;
  std::memset(&p, 0, sizeof p);
  return p;
}

// The same processing in double precision, from the textbook formulas.
void reference_color(const Rgb& c, double hue_degrees, double sat, double out[3]) {
  double r = c.r, g = c.g, b = c.b;
  if (hue_degrees != 0.0) {
    // Rotation about the grey axis (1,1,1). For red at 120 degrees, cs is -0.5, k is 0.5 and m is
    // 0.5, so r becomes -0.5 + 0.5 = 0, g becomes 0.5 + 0.5 = 1 and b becomes -0.5 + 0.5 = 0: pure
    // green.
    const double a = hue_degrees * M_PI / 180.0, cs = std::cos(a), k = std::sin(a) / std::sqrt(3.0);
    const double m = (1.0 - cs) * (r + g + b) / 3.0;
    // The results go to new variables because each channel needs the unrotated values of the other
    // two. Negative channels are cut to 0 here, before the luma is taken, so the saturation step
    // works on the cut colour.
    const double r1 = std::max(0.0, cs * r + (b - g) * k + m);
    const double g1 = std::max(0.0, cs * g + (r - b) * k + m);
    const double b1 = std::max(0.0, cs * b + (g - r) * k + m);
    r = r1, g = g1, b = b1;
  }
  // Saturation moves each channel along the line through its luma: 0 gives grey, 1 changes
  // nothing, more pushes outward. For {0.2, 0.5, 0.9} at 3, y is about 0.465, and red becomes
  // 0.465 - 0.795, which is negative and ends at 0.
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  out[0] = std::max(0.0, y + sat * (r - y));
  out[1] = std::max(0.0, y + sat * (g - y));
  out[2] = std::max(0.0, y + sat * (b - y));
}

// For colours that must pass through unchanged, so no tolerance is allowed. The fourth slot of a
// colour is expected to be 0 here and in the two helpers below.
void expect_exact(const float (&slot)[4], const Rgb& c, const std::string& what) {
  EXPECT_EQ(slot[0], c.r) << what;
  EXPECT_EQ(slot[1], c.g) << what;
  EXPECT_EQ(slot[2], c.b) << what;
  EXPECT_EQ(slot[3], 0.0f) << what;
}

// The tolerance covers the rounding of a float result against the double-precision reference.
void expect_near(const float (&slot)[4], const double (&want)[3], const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(slot[i], want[i], 2e-6) << what << " channel " << i;
  EXPECT_EQ(slot[3], 0.0f) << what;
}

void expect_zero(const float (&slot)[4], const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slot[i], 0.0f) << what;
}

}  // namespace

// A palette is selected by its index, so reordering the names would change what a stored setting
// means. Indexes outside the range fall to the nearest end: -4 gives the first name and 99 the
// last.
TEST(Palettes, NamesInPopupOrder) {
  const char* names[] = {"Classic Green", "Purple", "Cyan",  "Blue",  "Red",   "Amber",
                         "Gold",          "Pink",   "White", "Multicolor", "Neon (Cyan + Magenta)",
                         "Synthwave",     "Fire",   "Ice",   "Sunset", "Ocean", "Toxic", "Custom"};
  for (int i = 0; i < PALETTE_COUNT; ++i) EXPECT_STREQ(palette_name(i), names[i]) << i;
  EXPECT_STREQ(palette_name(-4), "Classic Green");
  EXPECT_STREQ(palette_name(99), "Custom");
}

TEST(Palettes, TableEntries) {
  struct Spot {
    int index;
    int variant;
    Rgb head, trail, tail;
  };
  // A sample of rows, compared exactly. Rows with several variants are covered by variant 1 of
  // palette 10 and all three variants of palette 11, which would expose swapped variants.
  const Spot spots[] = {
      {0, 0, {0.85f, 1.00f, 0.88f}, {0.15f, 1.00f, 0.35f}, {0.00f, 0.30f, 0.06f}},
      {3, 0, {0.85f, 0.92f, 1.00f}, {0.15f, 0.42f, 1.00f}, {0.02f, 0.05f, 0.35f}},
      {6, 0, {1.00f, 0.98f, 0.86f}, {1.00f, 0.82f, 0.28f}, {0.38f, 0.24f, 0.02f}},
      {9, 0, {1.00f, 0.82f, 0.82f}, {1.00f, 0.22f, 0.22f}, {0.30f, 0.02f, 0.06f}},
      {10, 1, {1.00f, 0.86f, 1.00f}, {1.00f, 0.10f, 0.85f}, {0.30f, 0.00f, 0.30f}},
      {11, 0, {1.00f, 0.88f, 0.98f}, {1.00f, 0.20f, 0.70f}, {0.30f, 0.00f, 0.25f}},
      {11, 1, {0.86f, 1.00f, 1.00f}, {0.10f, 0.85f, 1.00f}, {0.00f, 0.12f, 0.35f}},
      {11, 2, {0.95f, 0.88f, 1.00f}, {0.55f, 0.25f, 1.00f}, {0.12f, 0.02f, 0.35f}},
      {14, 0, {1.00f, 0.95f, 0.80f}, {1.00f, 0.45f, 0.35f}, {0.32f, 0.04f, 0.34f}},
      {16, 0, {0.95f, 1.00f, 0.80f}, {0.68f, 1.00f, 0.05f}, {0.14f, 0.30f, 0.00f}},
  };
  for (const Spot& s : spots) {
    const PaletteEntry& e = palette_table[s.index];
    const std::string what = std::string(palette_name(s.index)) + " variant " + std::to_string(s.variant);
    EXPECT_EQ(e.head[s.variant].r, s.head.r) << what;
    EXPECT_EQ(e.head[s.variant].g, s.head.g) << what;
    EXPECT_EQ(e.head[s.variant].b, s.head.b) << what;
    EXPECT_EQ(e.trail[s.variant].r, s.trail.r) << what;
    EXPECT_EQ(e.trail[s.variant].g, s.trail.g) << what;
    EXPECT_EQ(e.trail[s.variant].b, s.trail.b) << what;
    EXPECT_EQ(e.tail[s.variant].r, s.tail.r) << what;
    EXPECT_EQ(e.tail[s.variant].g, s.tail.g) << what;
    EXPECT_EQ(e.tail[s.variant].b, s.tail.b) << what;
  }
  // Only palettes 10 and 11 have more than one variant. Both arrays are indexed by palette and
  // must be extended together when a built-in palette is added.
  const int variants[PALETTE_BUILTIN_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 1, 1, 1, 1, 1};
  const float bases[PALETTE_BUILTIN_COUNT] = {0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0.01f, 0.02f, 0.00f,
                                              1.00f, 0.02f, 0.02f, 0.03f, 0.02f, 0.04f, 0.03f, 0.02f};
  for (int i = 0; i < PALETTE_BUILTIN_COUNT; ++i) {
    const PaletteEntry& e = palette_table[i];
    EXPECT_EQ(e.variant_count, variants[i]) << palette_name(i);
    EXPECT_EQ(e.hue_jitter_base, bases[i]) << palette_name(i);
    // Table slots from variant_count up to ZR_MAX_VARIANTS must be black in head, trail and tail
    // alike.
    for (int v = e.variant_count; v < ZR_MAX_VARIANTS; ++v) {
      const Rgb* unused[] = {&e.head[v], &e.trail[v], &e.tail[v]};
      for (const Rgb* c : unused) EXPECT_TRUE(c->r == 0.0f && c->g == 0.0f && c->b == 0.0f) << palette_name(i) << " " << v;
    }
  }
}

// Exact equality asks for more than the formula at saturation 1 promises: in float, y + (r - y)
// can miss r by a rounding step. Default settings must therefore hand over the table values
// untouched.
TEST(Palettes, DefaultsWriteTheTableValuesExactly) {
  // every built-in palette with no hue shift and full saturation
  for (int i = 0; i < PALETTE_BUILTIN_COUNT; ++i) {
    Settings s;
    s.palette = i;
    ZR_Params p = zeroed();
    palette_colors(s, p);
    const PaletteEntry& e = palette_table[i];
    ASSERT_EQ(p.n_variants, e.variant_count) << palette_name(i);
    for (int v = 0; v < ZR_MAX_VARIANTS; ++v) {
      const std::string what = std::string(palette_name(i)) + " variant " + std::to_string(v);
      // Used variants must match the table, and the remaining slots must be zero, so no colour
      // from beyond the variant count reaches the block.
      if (v < e.variant_count) {
        expect_exact(p.head_rgb[v], e.head[v], what);
        expect_exact(p.trail_rgb[v], e.trail[v], what);
        expect_exact(p.tail_rgb[v], e.tail[v], what);
      } else {
        expect_zero(p.head_rgb[v], what);
        expect_zero(p.trail_rgb[v], what);
        expect_zero(p.tail_rgb[v], what);
      }
    }
  }
  Settings s;
  ZR_Params p = zeroed();
  palette_colors(s, p);
  EXPECT_EQ(p.n_variants, 1);
  EXPECT_FLOAT_EQ(p.hue_jitter, 0.056f);  // 0.02 + 0.12 x 0.30
  // Half of the default variation: 0.5 x 0.30.
  EXPECT_FLOAT_EQ(p.bright_jitter, 0.15f);
}

TEST(Palettes, JitterFromColorVariation) {
  struct Case {
    int palette;
    float variation;
    float hue_jitter;
    float bright_jitter;
  };
  // With the variation as a fraction, hue jitter is the palette's base plus 0.12 times it, limited
  // to 1, and brightness jitter is 0.5 times it. Palette 6 at 100 gives 0.01 + 0.12 = 0.13 and
  // 0.5; palette 9 has base 1, so any variation would exceed the limit.
  const Case cases[] = {
      {9, 0.0f, 1.0f, 0.0f},     {9, 30.0f, 1.0f, 0.15f},   {9, 100.0f, 1.0f, 0.5f},  // Multicolor: cut at 1
      {8, 0.0f, 0.0f, 0.0f},     {8, 50.0f, 0.06f, 0.25f},                             // White: no base
      {6, 100.0f, 0.13f, 0.5f},  {17, 0.0f, 0.0f, 0.0f},    {17, 80.0f, 0.096f, 0.4f},  // Custom: base 0
  };
  for (const Case& c : cases) {
    Settings s;
    s.palette = c.palette;
    s.color_variation = c.variation;
    ZR_Params p = zeroed();
    palette_colors(s, p);
    EXPECT_FLOAT_EQ(p.hue_jitter, c.hue_jitter) << palette_name(c.palette) << " " << c.variation;
    EXPECT_FLOAT_EQ(p.bright_jitter, c.bright_jitter) << palette_name(c.palette) << " " << c.variation;
    // EXPECT_FLOAT_EQ would accept a value a few rounding steps above 1, so the limit is checked
    // strictly as well.
    EXPECT_LE(p.hue_jitter, 1.0f);
  }
}

TEST(Palettes, CustomTakesTheThreeColourParameters) {
  Settings s;
  s.palette = PALETTE_CUSTOM;
  s.head_color = {0.1f, 0.2f, 0.3f};
  s.trail_color = {2.5f, 0.0f, 7.0f};  // floating-point colour beyond 1 stays
  s.tail_color = {0.0f, 0.0f, 0.0f};   // black is a colour too, not "use the table"
  ZR_Params p = zeroed();
  palette_colors(s, p);
  EXPECT_EQ(p.n_variants, 1);
  // Hue shift and saturation are still at their defaults, so the custom colours must arrive bit
  // for bit, including channels above 1.
  expect_exact(p.head_rgb[0], s.head_color, "head");
  expect_exact(p.trail_rgb[0], s.trail_color, "trail");
  expect_exact(p.tail_rgb[0], s.tail_color, "tail");
  for (int v = 1; v < ZR_MAX_VARIANTS; ++v) {
    expect_zero(p.head_rgb[v], "head");
    expect_zero(p.trail_rgb[v], "trail");
    expect_zero(p.tail_rgb[v], "tail");
  }
}

TEST(Palettes, ProcessColorRotatesAboutGreyAndScalesSaturation) {
  // saturation 0: grey of the same Rec. 709 luma
  const ZR_RGBA grey = process_color({1.0f, 0.0f, 0.0f}, 0.0f, 0.0f);
  // With red at 1 and the other channels at 0, the luma is just the red weight, so exact
  // comparison is possible.
  EXPECT_EQ(grey.r, 0.2126f);
  EXPECT_EQ(grey.g, 0.2126f);
  EXPECT_EQ(grey.b, 0.2126f);
  EXPECT_EQ(grey.a, 0.0f);

  struct Hue {
    float degrees;
    float r, g, b;
  };
  // Positive angles turn red towards green and then blue. A turn of -120 lands where 240 does, and
  // -240 where 120 does, so negative shifts need no separate meaning.
  const Hue hues[] = {{120.0f, 0, 1, 0}, {240.0f, 0, 0, 1}, {-120.0f, 0, 0, 1}, {-240.0f, 0, 1, 0}};
  for (const Hue& h : hues) {
    const ZR_RGBA c = process_color({1.0f, 0.0f, 0.0f}, h.degrees, 1.0f);
    // The sine and cosine of these angles are rounded, so the channels come close to 0 and 1
    // without having to hit them.
    EXPECT_NEAR(c.r, h.r, 1e-6) << h.degrees;
    EXPECT_NEAR(c.g, h.g, 1e-6) << h.degrees;
    EXPECT_NEAR(c.b, h.b, 1e-6) << h.degrees;
    EXPECT_GE(c.r, 0.0f);  // channels never go negative
    EXPECT_GE(c.g, 0.0f);
    EXPECT_GE(c.b, 0.0f);
  }
  // grey has no hue: a rotation leaves it grey
  const ZR_RGBA g = process_color({0.4f, 0.4f, 0.4f}, 77.0f, 1.0f);
  // With equal channels the difference terms vanish and cs x 0.4 + (1 - cs) x 0.4 gives 0.4 back
  // at any angle.
  EXPECT_NEAR(g.r, 0.4f, 1e-6);
  EXPECT_NEAR(g.g, 0.4f, 1e-6);
  EXPECT_NEAR(g.b, 0.4f, 1e-6);

  struct Case {
    Rgb in;
    float hue;
    float sat;
  };
  const Case cases[] = {
      {{0.2f, 0.5f, 0.9f}, 0.0f, 3.0f},     // pushed from grey; red would go negative and stops at 0
      {{0.2f, 0.5f, 0.9f}, 0.0f, 0.5f},
      {{0.15f, 1.0f, 0.35f}, 30.0f, 1.5f},
      {{0.15f, 1.0f, 0.35f}, -170.0f, 0.25f},
      {{3.0f, 0.5f, 0.0f}, 200.0f, 2.0f},   // floating-point colour above 1
  };
  for (const Case& c : cases) {
    double want[3];
    reference_color(c.in, c.hue, c.sat, want);
    const ZR_RGBA got = process_color(c.in, c.hue, c.sat);
    // Repacked as a four-float slot so that expect_near can check the alpha along with the colour.
    const float slot[4] = {got.r, got.g, got.b, got.a};
    expect_near(slot, want, "hue " + std::to_string(c.hue) + " sat " + std::to_string(c.sat));
  }
  // The tolerance above would let a tiny negative red through; this requires exactly 0.
  EXPECT_EQ(process_color({0.2f, 0.5f, 0.9f}, 0.0f, 3.0f).r, 0.0f);
}

TEST(Palettes, EveryOutputOfAShiftedDesaturatedMultiVariantPalette) {
  Settings s;
  s.palette = 11;  // Synthwave, three variants
  s.hue_shift = 45.0f;
  // The setting is a percentage, so 50 here corresponds to the factor 0.5 passed to the reference.
  s.saturation = 50.0f;
  s.color_variation = 80.0f;
  ZR_Params p = zeroed();
  palette_colors(s, p);
  ASSERT_EQ(p.n_variants, 3);
  const PaletteEntry& e = palette_table[11];
  for (int v = 0; v < 3; ++v) {
    double want[3];
    // The reference starts from the table entry, so this checks that shift and saturation are
    // applied to every variant's head, trail and tail, not just to the first.
    reference_color(e.head[v], 45.0, 0.5, want);
    expect_near(p.head_rgb[v], want, "head " + std::to_string(v));
    reference_color(e.trail[v], 45.0, 0.5, want);
    expect_near(p.trail_rgb[v], want, "trail " + std::to_string(v));
    reference_color(e.tail[v], 45.0, 0.5, want);
    expect_near(p.tail_rgb[v], want, "tail " + std::to_string(v));
  }
  // Slot 3 lies past the three variants and must stay zero even though processing is active.
  expect_zero(p.head_rgb[3], "head 3");
  expect_zero(p.trail_rgb[3], "trail 3");
  expect_zero(p.tail_rgb[3], "tail 3");
  EXPECT_FLOAT_EQ(p.hue_jitter, 0.116f);  // 0.02 + 0.12 x 0.8
  EXPECT_FLOAT_EQ(p.bright_jitter, 0.4f);

  // Neon: two variants, the custom colours play no part
  s.palette = 10;
  // A bright value that would stand out if the custom head colour leaked into a built-in palette.
  s.head_color = {9.0f, 9.0f, 9.0f};
  // The block is cleared again because the previous run filled three variants; its leftover slot 2
  // would otherwise fail the zero check below. The hue, saturation and variation settings carry
  // over.
  p = zeroed();
  palette_colors(s, p);
  ASSERT_EQ(p.n_variants, 2);
  double want[3];
  reference_color(palette_table[10].head[1], 45.0, 0.5, want);
  expect_near(p.head_rgb[1], want, "neon head 1");
  expect_zero(p.head_rgb[2], "neon head 2");

  // Custom with the same processing
  s.palette = PALETTE_CUSTOM;
  s.trail_color = {0.3f, 0.6f, 0.1f};
  p = zeroed();
  palette_colors(s, p);
  ASSERT_EQ(p.n_variants, 1);
  // head_color is still the 9, 9, 9 set for the Neon case. Being grey, it survives both rotation
  // and desaturation, so about 9 is expected in each channel, while the trail colour does change.
  reference_color(s.head_color, 45.0, 0.5, want);
  expect_near(p.head_rgb[0], want, "custom head");
  reference_color(s.trail_color, 45.0, 0.5, want);
  expect_near(p.trail_rgb[0], want, "custom trail");
  // The custom palette has base 0, leaving 0.12 x 0.8.
  EXPECT_FLOAT_EQ(p.hue_jitter, 0.096f);
}
