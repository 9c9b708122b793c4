#include "gpu_commands.h"

// TODO: the OpenCL and CUDA device setup. Until then no device is taken and frames render on the CPU.
PF_Err gpu_device_setup_command(PF_InData*, PF_OutData*, PF_GPUDeviceSetupExtra*) { return PF_Err_NONE; }

PF_Err gpu_device_setdown_command(PF_InData*, PF_GPUDeviceSetdownExtra*) { return PF_Err_NONE; }
