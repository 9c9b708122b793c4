/*
 * Loads a frei0r plug-in's shared library and makes the pictures and input files the tests compare
 * it with. A Frei0rPlugin resolves the entry points and initialises the library; callers check its
 * error before using the pointers. The expected frames take another path: settings are copied and
 * sanitised, turned into ZR_Params for a host-like frame, drawn by the CPU renderer in ARGB order
 * and reordered to RGBA. The remaining helpers measure differences, generate input and pack
 * glyphs.
 */
#include "frei0r_plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "frame_scheduler.h"
#include "frame_setup.h"
#include "glyph_pack.h"

namespace {

// F is deduced from the member passed in, so each pointer gets its declared signature. The first
// missing name stays in error; later lookups still run but don't overwrite it.
template <typename F>
void resolve(void* handle, const char* name, F& f, std::string& error) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  if (!f && error.empty()) error = std::string("missing ") + name;
}

}  // namespace

Frei0rPlugin::Frei0rPlugin(const std::string& path) {
  // RTLD_NOW makes undefined functions fail here instead of at a later call. RTLD_LOCAL keeps the
  // f0r_ names out of global lookup, since frei0r plug-ins export the same ones.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    return;
  }
  resolve(handle, "f0r_init", init, error);
  resolve(handle, "f0r_deinit", deinit, error);
  resolve(handle, "f0r_get_plugin_info", get_plugin_info, error);
  resolve(handle, "f0r_get_param_info", get_param_info, error);
  resolve(handle, "f0r_construct", construct, error);
  resolve(handle, "f0r_destruct", destruct, error);
  resolve(handle, "f0r_set_param_value", set_param_value, error);
  resolve(handle, "f0r_get_param_value", get_param_value, error);
  resolve(handle, "f0r_update", update, error);
  resolve(handle, "f0r_update2", update2, error);
  // init runs only once every symbol has been found.
  if (error.empty() && init() != 1) error = "f0r_init failed";
}

Frei0rPlugin::~Frei0rPlugin() {
  if (!handle) return;
  // An empty error means init returned 1, so deinit is paired only with a successful init. The
  // library is closed either way.
  if (error.empty()) deinit();
  dlclose(handle);
}

// Needs a successful load, as the pointers are null when dlopen fails. Asks the plug-in for its
// count, then compares names in index order, so the first match wins.
int Frei0rPlugin::param_index(const std::string& name) const {
  f0r_plugin_info_t info{};
  get_plugin_info(&info);
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    get_param_info(&p, i);
    if (name == p.name) return i;
  }
  return -1;
}

Settings panel_defaults() {
  Settings s;
  s.head_color = Rgb{217 / 255.0f, 255 / 255.0f, 224 / 255.0f};
  s.trail_color = Rgb{38 / 255.0f, 255 / 255.0f, 89 / 255.0f};
  s.tail_color = Rgb{0 / 255.0f, 77 / 255.0f, 15 / 255.0f};
  return s;
}

namespace {

// What a frei0r host's frame is: a layer of the frame's size filling a composition of that
// size, seen by its default camera, at full resolution, without a shutter.
FrameInput host_frame(int width, int height, double time) {
  const CameraPose camera = default_camera(width, height, 0.0);
  return FrameInput{.out_w = width,
                    .out_h = height,
                    .layer_w = static_cast<double>(width),
                    .layer_h = static_cast<double>(height),
                    .time = time,
                    .cam0 = camera,
                    .cam1 = camera,
                    .camera_blur = 1.0};
}

}  // namespace

