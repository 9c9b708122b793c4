// GPU frames of the built module driven by the reference host on a real OpenCL device (PoCL)
// and on the CUDA driver stand-in: the pictures against the module's own CPU frames, the device
// worlds, frames at once on one device, failing devices, abort, device setup, and vireloom
// render --gpu.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cuda_standin.h"
#include "host_gpu.h"
#include "layer_image.h"
#include "log_capture.h"
#include "reference_host.h"
#include "run_command.h"
#include "sample_pack.h"

namespace {

constexpr float kTolerance = 2e-6f;
constexpr uint32_t kPaddingBits = 0x7fc0de11u;  // what the host writes into device row padding

// Largest difference of premultiplied channels between two float worlds of one size.
float max_difference(const HostWorld& a, const HostWorld& b) {
  float worst = 0;
  for (int y = 0; y < a.world.height; ++y)
    for (int x = 0; x < a.world.width; ++x) {
      const PF_PixelFloat p = host_world_pixel(a, x, y), q = host_world_pixel(b, x, y);
      const float pa[4] = {p.red * p.alpha, p.green * p.alpha, p.blue * p.alpha, p.alpha};
      const float qa[4] = {q.red * q.alpha, q.green * q.alpha, q.blue * q.alpha, q.alpha};
      for (int k = 0; k < 4; ++k) {
        const float d = std::fabs(pa[k] - qa[k]);
        worst = std::isnan(d) ? INFINITY : std::max(worst, d);
      }
    }
  return worst;
}

// Lit pixels of a frame (alpha above 0.02), so that a blank picture cannot pass a comparison.
int lit(const HostWorld& w) {
  int n = 0;
  for (int y = 0; y < w.world.height; ++y)
    for (int x = 0; x < w.world.width; ++x) n += host_world_pixel(w, x, y).alpha > 0.02f;
  return n;
}

class GpuHost : public ::testing::Test {
 protected:
  void SetUp() override { open(host_); }

  void open(HostSession& host) {
    std::string error;
    ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
    host.layer_width = 72;
    host.layer_height = 40;
    host.time_scale = 24000;
    host.time_step = host.local_time_step = 1000;
    host.current_time = 30000;
    host.render.bpc = 32;
    host.render.layer = test_layer_image(72, 40);
  }

  void set(HostSession& host, const char* name, const std::string& value) {
    std::string error;
    ASSERT_TRUE(host_set_text(host, name, value, error)) << error;
  }

  void open_device(HostGpuDevice& device, const HostGpuOptions& options) {
    std::string error;
    ASSERT_TRUE(host_gpu_open(device, options, error)) << error;
  }

  // The frame rendered on the CPU by the module: pre-render and smart render, no GPU command.
  static void cpu_frame(HostSession& host, const PF_LRect& rect, HostFrame& f) {
    ASSERT_EQ(host_smart_pre_render(host, rect, f), PF_Err_NONE);
    ASSERT_EQ(host_smart_render(host, f, false), PF_Err_NONE);
    ASSERT_FALSE(f.on_gpu);
  }

  // A frame through the host's usual path, which sends smart render GPU when the effect offers it.
  static PF_Err frame(HostSession& host, const PF_LRect& rect, HostFrame& f) {
    PF_Err err = host_smart_pre_render(host, rect, f);
    const bool gpu = f.pre_render.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
    if (err == PF_Err_NONE) err = host_smart_render(host, f, gpu);
    return err;
  }

  void expect_same_as_cpu(HostSession& host, const PF_LRect& rect, const HostFrame& gpu) {
    HostFrame cpu;
    cpu_frame(host, rect, cpu);
    ASSERT_EQ(gpu.output.world.width, cpu.output.world.width);
    ASSERT_EQ(gpu.output.world.height, cpu.output.world.height);
    EXPECT_LE(max_difference(cpu.output, gpu.output), kTolerance);
    EXPECT_GT(lit(cpu.output), 0) << "the reference frame is empty";
  }

