// The table of setting_list.h as data: for each Settings field its name, kind, ranges, default and
// where it lives in the record, so that the parameter table, the Name=Value language and the
// frei0r plug-ins read one set of facts.
#pragma once

#include "glyph_set.h"
#include "settings.h"
#include "value_text.h"

enum class SettingKind { popup, whole, seed, checkbox, number, angle, color };

struct SettingRow {
  const char* name;  // as the panel shows it
  SettingKind kind;
  float valid_min;   // popups 0 .. item count - 1
  float valid_max;
  float slider_min;  // sliders: the slider's travel
  float slider_max;
  float default_value;  // popups: the code; checkboxes: 0 or 1
  Rgb default_color;    // colours, 0..1
  int precision;        // float sliders: decimal places shown
  bool percent;
  const char* const* items;  // popups
  int item_count;
  const char* label;  // checkboxes: shown beside the box
  // The Settings member, one of these by kind: int (popups, whole, seed), bool, float, Rgb.
  int Settings::*int_field;
  bool Settings::*bool_field;
  float Settings::*float_field;
  Rgb Settings::*rgb_field;
};

// SETTING_<field>, in record order.
enum SettingId : int {
#define VL_VALUE_POPUP(field, ...) SETTING_##field,
#define VL_VALUE_WHOLE(field, ...) SETTING_##field,
#define VL_VALUE_SEED(field, ...) SETTING_##field,
#define VL_VALUE_CHECKBOX(field, ...) SETTING_##field,
#define VL_VALUE_NUMBER(field, ...) SETTING_##field,
#define VL_VALUE_ANGLE(field, ...) SETTING_##field,
#define VL_VALUE_COLOR(field, ...) SETTING_##field,
#include "setting_list.h"
  SETTING_COUNT
};

namespace setting_rows {

constexpr SettingRow row(const char* name, SettingKind kind, float lo, float hi, float slo, float shi, float def) {
  SettingRow s{};
  s.name = name;
  s.kind = kind;
  s.valid_min = lo;
  s.valid_max = hi;
  s.slider_min = slo;
  s.slider_max = shi;
  s.default_value = def;
  return s;
}
constexpr SettingRow popup(const char* name, const char* const* items, int count, int def, int Settings::*f) {
  SettingRow s = row(name, SettingKind::popup, 0, static_cast<float>(count - 1), 0, 0, static_cast<float>(def));
  s.items = items;
  s.item_count = count;
  s.int_field = f;
  return s;
}
constexpr SettingRow slider(const char* name, SettingKind kind, int lo, int hi, int slo, int shi, int def,
                             int Settings::*f) {
  SettingRow s = row(name, kind, static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(slo),
                      static_cast<float>(shi), static_cast<float>(def));
  s.int_field = f;
  return s;
}
constexpr SettingRow checkbox(const char* name, bool def, const char* label, bool Settings::*f) {
  SettingRow s = row(name, SettingKind::checkbox, 0, 1, 0, 0, def ? 1.0f : 0.0f);
  s.label = label;
  s.bool_field = f;
  return s;
}
constexpr SettingRow number(const char* name, float lo, float hi, float slo, float shi, float def, int precision,
                             bool percent, float Settings::*f) {
  SettingRow s = row(name, SettingKind::number, lo, hi, slo, shi, def);
  s.precision = precision;
  s.percent = percent;
  s.float_field = f;
  return s;
}
constexpr SettingRow angle(const char* name, float def, float Settings::*f) {
  SettingRow s = row(name, SettingKind::angle, 0, 0, 0, 0, def);
  s.float_field = f;
  return s;
}
constexpr SettingRow color(const char* name, Rgb def, float lo, float hi, Rgb Settings::*f) {
  SettingRow s = row(name, SettingKind::color, lo, hi, 0, 0, 0);
  s.default_color = def;
  s.rgb_field = f;
  return s;
}

}  // namespace setting_rows

inline constexpr SettingRow setting_table[SETTING_COUNT] = {
#define VL_VALUE_POPUP(field, name, items, count, def) setting_rows::popup(name, items, count, def, &Settings::field),
#define VL_VALUE_WHOLE(field, name, lo, hi, slo, shi, def) \
  setting_rows::slider(name, SettingKind::whole, lo, hi, slo, shi, def, &Settings::field),
#define VL_VALUE_SEED(field, name, lo, hi, slo, shi, def) \
  setting_rows::slider(name, SettingKind::seed, lo, hi, slo, shi, def, &Settings::field),
#define VL_VALUE_CHECKBOX(field, name, def, label) setting_rows::checkbox(name, def, label, &Settings::field),
#define VL_VALUE_NUMBER(field, name, lo, hi, slo, shi, def, bad, precision, percent) \
  setting_rows::number(name, lo, hi, slo, shi, def, precision, percent, &Settings::field),
#define VL_VALUE_ANGLE(field, name, def, bad) setting_rows::angle(name, def, &Settings::field),
#define VL_VALUE_COLOR(field, name, def_r, def_g, def_b, bad, lo, hi) \
  setting_rows::color(name, Rgb{def_r, def_g, def_b}, lo, hi, &Settings::field),
#include "setting_list.h"
};

// A 0..1 default channel as the panel's 8-bit default: times 255, rounded half away from zero.
constexpr int default_byte(float c) { return static_cast<int>(static_cast<double>(c) * 255.0 + 0.5); }

// The setting as the Name=Value language sees it.
ValueRule value_rule(const SettingRow& s);

// A value the language read (popups 0-based codes) into its Settings field; no clamping here,
// the sanitiser's rules stand.
void apply_value(const SettingRow& s, const TextValue& v, Settings& out);
