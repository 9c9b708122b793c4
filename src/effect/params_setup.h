// PF_Cmd_PARAMS_SETUP: the effect's parameter list and its custom UI registration.
#pragma once

#include "host_api.h"

// Adds the parameters through add_param, sets num_params and registers the custom UI; returns the
// host's first error, else 0.
PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data);
