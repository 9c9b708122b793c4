/*
 * Builds the plug-ins' parameter list from param_table and converts between a host's values and a
 * Settings record. The list and the name rules of the Settings string are function-local statics,
 * built on first use and shared afterwards. Single values go through the setters and getters,
 * which choose the field by parameter type and must stay inverses of each other. The Settings
 * string is first parsed into assignments, which apply_assignments then writes over a record.
 */
#include "frei0r_params.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <frei0r.h>
}

namespace {

constexpr char kTimeScaleName[] = "Time Scale";

int frei0r_type(const ParamEntry& p) {
  switch (p.type) {
    case PF_Param_CHECKBOX:
      return F0R_PARAM_BOOL;
    case PF_Param_COLOR:
      return F0R_PARAM_COLOR;
    default:
      return F0R_PARAM_DOUBLE;
  }
}

// The value a fresh panel holds: colours as their 8-bit defaults deliver them.
TextValue panel_default(const SettingRow& s) {
  // Number and colour are both filled, whatever the row's kind.
  TextValue v;
  v.number = s.default_value;
  v.color[0] = static_cast<float>(default_byte(s.default_color.r)) / 255.0f;
  v.color[1] = static_cast<float>(default_byte(s.default_color.g)) / 255.0f;
  v.color[2] = static_cast<float>(default_byte(s.default_color.b)) / 255.0f;
  return v;
}

// The panel's default as the Settings string would write it.
std::string default_text(const ParamEntry& p) {
  return "default " + format_value(value_rule(*p.setting), panel_default(*p.setting));
}

std::string explanation(const ParamEntry& p) {
  switch (p.type) {
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_SLIDER: {
      std::string s = "0..1 = " + number_text(p.slider_min) + " to " + number_text(p.slider_max);
      if (p.percent) s += " percent";
      return s + "; " + default_text(p);
    }
    case PF_Param_POPUP: {
      // With 5 items this reads "item k at k/4:"; the divisor must match the one in
      // settings_set_double and settings_get_double.
      std::string s = "item k at k/" + std::to_string(p.items.count - 1) + ":";
      for (int k = 0; k < p.items.count; ++k) s += (k ? " | " : " ") + std::string(p.items.names[k]);
      return s;
    }
    case PF_Param_ANGLE:
      return "0..1 = 0 to 360 degrees";
    case PF_Param_CHECKBOX:
      return default_text(p);
    case PF_Param_COLOR:
      return default_text(p) + " of 255";
    default:
      return "";
  }
}

// A NaN x comes out as NaN, so callers that round the result test for it first.
double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// A whole-number slider's value within its valid range.
int whole_value(const ParamEntry& p, double x) {
  // Clamping comes before rounding to keep lround in range: with valid values 0 to 10, 12.6 gives
  // 10 and 7.5 gives 8.
  return static_cast<int>(std::lround(clamp(x, p.valid_min, p.valid_max)));
}

// The panel's parameters by position, then the one name only the plug-ins have.
const std::vector<ValueRule>& settings_text_params() {
  static const std::vector<ValueRule> params = [] {
    // A rule's position serves as its param_table index, so there must be PARAM_COUNT of them;
    // Time Scale then lands at index PARAM_COUNT, which parse_settings_text tests for.
    std::vector<ValueRule> v = panel_value_rules();
    ValueRule time_scale;
    time_scale.name = kTimeScaleName;
    time_scale.kind = ValueKind::number;
    v.push_back(time_scale);
    return v;
  }();
  return params;
}

}  // namespace

std::string item_name(const ParamEntry& p, int k) {
  // Entries without names and positions out of range give an empty string.
  return p.items.names && k >= 0 && k < p.items.count ? p.items.names[k] : std::string();
}

const std::vector<Frei0rParam>& frei0r_params() {
  static const std::vector<Frei0rParam> params = [] {
    std::vector<Frei0rParam> v;
    // Must stay first, to match kSettingsTextParam; its null entry tells it from panel parameters.
    v.push_back(Frei0rParam{"Settings", F0R_PARAM_STRING, nullptr,
                            "Name=Value (or Name: Value) pairs separated by ';', the names and values of "
                            "vireloom render --set, over the other parameters; Time Scale=0.001 for a host "
                            "whose time is in milliseconds"});
    for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
      const ParamEntry& p = param_table[i];
      // Entries without a setting are skipped, so a frei0r index is not a param_table index; go
      // through entry instead. Reordering the table shifts the indices that hosts use.
      if (p.setting) v.push_back(Frei0rParam{p.name, frei0r_type(p), &p, explanation(p)});
    }
    return v;
  }();
  return params;
}

