/*
 * Turns the chosen palette into the colour fields of the render block. palette_colors takes either
 * the three custom colours or one row of the built-in table, sends each colour through
 * process_color with the same hue shift and saturation, and stores the result with put. The popup
 * code indexes both the colour table and the name table, so the two must stay in step.
 */
#include "palettes.h"

#include <algorithm>
#include <cmath>

// Linear RGB, each value the nearest float to the decimal written.
const PaletteEntry palette_table[PALETTE_BUILTIN_COUNT] = {
    // Classic Green
    {1, {{0.85f, 1.00f, 0.88f}}, {{0.15f, 1.00f, 0.35f}}, {{0.00f, 0.30f, 0.06f}}, 0.02f},
    // Purple
    {1, {{0.95f, 0.86f, 1.00f}}, {{0.62f, 0.25f, 1.00f}}, {{0.17f, 0.02f, 0.40f}}, 0.02f},
    // Cyan
    {1, {{0.86f, 1.00f, 1.00f}}, {{0.10f, 0.85f, 1.00f}}, {{0.00f, 0.18f, 0.35f}}, 0.02f},
    // Blue
    {1, {{0.85f, 0.92f, 1.00f}}, {{0.15f, 0.42f, 1.00f}}, {{0.02f, 0.05f, 0.35f}}, 0.02f},
    // Red
    {1, {{1.00f, 0.86f, 0.82f}}, {{1.00f, 0.12f, 0.10f}}, {{0.33f, 0.00f, 0.02f}}, 0.02f},
    // Amber
    {1, {{1.00f, 0.95f, 0.80f}}, {{1.00f, 0.60f, 0.08f}}, {{0.35f, 0.11f, 0.00f}}, 0.02f},
    // Gold
    {1, {{1.00f, 0.98f, 0.86f}}, {{1.00f, 0.82f, 0.28f}}, {{0.38f, 0.24f, 0.02f}}, 0.01f},
    // Pink
    {1, {{1.00f, 0.88f, 0.96f}}, {{1.00f, 0.25f, 0.65f}}, {{0.33f, 0.02f, 0.18f}}, 0.02f},
    // White: no base jitter at all
    {1, {{1.00f, 1.00f, 1.00f}}, {{0.85f, 0.88f, 0.90f}}, {{0.18f, 0.20f, 0.23f}}, 0.00f},
    // Multicolor: a red palette whose base jitter lets every stream take any hue
    {1, {{1.00f, 0.82f, 0.82f}}, {{1.00f, 0.22f, 0.22f}}, {{0.30f, 0.02f, 0.06f}}, 1.00f},
    // Neon (Cyan + Magenta)
    {2,
     {{0.86f, 1.00f, 1.00f}, {1.00f, 0.86f, 1.00f}},
     {{0.00f, 0.90f, 1.00f}, {1.00f, 0.10f, 0.85f}},
     {{0.00f, 0.14f, 0.35f}, {0.30f, 0.00f, 0.30f}},
     0.02f},
    // Synthwave
    {3,
     {{1.00f, 0.88f, 0.98f}, {0.86f, 1.00f, 1.00f}, {0.95f, 0.88f, 1.00f}},
     {{1.00f, 0.20f, 0.70f}, {0.10f, 0.85f, 1.00f}, {0.55f, 0.25f, 1.00f}},
     {{0.30f, 0.00f, 0.25f}, {0.00f, 0.12f, 0.35f}, {0.12f, 0.02f, 0.35f}},
     0.02f},
    // Fire
    {1, {{1.00f, 1.00f, 0.85f}}, {{1.00f, 0.72f, 0.12f}}, {{0.55f, 0.04f, 0.00f}}, 0.03f},
    // Ice
    {1, {{1.00f, 1.00f, 1.00f}}, {{0.60f, 0.88f, 1.00f}}, {{0.08f, 0.18f, 0.48f}}, 0.02f},
    // Sunset
    {1, {{1.00f, 0.95f, 0.80f}}, {{1.00f, 0.45f, 0.35f}}, {{0.32f, 0.04f, 0.34f}}, 0.04f},
    // Ocean
    {1, {{0.85f, 1.00f, 0.95f}}, {{0.00f, 0.75f, 0.65f}}, {{0.00f, 0.07f, 0.35f}}, 0.03f},
    // Toxic
    {1, {{0.95f, 1.00f, 0.80f}}, {{0.68f, 1.00f, 0.05f}}, {{0.14f, 0.30f, 0.00f}}, 0.02f},
};

