#include "frei0r_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <frei0r.h>
}

namespace {

constexpr int kBackgroundOriginal = 2;
constexpr char kTimeScaleName[] = "Time Scale";

bool has_value(const ParamEntry& p) {
  const SettingsField& f = p.field;
  return f.int_field || f.float_field || f.bool_field || f.rgb_field;
}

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

std::string number_text(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", x);
  return buf;
}

std::string explanation(const ParamEntry& p) {
  switch (p.type) {
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_SLIDER: {
      std::string s = "0..1 = " + number_text(p.slider_min) + " to " + number_text(p.slider_max);
      if (p.percent) s += " percent";
      return s + "; default " + number_text(p.default_value);
    }
    case PF_Param_POPUP: {
      std::string s = "item k at k/" + std::to_string(p.items.count - 1) + ":";
      for (int k = 0; k < p.items.count; ++k) s += (k ? " | " : " ") + item_name(p, k);
      return s;
    }
    case PF_Param_ANGLE:
      return "0..1 = 0 to 360 degrees";
    case PF_Param_CHECKBOX:
      return p.default_value != 0 ? "default on" : "default off";
    case PF_Param_COLOR:
      return "default " + std::to_string(p.default_color.red) + "," + std::to_string(p.default_color.green) + "," +
             std::to_string(p.default_color.blue) + " of 255";
    default:
      return "";
  }
}

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// A whole-number slider's value within its valid range.
int whole_value(const ParamEntry& p, double x) {
  return static_cast<int>(std::lround(clamp(x, p.valid_min, p.valid_max)));
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool parse_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "#RRGGBB", "R,G,B" or "[R,G,B]" with whole channels 0 to 255, spaces allowed around them.
bool parse_color(std::string text, Rgb& out) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = trim(text.substr(1, text.size() - 2));
  int rgb[3];
  if (text.size() == 7 && text[0] == '#') {
    for (int i = 0; i < 3; ++i) {
      const char pair[3] = {text[1 + 2 * i], text[2 + 2 * i], '\0'};
      if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
        return false;
      rgb[i] = static_cast<int>(std::strtol(pair, nullptr, 16));
    }
  } else {
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t comma = text.find(',', start);
      if ((i < 2) == (comma == std::string::npos)) return false;
      double channel;
      if (!parse_number(trim(text.substr(start, comma - start)), channel) || channel < 0 || channel > 255 ||
          std::floor(channel) != channel)
        return false;
      rgb[i] = static_cast<int>(channel);
      start = comma + 1;
    }
  }
  out = Rgb{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  return true;
}

const ParamEntry* find_param_entry(const std::string& name) {
  for (const Frei0rParam& p : frei0r_params()) {
    if (p.entry && name == p.name) return p.entry;
  }
  return nullptr;
}

bool parse_value(const ParamEntry& p, const std::string& text, SettingAssignment& a, std::string& error) {
  const std::string name = p.name;
  switch (p.type) {
    case PF_Param_POPUP:
      for (int k = 0; k < p.items.count; ++k) {
        if (item_name(p, k) == text) {
          a.number = k;
          return true;
        }
      }
      error = name + " has no item \"" + text + "\"";
      return false;
    case PF_Param_CHECKBOX: {
      const std::string t = lower(text);
      if (t == "on" || t == "1" || t == "true" || t == "yes") {
        a.number = 1;
      } else if (t == "off" || t == "0" || t == "false" || t == "no") {
        a.number = 0;
      } else {
        error = name + " is a checkbox: on or off, not \"" + text + "\"";
        return false;
      }
      return true;
    }
    case PF_Param_COLOR:
      if (parse_color(text, a.color)) return true;
      error = name + " is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"" + text + "\"";
      return false;
    default:
      if (parse_number(text, a.number)) return true;
      error = name + " takes a number, not \"" + text + "\"";
      return false;
  }
}

}  // namespace

std::string item_name(const ParamEntry& p, int k) {
  if (p.items.names) return p.items.names[k];
  const char* s = p.items.joined;
  for (int i = 0; i < k; ++i) s = std::strchr(s, '|') + 1;
  const char* end = std::strchr(s, '|');
  return end ? std::string(s, end) : std::string(s);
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
      if (has_value(p)) v.push_back(Frei0rParam{p.name, frei0r_type(p), &p, explanation(p)});
    }
    return v;
  }();
  return params;
}

