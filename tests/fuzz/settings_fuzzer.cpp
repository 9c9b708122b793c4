// Arbitrary bytes read as a Settings record and a FrameInput, through the sanitiser and frame
// setup: the render block keeps every promise, the sanitiser is idempotent, and a handful of
// output pixels render to finite colours (ASan catches any read outside the glyph tables).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KelvaneKernel.h"
#include "frame_setup.h"
#include "fuzz_input.h"
#include "glyph_set.h"
#include "render_block_checks.h"
#include "settings.h"
#include "settings_test_util.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

Settings read_settings_bytes(FuzzInput& in) {
  Settings s;
#define VL_SETTING_INT(name, def, lo, hi) s.name = in.any_int();
#define VL_SETTING_SEED(name, def) s.name = in.any_int();
#define VL_SETTING_BOOL(name, def) s.name = in.any_bool();
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) s.name = in.any_float();
#define VL_SETTING_ANGLE(name, def, bad) s.name = in.any_float();
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) s.name = {in.any_float(), in.any_float(), in.any_float()};
#include "settings_fields.h"
  s.result_rect = {in.any_int(), in.any_int(), in.any_int(), in.any_int()};
  s.source_rect = {in.any_int(), in.any_int(), in.any_int(), in.any_int()};
  s.needs_source = in.any_bool();
  return s;
}

CameraPose read_camera(FuzzInput& in) {
  CameraPose c;
  for (double* v : {c.pos, c.ax, c.ay, c.az}) {
    for (int i = 0; i < 3; ++i) v[i] = in.any_double();
  }
  c.zoom = in.any_double();
  return c;
}

FrameInput read_frame_bytes(FuzzInput& in) {
  FrameInput f;
  f.out_w = in.any_int();
  f.out_h = in.any_int();
  f.out_x0 = in.any_int();
  f.out_y0 = in.any_int();
  f.ds_x = in.any_double();
  f.ds_y = in.any_double();
  f.layer_w = in.any_double();
  f.layer_h = in.any_double();
  f.time = in.any_double();
  f.frame_duration = in.any_double();
  f.shutter_angle = in.any_double();
  f.shutter_phase = in.any_double();
  // Often a usable camera, so that the paths behind the camera checks are reached too.
  if (in.any_bool()) {
    f.cam0 = default_camera(f.layer_w, f.layer_h, in.any_double());
    f.cam1 = in.any_bool() ? f.cam0 : read_camera(in);
  } else {
    f.cam0 = read_camera(in);
    f.cam1 = read_camera(in);
  }
  f.low_quality = in.any_bool();
  f.camera_dof = in.any_bool();
  f.camera_focus = in.any_double();
  f.camera_aperture = in.any_double();
  f.camera_blur = in.any_double();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const Settings raw = read_settings_bytes(in);
  const FrameInput frame = read_frame_bytes(in);

  Settings once = raw;
  sanitize_settings(once);
  Settings twice = once;
  sanitize_settings(twice);
  const std::string changed = first_difference(once, twice);
  if (!changed.empty()) fail("sanitize_settings changes its own result", changed);

  ZR_Params p;
  std::memset(&p, 0xA5, sizeof p);
  build_render_params(raw, frame, p);
  const std::string broken = render_block_checks::broken_promise(p);
  if (!broken.empty()) fail("render block", broken);

  // The same block from the sanitised record: frame setup sanitises its own copy.
  ZR_Params q;
  std::memset(&q, 0x5A, sizeof q);
  build_render_params(once, frame, q);
  if (std::memcmp(&p, &q, sizeof p) != 0) fail("render block", "differs for the sanitised record");

  // A handful of pixels: the corners of the output and a few the input chooses.
  const GlyphSet* gs = glyph_set();
  // The block's own worst case (a Z direction with some 2,000 planes each shared by 16 layers,
  // up to 7 x 7 cells each, at 64 samples) costs minutes a pixel under the sanitizer. What is
  // checked here, finite colours and reads inside the tables, does not depend on how many
  // samples are averaged or how many pixels are looked at, so heavy blocks are sampled less.
  ZR_Params r = p;
  const double layer_planes =
      p.direction >= ZR_DIR_TOWARD
          ? static_cast<double>((p.n_layers - 1) * p.z_layer_step + p.z_slots) * std::min(p.n_layers, p.z_slots)
          : p.n_layers;
  const double cells_per_sample = 49.0 * layer_planes;
  constexpr double kCellBudget = 2.0e6;
  const int pixels = cells_per_sample * 6 > kCellBudget ? 1 : 6;
  r.n_samples = static_cast<int>(std::clamp(kCellBudget / (cells_per_sample * pixels), 1.0, double(p.n_samples)));
  const int w = p.out_w > 0 ? p.out_w : 1;
  const int h = p.out_h > 0 ? p.out_h : 1;
  FuzzedDataProvider& fp = in.provider();
  int xs[6] = {0, w - 1, 0, w - 1, w / 2, 0};
  int ys[6] = {0, 0, h - 1, h - 1, h / 2, 0};
  xs[5] = fp.ConsumeIntegralInRange<int>(0, w - 1);
  ys[5] = fp.ConsumeIntegralInRange<int>(0, h - 1);
  const ZR_RGBA src = {fp.ConsumeProbability<float>(), fp.ConsumeProbability<float>(), fp.ConsumeProbability<float>(),
                       fp.ConsumeProbability<float>()};
  for (int i = 0; i < pixels; ++i) {
    const int k = pixels == 6 ? i : 5;  // alone, the pixel the input chose
    const ZR_RGBA c = zr_render_pixel(&r, gs->atlas, gs->metrics, gs->gtab, xs[k], ys[k], src);
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
      fail("pixel", "non-finite colour at " + std::to_string(xs[k]) + "," + std::to_string(ys[k]));
  }
  return 0;
}