// Entry k names row k of palette_table, except the last, which has no row. The size is fixed by
// PALETTE_COUNT, so a forgotten name would still compile and leave a null pointer at the end.
const char* const palette_names[PALETTE_COUNT] = {
    "Classic Green", "Purple", "Cyan", "Blue",  "Red",  "Amber",  "Gold",  "Pink",  "White",
    "Multicolor",    "Neon (Cyan + Magenta)", "Synthwave", "Fire", "Ice", "Sunset", "Ocean",
    "Toxic",         "Custom",
};

const char* palette_name(int index) { return palette_names[std::clamp(index, 0, PALETTE_COUNT - 1)]; }

ZR_RGBA process_color(Rgb c, float hue_degrees, float saturation) {
  float r = c.r, g = c.g, b = c.b;
  if (hue_degrees != 0.0f) {
    // Rodrigues' rotation about the grey axis (1, 1, 1) / sqrt(3).
    const float a = hue_degrees * 3.1415927f / 180.0f;
    const float cs = std::cos(a);
    const float k = std::sin(a) * 0.57735026f;
    // The part along the grey axis, which the rotation leaves alone. Pure red turned by 120
    // degrees has cs = -0.5, k = 0.5 and m = 0.5, which gives (0, 1, 0), pure green.
    const float m = (1.0f - cs) * (r + g + b) * 0.33333334f;
    // Each result needs all three old channels, hence the separate r1, g1 and b1. A rotation can
    // leave the positive range: red turned by 60 degrees gives blue = -0.33, which becomes 0.
    // Nothing caps the top.
    const float r1 = std::max(0.0f, cs * r + (b - g) * k + m);
    const float g1 = std::max(0.0f, cs * g + (r - b) * k + m);
    const float b1 = std::max(0.0f, cs * b + (g - r) * k + m);
    r = r1;
    g = g1;
    b = b1;
  }
  // At full saturation the colour is kept exactly: Y + (x - Y) need not round back to x.
  if (saturation != 1.0f) {
    // Taken after the hue rotation, so the grey is that of the rotated colour. Above 1, saturation
    // can push a channel negative: red at 2 has y = 0.2126 and green = -0.2126, cut to 0.
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    r = std::max(0.0f, y + saturation * (r - y));
    g = std::max(0.0f, y + saturation * (g - y));
    b = std::max(0.0f, y + saturation * (b - y));
  }
  return ZR_RGBA{r, g, b, 0.0f};
}

namespace {

void put(float (&slot)[4], const ZR_RGBA& c) {
  slot[0] = c.r;
  slot[1] = c.g;
  slot[2] = c.b;
  slot[3] = c.a;
}

}  // namespace

void palette_colors(const Settings& s, ZR_Params& p) {
  // Percent to fraction. 100 * 0.01f rounds to exactly 1.0f, so the default setting skips the
  // saturation step in process_color.
  const float sat = s.saturation * 0.01f;
  const float h = s.hue_shift;
  float base = 0.0f;
  // Tested before the clamp below, which would otherwise turn code 17 into row 16.
  if (s.palette == PALETTE_CUSTOM) {
    p.n_variants = 1;
    put(p.head_rgb[0], process_color(s.head_color, h, sat));
    put(p.trail_rgb[0], process_color(s.trail_color, h, sat));
    put(p.tail_rgb[0], process_color(s.tail_color, h, sat));
  } else {
    const PaletteEntry& e = palette_table[std::clamp(s.palette, 0, PALETTE_BUILTIN_COUNT - 1)];
    p.n_variants = e.variant_count;
    for (int v = 0; v < e.variant_count; ++v) {
      put(p.head_rgb[v], process_color(e.head[v], h, sat));
      put(p.trail_rgb[v], process_color(e.trail[v], h, sat));
      put(p.tail_rgb[v], process_color(e.tail[v], h, sat));
    }
    base = e.hue_jitter_base;
  }
  const float c = s.color_variation * 0.01f;
  // Classic Green at 30 percent variation gives 0.02 + 0.12 * 0.3 = 0.056. Multicolor starts at 1,
  // so the cap holds it there.
  p.hue_jitter = std::min(base + 0.12f * c, 1.0f);
  p.bright_jitter = c * 0.5f;
}
