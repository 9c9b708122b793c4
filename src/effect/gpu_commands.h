// The GPU device commands: the host offers a device, and later takes it away.
#pragma once

#include "host_api.h"

// PF_Cmd_GPU_DEVICE_SETUP: prepares the device and stores its state in the extra's gpu_data.
// Always answers 0: a device that cannot be used is logged, never reported to the host.
PF_Err gpu_device_setup_command(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);

// PF_Cmd_GPU_DEVICE_SETDOWN: frees the state that setup stored; answers 0.
PF_Err gpu_device_setdown_command(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra);
