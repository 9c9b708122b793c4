#include "params_setup.h"

// TODO: the parameter table. Until it lands the effect registers no parameters.
PF_Err params_setup(PF_InData*, PF_OutData*) { return PF_Err_NONE; }
