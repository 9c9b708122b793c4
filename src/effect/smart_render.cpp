#include "smart_render.h"

// TODO: settings, frame setup and the CPU and GPU renderers.
PF_Err SmartPreRender(PF_InData*, PF_OutData*, PF_PreRenderExtra*) { return PF_Err_NONE; }

PF_Err SmartRender(PF_InData*, PF_OutData*, PF_SmartRenderExtra*, bool) { return PF_Err_NONE; }
