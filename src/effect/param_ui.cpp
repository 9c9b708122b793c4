#include "param_ui.h"

// TODO: the enable rules, once the parameter table exists.
PF_Err update_params_ui(PF_InData*, PF_ParamDef*[]) { return PF_Err_NONE; }