  LogCapture log_;
  HostSession host_;
};

// ---- Pictures -----------------------------------------------------------------------------------

struct LookCase {
  const char* direction;
  const char* blending;
  const char* background;
  bool out_of_order;
  int row_padding;  // pixels
};

std::vector<LookCase> look_cases() {
  const char* directions[] = {"Down (Waterfall)", "Up", "Left", "Right", "Toward Camera (Z)", "Away from Camera (Z)"};
  const char* blendings[] = {"Add (Light)", "Solid (Occlude)"};
  const char* backgrounds[] = {"Transparent", "Solid Color", "Composite on Original"};
  std::vector<LookCase> cases;
  int k = 0;
  for (const char* d : directions)
    for (const char* b : blendings)
      for (const char* g : backgrounds) {
        // Every combination on an in-order queue with tight rows; a third of them again on an
        // out-of-order queue with padded rows.
        cases.push_back({d, b, g, false, 0});
        if (k++ % 3 == 0) cases.push_back({d, b, g, true, 13});
      }
  return cases;
}

class GpuLook : public GpuHost, public ::testing::WithParamInterface<LookCase> {};

TEST_P(GpuLook, OpenClFrameEqualsTheCpuFrame) {
  const LookCase& c = GetParam();
  set(host_, "Direction", c.direction);
  set(host_, "Blending", c.blending);
  set(host_, "Background", c.background);
  set(host_, "Background Color", "#203040");
  HostGpuDevice device;
  HostGpuOptions options;
  options.out_of_order = c.out_of_order;
  options.row_padding = c.row_padding;
  open_device(device, options);
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  ASSERT_NE(device.gpu_data, nullptr) << "the effect did not take the device";

  // A part of the layer, so the output and source worlds start away from the layer's origin.
  const PF_LRect rect{6, 3, 61, 37};
  HostFrame f;
  ASSERT_EQ(frame(host_, rect, f), PF_Err_NONE);
  ASSERT_TRUE(f.on_gpu) << "the effect did not offer the GPU";
  EXPECT_TRUE(f.events.size() >= 1);
  expect_same_as_cpu(host_, rect, f);
  EXPECT_EQ(log_.messages().size(), 0u) << log_.messages().front();

  // The padding of the device output world is never written.
  int padding_touched = 0;
  const int w = f.output.world.width;
  for (size_t i = 0; i < f.gpu_output.size() / 4; ++i) {
    if (static_cast<int>(i % f.gpu_output_pitch) < w) continue;
    for (int k = 0; k < 4; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &f.gpu_output[i * 4 + k], 4);
      padding_touched += bits != kPaddingBits;
    }
  }
  EXPECT_EQ(f.gpu_output_pitch, w + c.row_padding);
  EXPECT_EQ(padding_touched, 0);
  host_gpu_setdown(host_, device);
}

std::string look_name(const ::testing::TestParamInfo<LookCase>& info) {
  std::string s = std::string(info.param.direction) + "_" + info.param.blending + "_" + info.param.background +
                  (info.param.out_of_order ? "_OutOfOrderPadded" : "");
  std::string out;
  for (char ch : s)
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') out += ch;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Looks, GpuLook, ::testing::ValuesIn(look_cases()), look_name);

// ---- One device, several frames -----------------------------------------------------------------

TEST_F(GpuHost, TwoFramesAtOnceOnOneDevice) {
  // Two instances of the effect in one module, sharing the device and the effect's state for it.
  HostSession other;
  open(other);
  for (HostSession* h : {&host_, &other}) {
    set(*h, "Background", "Composite on Original");
    set(*h, "Direction", "Toward Camera (Z)");
  }
  other.current_time = 54000;
  HostGpuDevice device;
  HostGpuOptions options;
  options.out_of_order = true;
  open_device(device, options);
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  ASSERT_NE(device.gpu_data, nullptr);
  host_gpu_attach(other, device);

  const PF_LRect rect = host_layer_extent(host_);
  HostFrame a[3], b[3];
  PF_Err ra[3], rb[3];
  std::thread t([&] {
    for (int i = 0; i < 3; ++i) ra[i] = frame(other, rect, b[i]);
  });
  for (int i = 0; i < 3; ++i) rb[i] = frame(host_, rect, a[i]);
  t.join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ra[i], PF_Err_NONE);
    ASSERT_EQ(rb[i], PF_Err_NONE);
    EXPECT_TRUE(a[i].on_gpu && b[i].on_gpu);
    expect_same_as_cpu(host_, rect, a[i]);
    expect_same_as_cpu(other, rect, b[i]);
  }
  EXPECT_EQ(log_.messages().size(), 0u);
  host_gpu_setdown(host_, device);
  host_gpu_setdown(other, device);
}

