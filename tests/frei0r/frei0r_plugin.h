// Loading a built frei0r plug-in as a host does, and the pictures it should make: the CPU
// renderer's for the same Settings, size and time, without the plug-in's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glyph_set.h"
#include "settings.h"

extern "C" {
#include <frei0r.h>
}

struct Frei0rPlugin {
  explicit Frei0rPlugin(const std::string& path);
  ~Frei0rPlugin();
  Frei0rPlugin(const Frei0rPlugin&) = delete;
  Frei0rPlugin& operator=(const Frei0rPlugin&) = delete;

  // Index of the parameter of that name; -1 when there is none.
  int param_index(const std::string& name) const;

  void* handle = nullptr;
  std::string error;  // why loading failed
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*get_plugin_info)(f0r_plugin_info_t*) = nullptr;
  void (*get_param_info)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*set_param_value)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*get_param_value)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t*) = nullptr;
};

using Rgba8 = std::vector<uint8_t>;  // width x height x R, G, B, A

// The effect panel's defaults as the effect reads them: Settings' defaults with the 8-bit
// colours of the panel's colour controls.
Settings panel_defaults();

// Rendered through build_render_params and render_frame_cpu into float pixels, then rounded to
// 8 bits; composited over `input` (RGBA bytes) when it is given. With `glyphs`, drawn with that
// glyph set (a glyph pack's) rather than the built-in one.
Rgba8 reference_frame(const Settings& settings, int width, int height, double time, const Rgba8* input = nullptr,
                      const GlyphSet* glyphs = nullptr);

// The largest difference of any channel; 256 when the sizes differ.
int max_difference(const Rgba8& a, const Rgba8& b);

// Opaque and translucent colours that differ in every channel, for the filter's input.
Rgba8 test_pattern(int width, int height, bool opaque);

// A glyph pack of one set of its own, "Title": three built-in glyphs that Kelvane (set 0) does
// not draw, so that a frame of the set cannot pass for one of set 0.
std::vector<unsigned char> title_pack_bytes();

// `bytes` written to a file of that name in the temporary folder; its path.
std::string write_temp_file(const std::string& name, const std::vector<unsigned char>& bytes);

// What the plug-ins' own path gives, byte for byte: the CPU renderer's 8-bit frame of the source
// with `glyphs`, as RGBA; empty if the render fails.
Rgba8 source_frame_8bit(const Settings& settings, int width, int height, double time, const GlyphSet& glyphs);
