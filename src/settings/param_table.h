// The effect's parameters as one table, built from param_list.h, in terms of the settings alone:
// the effect registers it with its host and reads values by it, the enable rules address controls
// by its positions, and the frei0r plug-ins take their parameters from it without any host code.
#pragma once

#include <vector>

#include "setting_rows.h"
#include "value_text.h"

// Positions in the host's parameter array. 0 is the input layer; the effect registers the rest.
enum ParamPos : int {
  PARAM_INPUT = 0,
#define VL_PARAM_HEADER(key, ...) key,
#define VL_PARAM_GROUP_START(key, ...) key,
#define VL_PARAM_GROUP_END(key, ...) key,
#define VL_PARAM_VALUE(key, ...) key,
#include "param_list.h"
  PARAM_COUNT  // num_params, the input layer included
};
constexpr int PARAM_FIRST = 1;

enum class ParamKind {
  input,        // entry 0, which the host adds itself
  header,       // the custom header row, without a value
  group_start,  // a named group of the panel
  group_end,
  value,        // a setting: its facts are its SettingRow's
};

// How the panel treats a parameter beyond its value.
enum ParamFlag : unsigned {
  kParamSupervised = 1u << 0,  // its value decides which controls are enabled
  kParamCollapsed = 1u << 1,   // a group shown collapsed
};

struct ParamEntry {
  ParamKind kind = ParamKind::input;
  int id = 0;  // the host keeps the value in a project under it
  const char* name = "";
  unsigned flags = 0;     // ParamFlag bits
  bool disabled = false;  // registered greyed out
  // The value's name, kind, ranges, default, items and label, and its Settings field; null for
  // the input, the header and the groups.
  const SettingRow* setting = nullptr;
};

namespace param_entries {

constexpr ParamEntry named(ParamKind kind, int id, const char* name, unsigned flags) {
  ParamEntry p;
  p.kind = kind;
  p.id = id;
  p.name = name;
  p.flags = flags;
  return p;
}

// A value parameter: everything but its ID and panel flags comes from its setting.
constexpr ParamEntry value(int id, const SettingRow& s, unsigned flags, bool disabled) {
  ParamEntry p = named(ParamKind::value, id, s.name, flags);
  p.disabled = disabled;
  p.setting = &s;
  return p;
}

}  // namespace param_entries

// Indexed by position; entry 0 stands for the input layer and is not registered.
inline constexpr ParamEntry param_table[PARAM_COUNT] = {
    ParamEntry{},
#define VL_PARAM_HEADER(key, id, name) param_entries::named(ParamKind::header, id, name, 0),
#define VL_PARAM_GROUP_START(key, id, name, flags) \
  param_entries::named(ParamKind::group_start, id, name, flags),
#define VL_PARAM_GROUP_END(key, id) param_entries::named(ParamKind::group_end, id, "", 0),
#define VL_PARAM_VALUE(key, id, field, flags, disabled) \
  param_entries::value(id, setting_table[SETTING_##field], flags, disabled),
#include "param_list.h"
};

// The panel as the Name=Value language sees it, indexed by position like param_table (the
// header and the groups are rows without a value).
const std::vector<ValueRule>& panel_value_rules();
