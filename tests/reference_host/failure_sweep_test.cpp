// Every host function and suite the effect uses, left out or failing, one at a time, across a
// whole life of the effect in the reference host: registration, global setup, parameter setup,
// a parameter UI update, a frame on the CPU, GPU device setup with a frame on an OpenCL device
// (PoCL) and setdown, and the header row drawn and clicked. For each, the table says what every
// command returns; whatever the row, the effect leaves nothing checked out or acquired, no
// panel image unreleased and no layer held past its frame, and (in the sanitizer build) no
// memory leaked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_gpu.h"
#include "host_url_opener.h"
#include "reference_host.h"
#include "run_command.h"

namespace {

// What a failing host function returns: a code of the host's own, none of the effect's, so a
// result that carries it can only be the host's error passed on.
constexpr PF_Err kFailure = 7001;

// What each step of a life returned.
struct Life {
  PF_Err registration = PF_Err_NONE;
  PF_Err global_setup = PF_Err_NONE;
  PF_Err params_setup = PF_Err_NONE;
  PF_Err update_ui = PF_Err_NONE;
  PF_Err cpu_frame = PF_Err_NONE;
  PF_Err gpu_setup = PF_Err_NONE;
  PF_Err gpu_frame = PF_Err_NONE;
  PF_Err draw = PF_Err_NONE;
  PF_Err click = PF_Err_NONE;