TEST_F(GpuHost, FailingDeviceFallsBackAndIsGivenUpAfterTwoFailures) {
  set(host_, "Background", "Composite on Original");
  HostGpuDevice device;
  open_device(device, {});
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  // The host recreates its context: the effect's program belongs to the old one.
  std::string error;
  ASSERT_TRUE(host_gpu_reset(device, error)) << error;

  const PF_LRect rect = host_layer_extent(host_);
  for (int i = 0; i < 2; ++i) {
    HostFrame f;
    ASSERT_EQ(frame(host_, rect, f), PF_Err_NONE);
    EXPECT_TRUE(f.on_gpu) << "frame " << i;
    expect_same_as_cpu(host_, rect, f);  // rendered again on the CPU, source included
  }
  EXPECT_EQ(log_.count_starting("GPU render failed ("), 2);

  // No longer offered: the host renders the frame through smart render.
  HostFrame f;
  ASSERT_EQ(frame(host_, rect, f), PF_Err_NONE);
  EXPECT_FALSE(f.pre_render.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
  EXPECT_FALSE(f.on_gpu);
  expect_same_as_cpu(host_, rect, f);
  EXPECT_EQ(log_.count_starting("GPU render failed ("), 2);
  host_gpu_setdown(host_, device);
}

TEST_F(GpuHost, AbortDuringAGpuFrameIsAnInterruption) {
  HostGpuDevice device;
  open_device(device, {});
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  host_fail(host_, HostCallback::abort, PF_Interrupt_CANCEL);
  const PF_LRect rect = host_layer_extent(host_);
  HostFrame f;
  EXPECT_EQ(frame(host_, rect, f), PF_Interrupt_CANCEL);
  EXPECT_TRUE(f.on_gpu);
  EXPECT_EQ(log_.messages().size(), 0u);
  // An interruption is not a device failure: the next frames are still offered.
  host_fail(host_, HostCallback::abort, PF_Err_NONE);
  for (int i = 0; i < 2; ++i) {
    HostFrame g;
    host_fail(host_, HostCallback::abort, PF_Interrupt_CANCEL);
    EXPECT_EQ(frame(host_, rect, g), PF_Interrupt_CANCEL);
  }
  host_fail(host_, HostCallback::abort, PF_Err_NONE);
  HostFrame g;
  ASSERT_EQ(frame(host_, rect, g), PF_Err_NONE);
  EXPECT_TRUE(g.on_gpu);
  expect_same_as_cpu(host_, rect, g);
  host_gpu_setdown(host_, device);
}

// ---- Device setup -------------------------------------------------------------------------------

TEST_F(GpuHost, DeviceSetupAnswersWithStateAndFlags) {
  HostGpuDevice device;
  open_device(device, {});
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  EXPECT_NE(device.gpu_data, nullptr);
  EXPECT_EQ(device.setup_out_flags2, 0x0A00140Au);
  EXPECT_EQ(host_gpu_setdown(host_, device), PF_Err_NONE);
  EXPECT_EQ(host_suites_held(host_), 0);
}

struct SetupFailure {
  const char* name;
  PF_GPU_Framework framework;
  const char* line_start;  // the log line, up to the runtime's own words
};

class GpuSetupFailure : public GpuHost, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(GpuSetupFailure, IsLoggedOnceAndFramesRenderOnTheCpu) {
  const SetupFailure& c = GetParam();
  HostGpuDevice device;
  HostGpuOptions options;
  options.framework = c.framework;
  open_device(device, options);
  if (c.framework == PF_GPU_Framework_OPENCL) {
    device.report_no_context = true;
  } else {
    standin_reset();
    standin_fail_call("cuModuleLoadDataEx", 1, STANDIN_INVALID_PTX);
  }
  EXPECT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  EXPECT_EQ(device.gpu_data, nullptr);
  const std::vector<std::string> lines = log_.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];

  const PF_LRect rect = host_layer_extent(host_);
  HostFrame f;
  ASSERT_EQ(frame(host_, rect, f), PF_Err_NONE);
  EXPECT_FALSE(f.on_gpu);
  host_gpu_setdown(host_, device);
  if (c.framework == PF_GPU_Framework_CUDA) {
    EXPECT_EQ(standin_live_allocations(), 0);
    standin_reset();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frameworks, GpuSetupFailure,
    ::testing::Values(
        SetupFailure{"OpenClWithoutContext", PF_GPU_Framework_OPENCL,
                     "GPU device 0 (OpenCL) not used, rendering on the CPU: no OpenCL device/context"},
        SetupFailure{"CudaModuleRefused", PF_GPU_Framework_CUDA,
                     "GPU device 0 (CUDA) not used, rendering on the CPU: CUDA setup: "}),
    [](const ::testing::TestParamInfo<SetupFailure>& i) { return std::string(i.param.name); });

// ---- CUDA ---------------------------------------------------------------------------------------

TEST_F(GpuHost, CudaFramesOnTheDriverStandIn) {
  standin_reset();
  set(host_, "Background", "Composite on Original");
  set(host_, "Direction", "Left");
  HostGpuDevice device;
  HostGpuOptions options;
  options.framework = PF_GPU_Framework_CUDA;
  options.row_padding = 5;
  open_device(device, options);
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  ASSERT_NE(device.gpu_data, nullptr) << (log_.messages().empty() ? "" : log_.messages().front());

  const PF_LRect rect{4, 2, 40, 30};
  HostFrame f;
  ASSERT_EQ(frame(host_, rect, f), PF_Err_NONE);
  ASSERT_TRUE(f.on_gpu);
  expect_same_as_cpu(host_, rect, f);
  ASSERT_GT(standin_launch_count(), 1);
  const StandinLaunch first = standin_launch(1);  // after the prepass
  EXPECT_FALSE(first.prepare);
  EXPECT_EQ(first.stream, static_cast<CUstream>(device.queue));
  EXPECT_EQ(first.dst_pitch, 36 + 5);
  EXPECT_EQ(first.src_pitch, 36 + 5);
  EXPECT_EQ(standin_context_depth(), 0);

  host_gpu_setdown(host_, device);
  EXPECT_EQ(standin_live_allocations(), 0) << "device memory left behind";
  standin_reset();
}

// ---- Glyph packs --------------------------------------------------------------------------------

// A pack whose set "Title" is the Latin glyphs backwards: frames of it draw those glyphs, on the
// device from the pack's tables as on the CPU.
std::vector<unsigned char> reversed_latin_pack() {
  std::vector<int> glyphs = latin_glyphs();
  std::reverse(glyphs.begin(), glyphs.end());
  return glyph_pack_bytes(copied_pack_glyphs(glyphs));
}

struct PackFrameCase {
  PF_GPU_Framework framework;
  const char* direction;
};

class GpuPackFrame : public GpuHost, public ::testing::WithParamInterface<PackFrameCase> {};

TEST_P(GpuPackFrame, APacksSetRendersOnTheDeviceAsOnTheCpu) {
  standin_reset();
  HostSession host;
  host_use_glyph_pack(host, reversed_latin_pack());
  open(host);
  set(host, "Character Set", "Title");
  set(host, "Direction", GetParam().direction);
  set(host, "Stroke Weight", "30");
  HostGpuDevice device;
  HostGpuOptions options;
  options.framework = GetParam().framework;
  open_device(device, options);
  ASSERT_EQ(host_gpu_setup(host, device), PF_Err_NONE);
  ASSERT_NE(device.gpu_data, nullptr);
  const PF_LRect rect = host_layer_extent(host);
  HostFrame f;
  ASSERT_EQ(frame(host, rect, f), PF_Err_NONE);
  ASSERT_TRUE(f.on_gpu);
  expect_same_as_cpu(host, rect, f);
  // and the set is the pack's: the CPU frame of the built-in Latin set is another picture
  HostFrame latin;
  set(host, "Character Set", "Latin");
  cpu_frame(host, rect, latin);
  EXPECT_GT(max_difference(latin.output, f.output), 0.05f);
  host_gpu_setdown(host, device);
  if (GetParam().framework == PF_GPU_Framework_CUDA) {
    EXPECT_EQ(standin_live_allocations(), 0);
  }
  standin_reset();
}

INSTANTIATE_TEST_SUITE_P(Devices, GpuPackFrame,
                         ::testing::Values(PackFrameCase{PF_GPU_Framework_OPENCL, "Down (Waterfall)"},
                                           PackFrameCase{PF_GPU_Framework_OPENCL, "Away from Camera (Z)"},
                                           PackFrameCase{PF_GPU_Framework_CUDA, "Left"}),
                         [](const ::testing::TestParamInfo<PackFrameCase>& info) {
                           return std::string(info.param.framework == PF_GPU_Framework_CUDA ? "Cuda" : "OpenCl") +
                                  (info.param.direction[0] == 'A' ? "Z" : info.param.direction[0] == 'L' ? "Left" : "Down");
                         });

// A device set up by an instance without the pack holds the built-in tables: an instance with
// the pack that shares it renders on the CPU, with its own glyphs, rather than drawing the
// device's.
TEST_F(GpuHost, ADeviceWithOtherGlyphsIsNotOfferedThePacksFrames) {
  HostSession packed;
  host_use_glyph_pack(packed, reversed_latin_pack());
  open(packed);
  set(packed, "Character Set", "Title");
  HostGpuDevice device;
  open_device(device, HostGpuOptions{});
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  ASSERT_NE(device.gpu_data, nullptr);
  host_gpu_attach(packed, device);
  const PF_LRect rect = host_layer_extent(packed);
  HostFrame f;
  ASSERT_EQ(frame(packed, rect, f), PF_Err_NONE);
  EXPECT_FALSE(f.on_gpu);
  HostFrame built_in;
  ASSERT_EQ(frame(host_, rect, built_in), PF_Err_NONE);
  EXPECT_TRUE(built_in.on_gpu) << "the device still serves the instance it was set up for";
  host_gpu_setdown(host_, device);
  host_gpu_setdown(packed, device);
}

// A failed GPU frame whose CPU render cannot be written back is lost: the host hears of it as
// internal damage, not as success or an interruption.
TEST_F(GpuHost, CudaFrameWhoseFallbackCannotUploadFails) {
  standin_reset();
  HostGpuDevice device;
  HostGpuOptions options;
  options.framework = PF_GPU_Framework_CUDA;
  open_device(device, options);
  ASSERT_EQ(host_gpu_setup(host_, device), PF_Err_NONE);
  ASSERT_NE(device.gpu_data, nullptr);
  const PF_LRect rect = host_layer_extent(host_);
  // A frame that succeeds counts the copies to the device made without a fallback.
  const int before = standin_calls("cuMemcpyHtoD_v2");
  HostFrame ok;
  ASSERT_EQ(frame(host_, rect, ok), PF_Err_NONE);
  ASSERT_TRUE(ok.on_gpu);
  const int uploads = standin_calls("cuMemcpyHtoD_v2") - before;

  standin_fail_call("cuLaunchKernel", 1, STANDIN_LAUNCH_FAILED);
  standin_fail_call("cuMemcpyHtoD_v2", uploads + 1, STANDIN_OUT_OF_MEMORY);
  HostFrame f;
  EXPECT_EQ(frame(host_, rect, f), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(f.on_gpu);
  EXPECT_EQ(log_.count_starting("CPU fallback: upload failed (CUDA write: "), 1);
  host_gpu_setdown(host_, device);
  standin_reset();
}

// ---- vireloom render --gpu ----------------------------------------------------------------------

TEST(GpuRenderCommand, OpenClFilesEqualCpuFiles) {
  const std::filesystem::path dir = scratch_dir("gpu_render");
  const std::string base = std::string(VIRELOOM_EXE) + " render --module " + VL_MODULE_PATH +
                           " --size 96x54 --frames 2-4 --set \"Direction=Away from Camera (Z)\" --out ";
  const CommandResult cpu = run_command(base + (dir / "cpu_%02d.png").string() + " --quiet");
  ASSERT_EQ(cpu.code, 0) << cpu.err;
  const CommandResult gpu = run_command(base + (dir / "gpu_%02d.png").string() + " --gpu opencl");
  ASSERT_EQ(gpu.code, 0) << gpu.err;
  EXPECT_NE(gpu.err.find("3 frames of 96x54 (3 on the GPU)"), std::string::npos) << gpu.err;
  for (const char* n : {"02", "03", "04"}) {
    std::ifstream a(dir / ("cpu_" + std::string(n) + ".png"), std::ios::binary);
    std::ifstream b(dir / ("gpu_" + std::string(n) + ".png"), std::ios::binary);
    const std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    ASSERT_FALSE(x.empty());
    EXPECT_TRUE(x == y) << "frame " << n << " differs";
  }
}

TEST(GpuRenderCommand, RefusesAnUnknownFramework) {
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " render --gpu metal --quiet");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--gpu takes opencl, cuda or off"), std::string::npos) << r.err;
}

}  // namespace
