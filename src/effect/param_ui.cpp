#include "param_ui.h"

#include "host_suite.h"
#include "param_table.h"
#include "popups.h"

namespace {

// The values that decide which controls are enabled.
enum Condition {
  kZDirection,
  kNotZDirection,
  kCustomPalette,
  kCustomFocus,
  kLoopOn,
  kSolidBackground,
  kMotionBlurOn,
  kConditionCount
};

// Popup items are the 0-based codes plus one.
constexpr A_long kItemToward = ZR_DIR_TOWARD + 1;
constexpr A_long kItemCustomPalette = PALETTE_CUSTOM + 1;
constexpr A_long kItemCustomFocus = DOF_CUSTOM + 1;
constexpr A_long kItemSolidColor = ZR_BG_COLOR + 1;

// Each controlled parameter is enabled when its condition holds, in this order.
struct EnableRule {
  Condition condition;
  int controls[3];
  int count;
};
constexpr EnableRule kRules[] = {
    {kCustomPalette, {PARAM_HEAD_COLOR, PARAM_TRAIL_COLOR, PARAM_TAIL_COLOR}, 3},
    {kZDirection, {PARAM_Z_STREAM_DEPTH, PARAM_Z_CHAR_SPACING, PARAM_Z_STREAM_SPACING}, 3},
    {kNotZDirection, {PARAM_CHAR_SPACING, PARAM_COLUMN_SPACING}, 2},
    {kCustomFocus, {PARAM_FOCUS_OFFSET, PARAM_APERTURE}, 2},          // "From Comp Camera" disables them too
    {kLoopOn, {PARAM_LOOP_DURATION}, 1},
    {kSolidBackground, {PARAM_BACKGROUND_COLOR}, 1},
    {kMotionBlurOn, {PARAM_MOTION_BLUR_SAMPLES}, 1},
};

// Popup values are 1-based items; a missing entry gives the fallback.
bool popup_at_least(PF_ParamDef* params[], int index, A_long item) {
  return params[index] && params[index]->u.pd.value >= item;
}
bool popup_is(PF_ParamDef* params[], int index, A_long item) {
  return params[index] && params[index]->u.pd.value == item;
}
bool checked(PF_ParamDef* params[], int index, bool missing) {
  return params[index] ? params[index]->u.bd.value != 0 : missing;
}

}  // namespace

PF_Err update_params_ui(PF_InData* in_data, PF_ParamDef* params[]) {
  HostSuite<PF_ParamUtilsSuite3> suite(in_data->pica_basicP, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  if (!suite || !params) return PF_Err_NONE;

  bool holds[kConditionCount];
  holds[kZDirection] = popup_at_least(params, PARAM_DIRECTION, kItemToward);  // toward or away from the camera
  holds[kNotZDirection] = !holds[kZDirection];
  holds[kCustomPalette] = popup_is(params, PARAM_PALETTE, kItemCustomPalette);
  holds[kCustomFocus] = popup_is(params, PARAM_DOF, kItemCustomFocus);
  holds[kLoopOn] = checked(params, PARAM_LOOP, true);
  holds[kSolidBackground] = popup_is(params, PARAM_BACKGROUND, kItemSolidColor);
  holds[kMotionBlurOn] = checked(params, PARAM_MOTION_BLUR, false);

  for (const EnableRule& rule : kRules) {
    const bool disable = !holds[rule.condition];
    for (int k = 0; k < rule.count; ++k) {
      const int index = rule.controls[k];
      const PF_ParamDef* current = params[index];
      if (!current) continue;
      if (((current->ui_flags & PF_PUI_DISABLED) != 0) == disable) continue;
      // The host's record is the host's: the change goes through a copy.
      PF_ParamDef changed = *current;
      if (disable) {
        changed.ui_flags |= PF_PUI_DISABLED;
      } else {
        changed.ui_flags &= ~PF_PUI_DISABLED;
      }
      if (suite->PF_UpdateParamUI) suite->PF_UpdateParamUI(in_data->effect_ref, index, &changed);
    }
  }
  return PF_Err_NONE;
}
