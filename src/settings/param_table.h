// The effect's parameters as one table, built from param_list.h: parameter setup registers it,
// the settings reader reads values by it, and the enable rules address controls by its positions.
#pragma once

#include <vector>

#include "host_api.h"
#include "setting_rows.h"
#include "settings.h"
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

// A popup's items: a table of names, joined at setup, so the popup follows its table.
struct ParamItems {
  const char* const* names = nullptr;
  int count = 0;
};

struct ParamEntry {
  PF_ParamType type = PF_Param_LAYER;
  A_long id = 0;
  const char* name = "";
  // Sliders: the limits and default (whole numbers for integer sliders); popups: default is the
  // 1-based item; checkboxes: 0 or 1.
  float valid_min = 0;
  float valid_max = 0;
  float slider_min = 0;
  float slider_max = 0;
  float default_value = 0;
  A_short precision = 0;
  bool percent = false;
  PF_Pixel default_color{};  // alpha, red, green, blue
  ParamItems items;
  const char* label = nullptr;  // checkboxes
  PF_ParamFlags flags = 0;
  bool disabled = false;  // registered greyed out
  // The value's facts and its Settings field; null for the header and the groups.
  const SettingRow* setting = nullptr;
};

// Indexed by position; entry 0 stands for the input layer and is not registered.
extern const ParamEntry param_table[PARAM_COUNT];

// The panel as the Name=Value language sees it, indexed by position like param_table (the
// header and the groups are rows without a value).
const std::vector<ValueRule>& panel_value_rules();

// The custom header row's size in the panel.
constexpr A_short kHeaderControlWidth = 262;
constexpr A_short kHeaderControlHeight = 46;
