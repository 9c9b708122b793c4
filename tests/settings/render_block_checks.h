// The promises the render block keeps for the renderer, checked field by field, and the ranges
// of the settings record that feeds it: shared by the property test of frame setup and the
// fuzzers that feed it arbitrary bytes.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>

#include "KelvaneTypes.h"
#include "render_block_fields.h"
#include "settings.h"

namespace render_block_checks {

// Every float of a field, by its type: scalars, arrays, nested arrays and cameras.
template <typename F>
inline void each_float(const ZR_Camera& c, const F& f);
template <typename F>
inline void each_float(float v, const F& f) {
  f(v);
}
// An exact match on int or unsigned beats the conversion to float, so integer fields pass through
// the visitor without their values being tested.
template <typename F>
inline void each_float(int, const F&) {}
template <typename F>
inline void each_float(unsigned int, const F&) {}
// Peels one dimension per call: a float[4][3] becomes four float[3], then twelve single floats.
// Elements may be cameras too, since the overload is picked again for each element.
template <typename T, size_t N, typename F>
inline void each_float(const T (&a)[N], const F& f) {
  for (const auto& x : a) each_float(x, f);
}
template <typename F>
inline void each_float(const ZR_Camera& c, const F& f) {
  // The inner field's name is dropped, so a bad float in a camera is reported under the name of
  // the whole camera in the block.
  for_each_camera_field(c, [&](const char*, const auto& field) { each_float(field, f); });
}

// The first non-finite float field, or "".
inline std::string non_finite_field(const ZR_Params& p) {
  std::string bad;
  for_each_block_field(p, [&](const char* name, const auto& field) {
    each_float(field, [&](float v) {
      // isfinite is false for NaN and both infinities. The visitor has no early exit, so
      // bad.empty() is what keeps the first name while the walk goes on.
      if (!std::isfinite(v) && bad.empty()) bad = name;
    });
  });
  return bad;
}

// The first field of a sanitised settings record outside its range, or "".
inline std::string out_of_range_setting(const Settings& s) {
  std::string bad;
// Including settings_fields.h below expands its rows through these macros into a chain of ifs, and
// bad.empty() lets only the first offender write its name.
#define VL_SETTING_INT(name, def, lo, hi) \
  if (bad.empty() && (s.name < (lo) || s.name > (hi))) bad = #name;
// Written as a negated "inside the range" because NaN fails both comparisons; the direct form used
// for ints would let it through.
#define VL_SETTING_FLOAT(name, def, bad_value, lo, hi) \
  if (bad.empty() && !(s.name >= (lo) && s.name <= (hi))) bad = #name;
// Both ends are excluded: a full turn of 360 must already have been reduced to 0.
#define VL_SETTING_ANGLE(name, def, bad_value) \
  if (bad.empty() && !(s.name > -360.0f && s.name < 360.0f)) bad = #name;
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad_value, lo, hi)                                     \
  if (bad.empty() && !(s.name.r >= (lo) && s.name.r <= (hi) && s.name.g >= (lo) && s.name.g <= (hi) && \
                       s.name.b >= (lo) && s.name.b <= (hi)))                                           \
    bad = #name;
#include "settings_fields.h"
  return bad;
}

