/*
 * Connects the setting table to the Name=Value language: value_rule describes a row as a rule for
 * reading text, and apply_value stores the value that was read. Both go by the row's kind, so a
 * new kind needs a case in each switch.
 */
#include "setting_rows.h"

#include <cmath>

namespace {

ValueKind value_kind(SettingKind kind) {
  switch (kind) {
    case SettingKind::popup: return ValueKind::popup;
    case SettingKind::whole:
    case SettingKind::seed: return ValueKind::whole;
    case SettingKind::checkbox: return ValueKind::checkbox;
    case SettingKind::number: return ValueKind::number;
    case SettingKind::angle: return ValueKind::angle;
    case SettingKind::color: return ValueKind::color;
  }
  return ValueKind::none;
}

}  // namespace

ValueRule value_rule(const SettingRow& s) {
  ValueRule v;
  v.name = s.name;
  v.kind = value_kind(s.kind);
  v.percent = s.percent;
  if (s.kind == SettingKind::popup) v.items.assign(s.items, s.items + s.item_count);
  // Tests the converted kind, so seeds get their limits here too.
  if (v.kind == ValueKind::whole || v.kind == ValueKind::number) {
    v.min = s.valid_min;
    v.max = s.valid_max;
  }
  return v;
}

// The kind selects the member pointer to write through. A row sets just the one that fits its kind
// and leaves the others null, so kind and pointer must agree.
void apply_value(const SettingRow& s, const TextValue& v, Settings& out) {
  switch (s.kind) {
    case SettingKind::popup:
    case SettingKind::whole:
    case SettingKind::seed:
      // The language has checked the range, so the number is whole and fits.
      out.*s.int_field = static_cast<int>(std::lround(v.number));
      break;
    case SettingKind::checkbox:
      out.*s.bool_field = v.number != 0;
      break;
    case SettingKind::number:
    case SettingKind::angle:
      out.*s.float_field = static_cast<float>(v.number);
      break;
    case SettingKind::color:
      out.*s.rgb_field = Rgb{v.color[0], v.color[1], v.color[2]};
      break;
  }
}
