// EffectMain's command switch and the exception boundary around it.
#pragma once

#include "host_api.h"

// One handler per command the effect answers. The effect's own table is
// effect_command_handlers(); tests pass tables of their own. A null handler answers 0.
struct CommandHandlers {
  PF_Err (*about)(PF_InData* in_data, PF_OutData* out_data);
  PF_Err (*global_setup)(PF_InData* in_data, PF_OutData* out_data);
  PF_Err (*params_setup)(PF_InData* in_data, PF_OutData* out_data);
  PF_Err (*update_params_ui)(PF_InData* in_data, PF_ParamDef* params[]);
  PF_Err (*event)(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra);
  PF_Err (*smart_pre_render)(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
  // gpu: false for PF_Cmd_SMART_RENDER, true for PF_Cmd_SMART_RENDER_GPU.
  PF_Err (*smart_render)(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, bool gpu);
  PF_Err (*gpu_device_setup)(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
  PF_Err (*gpu_device_setdown)(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra);
};

const CommandHandlers& effect_command_handlers();

// Routes one host command to its handler; every other command answers 0 and touches nothing.
// No exception leaves: out of memory becomes PF_Err_OUT_OF_MEMORY, anything else
// PF_Err_INTERNAL_STRUCT_DAMAGED. Error codes that handlers return pass through unchanged.
// The output world is never read: rendering goes through the smart render extra.
PF_Err dispatch_command(const CommandHandlers& handlers, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                        PF_ParamDef* params[], PF_LayerDef* output, void* extra) noexcept;