// The first failed promise, or "".
inline std::string broken_promise(const ZR_Params& p) {
  // The negated comparisons refuse NaN as well, so a NaN fog_end is reported here and not by the
  // finite check further down.
  if (!(p.fog_end > p.fog_start)) return "fog_end > fog_start";
  if (!(p.near_end > p.near_start)) return "near_end > near_start";
  if (p.loop_on != 0 && p.loop_on != 1) return "loop_on is 0 or 1";
  if (p.loop_on && !(p.loop_len > 0.0f)) return "loop_len > 0";
  if (!(p.density > 0.0f)) return "density > 0";
  if (!(p.char_size > 0.0f)) return "char_size > 0";
  if (!(p.pitch_along > 0.0f)) return "pitch_along > 0";
  if (!(p.pitch_across > 0.0f)) return "pitch_across > 0";
  if (!(p.z_lane_pitch > 0.0f)) return "z_lane_pitch > 0";
  // Exact equality, not a tolerance: the block must hold the very float that this single-precision
  // division gives. char_size is known to be positive by now.
  if (p.inv_char_size != 1.0f / p.char_size) return "inv_char_size = 1 / char_size";
  if (p.out_w < 0 || p.out_h < 0) return "output size >= 0";
  // The sum is rearranged into a subtraction so the check itself cannot overflow. With out_w 1920
  // the largest accepted out_x0 is INT_MAX - 1919; max() makes an empty output count as offset 0.
  // Relies on the sizes having been found non-negative just above.
  if (p.out_x0 > INT_MAX - std::max(p.out_w - 1, 0) || p.out_y0 > INT_MAX - std::max(p.out_h - 1, 0))
    return "origin + pixel position fits in int";
  if (p.n_layers < 1 || p.n_layers > ZR_MAX_LAYERS) return "n_layers in 1..16";
  if (p.n_variants < 1 || p.n_variants > ZR_MAX_VARIANTS) return "n_variants in 1..4";
  if (p.glyph_count < 1) return "glyph_count >= 1";
  if (p.glyph_start < 0 || p.glyph_start + p.glyph_count > ZR_CHARSET_TABLE_SIZE) return "glyph range in the table";
  if (p.n_samples < 1 || p.n_samples > ZR_MAX_SAMPLES) return "n_samples in 1..64";
  if (p.direction < ZR_DIR_DOWN || p.direction > ZR_DIR_AWAY) return "direction";
  // The Z fields are held to their ranges only for directions from ZR_DIR_TOWARD up to
  // ZR_DIR_AWAY; for the others their values are left unchecked, apart from being finite where
  // they are floats.
  if (p.direction >= ZR_DIR_TOWARD) {
    if (p.z_slots < 1 || p.z_slots > ZR_MAX_ZSLOTS) return "z_slots in 1..2048";
    if (p.z_layer_step < 1) return "z_layer_step >= 1";
    // The last layer starts (n_layers - 1) steps in and needs z_slots planes from there: 4 layers,
    // a step of 10 and 20 slots reach 3 * 10 + 20 = 50 planes.
    if ((p.n_layers - 1) * static_cast<long>(p.z_layer_step) + p.z_slots > ZR_MAX_PLANES) return "Z plane budget";
  }
  if (p.gap_len < 1) return "gap_len >= 1";
  if (p.mirror < 0 || p.mirror > 2 || p.motion < 0 || p.motion > 1 || p.background < 0 || p.background > 2 ||
      p.blend < 0 || p.blend > 1)
    return "enumerations in range";
  if (!(p.shutter_len >= 0.0f)) return "shutter_len >= 0";
  const std::string nf = non_finite_field(p);
  if (!nf.empty()) return "finite " + nf;
  // reserved words and fourth components
  const ZR_Camera* cams[] = {&p.cam0, &p.cam1};
  for (const ZR_Camera* c : cams) {
    if (c->pos[3] != 0.0f || c->ax[3] != 0.0f || c->ay[3] != 0.0f || c->az[3] != 0.0f) return "camera fourth components";
    if (c->pad0 != 0.0f || c->pad1 != 0.0f || c->pad2 != 0.0f) return "camera reserved words";
  }
  // Runs over the full capacity and not just n_variants, so rows past the used ones are inspected
  // too: with n_variants at 2, row 2 onward must be zero in all four components.
  for (int v = 0; v < ZR_MAX_VARIANTS; ++v) {
    if (p.head_rgb[v][3] != 0.0f || p.trail_rgb[v][3] != 0.0f || p.tail_rgb[v][3] != 0.0f) return "colour fourth components";
    if (v >= p.n_variants) {
      for (int c = 0; c < 4; ++c) {
        if (p.head_rgb[v][c] != 0.0f || p.trail_rgb[v][c] != 0.0f || p.tail_rgb[v][c] != 0.0f) return "unused variants zero";
      }
    }
  }
  if (p.bg_rgb[3] != 0.0f) return "bg_rgb fourth component";
  if (p.pad_t0 != 0 || p.pad_c0 != 0.0f || p.pad_c1 != 0.0f || p.pad_c2 != 0.0f || p.pad_o0 != 0 || p.pad_o1 != 0 ||
      p.pad_o2 != 0)
    return "reserved words";
  return "";
}

}  // namespace render_block_checks
