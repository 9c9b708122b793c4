// Shared pieces of the settings tests: field-by-field comparison of records and random
// records and frames that reach every corner of the input space.
#pragma once

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "frame_setup.h"
#include "settings.h"

// Name of the first parameter field whose bits differ, or "" when every field is the same.
inline std::string first_difference(const Settings& a, const Settings& b) {
  // Comparing bits makes a NaN equal to an identical NaN and keeps 0.0 and -0.0 apart; == would do
  // the opposite in both cases.
  auto fb = [](float v) { return std::bit_cast<uint32_t>(v); };
// The include below turns the rows of settings_fields.h into a chain of early returns, so "first"
// means first in that list. Members of Settings without a row there are not compared.
#define VL_SETTING_INT(name, def, lo, hi) \
  if (a.name != b.name) return #name;
#define VL_SETTING_SEED(name, def) \
  if (a.name != b.name) return #name;
#define VL_SETTING_BOOL(name, def) \
  if (a.name != b.name) return #name;
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) \
  if (fb(a.name) != fb(b.name)) return #name;
#define VL_SETTING_ANGLE(name, def, bad) \
  if (fb(a.name) != fb(b.name)) return #name;
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) \
  if (fb(a.name.r) != fb(b.name.r) || fb(a.name.g) != fb(b.name.g) || fb(a.name.b) != fb(b.name.b)) return #name;
#include "settings_fields.h"
  return "";
}

// Draws values from everywhere a damaged project, an expression or a bug could put them.
class Garbage {
 public:
  // The seed fixes the whole sequence of draws from the generator, which lets a failing record be
  // produced again.
  explicit Garbage(uint32_t seed) : rng_(seed) {}

