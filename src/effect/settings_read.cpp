#include "settings_read.h"

#include <cstring>

#include "host_suite.h"
#include "param_table.h"

namespace {

// Checks a parameter out at the command's time into a zeroed definition; false when the host
// has no checkout or refuses it.
bool checkout(PF_InData* in_data, int index, PF_ParamDef& def) {
  std::memset(&def, 0, sizeof def);
  if (!in_data->inter.checkout_param) return false;
  return PF_CHECKOUT_PARAM(in_data, index, in_data->current_time, in_data->time_step, in_data->time_scale, &def) ==
         PF_Err_NONE;
}

void checkin(PF_InData* in_data, PF_ParamDef& def) {
  if (in_data->inter.checkin_param) PF_CHECKIN_PARAM(in_data, &def);
}

void read_param(PF_InData* in_data, int index, const SettingRow& setting, Settings& s) {
  if (setting.kind == SettingKind::color) {
    read_color_param(in_data, index, s.*setting.rgb_field);
    return;
  }
  PF_ParamDef def;
  if (!checkout(in_data, index, def)) return;
  switch (setting.kind) {
    case SettingKind::popup:
      // 1-based item to 0-based constant; any item below the first is out of range alike, and
      // the sanitiser clamps it (so the most negative value cannot overflow here).
      s.*setting.int_field = def.u.pd.value < 1 ? -1 : def.u.pd.value - 1;
      break;
    case SettingKind::checkbox:
      s.*setting.bool_field = def.u.bd.value != 0;
      break;
    case SettingKind::whole:
    case SettingKind::seed:
      s.*setting.int_field = def.u.sd.value;
      break;
    case SettingKind::number:
      s.*setting.float_field = static_cast<float>(def.u.fs_d.value);
      break;
    case SettingKind::angle:
      s.*setting.float_field = static_cast<float>(static_cast<double>(def.u.ad.value) * (1.0 / 65536.0));
      break;
    case SettingKind::color:
      break;
  }
  checkin(in_data, def);
}

}  // namespace

void read_settings(PF_InData* in_data, Settings& s) {
  const Settings defaults{};
#define VL_SETTING_INT(name, ...) s.name = defaults.name;
#define VL_SETTING_SEED(name, ...) s.name = defaults.name;
#define VL_SETTING_BOOL(name, ...) s.name = defaults.name;
#define VL_SETTING_FLOAT(name, ...) s.name = defaults.name;
#define VL_SETTING_ANGLE(name, ...) s.name = defaults.name;
#define VL_SETTING_RGB(name, ...) s.name = defaults.name;
#include "settings_fields.h"

  for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
    const ParamEntry& p = param_table[i];
    if (p.setting) read_param(in_data, i, *p.setting, s);
  }
  sanitize_settings(s);
}

void read_color_param(PF_InData* in_data, int index, Rgb& out) {
  PF_ParamDef def;
  if (!checkout(in_data, index, def)) return;
  out.r = def.u.cd.value.red / 255.0f;
  out.g = def.u.cd.value.green / 255.0f;
  out.b = def.u.cd.value.blue / 255.0f;
  {
    // Without the suite the 8-bit colour stands; the suite is released after the check-in.
    HostSuite<PF_ColorParamSuite1> suite(in_data->pica_basicP, kPFColorParamSuite, kPFColorParamSuiteVersion1);
    if (suite && suite->PF_GetFloatingPointColorFromColorDef) {
      PF_PixelFloat color{};
      if (suite->PF_GetFloatingPointColorFromColorDef(in_data->effect_ref, &def, &color) == PF_Err_NONE) {
        out.r = color.red;
        out.g = color.green;
        out.b = color.blue;
      }
    }
    checkin(in_data, def);
  }
}