Settings frei0r_default_settings(bool filter) {
  Settings s;
  for (const Frei0rParam& fp : frei0r_params()) {
    if (fp.entry) apply_value(*fp.entry->setting, panel_default(*fp.entry->setting), s);
  }
  // Set after the loop, so that a panel default cannot overwrite it.
  if (filter) s.background = ZR_BG_ORIGINAL;
  return s;
}

// Apart from unhandled types, p.setting must not be null; the entries in frei0r_params() meet
// this.
void settings_set_double(const ParamEntry& p, double value, Settings& s) {
  switch (p.type) {
    case PF_Param_FLOAT_SLIDER:
      // With a slider from 10 to 50, 0.25 gives 20 and 1.5 gives 70, as nothing is clamped here.
      s.*p.setting->float_field = static_cast<float>(p.slider_min + value * (p.slider_max - p.slider_min));
      break;
    case PF_Param_SLIDER: {
      const double x = p.slider_min + value * (p.slider_max - p.slider_min);
      if (!std::isnan(x)) s.*p.setting->int_field = whole_value(p, x);
      break;
    }
    case PF_Param_POPUP:
      // With 5 items, 0.6 * 4 = 2.4 selects item 2. NaN is kept away from lround, whose result
      // would be unspecified.
      if (!std::isnan(value))
        s.*p.setting->int_field = static_cast<int>(std::lround(clamp(value, 0.0, 1.0) * (p.items.count - 1)));
      break;
    case PF_Param_CHECKBOX:
      // NaN compares false and so switches the box off.
      s.*p.setting->bool_field = value >= 0.5;
      break;
    case PF_Param_ANGLE:
      // Whole turns are kept: 1.5 gives 540 degrees.
      s.*p.setting->float_field = static_cast<float>(value * 360.0);
      break;
    default:
      break;
  }
}

// Whole numbers read back as stored, not as sent: on a slider from 1 to 9, 0.3 is stored as 3 and
// returns 0.25.
double settings_get_double(const ParamEntry& p, const Settings& s) {
  switch (p.type) {
    case PF_Param_FLOAT_SLIDER:
      return (static_cast<double>(s.*p.setting->float_field) - p.slider_min) / (p.slider_max - p.slider_min);
    case PF_Param_SLIDER:
      return (static_cast<double>(s.*p.setting->int_field) - p.slider_min) / (p.slider_max - p.slider_min);
    case PF_Param_POPUP:
      // The cast comes before the division, which between integers would drop the fraction: item 2
      // of 5 is 0.5.
      return static_cast<double>(s.*p.setting->int_field) / (p.items.count - 1);
    case PF_Param_CHECKBOX:
      return s.*p.setting->bool_field ? 1.0 : 0.0;
    case PF_Param_ANGLE:
      return static_cast<double>(s.*p.setting->float_field) / 360.0;
    default:
      return 0.0;
  }
}

void settings_set_color(const ParamEntry& p, const Rgb& color, Settings& s) {
  // Parameters without a colour field are ignored here and read back as black by
  // settings_get_color.
  if (p.setting && p.setting->rgb_field) s.*p.setting->rgb_field = color;
}

Rgb settings_get_color(const ParamEntry& p, const Settings& s) {
  return p.setting && p.setting->rgb_field ? s.*p.setting->rgb_field : Rgb{0, 0, 0};
}

SettingsText parse_settings_text(const std::string& text, std::string& errors) {
  SettingsText out;
  const std::vector<ValueRule>& params = settings_text_params();
  for (const std::string& pair : split_assignments(text)) {
    Assignment a;
    std::string error;
    if (!parse_assignment(params, pair, a, error)) {
      // Messages are appended, so text already in errors stays.
      errors += error + "\n";
    } else if (a.index == PARAM_COUNT) {
      // When Time Scale is given more than once, the last one counts.
      out.time_scale = a.value.number;
    } else {
      // Order and repeated names are kept, so the later of two pairs for one setting is applied
      // last.
      out.assignments.push_back(SettingAssignment{param_table[a.index].setting, a.value});
    }
  }
  return out;
}

void apply_assignments(const std::vector<SettingAssignment>& assignments, Settings& s) {
  for (const SettingAssignment& a : assignments) apply_value(*a.setting, a.value, s);
}
