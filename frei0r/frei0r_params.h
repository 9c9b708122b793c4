// The parameters of the two frei0r plug-ins, taken from the panel's parameter table in the
// settings (param_table.h, no host types) so that each parameter is named once: the "Settings"
// string of Name=Value pairs first, then every panel parameter that carries a value, in panel
// order. A frei0r host keeps values as doubles in 0..1, booleans and colours; this file maps them
// onto the Settings record and back.
//
//   slider (float or whole)  0 = the panel slider's minimum, 1 = its maximum, in a straight line;
//                            beyond 0..1 continues the line and the sanitiser clamps the result
//   popup                    item k of n at k / (n - 1), the nearest item wins
//   checkbox                 below 0.5 off, from 0.5 on
//   angle                    0..1 = 0..360 degrees
//   colour                   the colour's 0..1 channels as they are
//
// A double that is not a number leaves a popup or whole-number slider as it was; float fields take
// it as it is and the sanitiser replaces it, as it does any garbled value from the effect's host.
#pragma once

#include <string>
#include <vector>

#include "param_table.h"
#include "settings.h"
#include "value_text.h"

// One frei0r parameter. entry is null for the Settings string.
struct Frei0rParam {
  const char* name;
  int type;  // F0R_PARAM_*
  const ParamEntry* entry;
  std::string explanation;
};

// Indexed by frei0r parameter index; built once, never changes.
const std::vector<Frei0rParam>& frei0r_params();

constexpr int kSettingsTextParam = 0;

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
};

// Pairs separated by ';' or line breaks, read by the Name=Value language of value_text.h, the one
// `vireloom render --set` reads; and "Time Scale", which only the plug-ins have. A pair that
// cannot be read (an unknown name, a malformed value, a value outside the valid range) is left
// out and described in `errors` (one line each); the others still count.
SettingsText parse_settings_text(const std::string& text, std::string& errors);

// Applies the assignments in order over `s`.
void apply_assignments(const std::vector<SettingAssignment>& assignments, Settings& s);
