#include "settings.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

// The host keeps the record as raw pre-render data and hands it back byte for byte.
static_assert(std::is_trivially_copyable_v<Settings>);

namespace {

// By bit pattern, so that no floating-point mode can make a NaN or infinity look finite.
bool is_finite(float v) { return (std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu) < 0x7F800000u; }

float clean_float(float v, float bad, float lo, float hi) {
  if (!is_finite(v)) v = bad;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// Truncated remainder: keeps the sign, magnitude below 360 (370 -> 10, -370 -> -10).
float clean_angle(float v, float bad) {
  if (!is_finite(v)) v = bad;
  return std::fmod(v, 360.0f);
}

int clean_int(int v, int lo, int hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

}  // namespace

void sanitize_settings(Settings& s) {
#define VL_SETTING_INT(name, def, lo, hi) s.name = clean_int(s.name, lo, hi);
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) s.name = clean_float(s.name, bad, lo, hi);
#define VL_SETTING_ANGLE(name, def, bad) s.name = clean_angle(s.name, bad);
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) \
  s.name.r = clean_float(s.name.r, bad, lo, hi);   \
  s.name.g = clean_float(s.name.g, bad, lo, hi);   \
  s.name.b = clean_float(s.name.b, bad, lo, hi);
#include "settings_fields.h"
}
