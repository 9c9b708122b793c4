/*
 * Expands the rows of param_list.h into one constant table, in which a parameter's index is its
 * position in the list and row 0 stands for the input layer. Each VL_PARAM_ macro calls the
 * builder for its kind, which fills a ParamEntry and ties it to the Settings member that takes the
 * value. The static_asserts at the end then walk the finished table during compilation, so a list
 * edit that breaks a rule stops the build.
 */
#include "param_table.h"

#include "glyph_set.h"
#include "palettes.h"

namespace {

// The rows of param_list.h spell these names as their flags argument, so they must be defined
// before the include and keep the list's spelling.
constexpr PF_ParamFlags VL_SUPERVISED = PF_ParamFlag_SUPERVISE;
constexpr PF_ParamFlags VL_COLLAPSED = PF_ParamFlag_START_COLLAPSED;
#define VL_ITEMS_FROM(table, count) ParamItems(table, count)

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

// Sets no name, yet the name check below still measures this row: ParamEntry's default name has to
// be a real string, because reading through a null pointer would not compile.
constexpr ParamEntry group_end(A_long id) {
  ParamEntry p;
  p.type = PF_Param_GROUP_END;
  p.id = id;
  return p;
}

// The type of the member pointer guards the list: a popup row naming a float or bool member of
// Settings does not compile.
constexpr ParamEntry popup(A_long id, const char* name, ParamItems items, int default_item, PF_ParamFlags flags,
                          int Settings::*field) {
  ParamEntry p;
  p.type = PF_Param_POPUP;
  p.id = id;
  p.name = name;
  p.items = items;
  p.default_value = static_cast<float>(default_item);
  p.flags = flags;
  p.field.int_field = field;
  return p;
}

// Numbers are stored as listed and percent is only a mark beside them: Character Spacing keeps its
// default of 110, not 1.1.
constexpr ParamEntry float_slider(A_long id, const char* name, float vmin, float vmax, float smin, float smax,
                                 float def, A_short precision, bool percent, bool disabled, float Settings::*field) {
  ParamEntry p;
  p.type = PF_Param_FLOAT_SLIDER;
  p.id = id;
  p.name = name;
  p.valid_min = vmin;
  p.valid_max = vmax;
  p.slider_min = smin;
  p.slider_max = smax;
  p.default_value = def;
  p.precision = precision;
  p.percent = percent;
  p.disabled = disabled;
  p.field.float_field = field;
  return p;
}

constexpr ParamEntry slider(A_long id, const char* name, int vmin, int vmax, int smin, int smax, int def,
                           bool disabled, int Settings::*field) {
  ParamEntry p;
  p.type = PF_Param_SLIDER;
  p.id = id;
  p.name = name;
  // Whole numbers stay exact as float up to 16777216, far above the largest slider limit in the
  // list, 1000000 for Random Seed.
  p.valid_min = static_cast<float>(vmin);
  p.valid_max = static_cast<float>(vmax);
  p.slider_min = static_cast<float>(smin);
  p.slider_max = static_cast<float>(smax);
  p.default_value = static_cast<float>(def);
  p.disabled = disabled;
  p.field.int_field = field;
  return p;
}

constexpr ParamEntry checkbox(A_long id, const char* name, int def, const char* label, PF_ParamFlags flags,
                             bool Settings::*field) {
  ParamEntry p;
  p.type = PF_Param_CHECKBOX;
  p.id = id;
  p.name = name;
  p.default_value = static_cast<float>(def);
  p.label = label;
  p.flags = flags;
  p.field.bool_field = field;
  return p;
}

constexpr ParamEntry color(A_long id, const char* name, A_u_char r, A_u_char g, A_u_char b, bool disabled,
                          Rgb Settings::*field) {
  ParamEntry p;
  p.type = PF_Param_COLOR;
  p.id = id;
  p.name = name;
  // Opaque alpha comes first, so Head Color is stored as 255, 217, 255, 224.
  p.default_color = PF_Pixel{255, r, g, b};
  p.disabled = disabled;
  p.field.rgb_field = field;
  return p;
}

constexpr ParamEntry angle(A_long id, const char* name, float Settings::*field) {
  ParamEntry p;
  p.type = PF_Param_ANGLE;
  p.id = id;
  p.name = name;
  p.field.float_field = field;
  return p;
}

}  // namespace

// Defined constexpr so the checks below run at compile time; declared extern in the header.
constexpr ParamEntry param_table[PARAM_COUNT] = {
    ParamEntry{},  // the input layer
#define VL_PARAM_HEADER(key, id, name) header(id, name),
#define VL_PARAM_GROUP_START(key, id, name, flags) group_start(id, name, flags),
#define VL_PARAM_GROUP_END(key, id) group_end(id),
#define VL_PARAM_POPUP(key, id, name, items, default_item, flags, field) \
  popup(id, name, items, default_item, flags, &Settings::field),
#define VL_PARAM_FLOAT(key, id, name, vmin, vmax, smin, smax, def, precision, percent, disabled, field) \
  float_slider(id, name, vmin, vmax, smin, smax, def, precision, percent, disabled, &Settings::field),
#define VL_PARAM_SLIDER(key, id, name, vmin, vmax, smin, smax, def, disabled, field) \
  slider(id, name, vmin, vmax, smin, smax, def, disabled, &Settings::field),
#define VL_PARAM_CHECKBOX(key, id, name, def, label, flags, field) \
  checkbox(id, name, def, label, flags, &Settings::field),
#define VL_PARAM_COLOR(key, id, name, red, green, blue, disabled, field) \
  color(id, name, red, green, blue, disabled, &Settings::field),
#define VL_PARAM_ANGLE(key, id, name, field) angle(id, name, &Settings::field),
#include "param_list.h"
};
// Row 0 plus the 76 rows of the list; adding or removing a row means changing this number too.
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
    // Equal IDs fail as well as falling ones, while gaps are fine (4 is followed by 10). A new row
    // needs a free ID between its neighbours: none is left between Motion (29) and the end of its
    // group (30).
    if (param_table[i].id <= param_table[i - 1].id) return false;
    // The length leaves out the terminating zero, and a name of exactly the limit passes.
    if (name_length(param_table[i].name) > PF_MAX_EFFECT_PARAM_NAME_LEN) return false;
  }
  return true;
}
static_assert(ids_increase_and_names_fit());

}  // namespace
