#include "frei0r_params.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <frei0r.h>
}

namespace {

constexpr char kTimeScaleName[] = "Time Scale";

int frei0r_type(const SettingRow& s) {
  switch (s.kind) {
    case SettingKind::checkbox:
      return F0R_PARAM_BOOL;
    case SettingKind::color:
      return F0R_PARAM_COLOR;
    default:
      return F0R_PARAM_DOUBLE;
  }
}

// The value a fresh panel holds: colours as their 8-bit defaults deliver them.
TextValue panel_default(const SettingRow& s) {
  TextValue v;
  v.number = s.default_value;
  v.color[0] = static_cast<float>(default_byte(s.default_color.r)) / 255.0f;
  v.color[1] = static_cast<float>(default_byte(s.default_color.g)) / 255.0f;
  v.color[2] = static_cast<float>(default_byte(s.default_color.b)) / 255.0f;
  return v;
}

// The panel's default as the Settings string would write it.
std::string default_text(const SettingRow& s) {
  return "default " + format_value(value_rule(s), panel_default(s));
}

std::string explanation(const SettingRow& s) {
  switch (s.kind) {
    case SettingKind::number:
    case SettingKind::whole:
    case SettingKind::seed: {
      std::string e = "0..1 = " + number_text(s.slider_min) + " to " + number_text(s.slider_max);
      if (s.percent) e += " percent";
      return e + "; " + default_text(s);
    }
    case SettingKind::popup: {
      std::string e = "item k at k/" + std::to_string(s.item_count - 1) + ":";
      for (int k = 0; k < s.item_count; ++k) e += (k ? " | " : " ") + std::string(s.items[k]);
      return e;
    }
    case SettingKind::angle:
      return "0..1 = 0 to 360 degrees";
    case SettingKind::checkbox:
      return default_text(s);
    case SettingKind::color:
      return default_text(s) + " of 255";
  }
  return "";
}

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// A whole-number slider's value within its valid range.
int whole_value(const SettingRow& s, double x) {
  return static_cast<int>(std::lround(clamp(x, s.valid_min, s.valid_max)));
}

// The panel's parameters by position, then the one name only the plug-ins have.
const std::vector<ValueRule>& settings_text_params() {
  static const std::vector<ValueRule> params = [] {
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
  const SettingRow* s = p.setting;
  return s && s->items && k >= 0 && k < s->item_count ? s->items[k] : std::string();
}

const std::vector<Frei0rParam>& frei0r_params() {
  static const std::vector<Frei0rParam> params = [] {
    std::vector<Frei0rParam> v;
    v.push_back(Frei0rParam{"Settings", F0R_PARAM_STRING, nullptr,
                            "Name=Value (or Name: Value) pairs separated by ';', the names and values of "
                            "vireloom render --set, over the other parameters; Time Scale=0.001 for a host "
                            "whose time is in milliseconds"});
    for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
      const ParamEntry& p = param_table[i];
      if (p.setting) v.push_back(Frei0rParam{p.name, frei0r_type(*p.setting), &p, explanation(*p.setting)});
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
  if (filter) s.background = ZR_BG_ORIGINAL;
  return s;
}

void settings_set_double(const ParamEntry& p, double value, Settings& s) {
  const SettingRow& r = *p.setting;
  const double x = r.slider_min + value * (r.slider_max - r.slider_min);
  switch (r.kind) {
    case SettingKind::number:
      s.*r.float_field = static_cast<float>(x);
      break;
    case SettingKind::whole:
    case SettingKind::seed:
      if (!std::isnan(x)) s.*r.int_field = whole_value(r, x);
      break;
    case SettingKind::popup:
      if (!std::isnan(value))
        s.*r.int_field = static_cast<int>(std::lround(clamp(value, 0.0, 1.0) * (r.item_count - 1)));
      break;
    case SettingKind::checkbox:
      s.*r.bool_field = value >= 0.5;
      break;
    case SettingKind::angle:
      s.*r.float_field = static_cast<float>(value * 360.0);
      break;
    case SettingKind::color:
      break;
  }
}

double settings_get_double(const ParamEntry& p, const Settings& s) {
  const SettingRow& r = *p.setting;
  switch (r.kind) {
    case SettingKind::number:
      return (static_cast<double>(s.*r.float_field) - r.slider_min) / (r.slider_max - r.slider_min);
    case SettingKind::whole:
    case SettingKind::seed:
      return (static_cast<double>(s.*r.int_field) - r.slider_min) / (r.slider_max - r.slider_min);
    case SettingKind::popup:
      return static_cast<double>(s.*r.int_field) / (r.item_count - 1);
    case SettingKind::checkbox:
      return s.*r.bool_field ? 1.0 : 0.0;
    case SettingKind::angle:
      return static_cast<double>(s.*r.float_field) / 360.0;
    case SettingKind::color:
      break;
  }
  return 0.0;
}

void settings_set_color(const ParamEntry& p, const Rgb& color, Settings& s) {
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
      errors += error + "\n";
    } else if (a.index == PARAM_COUNT) {
      out.time_scale = a.value.number;
    } else {
      out.assignments.push_back(SettingAssignment{param_table[a.index].setting, a.value});
    }
  }
  return out;
}

void apply_assignments(const std::vector<SettingAssignment>& assignments, Settings& s) {
  for (const SettingAssignment& a : assignments) apply_value(*a.setting, a.value, s);
}
