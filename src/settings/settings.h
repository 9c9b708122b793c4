// The clamped parameter values of one render, carried from pre-render to render.
#pragma once

#include "glyph_set.h"
#include "popups.h"

// Linear colour, 0..1 from 8-bit parameters, possibly above 1 from floating-point colour.
struct Rgb {
  float r;
  float g;
  float b;
};

// left, top, right, bottom; all 0 when empty.
struct IntRect {
  int left;
  int top;
  int right;
  int bottom;
};

// The parameter fields come from settings_fields.h, each with its default. A plain,
// trivially copyable record: the host keeps it as pre-render data between the two commands.
struct Settings {
#define VL_SETTING_INT(name, def, lo, hi) int name = def;
#define VL_SETTING_SEED(name, def) int name = def;
#define VL_SETTING_BOOL(name, def) bool name = def;
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) float name = def;
#define VL_SETTING_ANGLE(name, def, bad) float name = def;
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) Rgb name = {def_r, def_g, def_b};
#include "settings_fields.h"

  // Written by pre-render after sanitising; the sanitiser leaves them alone.
  IntRect result_rect = {0, 0, 0, 0};  // the output promised to the host, downsampled layer pixels
  IntRect source_rect = {0, 0, 0, 0};  // the source pixels the host's checkout returned
  bool needs_source = false;           // background is "Composite on Original"
};

// Rewrites every parameter field in place so that it lies in its range and every float is
// finite: a value that is not finite takes its replacement, then it is clamped. Idempotent;
// never fails. The render fields are not touched.
void sanitize_settings(Settings& s);