Rgba8 reference_frame(const Settings& settings, int width, int height, double time, const Rgba8* input,
                      const GlyphSet* glyphs) {
  Settings s = settings;
  sanitize_settings(s);
  ZR_Params params;
  const GlyphSet& set = glyphs ? *glyphs : *glyph_set();
  build_render_params(s, host_frame(width, height, time), set, params);

  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<float> out(pixels * 4), src;
  // Four floats of 4 bytes per pixel: a width of 80 gives rows of 1280 bytes, without padding.
  const uint64_t row_bytes = static_cast<uint64_t>(width) * 16;
  PixelView output{reinterpret_cast<unsigned char*>(out.data()), width, height, row_bytes, PIXEL_ARGB_FLOAT, 0, 0};
  PixelView source{};
  if (input) {
    src.resize(pixels * 4);
    // RGBA bytes become ARGB floats, so alpha moves from last to first.
    for (size_t i = 0; i < pixels; ++i) {
      src[4 * i + 0] = (*input)[4 * i + 3] / 255.0f;
      src[4 * i + 1] = (*input)[4 * i + 0] / 255.0f;
      src[4 * i + 2] = (*input)[4 * i + 1] / 255.0f;
      src[4 * i + 3] = (*input)[4 * i + 2] / 255.0f;
    }
    source = PixelView{reinterpret_cast<unsigned char*>(src.data()), width, height, row_bytes, PIXEL_ARGB_FLOAT, 0, 0};
  }
  render_frame_cpu(params, &set, input ? &source : nullptr, output, 0, AbortCheck());

  // Clamps before the cast, because converting an out-of-range float or NaN to uint8_t is
  // undefined. 0.5 gives 127.5 and rounds to 128; 1.2 gives 306 and becomes 255; NaN becomes 0.
  auto byte = [](float x) {
    const float v = std::round(x * 255.0f);
    return static_cast<uint8_t>(v < 0 || std::isnan(v) ? 0 : v > 255 ? 255 : v);
  };
  Rgba8 rgba(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    rgba[4 * i + 0] = byte(out[4 * i + 1]);
    rgba[4 * i + 1] = byte(out[4 * i + 2]);
    rgba[4 * i + 2] = byte(out[4 * i + 3]);
    rgba[4 * i + 3] = byte(out[4 * i + 0]);
  }
  return rgba;
}

// 256 exceeds any real channel difference, so mismatched sizes fail every tolerance a byte can
// meet.
int max_difference(const Rgba8& a, const Rgba8& b) {
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
  return d;
}

Rgba8 test_pattern(int width, int height, bool opaque) {
  Rgba8 p(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * width + x) * 4];
      // The ramp runs from 0 to 255 across the width; max keeps a one-pixel width from dividing by
      // zero.
      q[0] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
      q[1] = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1));
      q[2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
      // Translucent patterns have fully clear pixels wherever x + y is a multiple of 3. Elsewhere
      // alpha varies: x = 2, y = 3 gives 62 + 51 = 113.
      q[3] = opaque ? 255 : static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : (x * 31 + y * 17) % 256);
    }
  }
  return p;
}

std::vector<unsigned char> title_pack_bytes() {
  const GlyphSet& builtin = *glyph_set();
  const CharsetRange first = charset_range(0);
  PackGlyphs own;
  // Walks down from the last built-in glyph until three are found, skipping those in set 0 and
  // those without ink, which would leave nothing to see.
  for (int g = ZR_GLYPH_COUNT - 1; g >= 0 && own.ink_area.size() < 3; --g) {
    bool in_first = false;
    for (int k = 0; k < first.count; ++k) in_first |= builtin.gtab[first.start + k] == g;
    if (in_first || glyph_ink_area[g] <= 0) continue;
    const unsigned char* tile = builtin.atlas + static_cast<size_t>(g) * ZR_GLYPH_TILE * ZR_GLYPH_TILE;
    own.tiles.insert(own.tiles.end(), tile, tile + ZR_GLYPH_TILE * ZR_GLYPH_TILE);
    own.ink_area.push_back(glyph_ink_area[g]);
    // The size is read before the push, so the glyphs get 0x41, 0x42 and 0x43: A, B and C.
    own.code_points.push_back(0x41 + static_cast<uint32_t>(own.code_points.size()));
  }
  // The indices refer to the glyphs in the order gathered above.
  own.sets.push_back(PackSet{"Title", {0, 1, 2}});
  return glyph_pack_bytes(own);
}

std::string write_temp_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned. An existing file of that name is overwritten.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The renderer writes 8-bit ARGB itself, so its own rounding decides the bytes, unlike
// reference_frame, which rounds floats afterwards. That is why results can be compared for
// equality.
Rgba8 source_frame_8bit(const Settings& settings, int width, int height, double time, const GlyphSet& glyphs) {
  Settings s = settings;
  sanitize_settings(s);
  ZR_Params params;
  build_render_params(s, host_frame(width, height, time), glyphs, params);
  Rgba8 argb(static_cast<size_t>(width) * height * 4);
  const PixelView out{argb.data(), width, height, static_cast<uint64_t>(width) * 4, PIXEL_ARGB8, 0, 0};
  if (!render_frame_cpu(params, &glyphs, nullptr, out, 0, AbortCheck())) return {};
  Rgba8 rgba(argb.size());
  for (size_t i = 0; i < argb.size(); i += 4) {
    rgba[i + 0] = argb[i + 1];
    rgba[i + 1] = argb[i + 2];
    rgba[i + 2] = argb[i + 3];
    rgba[i + 3] = argb[i + 0];
  }
  return rgba;
}
