// The parameters of the two frei0r plug-ins, taken from the panel's parameter table in the
// settings (param_table.h, no host types) so that each parameter is named once: the "Settings"
// string of Name=Value pairs first, then every panel parameter that carries a value, in panel
// order, then "Frame Rate" and "Glyph Pack" (appended, so that saved projects keep their indices). A frei0r host keeps values as doubles in 0..1, booleans and colours; this file maps them
// onto the Settings record and back.
//
//   slider (float or whole)  0 = the panel slider's minimum, 1 = its maximum, in a straight line;
//                            beyond 0..1 continues the line and the sanitiser clamps the result
//   popup                    item k of n at k / (n - 1), the nearest item wins
//   checkbox                 below 0.5 off, from 0.5 on
//   angle                    0..1 = 0..360 degrees
//   colour                   the colour's 0..1 channels as they are
//
//   Frame Rate               frames per second as they are (0 = off), the one double not in 0..1
//   Glyph Pack               a string: the path of a glyph pack file; empty = the built-in sets
//
// A double that is not a number leaves a popup or whole-number slider as it was; float fields take
// it as it is and the sanitiser replaces it, as it does any garbled value from the effect's host.
#pragma once

#include <string>
#include <vector>

#include "glyph_set.h"
#include "param_table.h"
#include "settings.h"
#include "value_text.h"

// One frei0r parameter. entry is null for the Settings string, Frame Rate and Glyph Pack.
struct Frei0rParam {
  const char* name;
  int type;  // F0R_PARAM_*
  const ParamEntry* entry;
  std::string explanation;
};

// Indexed by frei0r parameter index; built once, never changes.
const std::vector<Frei0rParam>& frei0r_params();

constexpr int kSettingsTextParam = 0;
int frame_rate_param();
// The last parameter.
int glyph_pack_param();

// A rate the host's time is rounded to: frame k is at k x den / num seconds, as vireloom render
// times it. num 0 is off.
struct FrameRate {
  long num = 0;
  long den = 1;
};
constexpr double kMaxFrameRate = 1000;

// The rate a Frame Rate double means: 23.976, 29.97, 47.952, 59.94 and 119.88 are the rates
// N x 1000 / 1001, as vireloom render's --fps takes them; any other is taken in thousandths. 0, a
// negative number, one above kMaxFrameRate or not a number is off.
FrameRate frame_rate_of(double fps);

// The time of the frame of `rate` nearest to `seconds`: k x den / num, exactly as the frame's
// time is in vireloom render.
double frame_time(const FrameRate& rate, double seconds);
double frame_time(const FrameRate& rate, long long frame);

// Item k (0-based) of a popup.
std::string item_name(const ParamEntry& p, int k);

// The panel's defaults, as the effect reads them under a fresh instance. The filter composites on
// the incoming frame by default; the source renders over transparency.
Settings frei0r_default_settings(bool filter);

// A double, boolean or colour from the host into `s`, and back.
void settings_set_double(const ParamEntry& p, double value, Settings& s);
double settings_get_double(const ParamEntry& p, const Settings& s);
void settings_set_color(const ParamEntry& p, const Rgb& color, Settings& s);
Rgb settings_get_color(const ParamEntry& p, const Settings& s);

// One parsed "Name=Value": the value in the panel's own units (popups as 0-based items).
struct SettingAssignment {
  const SettingRow* setting = nullptr;
  TextValue value;
};

// The Settings string, parsed.
struct SettingsText {
  std::vector<SettingAssignment> assignments;
  // Seconds per unit of the host's time: "Time Scale=0.001" for a host that counts milliseconds.
  double time_scale = 1.0;
  bool time_scale_given = false;
  // "Frame Rate=24" (or 30000/1001): over the parameter of that name.
  bool frame_rate_given = false;
  FrameRate frame_rate;
  // "Glyph Pack=/path/to/pack": over the parameter of that name (empty: the built-in sets).
  bool glyph_pack_given = false;
  std::string glyph_pack;
};

// Pairs separated by ';' or line breaks, read by the Name=Value language of value_text.h, the one
// `vireloom render --set` reads; and "Time Scale", "Frame Rate" and "Glyph Pack" (its whole name,
// the value taken as it is), which only the plug-ins have. With `glyphs`, the Character Set takes
// the names (and numbers) of that glyph set's sets, a pack's own after the built-in ones.
// A pair that cannot be read (an unknown name, a malformed value, a value outside the valid
// range) is left out and described in `errors` (one line each); the others still count. When a
// pair holds no name at all, a line more says what the host must have done to the string
// (MLT hands on the last value of a string holding '=') and what to write instead.
SettingsText parse_settings_text(const std::string& text, std::string& errors, const GlyphSet* glyphs = nullptr);

// Applies the assignments in order over `s`.
void apply_assignments(const std::vector<SettingAssignment>& assignments, Settings& s);
