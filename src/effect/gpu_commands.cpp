#include "gpu_commands.h"

#include <string>

#include "effect_glyphs.h"
#include "effect_identity.h"
#include "gpu_device.h"
#include "host_suite.h"
#include "log_file.h"

PF_Err gpu_device_setup_command(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  if (!extra || !extra->output) return PF_Err_NONE;
  // No state unless one is made below, whatever else is missing.
  extra->output->gpu_data = nullptr;
  if (!extra->input) return PF_Err_NONE;
  const PF_GPU_Framework what = extra->input->what_gpu;
  // Other frameworks (Metal, DirectX) are not ours: the host renders this device's frames on
  // the CPU.
  if (what != PF_GPU_Framework_OPENCL && what != PF_GPU_Framework_CUDA) return PF_Err_NONE;
  if (!in_data) return PF_Err_NONE;
  const HostSuite<PF_GPUDeviceSuite1> suite(in_data->pica_basicP, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
  if (!suite || !suite->GetDeviceInfo) return PF_Err_NONE;
  const A_u_long index = extra->input->device_index;
  PF_GPUDeviceInfo info{};
  if (suite->GetDeviceInfo(in_data->effect_ref, index, &info) != PF_Err_NONE) return PF_Err_NONE;

  const bool cuda = what == PF_GPU_Framework_CUDA;
  std::string error;
  // The device holds the tables of the glyphs the effect draws with (a host's glyph pack's).
  const std::shared_ptr<const GlyphPack> pack = effect_glyph_pack(in_data);
  GpuDeviceState* state = gpu_device_setup(cuda ? GPU_FRAMEWORK_CUDA : GPU_FRAMEWORK_OPENCL, info.devicePV,
                                           info.contextPV, info.command_queuePV, &error, &effect_glyph_set(pack));
  if (state) {
    extra->output->gpu_data = state;
    if (out_data) out_data->out_flags2 = kGlobalOutFlags2;
  } else {
    log_message("GPU device %u (%s) not used, rendering on the CPU: %s", static_cast<unsigned>(index),
                cuda ? "CUDA" : "OpenCL", error.c_str());
  }
  return PF_Err_NONE;
}

PF_Err gpu_device_setdown_command(PF_InData*, PF_GPUDeviceSetdownExtra* extra) {
  // gpu_data is null for a device that setup did not take, so gpu_device_setdown has to accept
  // null.
  if (extra && extra->input) gpu_device_setdown(static_cast<GpuDeviceState*>(extra->input->gpu_data));
  return PF_Err_NONE;
}