  bool operator==(const Life& o) const {
    return registration == o.registration && global_setup == o.global_setup && params_setup == o.params_setup &&
           update_ui == o.update_ui && cpu_frame == o.cpu_frame && gpu_setup == o.gpu_setup &&
           gpu_frame == o.gpu_frame && draw == o.draw && click == o.click;
  }
};

std::string text(const Life& l) {
  std::ostringstream s;
  s << "registration " << l.registration << ", global setup " << l.global_setup << ", params setup "
    << l.params_setup << ", update UI " << l.update_ui << ", CPU frame " << l.cpu_frame << ", GPU setup "
    << l.gpu_setup << ", GPU frame " << l.gpu_frame << ", draw " << l.draw << ", click " << l.click;
  return s.str();
}

// What the host saw besides the results.
struct Aftermath {
  int checkouts = 0;  // parameters still checked out
  int suites = 0;     // suites still acquired
  int unmatched_releases = 0;
  int panel_images = 0;          // images made and never released
  bool input_held = false;       // a frame's layer still checked out when its command ended
  bool gpu_frame_on_gpu = false;  // the GPU frame's output was a device world
  std::set<SuiteKey> acquired;   // every suite the effect acquired
};

HostImage plain_layer(int w, int h) {
  HostImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(static_cast<size_t>(w) * h * 4, 0.5f);
  return img;
}

struct Row {
  std::string name;
  std::function<void(HostSession&, HostGpuDevice&)> apply;  // before the module is loaded
  Life expected;
  // Without the host's check-in functions nothing checked out can go back; everything else
  // must end returned.
  bool params_stay_out = false;
  bool input_stays_out = false;
  bool images_stay_out = false;
};

// One life under the row's switches. Each step runs even when an earlier one failed, as a host
// that shows an error and goes on would send it.
Life live(const Row& row, Aftermath& left) {
  HostSession host;
  HostGpuDevice device;
  std::string error;
  EXPECT_TRUE(host_load(host, VL_MODULE_PATH, error)) << error;
  EXPECT_TRUE(host_gpu_open(device, HostGpuOptions{}, error)) << error;
  host.layer_width = 48;
  host.layer_height = 27;
  host.render.bpc = 32;
  host.render.layer = plain_layer(48, 27);
  host.render.scene.layer_is_3d = true;
  row.apply(host, device);

  Life l;
  l.registration = host_register(host);
  l.global_setup = host_global_setup(host);
  l.params_setup = host_params_setup(host);
  // Values through the host's own list, whatever parameter setup managed to add.
  for (const char* assignment : {"Direction=Toward Camera (Z)", "Background=Composite on Original"}) host_set_assignment(host, assignment, error);
  l.update_ui = host_update_params_ui(host);

  HostFrame cpu;
  l.cpu_frame = host_render_frame(host, cpu);
  left.input_held |= cpu.input_held_at_end;

  l.gpu_setup = host_gpu_setup(host, device);
  HostFrame gpu;
  PF_Err err = host_smart_pre_render(host, host_layer_extent(host), gpu);
  if (err == PF_Err_NONE) err = host_smart_render(host, gpu, true);
  l.gpu_frame = err;
  left.input_held |= gpu.input_held_at_end;
  left.gpu_frame_on_gpu = gpu.on_gpu;
  gpu.release();
  host_gpu_setdown(host, device);

  l.draw = host_draw_header(host).err;
  l.click = host_click_header(host, 20, 20).err;
  left.checkouts = host_checkouts_held(host);
  left.suites = host_suites_held(host);
  left.unmatched_releases = host.unmatched_releases;
  left.panel_images = static_cast<int>(host.panel.images.size());
  for (const SuiteKey& k : host.suite_acquisitions) left.acquired.insert(k);
  return l;
}

// The two rows of one host function, through its switch: left out, and failing with kFailure.
// stays_out is the row flag that says what cannot be returned then.
template <class Which>
void add_rows(std::vector<Row>& rows, const std::string& name, Which which,
              HostSwitch& (*switch_of)(HostSession&, Which), const Life& absent, const Life& failing,
              bool Row::*stays_out, bool absent_stays_out, bool failing_stays_out) {
  Row a{name + " absent", [which, switch_of](HostSession& h, HostGpuDevice&) { switch_of(h, which).absent = true; },
        absent};
  Row f{name + " failing", [which, switch_of](HostSession& h, HostGpuDevice&) { switch_of(h, which).fail(kFailure); },
        failing};
  a.*stays_out = absent_stays_out;
  f.*stays_out = failing_stays_out;
  rows.push_back(a);
  rows.push_back(f);
}

Life frames(PF_Err cpu, PF_Err gpu) {
  Life l;
  l.cpu_frame = cpu;
  l.gpu_frame = gpu;
  return l;
}

// A GPU frame the effect declines: it has no device data for it.
Life gpu_refused() {
  Life l;
  l.gpu_frame = PF_Err_UNRECOGNIZED_PARAM_TYPE;
  return l;
}

void add_callback_rows(std::vector<Row>& r) {
  Life registration_absent, registration_failing, add_absent, add_failing;
  registration_absent.registration = 3;
  registration_failing.registration = kFailure;
  add_absent.params_setup = PF_Err_INVALID_CALLBACK;
  add_failing.params_setup = kFailure;
  const struct {
    const char* name;
    HostCallback which;
    Life absent, failing;
    bool stays_out;  // absent: what is checked out stays out
  } callbacks[] = {
      {"registration", HostCallback::registration, registration_absent, registration_failing, false},
      {"add_param", HostCallback::add_param, add_absent, add_failing, false},
      // Every parameter keeps its default.
      {"checkout_param", HostCallback::checkout_param, {}, {}, false},
      {"checkin_param", HostCallback::checkin_param, {}, {}, true},
      {"register_ui", HostCallback::register_ui, {}, {}, false},
      // An answer other than 0 is the host asking the frame to stop.
      {"abort", HostCallback::abort, {}, frames(PF_Interrupt_CANCEL, PF_Interrupt_CANCEL), false},
      {"update_param_ui", HostCallback::update_param_ui, {}, {}, false},
      {"float_color", HostCallback::float_color, {}, {}, false},
  };
  for (const auto& c : callbacks) {
    add_rows(r, c.name, c.which, host_callback, c.absent, c.failing, &Row::params_stay_out, c.stays_out, false);
  }
}

void add_render_rows(std::vector<Row>& r) {
  const struct {
    const char* name;
    RenderCall which;
    Life absent, failing;
    bool stays_out;
  } render_calls[] = {
      {"checkout_layer", RenderCall::checkout_layer, frames(PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_INTERNAL_STRUCT_DAMAGED),
       frames(kFailure, kFailure), false},
      // The frame renders without the layer.
      {"checkout_layer_pixels", RenderCall::checkout_layer_pixels, {}, {}, false},
      {"checkin_layer_pixels", RenderCall::checkin_layer_pixels, {}, frames(kFailure, kFailure), true},
      {"checkout_output", RenderCall::checkout_output, frames(PF_Err_INVALID_CALLBACK, PF_Err_INVALID_CALLBACK),
       frames(kFailure, kFailure), false},
      // The CPU frame goes by the world's deep flag; a GPU frame needs to know its world is one.
      {"PF_GetPixelFormat", RenderCall::pixel_format, gpu_refused(), gpu_refused(), false},
      // Without any of the composition's facts the frame uses the default camera.
      {"AEGP_GetEffectLayer", RenderCall::effect_layer, {}, {}, false},
      {"AEGP_ConvertEffectToCompTime", RenderCall::comp_time, {}, {}, false},
      {"AEGP_GetEffectCamera", RenderCall::effect_camera, {}, {}, false},
      {"AEGP_GetEffectCameraTransform", RenderCall::camera_transform_query, {}, {}, false},
      {"AEGP_GetLayerParentComp", RenderCall::layer_parent_comp, {}, {}, false},
      {"AEGP_GetLayerFlags", RenderCall::layer_flags, {}, {}, false},
      {"AEGP_GetLayerToWorldXform", RenderCall::layer_to_world, {}, {}, false},
      {"AEGP_GetLayerStreamValue", RenderCall::stream_value, {}, {}, false},
      {"AEGP_GetItemFromComp", RenderCall::item_from_comp, {}, {}, false},
      {"AEGP_GetItemDimensions", RenderCall::item_dimensions, {}, {}, false},
  };
  for (const auto& c : render_calls) {
    add_rows(r, c.name, c.which, host_render_call, c.absent, c.failing, &Row::input_stays_out, c.stays_out, false);
  }
}

void add_panel_rows(std::vector<Row>& r) {
  const struct {
    const char* name;
    PanelCall which;
    bool stays_out;
  } panel_calls[] = {
      // The header draws what it can, or nothing; events always answer 0.
      {"PF_GetDrawingReference", PanelCall::drawing_reference, false},
      {"GetSupplier", PanelCall::get_supplier, false},
      {"GetSurface", PanelCall::get_surface, false},
      {"NewImageFromBuffer", PanelCall::new_image, false},
      {"SupportsPixelLayoutBGRA", PanelCall::supports_bgra, false},
      {"PrefersPixelLayoutBGRA", PanelCall::prefers_bgra, false},
      {"SupportsPixelLayoutARGB", PanelCall::supports_argb, false},
      {"ReleaseObject", PanelCall::release_object, true},
      {"PushStateStack", PanelCall::push_state, false},
      {"PopStateStack", PanelCall::pop_state, false},
      {"Clip", PanelCall::clip, false},
      {"Transform", PanelCall::transform, false},
      {"DrawImage", PanelCall::draw_image, false},
      {"GetTransformToScreenScale", PanelCall::screen_scale, false},
      {"PF_AppGetColor", PanelCall::app_color, false},
  };
  for (const auto& c : panel_calls) {
    add_rows(r, c.name, c.which, host_panel_call, Life{}, Life{}, &Row::images_stay_out, c.stays_out, c.stays_out);
  }
}

std::vector<Row> rows() {
  std::vector<Row> r;
  add_callback_rows(r);
  add_render_rows(r);
  add_panel_rows(r);
  // The device's side of the GPU device suite.
  // Device setup that cannot ask about its device declines it: the GPU frame has no device data.
  r.push_back({"GetDeviceInfo failing", [](HostSession&, HostGpuDevice& d) { d.device_info_error = kFailure; },
               gpu_refused()});
  r.push_back({"GetGPUWorldData failing", [](HostSession&, HostGpuDevice& d) { d.world_data_error = kFailure; },
               frames(PF_Err_NONE, kFailure)});
  // Nor can it take a device without its context.
  r.push_back({"GetDeviceInfo without a context", [](HostSession&, HostGpuDevice& d) { d.report_no_context = true; },
               gpu_refused()});
  return r;
}

class FailureSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The effect's log goes to a directory of this process's own.
    static const std::string dir = scratch_dir("vl_failure_sweep").string();
    ::setenv("TMPDIR", dir.c_str(), 1);
  }

  void check(const Row& row, Aftermath& left) {
    SCOPED_TRACE(row.name);
    const Life got = live(row, left);
    EXPECT_TRUE(got == row.expected) << "got:  " << text(got) << "\nwant: " << text(row.expected);
    if (row.params_stay_out) {
      EXPECT_GT(left.checkouts, 0);
    } else {
      EXPECT_EQ(left.checkouts, 0);
    }
    EXPECT_EQ(left.suites, 0);
    EXPECT_EQ(left.unmatched_releases, 0);
    if (!row.images_stay_out) {
      EXPECT_EQ(left.panel_images, 0);
    }
    EXPECT_EQ(left.input_held, row.input_stays_out);
  }

  UrlOpenerStandIn opener_;  // a click on the address opens nothing
};

