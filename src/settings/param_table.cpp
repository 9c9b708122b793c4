#include "param_table.h"

namespace {

constexpr PF_ParamFlags VL_SUPERVISED = PF_ParamFlag_SUPERVISE;
constexpr PF_ParamFlags VL_COLLAPSED = PF_ParamFlag_START_COLLAPSED;

constexpr ParamEntry header(A_long id, const char* name) {
  ParamEntry p;
  p.type = PF_Param_NO_DATA;
  p.id = id;
  p.name = name;
  return p;
}

constexpr ParamEntry group_start(A_long id, const char* name, PF_ParamFlags flags) {
  ParamEntry p;
  p.type = PF_Param_GROUP_START;
  p.id = id;
  p.name = name;
  p.flags = flags;
  return p;
}

constexpr ParamEntry group_end(A_long id) {
  ParamEntry p;
  p.type = PF_Param_GROUP_END;
  p.id = id;
  return p;
}

constexpr PF_ParamType host_type(SettingKind kind) {
  switch (kind) {
    case SettingKind::popup: return PF_Param_POPUP;
    case SettingKind::whole:
    case SettingKind::seed: return PF_Param_SLIDER;
    case SettingKind::checkbox: return PF_Param_CHECKBOX;
    case SettingKind::number: return PF_Param_FLOAT_SLIDER;
    case SettingKind::angle: return PF_Param_ANGLE;
    case SettingKind::color: return PF_Param_COLOR;
  }
  return PF_Param_LAYER;
}

// A value parameter: everything but its ID and panel flags comes from its setting.
constexpr ParamEntry value(A_long id, const SettingRow& s, PF_ParamFlags flags, bool disabled) {
  ParamEntry p;
  p.type = host_type(s.kind);
  p.id = id;
  p.name = s.name;
  p.setting = &s;
  p.flags = flags;
  p.disabled = disabled;
  p.valid_min = s.valid_min;
  p.valid_max = s.valid_max;
  p.slider_min = s.slider_min;
  p.slider_max = s.slider_max;
  // A popup registers its 1-based item; an angle always starts at 0 degrees.
  p.default_value = s.kind == SettingKind::popup ? s.default_value + 1 : s.default_value;
  p.precision = static_cast<A_short>(s.precision);
  p.percent = s.percent;
  p.items = ParamItems{s.items, s.item_count};
  p.label = s.label;
  if (s.kind == SettingKind::color) {
    p.default_color = PF_Pixel{255, static_cast<A_u_char>(default_byte(s.default_color.r)),
                               static_cast<A_u_char>(default_byte(s.default_color.g)),
                               static_cast<A_u_char>(default_byte(s.default_color.b))};
  }
  return p;
}

}  // namespace

// Defined constexpr so the checks below run at compile time; declared extern in the header.
constexpr ParamEntry param_table[PARAM_COUNT] = {
    ParamEntry{},  // the input layer
#define VL_PARAM_HEADER(key, id, name) header(id, name),
#define VL_PARAM_GROUP_START(key, id, name, flags) group_start(id, name, flags),
#define VL_PARAM_GROUP_END(key, id) group_end(id),
#define VL_PARAM_VALUE(key, id, field, flags, disabled) value(id, setting_table[SETTING_##field], flags, disabled),
#include "param_list.h"
};
static_assert(PARAM_COUNT == 77);

namespace {

constexpr int name_length(const char* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// Edits of the list that would break saved projects or the host's limits.
constexpr bool ids_increase_and_names_fit() {
  for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
    if (param_table[i].id <= param_table[i - 1].id) return false;
    if (name_length(param_table[i].name) > PF_MAX_EFFECT_PARAM_NAME_LEN) return false;
  }
  return true;
}
static_assert(ids_increase_and_names_fit());

// Every setting is on the panel exactly once.
constexpr SettingId kPanelSettings[] = {
#define VL_PARAM_VALUE(key, id, field, flags, disabled) SETTING_##field,
#include "param_list.h"
};
constexpr bool every_setting_once() {
  for (int k = 0; k < SETTING_COUNT; ++k) {
    int seen = 0;
    for (SettingId used : kPanelSettings) seen += used == k;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(every_setting_once());

// The 8-bit colour defaults as registered: 0.85, 1, 0.88 of full scale and so on, rounded.
static_assert(param_table[PARAM_HEAD_COLOR].default_color.red == 217 &&
              param_table[PARAM_HEAD_COLOR].default_color.blue == 224 &&
              param_table[PARAM_TRAIL_COLOR].default_color.red == 38 &&
              param_table[PARAM_TRAIL_COLOR].default_color.blue == 89 &&
              param_table[PARAM_TAIL_COLOR].default_color.green == 77 &&
              param_table[PARAM_TAIL_COLOR].default_color.blue == 15);

}  // namespace

const std::vector<ValueRule>& panel_value_rules() {
  static const std::vector<ValueRule> rules = [] {
    std::vector<ValueRule> v(PARAM_COUNT);
    for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
      const ParamEntry& p = param_table[i];
      if (p.setting) {
        v[i] = value_rule(*p.setting);
      } else {
        v[i].name = p.name;
      }
    }
    return v;
  }();
  return rules;
}
