#include "params_setup.h"

#include <cstring>
#include <string>

#include "param_table.h"

namespace {

// "First|Second|...": the host copies it during add_param, so it only has to outlive that call.
std::string join_items(const ParamItems& items) {
  std::string s;
  for (int i = 0; i < items.count; ++i) {
    if (i) s += '|';
    s += items.names[i];
  }
  return s;
}

// The definition of one parameter: zero-filled, then only what its type uses. `items` keeps a
// popup's joined string alive for the add_param call.
void make_def(const ParamEntry& p, PF_ParamDef& def, std::string& items) {
  std::memset(&def, 0, sizeof def);
  def.param_type = p.type;
  def.uu.id = p.id;
  std::strncpy(def.name, p.name, sizeof def.name - 1);
  def.flags = p.flags;
  if (p.disabled) def.ui_flags |= PF_PUI_DISABLED;
  switch (p.type) {
    case PF_Param_NO_DATA:
      def.ui_flags |= PF_PUI_CONTROL;
      def.ui_width = kHeaderControlWidth;
      def.ui_height = kHeaderControlHeight;
      break;
    case PF_Param_POPUP:
      items = join_items(p.items);
      def.u.pd.num_choices = p.items.count;
      def.u.pd.value = def.u.pd.dephault = static_cast<A_long>(p.default_value);
      def.u.pd.names = items.c_str();
      break;
    case PF_Param_FLOAT_SLIDER:
      def.u.fs_d.valid_min = p.valid_min;
      def.u.fs_d.valid_max = p.valid_max;
      def.u.fs_d.slider_min = p.slider_min;
      def.u.fs_d.slider_max = p.slider_max;
      def.u.fs_d.value = p.default_value;
      def.u.fs_d.dephault = p.default_value;
      def.u.fs_d.precision = p.precision;
      def.u.fs_d.display_flags = p.percent ? PF_ValueDisplayFlag_PERCENT : 0;
      def.u.fs_d.fs_flags = 0;
      def.u.fs_d.curve_tolerance = 0.05f;
      break;
    case PF_Param_SLIDER:
      def.u.sd.valid_min = static_cast<A_long>(p.valid_min);
      def.u.sd.valid_max = static_cast<A_long>(p.valid_max);
      def.u.sd.slider_min = static_cast<A_long>(p.slider_min);
      def.u.sd.slider_max = static_cast<A_long>(p.slider_max);
      def.u.sd.value = def.u.sd.dephault = static_cast<A_long>(p.default_value);
      break;
    case PF_Param_CHECKBOX:
      def.u.bd.value = def.u.bd.dephault = static_cast<A_long>(p.default_value);
      def.u.bd.label = p.label;
      break;
    case PF_Param_COLOR:
      def.u.cd.value = def.u.cd.dephault = p.default_color;
      break;
    default:  // the angle starts at 0 degrees; group starts and ends carry only their name
      break;
  }
}

}  // namespace

PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data) {
  PF_Err err = PF_Err_NONE;
  // A host without add_param cannot take any parameter: that is the first add refused.
  if (!in_data->inter.add_param) err = PF_Err_INVALID_CALLBACK;
  for (int i = PARAM_FIRST; i < PARAM_COUNT && err == PF_Err_NONE; ++i) {
    PF_ParamDef def;
    std::string items;
    make_def(param_table[i], def, items);
    err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
  }
  out_data->num_params = PARAM_COUNT;
  if (err != PF_Err_NONE) return err;
  if (in_data->inter.register_ui) {
    PF_CustomUIInfo ui;
    std::memset(&ui, 0, sizeof ui);
    ui.events = PF_CustomEFlag_EFFECT;  // the header row only; nothing in the comp or layer windows
    in_data->inter.register_ui(in_data->effect_ref, &ui);  // the effect works without custom UI events
  }
  return PF_Err_NONE;
}
