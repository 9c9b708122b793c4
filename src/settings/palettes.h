// The built-in palettes and the colour processing (hue shift, saturation) applied to every
// colour that goes into the render block.
#pragma once

#include "KelvaneTypes.h"
#include "settings.h"

// PALETTE_BUILTIN_COUNT, PALETTE_CUSTOM and PALETTE_COUNT are the popup's, in popups.h.

// One built-in palette. Slots beyond variant_count are zero and never read.
struct PaletteEntry {
  int variant_count;  // 1..ZR_MAX_VARIANTS
  Rgb head[ZR_MAX_VARIANTS];
  Rgb trail[ZR_MAX_VARIANTS];
  Rgb tail[ZR_MAX_VARIANTS];
  float hue_jitter_base;  // before "Color Variation" is added
};

// In popup order; the order is stored in projects and never changes. The names, palette_names,
// are declared with the popup codes.
extern const PaletteEntry palette_table[PALETTE_BUILTIN_COUNT];

// Name of a palette popup entry; the index is clamped to 0..17 first.
const char* palette_name(int index);

// Rotates c about the grey axis by hue_degrees (skipped for 0), then scales its distance from
// the grey of equal Rec. 709 luma by saturation (1 keeps the colour as it is, 0 gives grey).
// Channels never go below 0. The fourth component is 0.
ZR_RGBA process_color(Rgb c, float hue_degrees, float saturation);

// Writes n_variants, head_rgb, trail_rgb, tail_rgb (unused slots stay as they are, so zero
// in a zero-filled block), hue_jitter and bright_jitter from the sanitised settings.
void palette_colors(const Settings& s, ZR_Params& p);
