#include "rain_instance.h"

#include <cstdio>
#include <cstring>

#include "frame_scheduler.h"
#include "frame_setup.h"

extern "C" {
#include <frei0r.h>
}

namespace {

// frei0r's RGBA8888 is R, G, B, A bytes; the renderer's 8-bit layout is A, R, G, B.
void rgba_to_argb(const unsigned char* in, unsigned char* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
    const unsigned char r = in[0], g = in[1], b = in[2], a = in[3];
    out[0] = a;
    out[1] = r;
    out[2] = g;
    out[3] = b;
  }
}

void argb_to_rgba_in_place(unsigned char* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned char a = p[0];
    p[0] = p[1];
    p[1] = p[2];
    p[2] = p[3];
    p[3] = a;
  }
}

// The host's frame as a composition of the frame's size seen by its default camera; frei0r
// hosts have no camera, no shutter and no draft quality.
FrameInput frame_input(int width, int height, double time) {
  FrameInput f;
  f.out_w = width;
  f.out_h = height;
  f.layer_w = width;
  f.layer_h = height;
  f.time = time;
  f.cam0 = f.cam1 = default_camera(width, height, 0.0);
  f.camera_blur = 1.0;
  return f;
}

}  // namespace

RainInstance::RainInstance(int width, int height, bool filter)
    : width_(width), height_(height), filter_(filter), base_(frei0r_default_settings(filter)) {
  if (filter_) source_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
}

void RainInstance::set_param(int index, const void* value) {
  const std::vector<Frei0rParam>& params = frei0r_params();
  if (!value || index < 0 || index >= static_cast<int>(params.size())) return;
  const Frei0rParam& fp = params[static_cast<size_t>(index)];
  if (!fp.entry) {
    const char* text = *static_cast<const char* const*>(value);
    const std::string next = text ? text : "";
    if (next == text_) return;
    text_ = next;
    std::string errors;
    overrides_ = parse_settings_text(text_, errors);
    // A host shows no error of a plug-in's; its log is where a mistyped name can be seen.
    if (!errors.empty()) std::fprintf(stderr, "Vireloom: Settings: %s", errors.c_str());
    return;
  }
  if (fp.type == F0R_PARAM_COLOR) {
    const f0r_param_color_t& c = *static_cast<const f0r_param_color_t*>(value);
    settings_set_color(*fp.entry, Rgb{c.r, c.g, c.b}, base_);
  } else {
    settings_set_double(*fp.entry, *static_cast<const double*>(value), base_);
  }
}

void RainInstance::get_param(int index, void* value) const {
  const std::vector<Frei0rParam>& params = frei0r_params();
  if (!value || index < 0 || index >= static_cast<int>(params.size())) return;
  const Frei0rParam& fp = params[static_cast<size_t>(index)];
  if (!fp.entry) {
    // frei0r hands out the plug-in's own copy; the host does not write through it.
    *static_cast<const char**>(value) = text_.c_str();
  } else if (fp.type == F0R_PARAM_COLOR) {
    const Rgb c = settings_get_color(*fp.entry, base_);
    *static_cast<f0r_param_color_t*>(value) = f0r_param_color_t{c.r, c.g, c.b};
  } else {
    *static_cast<double*>(value) = settings_get_double(*fp.entry, base_);
  }
}

Settings RainInstance::frame_settings() const {
  Settings s = base_;
  apply_assignments(overrides_.assignments, s);
  sanitize_settings(s);
  return s;
}

void RainInstance::update(double time, const uint32_t* in, uint32_t* out) {
  if (!out) return;
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  unsigned char* out_bytes = reinterpret_cast<unsigned char*>(out);
  const bool has_source = filter_ && in;
  // Copied first: the host may hand the same buffer in and out.
  if (has_source) rgba_to_argb(reinterpret_cast<const unsigned char*>(in), source_.data(), pixels);

  const uint64_t row_bytes = static_cast<uint64_t>(width_) * 4;
  const PixelView output{out_bytes, width_, height_, row_bytes, PIXEL_ARGB8, 0, 0};
  const PixelView source{source_.data(), width_, height_, row_bytes, PIXEL_ARGB8, 0, 0};
  bool rendered = false;
  try {
    ZR_Params params;
    build_render_params(frame_settings(), frame_input(width_, height_, time * overrides_.time_scale), params);
    rendered = render_frame_cpu(params, has_source ? &source : nullptr, output, 0, AbortCheck());
  } catch (...) {
    rendered = false;
  }
  if (!rendered) {
    if (has_source) {
      std::memcpy(out_bytes, source_.data(), pixels * 4);
    } else {
      std::memset(out_bytes, 0, pixels * 4);
    }
  }
  argb_to_rgba_in_place(out_bytes, pixels);
}
