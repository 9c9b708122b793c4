// The commands that read the host's records directly: a missing record is refused (or, for GPU
// device setup, leaves no state behind), never dereferenced.
#include <gtest/gtest.h>

#include "gpu_commands.h"
#include "param_ui.h"
#include "params_setup.h"

TEST(HostRecords, ParameterSetupAndUiUpdatesRefuseMissingRecords) {
  PF_InData in{};
  PF_OutData out{};
  EXPECT_EQ(params_setup(nullptr, &out), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(params_setup(&in, nullptr), PF_Err_INTERNAL_STRUCT_DAMAGED);
  PF_ParamDef* params[1] = {nullptr};
  EXPECT_EQ(update_params_ui(nullptr, params), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

TEST(HostRecords, GpuDeviceSetupWithoutItsInputLeavesNoState) {
  PF_InData in{};
  PF_OutData out{};
  int stale = 0;
  PF_GPUDeviceSetupOutput output{&stale};  // what the host's record held before
  PF_GPUDeviceSetupExtra extra{nullptr, &output};
  EXPECT_EQ(gpu_device_setup_command(&in, &out, &extra), PF_Err_NONE);
  EXPECT_EQ(output.gpu_data, nullptr);
}