TEST_F(FailureSweep, EveryHostFunctionAbsentOrFailing) {
  Aftermath clean;
  check(Row{"nothing switched", [](HostSession&, HostGpuDevice&) {}, Life{}}, clean);
  EXPECT_TRUE(clean.gpu_frame_on_gpu) << "the GPU frame did not render on the device";
  for (const Row& row : rows()) {
    Aftermath left;
    check(row, left);
  }
}

TEST_F(FailureSweep, EverySuiteAbsentOrWithoutATable) {
  Aftermath clean;
  check(Row{"nothing switched", [](HostSession&, HostGpuDevice&) {}, Life{}}, clean);
  // A clean life reaches every suite the effect uses, so the sweep below misses none.
  std::set<std::string> names;
  for (const SuiteKey& key : clean.acquired) names.insert(key.name);
  for (const char* name : {kPFParamUtilsSuite, kPFColorParamSuite, kPFWorldSuite, kPFGPUDeviceSuite,
                           kPFEffectCustomUISuite, kPFAppSuite, kAEGPPFInterfaceSuite, kAEGPLayerSuite,
                           kAEGPStreamSuite, kAEGPCompSuite, kAEGPItemSuite, kDRAWBOT_DrawSuite,
                           kDRAWBOT_SupplierSuite, kDRAWBOT_SurfaceSuite}) {
    EXPECT_EQ(names.count(name), 1u) << name << " was never acquired";
  }
  Life gpu_refused;
  gpu_refused.gpu_frame = PF_Err_UNRECOGNIZED_PARAM_TYPE;
  for (const SuiteKey& key : clean.acquired) {
    // A GPU frame needs the device suite and to know its world is a device world; everything
    // else narrows to defaults: the colours' 8-bit values, the default camera, controls left as
    // they are, a header drawn with fewer means or not at all.
    const bool gpu_needs = key.name == kPFGPUDeviceSuite || key.name == kPFWorldSuite;
    for (SuiteMode mode : {SuiteMode::absent, SuiteMode::null_table}) {
      const std::string name = key.name + " v" + std::to_string(key.version) +
                               (mode == SuiteMode::absent ? " absent" : " without a table");
      Row row{name, [key, mode](HostSession& h, HostGpuDevice&) { host_set_suite(h, key.name, key.version, mode); },
              gpu_needs ? gpu_refused : Life{}};
      Aftermath left;
      check(row, left);
    }
  }
}

}  // namespace