Settings frei0r_default_settings(bool filter) {
  Settings s;
  for (const Frei0rParam& fp : frei0r_params()) {
    if (!fp.entry) continue;
    const ParamEntry& p = *fp.entry;
    switch (p.type) {
      case PF_Param_POPUP:
        s.*p.field.int_field = static_cast<int>(p.default_value) - 1;
        break;
      case PF_Param_SLIDER:
        s.*p.field.int_field = static_cast<int>(p.default_value);
        break;
      case PF_Param_FLOAT_SLIDER:
        s.*p.field.float_field = p.default_value;
        break;
      case PF_Param_ANGLE:
        s.*p.field.float_field = 0.0f;
        break;
      case PF_Param_CHECKBOX:
        s.*p.field.bool_field = p.default_value != 0;
        break;
      case PF_Param_COLOR:
        s.*p.field.rgb_field = Rgb{p.default_color.red / 255.0f, p.default_color.green / 255.0f,
                                   p.default_color.blue / 255.0f};
        break;
      default:
        break;
    }
  }
  if (filter) s.background = kBackgroundOriginal;
  return s;
}

void settings_set_double(const ParamEntry& p, double value, Settings& s) {
  switch (p.type) {
    case PF_Param_FLOAT_SLIDER:
      s.*p.field.float_field = static_cast<float>(p.slider_min + value * (p.slider_max - p.slider_min));
      break;
    case PF_Param_SLIDER: {
      const double x = p.slider_min + value * (p.slider_max - p.slider_min);
      if (!std::isnan(x)) s.*p.field.int_field = whole_value(p, x);
      break;
    }
    case PF_Param_POPUP:
      if (!std::isnan(value))
        s.*p.field.int_field = static_cast<int>(std::lround(clamp(value, 0.0, 1.0) * (p.items.count - 1)));
      break;
    case PF_Param_CHECKBOX:
      s.*p.field.bool_field = value >= 0.5;
      break;
    case PF_Param_ANGLE:
      s.*p.field.float_field = static_cast<float>(value * 360.0);
      break;
    default:
      break;
  }
}

double settings_get_double(const ParamEntry& p, const Settings& s) {
  switch (p.type) {
    case PF_Param_FLOAT_SLIDER:
      return (static_cast<double>(s.*p.field.float_field) - p.slider_min) / (p.slider_max - p.slider_min);
    case PF_Param_SLIDER:
      return (static_cast<double>(s.*p.field.int_field) - p.slider_min) / (p.slider_max - p.slider_min);
    case PF_Param_POPUP:
      return static_cast<double>(s.*p.field.int_field) / (p.items.count - 1);
    case PF_Param_CHECKBOX:
      return s.*p.field.bool_field ? 1.0 : 0.0;
    case PF_Param_ANGLE:
      return static_cast<double>(s.*p.field.float_field) / 360.0;
    default:
      return 0.0;
  }
}

void settings_set_color(const ParamEntry& p, const Rgb& color, Settings& s) {
  if (p.field.rgb_field) s.*p.field.rgb_field = color;
}

Rgb settings_get_color(const ParamEntry& p, const Settings& s) {
  return p.field.rgb_field ? s.*p.field.rgb_field : Rgb{0, 0, 0};
}

SettingsText parse_settings_text(const std::string& text, std::string& errors) {
  SettingsText out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(";\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = trim(text.substr(start, end - start));
    start = end + 1;
    if (pair.empty()) continue;
    // No parameter name holds either separator; an item name may, after it.
    const size_t eq = pair.find_first_of("=:");
    std::string error;
    if (eq == std::string::npos) {
      error = "\"" + pair + "\" is not of the form Name=Value";
    } else {
      const std::string name = trim(pair.substr(0, eq));
      const std::string value = trim(pair.substr(eq + 1));
      const ParamEntry* entry = find_param_entry(name);
      SettingAssignment a;
      a.entry = entry;
      if (name == kTimeScaleName) {
        if (!parse_number(value, out.time_scale)) error = name + " takes a number, not \"" + value + "\"";
      } else if (!entry) {
        error = "unknown parameter \"" + name + "\"";
      } else if (parse_value(*entry, value, a, error)) {
        out.assignments.push_back(a);
      }
    }
    if (!error.empty()) errors += error + "\n";
  }
  return out;
}

void apply_assignments(const std::vector<SettingAssignment>& assignments, Settings& s) {
  for (const SettingAssignment& a : assignments) {
    const ParamEntry& p = *a.entry;
    switch (p.type) {
      case PF_Param_POPUP:
        s.*p.field.int_field = static_cast<int>(a.number);
        break;
      case PF_Param_SLIDER:
        s.*p.field.int_field = whole_value(p, a.number);
        break;
      case PF_Param_FLOAT_SLIDER:
      case PF_Param_ANGLE:
        s.*p.field.float_field = static_cast<float>(a.number);
        break;
      case PF_Param_CHECKBOX:
        s.*p.field.bool_field = a.number != 0;
        break;
      case PF_Param_COLOR:
        s.*p.field.rgb_field = a.color;
        break;
      default:
        break;
    }
  }
}