  uint32_t bits() { return static_cast<uint32_t>(rng_()); }
  // The remainder runs from 0 to 99, so 30 is true for 0 to 29, 0 is never true and 100 always is.
  // Costs one draw.
  bool chance(int percent) { return static_cast<int>(bits() % 100) < percent; }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  float any_float() {
    switch (bits() % 12) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return chance(50) ? INFINITY : -INFINITY;
      case 2: return chance(50) ? FLT_MAX : -FLT_MAX;
      // The mask clears the exponent and keeps the sign and mantissa, which leaves only denormals
      // and the two zeros.
      case 3: return std::bit_cast<float>(bits() & 0x807FFFFFu);  // denormal or zero
      case 4: return std::bit_cast<float>(bits());                // any pattern, NaN payloads too
      case 5: return static_cast<float>(uniform(-1e30, 1e30));
      case 6: return static_cast<float>(uniform(-1e7, 1e7));
      case 7: return static_cast<float>(uniform(-1000, 1000));
      case 8: return static_cast<float>(uniform(-2, 2));
      case 9: return chance(50) ? 0.0f : -0.0f;
      // Whole numbers from -1000 to 1000, both included, so exact matches with integral bounds
      // turn up.
      case 10: return static_cast<float>(static_cast<int>(bits() % 2001) - 1000);
      default: return static_cast<float>(uniform(0, 200000));
    }
  }

  int any_int() {
    // Remainders 3 and 4 both reach the default, so two draws in five fall between -2 and 22, in
    // and just around the ranges of the popups.
    switch (bits() % 5) {
      case 0: return static_cast<int>(bits());
      case 1: return chance(50) ? INT_MIN : INT_MAX;
      case 2: return static_cast<int>(bits() % 200) - 100;
      default: return static_cast<int>(bits() % 25) - 2;
    }
  }

  double any_double() {
    switch (bits() % 10) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return chance(50) ? HUGE_VAL : -HUGE_VAL;
      case 2: return chance(50) ? 1e300 : -1e300;
      case 3: return chance(50) ? DBL_MAX : 4e38;  // beyond float range
      case 4: return std::bit_cast<double>(static_cast<uint64_t>(bits()) << 32 | bits());
      case 5: return chance(50) ? 0.0 : -0.0;
      case 6: return uniform(-1e6, 1e6);
      // Non-zero as doubles, but both become zero once converted to float.
      case 7: return chance(50) ? 1e-300 : -1e-320;
      default: return uniform(-10, 10);
    }
  }

  Settings settings() {
    Settings s;
// The lo and hi of each row are ignored on purpose of coverage: the record is raw input and has to
// go through sanitize_settings before its ranges can be relied on.
#define VL_SETTING_INT(name, def, lo, hi) s.name = any_int();
#define VL_SETTING_SEED(name, def) s.name = static_cast<int>(bits());
#define VL_SETTING_BOOL(name, def) s.name = chance(50);
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) s.name = any_float();
#define VL_SETTING_ANGLE(name, def, bad) s.name = any_float();
// A braced list is evaluated left to right, so red, green and blue take their draws in a fixed
// order.
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) s.name = {any_float(), any_float(), any_float()};
#include "settings_fields.h"
    return s;
  }

  // Starts from default_camera and then damages it to varying degrees. frame() may pass a w and h
  // that are garbage themselves, so even the plausible poses can hold odd numbers.
  CameraPose camera(double w, double h) {
    CameraPose c = default_camera(w, h, 0.0);
    switch (bits() % 6) {
      case 0: return CameraPose{};  // absent
      case 1: return c;             // plausible
      case 2: {                     // plausible, moved and turned
        for (double& v : c.pos) v += uniform(-5000, 5000);
        // Slightly more than half a turn either way, so every heading is reachable. The x and z
        // entries set below form a rotation: an angle of 0 gives x = 1 for ax and z = 1 for az.
        const double a = uniform(-3.2, 3.2);
        c.ax[0] = std::cos(a), c.ax[2] = -std::sin(a);
        c.az[0] = std::sin(a), c.az[2] = std::cos(a);
        c.zoom = uniform(0.0005, 10000);
        return c;
      }
      // Reached by three remainders of six. Each component is replaced with a chance of 40%, so
      // good and bad numbers usually mix within one pose.
      default: {  // garbage in every component
        double* parts[] = {c.pos, c.ax, c.ay, c.az};
        for (double* p : parts) {
          for (int i = 0; i < 3; ++i) {
            if (chance(40)) p[i] = any_double();
          }
        }
        if (chance(60)) c.zoom = any_double();
        return c;
      }
    }
  }

  FrameInput frame() {
    FrameInput f;
    // Mostly sizes from 0 to 3999, where 0 is an empty output; the rest may be negative or
    // extreme.
    f.out_w = chance(70) ? static_cast<int>(bits() % 4000) : any_int();
    f.out_h = chance(70) ? static_cast<int>(bits() % 4000) : any_int();
    f.out_x0 = any_int();
    f.out_y0 = any_int();
    f.ds_x = chance(60) ? 1.0 : any_double();
    f.ds_y = chance(60) ? 1.0 : any_double();
    f.layer_w = chance(60) ? 1920.0 : any_double();
    f.layer_h = chance(60) ? 1080.0 : any_double();
    f.time = chance(50) ? uniform(-100, 100) : any_double();
    f.frame_duration = chance(50) ? 1.0 / 24.0 : any_double();
    f.shutter_angle = chance(50) ? uniform(0, 3) : any_double();
    f.shutter_phase = chance(50) ? uniform(-1, 1) : any_double();
    // Has to follow layer_w and layer_h, which the pose is built from.
    f.cam0 = camera(f.layer_w, f.layer_h);
    // An exact copy in about a third of the frames gives a camera that does not move between the
    // two poses.
    f.cam1 = chance(30) ? f.cam0 : camera(f.layer_w, f.layer_h);
    f.low_quality = chance(30);
    f.camera_dof = chance(60);
    f.camera_focus = chance(50) ? uniform(0, 5000) : any_double();
    f.camera_aperture = chance(50) ? uniform(0, 100) : any_double();
    f.camera_blur = chance(50) ? uniform(0, 2) : any_double();
    return f;
  }

 private:
  // Shared by all the draws, each of which advances it. Adding, removing or reordering a draw
  // changes every later value for the same seed.
  std::mt19937 rng_;
};
