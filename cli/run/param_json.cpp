/*
 * Turns one registered parameter into a JSON object: param_json writes the common keys,
 * add_type_keys adds those that depend on the type, and the flags come last. Types without keys of
 * their own, such as groups, get the common keys and flags alone.
 */
#include "param_json.h"

#include <cstring>
#include <string>

namespace {

const char* type_key(PF_ParamType t) {
  switch (t) {
    case PF_Param_NO_DATA: return "no_data";
    case PF_Param_POPUP: return "popup";
    case PF_Param_FLOAT_SLIDER: return "float_slider";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_COLOR: return "color";
    case PF_Param_ANGLE: return "angle";
    case PF_Param_GROUP_START: return "group_start";
    case PF_Param_GROUP_END: return "group_end";
    default: return "other";
  }
}

bool enabled(const HostParam& p) { return (p.def.ui_flags & PF_PUI_DISABLED) == 0; }

// The keys of a parameter's own type, after index, id, name and type.
void add_type_keys(json::Value& o, const HostParam& p) {
  const PF_ParamDef& d = p.def;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& f = d.u.fs_d;
      o["valid_min"] = json::real(f.valid_min);
      o["valid_max"] = json::real(f.valid_max);
      o["slider_min"] = json::real(f.slider_min);
      o["slider_max"] = json::real(f.slider_max);
      o["default"] = json::real(f.dephault);
      o["precision"] = f.precision;
      o["percent"] = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
      break;
    }
    case PF_Param_SLIDER: {
      const PF_SliderDef& s = d.u.sd;
      o["valid_min"] = s.valid_min;
      o["valid_max"] = s.valid_max;
      o["slider_min"] = s.slider_min;
      o["slider_max"] = s.slider_max;
      o["default"] = s.dephault;
      break;
    }
    case PF_Param_POPUP:
      // Passed on as registered: the plug-in API counts popup items from 1, so 1 is the first
      // item, while --set counts from 0.
      o["default"] = d.u.pd.dephault;
      o["items"] = p.items;
      break;
    case PF_Param_CHECKBOX:
      o["default"] = d.u.bd.dephault ? 1 : 0;
      o["label"] = p.text;
      break;
    case PF_Param_COLOR:
      o["default"] = {d.u.cd.dephault.red, d.u.cd.dephault.green, d.u.cd.dephault.blue};
      break;
    case PF_Param_ANGLE:
      // Angles are fixed point with 16 fraction bits: a stored 5898240 is 5898240 / 65536 = 90
      // degrees.
      o["default"] = json::real(d.u.ad.dephault / 65536.0);
      break;
    default:
      break;
  }
}

}  // namespace

// The name is a fixed-size array; strnlen stops at its end, so a name that fills it without a
// terminating null is still read within bounds.
std::string param_name(const HostParam& p) { return std::string(p.def.name, strnlen(p.def.name, sizeof p.def.name)); }

json::Value param_json(const HostParam& param, int index, PF_ParamUIFlags registered_ui_flags) {
  const PF_ParamDef& d = param.def;
  json::Value o = {{"index", index}, {"id", d.uu.id}, {"name", param_name(param)}, {"type", type_key(d.param_type)}};
  add_type_keys(o, param);
  o["supervise"] = (d.flags & PF_ParamFlag_SUPERVISE) != 0;
  o["start_collapsed"] = (d.flags & PF_ParamFlag_START_COLLAPSED) != 0;
  // The setup flags come from the caller because def.ui_flags holds the present state: a parameter
  // registered disabled and enabled since gives true here and true for "enabled".
  o["disabled_at_setup"] = (registered_ui_flags & PF_PUI_DISABLED) != 0;
  o["enabled"] = enabled(param);
  return o;
}
