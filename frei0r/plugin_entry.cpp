// The frei0r entry points of one plug-in, built twice: VL_FREI0R_FILTER 0 makes the source (rain
// over transparency or a solid colour), 1 the filter (rain composited over the incoming frame).
#include <cstdio>
#include <new>

#include "frei0r_params.h"
#include "rain_instance.h"

extern "C" {
#include <frei0r.h>
}

#ifndef VL_FREI0R_FILTER
#error "VL_FREI0R_FILTER must be 0 or 1"
#endif

namespace {

// Selects the plug-in's name, type and explanation, and is passed to each instance.
constexpr bool kFilter = VL_FREI0R_FILTER != 0;
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;

// The handle must be one that f0r_construct returned, since the cast checks nothing.
RainInstance* instance_of(f0r_instance_t instance) { return static_cast<RainInstance*>(instance); }

}  // namespace

// C linkage keeps the names unmangled and default visibility keeps them exported under
// hidden-symbol builds, so a host can look them up by name.
#define VL_F0R_EXPORT extern "C" __attribute__((visibility("default")))

VL_F0R_EXPORT int f0r_init(void) {
  try {
    // Building the list now lets a failure be reported as 0; later calls get the finished list.
    frei0r_params();
    return 1;
  } catch (...) {
    return 0;
  }
}

VL_F0R_EXPORT void f0r_deinit(void) {}

VL_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  info->name = kFilter ? "Vireloom Rain Filter" : "Vireloom Rain";
  info->author = "Oxtarn";
  info->plugin_type = kFilter ? F0R_PLUGIN_TYPE_FILTER : F0R_PLUGIN_TYPE_SOURCE;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = kVersionMajor;
  info->minor_version = kVersionMinor;
  // Counts the Settings string at index 0 as well as the panel parameters.
  info->num_params = static_cast<int>(frei0r_params().size());
  info->explanation = kFilter ? "3D digital rain composited over the incoming frame"
                              : "3D digital rain over transparency or a solid colour";
}

VL_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  const std::vector<Frei0rParam>& params = frei0r_params();
  // A bad index leaves info untouched.
  if (!info || param_index < 0 || param_index >= static_cast<int>(params.size())) return;
  const Frei0rParam& p = params[static_cast<size_t>(param_index)];
  info->name = p.name;
  info->type = p.type;
  // The pointer refers to the static list, so it stays valid after the call returns.
  info->explanation = p.explanation.c_str();
}

VL_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // The limits are checked while the sides are unsigned, before the casts to int below.
  if (width < 1 || height < 1 || width > RainInstance::kMaxSide || height > RainInstance::kMaxSide) return nullptr;
  // frei0r frames have no row padding, but ffmpeg pads rows to 64 bytes and hands them over as
  // they are: the plug-in cannot see it, and the picture shears. Said once per instance.
  if (width % 16 != 0) {
    // Rounds up to 16 pixels, which are 64 bytes of RGBA: 1270 gives 1285 / 16 = 80, then 1280.
    // The instance is still built at the width asked for.
    const unsigned int padded = (width + 15) / 16 * 16;
    std::fprintf(stderr,
                 "%s: warning: frames %u pixels wide are not a multiple of 16; ffmpeg pads their rows and the "
                 "picture shears there: render %u wide and crop (crop=%u:%u:0:0)\n",
                 kFilter ? "vireloom_rain_filter" : "vireloom_rain", width, padded, width, height);
  }
  try {
    return new RainInstance(static_cast<int>(width), static_cast<int>(height), kFilter);
  } catch (...) {
    // A null handle reports the failure, as no exception may cross into a C host.
    return nullptr;
  }
}

// Deleting a null handle does nothing.
VL_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete instance_of(instance); }

VL_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (!instance) return;
  // The call returns nothing, so a failure ends here without word to the host.
  try {
    instance_of(instance)->set_param(param_index, param);
  } catch (...) {
  }
}

VL_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  // Note the swapped order: frei0r passes the value's address before the index.
  if (instance) instance_of(instance)->get_param(param_index, param);
}

VL_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (instance) instance_of(instance)->update(time, inframe, outframe);
}

VL_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                               const uint32_t*, uint32_t* outframe) {
  // The second and third input frames are ignored, so this does the same as f0r_update.
  if (instance) instance_of(instance)->update(time, inframe1, outframe);
}
