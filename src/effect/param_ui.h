// PF_Cmd_UPDATE_PARAMS_UI: enables and disables controls from the current values.
#pragma once

#include "host_api.h"

// Always answers 0; a missing suite or parameter entry leaves the controls as they are.
PF_Err update_params_ui(PF_InData* in_data, PF_ParamDef* params[]);
