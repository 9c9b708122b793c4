// The two render commands: smart pre-render and smart render (CPU and GPU).
#pragma once

#include "host_api.h"

// PF_Cmd_SMART_PRE_RENDER: reads the settings, checks the input out, negotiates the result
// rectangle and hands the settings to the host as pre-render data.
PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);

// PF_Cmd_SMART_RENDER (gpu false) and PF_Cmd_SMART_RENDER_GPU (gpu true): renders one frame.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, bool gpu);
