/*
 * Joins the effect's table of settings to the text language for parameters. value_spec turns one
 * row into the description that the parser and range check work from. apply_value goes the other
 * way and stores a value that has passed that check, through the member pointer the row holds for
 * its kind.
 */
#include "setting_specs.h"

#include <cmath>

ValueSpec value_spec(const SettingSpec& s) {
  ValueSpec v;
  v.name = s.name;
  v.percent = s.percent;
  switch (s.kind) {
    case SettingKind::popup:
      v.kind = ValueKind::popup;
      v.items.assign(s.items, s.items + s.item_count);
      break;
    case SettingKind::whole:
    // The language has no kind for seeds: to it a seed is a whole number within the row's limits.
    case SettingKind::seed:
      v.kind = ValueKind::whole;
      v.min = s.valid_min;
      v.max = s.valid_max;
      break;
    case SettingKind::checkbox:
      v.kind = ValueKind::checkbox;
      break;
    case SettingKind::number:
      v.kind = ValueKind::number;
      v.min = s.valid_min;
      v.max = s.valid_max;
      break;
    case SettingKind::angle:
      v.kind = ValueKind::angle;
      break;
    case SettingKind::color:
      v.kind = ValueKind::color;
      break;
  }
  return v;
}

void apply_value(const SettingSpec& s, const TextValue& v, Settings& out) {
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
      // An angle is stored as given: 370 stays 370 here, and sanitize_settings is what reduces it
      // to 10.
      out.*s.float_field = static_cast<float>(v.number);
      break;
    case SettingKind::color:
      out.*s.rgb_field = Rgb{v.color[0], v.color[1], v.color[2]};
      break;
  }
}
