// The reference host's GPU side: one device (an OpenCL device through the system's runtime, or a
// CUDA context and stream through whatever libcuda.so.1 is loadable) and the GPU device commands.
// The device worlds of a GPU frame and the GPU device suite are the library's own (host_gpu_frame.h,
// suite_tables.h).
//
// A device is made once and may serve several sessions of the same loaded module: the host sets
// it up through one session and attaches the others, which then hand the effect the same device
// data, as all instances of an effect share a device in the compositing host.
#pragma once

#include <string>

#include "host_api.h"

struct HostSession;

struct HostGpuOptions {
  PF_GPU_Framework framework = PF_GPU_Framework_OPENCL;  // OPENCL or CUDA
  bool out_of_order = false;  // OpenCL: an out-of-order command queue (in order by default)
  int row_padding = 0;        // extra pixels at the end of every row of a device world
  // CUDA: the driver library; empty: $VIRELOOM_CUDA_LIBRARY when set, else libcuda.so.1.
  std::string cuda_library;
};

struct HostCudaDriver;  // the driver entries the host calls

struct HostGpuDevice {
  HostGpuDevice() = default;
  ~HostGpuDevice();
  HostGpuDevice(const HostGpuDevice&) = delete;
  HostGpuDevice& operator=(const HostGpuDevice&) = delete;

  HostGpuOptions options;
  A_u_long index = 0;  // the device index of the commands and of GetDeviceInfo
  bool open = false;

  // The framework's own handles (cl_platform_id, cl_device_id, cl_context, cl_command_queue;
  // CUdevice as a number, CUcontext, CUstream), owned by the host.
  void* platform = nullptr;
  void* device = nullptr;
  void* context = nullptr;
  void* queue = nullptr;
  int cuda_device = 0;
  HostCudaDriver* cuda = nullptr;

  // Since the last host_gpu_reset: the context and queue frames use instead, which the effect's
  // device setup never saw (the host recreated its context without telling the effect).
  void* reset_context = nullptr;
  void* reset_queue = nullptr;

  // What device setup answered: the effect's state for the device (null: it declined).
  bool set_up = false;
  PF_Err setup_result = PF_Err_NONE;
  void* gpu_data = nullptr;
  PF_OutFlags2 setup_out_flags2 = 0;

  // Switches: GetDeviceInfo reports no context (and no device); GetDeviceInfo and
  // GetGPUWorldData fail with these errors.
  bool report_no_context = false;
  PF_Err device_info_error = PF_Err_NONE;
  PF_Err world_data_error = PF_Err_NONE;
};

// Makes the device: OpenCL, the first device of the first platform that has one, its context and
// a queue; CUDA, cuCtxCreate on device 0 and a stream. False with a reason otherwise.
bool host_gpu_open(HostGpuDevice& device, const HostGpuOptions& options, std::string& error);
// Releases the queue and context (after setdown). Also done by the destructor.
void host_gpu_close(HostGpuDevice& device);
// OpenCL: gives frames a fresh context and queue on the same device from now on.
bool host_gpu_reset(HostGpuDevice& device, std::string& error);

// PF_Cmd_GPU_DEVICE_SETUP for the device through this session, which then renders GPU frames
// on it; the effect's answer is kept in the device.
PF_Err host_gpu_setup(HostSession& host, HostGpuDevice& device);
// Another session of the same module renders on a device that is already set up.
void host_gpu_attach(HostSession& host, HostGpuDevice& device);
// PF_Cmd_GPU_DEVICE_SETDOWN with the effect's state; detaches the session.
PF_Err host_gpu_setdown(HostSession& host, HostGpuDevice& device);
