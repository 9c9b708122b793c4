#include "param_table.h"

static_assert(PARAM_COUNT == 77);

namespace {

// Edits of the list that would break saved projects.
constexpr bool ids_increase() {
  for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
    if (param_table[i].id <= param_table[i - 1].id) return false;
  }
  return true;
}
static_assert(ids_increase());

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

// (That exactly the values carry a setting is checked by the settings tests: a comparison of a
// table's address with null is no constant expression under the undefined-behaviour sanitizer.)

// Groups open and close in turn, never nested: the panel and the editor descriptions give each
// value at most one group.
constexpr bool groups_close_in_turn() {
  bool open = false;
  for (const ParamEntry& p : param_table) {
    if (p.kind == ParamKind::group_start && open) return false;
    if (p.kind == ParamKind::group_end && !open) return false;
    if (p.kind == ParamKind::group_start || p.kind == ParamKind::group_end) open = !open;
  }
  return !open;
}
static_assert(groups_close_in_turn());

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
