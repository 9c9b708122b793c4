#include "rain_instance.h"

#include <cmath>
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

const char* plugin_name(bool filter) { return filter ? "vireloom_rain_filter" : "vireloom_rain"; }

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
  if (index == frame_rate_param()) {
    frame_rate_param_ = *static_cast<const double*>(value);
    return;
  }
  if (!fp.entry) {
    // MLT sets every parameter before every frame: only a change is read again.
    const char* text = *static_cast<const char* const*>(value);
    const std::string next = text ? text : "";
    std::string& held = index == glyph_pack_param() ? pack_param_ : text_;
    if (next == held) return;
    held = next;
    stale_ = true;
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
  if (index == frame_rate_param()) {
    *static_cast<double*>(value) = frame_rate_param_;
  } else if (!fp.entry) {
    // frei0r hands out the plug-in's own copy; the host does not write through it.
    *static_cast<const char**>(value) = (index == glyph_pack_param() ? pack_param_ : text_).c_str();
  } else if (fp.type == F0R_PARAM_COLOR) {
    const Rgb c = settings_get_color(*fp.entry, base_);
    *static_cast<f0r_param_color_t*>(value) = f0r_param_color_t{c.r, c.g, c.b};
  } else {
    *static_cast<double*>(value) = settings_get_double(*fp.entry, base_);
  }
}

void RainInstance::refresh() {
  if (!stale_) return;
  stale_ = false;
  // The pack first (Settings may name it), then the string read with its sets' names.
  std::string ignored;
  const SettingsText first = parse_settings_text(text_, ignored);
  const std::string path = first.glyph_pack_given ? first.glyph_pack : pack_param_;
  if (path != pack_path_) {
    pack_path_ = path;
    pack_.reset();
    if (!path.empty()) {
      std::string error;
      try {
        pack_ = load_glyph_pack(path, error);
      } catch (const std::bad_alloc&) {
        error = path + ": out of memory";
      }
      if (!pack_)
        std::fprintf(stderr, "%s: warning: Glyph Pack %s; drawing with the built-in sets\n", plugin_name(filter_),
                     error.c_str());
    }
  }
  std::string errors;
  overrides_ = parse_settings_text(text_, errors, pack_ ? &pack_->set() : nullptr);
  // A host shows no error of a plug-in's; its log is where a mistyped name can be seen.
  if (!errors.empty()) std::fprintf(stderr, "Vireloom: Settings: %s", errors.c_str());
}

const GlyphSet& RainInstance::glyphs() {
  refresh();
  return pack_ ? pack_->set() : *glyph_set();
}

Settings RainInstance::frame_settings() {
  refresh();
  Settings s = base_;
  apply_assignments(overrides_.assignments, s);
  sanitize_settings(s);
  return s;
}

FrameRate RainInstance::frame_rate() const {
  return overrides_.frame_rate_given ? overrides_.frame_rate : frame_rate_of(frame_rate_param_);
}

// A host whose time is in milliseconds, read as seconds, steps a whole loop or more a frame and
// the rain seems to stand still: two equal steps of a frame's milliseconds say so.
void RainInstance::check_time_step(double seconds) {
  const double step = seconds - last_seconds_;
  if (has_last_ && step > 0) {
    const FrameRate rate = frame_rate();
    const double frame_ms = rate.num > 0 ? 1000.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num) : 0;
    const bool looks_ms = rate.num > 0 ? std::fabs(step - frame_ms) <= 0.02 * frame_ms + 0.5
                                       : step >= 4 && step <= 1001 && std::fabs(step - last_step_) <= 0.02 * step + 0.5;
    if (looks_ms && !overrides_.time_scale_given && !said_milliseconds_) {
      said_milliseconds_ = true;
      std::fprintf(stderr,
                   "%s: warning: the host's time steps %g units a frame: if they are milliseconds (ffmpeg's are), "
                   "add Time Scale=0.001 to Settings\n",
                   plugin_name(filter_), step);
    }
    last_step_ = step;
  }
  if (step != 0 || !has_last_) last_seconds_ = seconds;
  has_last_ = true;
}

double RainInstance::frame_seconds(double time) {
  refresh();
  const double seconds = time * overrides_.time_scale;
  const FrameRate rate = frame_rate();
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds) {
    if (!said_no_time_) {
      said_no_time_ = true;
      if (rate.num > 0) {
        std::fprintf(stderr, "%s: warning: the host gives no time (%g): counting frames at Frame Rate %g from here\n",
                     plugin_name(filter_), time, static_cast<double>(rate.num) / static_cast<double>(rate.den));
      } else {
        std::fprintf(stderr,
                     "%s: warning: the host gives no time (%g), so every frame is the same: add Frame Rate=FPS "
                     "(the clip's rate) to Settings and the plug-in counts its own frames\n",
                     plugin_name(filter_), time);
      }
    }
    return rate.num > 0 ? frame_time(rate, own_frames_++) : seconds;
  }
  check_time_step(time);
  return rate.num > 0 ? frame_time(rate, seconds) : seconds;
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
    const GlyphSet& set = glyphs();
    build_render_params(frame_settings(), frame_input(width_, height_, frame_seconds(time)), set, params);
    rendered = render_frame_cpu(params, &set, has_source ? &source : nullptr, output, 0, AbortCheck());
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
