#include "frame_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "palettes.h"
#include "zr_compat.h"
#include "zr_math.h"

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "frame setup relies on IEEE rounding from double to float");

namespace {

// Whether a double stays a finite number once rounded to float.
bool fits_float(double v) { return std::isfinite(static_cast<float>(v)); }

// A layer size the host could not have meant (not finite, or so large that the default
// camera built from it would not fit a float) counts as 0.
double layer_extent(double v) { return fits_float(v * 50.0 / 36.0) ? v : 0.0; }

// Downsample ratio: positive and finite as a float, else full resolution.
float downsample(double v) {
  const float f = static_cast<float>(v);
  return v > 0.0 && std::isfinite(f) && f > 0.0f ? f : 1.0f;
}

void put_camera(ZR_Camera& c, const CameraPose& pose) {
  for (int i = 0; i < 3; ++i) {
    c.pos[i] = static_cast<float>(pose.pos[i]);
    c.ax[i] = static_cast<float>(pose.ax[i]);
    c.ay[i] = static_cast<float>(pose.ay[i]);
    c.az[i] = static_cast<float>(pose.az[i]);
  }
  c.zoom = static_cast<float>(pose.zoom);
}

int antialias_samples(int antialiasing) {
  switch (antialiasing) {
    case AA_HIGH: return 4;
    case AA_ULTRA: return 9;
    default: return 1;
  }
}

// Frame setup in its steps, in the order the block is written.
void put_output_mapping(const FrameInput& f, ZR_Params& p) {
  // Output mapping; the principal point is the layer's centre in full-resolution pixels.
  p.out_w = std::max(f.out_w, 0);
  p.out_h = std::max(f.out_h, 0);
  // The renderer adds a pixel's position to the origin in int: an origin so far right or down
  // that the last pixel's sum would overflow is held where that sum is the largest int.
  p.out_x0 = std::min(f.out_x0, std::numeric_limits<int>::max() - std::max(p.out_w - 1, 0));
  p.out_y0 = std::min(f.out_y0, std::numeric_limits<int>::max() - std::max(p.out_h - 1, 0));
  p.ds_x = downsample(f.ds_x);
  p.ds_y = downsample(f.ds_y);
  p.center_x = static_cast<float>(layer_extent(f.layer_w) * 0.5);
  p.center_y = static_cast<float>(layer_extent(f.layer_h) * 0.5);
}

// Cameras, time, shutter and the sample count.
void put_cameras_and_time(const Settings& s, const FrameInput& f, ZR_Params& p) {
  // Cameras: an unusable shutter-open pose falls back to the default camera, an unusable
  // shutter-close pose to the shutter-open one.
  const CameraPose pose_a =
      camera_usable(f.cam0) ? f.cam0 : default_camera(layer_extent(f.layer_w), layer_extent(f.layer_h), 0.0);
  CameraPose pose_b = camera_usable(f.cam1) ? f.cam1 : pose_a;

  // Time, wrapped into the loop in double so that long renders keep their precision.
  double t = static_cast<double>(s.time_offset) + (std::isfinite(f.time) ? f.time : 0.0);
  p.loop_on = s.loop ? 1 : 0;
  p.loop_len = s.loop_duration;
  if (s.loop) {
    const double len = s.loop_duration;
    t = t - std::floor(t / len) * len;
    if (!(t >= 0.0 && t < len)) t = 0.0;
  }
  // A frame time beyond float range is as unusable as a non-finite one.
  if (!fits_float(t)) t = s.time_offset;
  p.time = static_cast<float>(t);

  // Two frames must fit a float: the shutter may stay open that long.
  const double d = f.frame_duration > 0.0 && fits_float(2.0 * f.frame_duration) ? f.frame_duration : 1.0 / 24.0;
  const bool blur = s.motion_blur && std::isfinite(f.shutter_angle) && f.shutter_angle > 0.0;
  const int aa = f.low_quality ? 1 : antialias_samples(s.antialiasing);

  // Antialiasing and motion blur share one set of samples (each has its own sub-pixel
  // position and its own time), so the count is the larger need, not the product.
  int n = aa;
  if (blur) {
    double open = (std::isfinite(f.shutter_phase) ? f.shutter_phase : 0.0) * d;
    if (!fits_float(open)) open = 0.0;
    p.shutter_open = static_cast<float>(open);
    p.shutter_len = static_cast<float>(std::min(f.shutter_angle, 2.0) * d);
    const int b = f.low_quality ? std::min(s.motion_blur_samples, 4) : s.motion_blur_samples;
    n = std::max(aa, b);
  } else {
    pose_b = pose_a;
  }
  p.n_samples = std::min(n, ZR_MAX_SAMPLES);
  p.aa_grid = aa >= 2 ? 1 : 0;

  put_camera(p.cam0, pose_a);
  put_camera(p.cam1, pose_b);
}

// The lattice, the layers and the Z directions' slot planes.
void put_grid(const Settings& s, const GlyphSet& glyphs, ZR_Params& p) {
  // Grid.
  p.char_size = s.char_size;
  p.inv_char_size = 1.0f / s.char_size;
  p.pitch_along = s.char_size * s.char_spacing * 0.01f;
  p.pitch_across = s.column_spacing * s.char_size * 0.01f;
  // A set beyond the glyph set's (a pack's set, rendered without the pack) is its last set.
  const CharsetRange range = charset_range(glyphs, s.charset);
  p.glyph_start = std::clamp(range.start, 0, glyphs.table_size - 1);
  p.glyph_count = std::min(range.count < 2 ? 1 : range.count, glyphs.table_size - p.glyph_start);
  p.mirror = s.mirror;
  p.weight = s.stroke_weight * 0.01f * 0.06f;  // 100 percent is 0.06 em

  // Layers.
  p.n_layers = s.layer_count;
  p.layer_z0 = s.first_layer_z;
  p.layer_spacing = s.layer_spacing;
  p.direction = s.direction;

  // Z geometry, written for every direction. When the depth or the layer spacing asks for
  // more slot planes than a stack or a ray may hold, the slot pitch grows by 25 percent steps
  // until both fit; within the sanitised ranges that takes at most 25 passes.
  float pitch = std::max(s.char_size * s.z_char_spacing * 0.01f, 1.0f);
  long slots = 1, step = 1;
  for (int pass = 0; pass < 80; ++pass) {
    const long depth_slots = std::lround(s.z_stream_depth / pitch);
    slots = depth_slots < 2 ? 1 : depth_slots;
    const long layer_slots = std::lround(s.layer_spacing / pitch);
    step = layer_slots < 2 ? 1 : layer_slots;
    if (depth_slots <= ZR_MAX_ZSLOTS && (s.layer_count - 1) * step + slots <= ZR_MAX_PLANES) break;
    pitch *= 1.25f;
  }
  p.z_pitch = pitch;
  p.z_slots = static_cast<int>(std::min(slots, long{ZR_MAX_ZSLOTS}));
  p.z_layer_step = static_cast<int>(step);
  p.z_lane_pitch = std::max(s.char_size * s.z_stream_spacing * 0.01f, 1.0f);
}

// Streams and colours.
void put_streams(const Settings& s, ZR_Params& p) {
  // Streams.
  p.speed = s.speed;
  p.speed_var = s.speed_variation * 0.01f;
  p.trail = s.trail_length;
  p.trail_var = s.trail_variation * 0.01f;
  p.travel = s.travel_distance;
  p.travel_var = s.travel_variation * 0.01f;
  p.density = s.density * 0.01f;
  p.falloff = s.trail_falloff;
  p.motion = s.motion;
  p.change_rate = s.change_rate;
  p.change_var = s.change_variation * 0.01f;
  p.head_rate = s.head_change_rate;
  p.empty_cells = s.empty_characters * 0.01f;
  const long gap = std::lround(s.gap_length);
  p.gap_len = gap < 2 ? 1 : static_cast<int>(gap);
  p.gaps_animate = s.animate_gaps ? 1 : 0;
  p.empty_lanes = s.empty_streams * 0.01f;

  // Colours.
  palette_colors(s, p);
  p.intensity = s.brightness * 0.01f;
  p.head_intensity = s.head_brightness * 0.01f;
  p.flicker = s.flicker * 0.01f;
  p.glow = s.glow * 0.01f;
  p.glow_radius = s.glow_size * 0.01f * 0.3f;  // 100 percent is the glyph margin, 0.3 em
  p.head_glow = s.head_glow * 0.01f;
}

// Fog, near fade and depth of field, all measured from the camera depth z.
void put_depth(const Settings& s, const FrameInput& f, float z, ZR_Params& p) {
  // Fog distances are measured from the image plane; the end stays beyond the start.
  p.fog_start = s.fog_start + z;
  p.fog_end = std::max(s.fog_start + z + 1.0f, s.fog_end + z);
  if (!(p.fog_end > p.fog_start)) {
    // Only with a zoom so long that one pixel is lost in rounding.
    p.fog_end = std::nextafter(p.fog_start, std::numeric_limits<float>::infinity());
    if (!std::isfinite(p.fog_end)) {
      p.fog_end = p.fog_start;
      p.fog_start = std::nextafter(p.fog_end, 0.0f);
    }
  }

  // Near fade: glyphs fade in between a quarter of the distance and the full distance from
  // the eye; without it every point in front of the camera is fully visible.
  if (s.near_fade > 0.0f) {
    p.near_start = 0.25f * s.near_fade;
    p.near_end = s.near_fade;
  } else {
    p.near_start = -2.0f;
    p.near_end = -1.0f;
  }

  // Depth of field.
  if (s.dof_mode == DOF_FROM_COMP_CAMERA) {
    const double focus = f.camera_focus, aperture = f.camera_aperture, blur_level = f.camera_blur;
    const double scale = std::max(blur_level, 0.0) * aperture;
    if (f.camera_dof && focus > 0.0 && fits_float(focus) && std::isfinite(aperture) && std::isfinite(blur_level) &&
        fits_float(scale)) {
      p.dof_on = aperture * blur_level > 0.0 ? 1 : 0;
      p.dof_focus = static_cast<float>(focus);
      p.dof_aperture = static_cast<float>(scale);
    }
  } else if (s.dof_mode == DOF_CUSTOM) {
    p.dof_on = s.aperture > 0.0f ? 1 : 0;
    p.dof_focus = std::max(s.focus_offset + z, 1.0f);  // the offset is measured from the image plane
    p.dof_aperture = s.aperture;
  }
  p.dof_zoom = z;
}

// Output and the seed.
void put_output_and_seed(const Settings& s, ZR_Params& p) {
  // Output.
  p.background = s.background;
  p.blend = s.blending;
  p.bg_rgb[0] = s.background_color.r;
  p.bg_rgb[1] = s.background_color.g;
  p.bg_rgb[2] = s.background_color.b;

  // Seed and all sixteen layer keys, whatever the layer count: each layer's lattice is
  // shifted by 0..4095 whole cells plus a fraction, so layers never line up.
  p.seed = zr_hash(static_cast<zr_u32>(s.random_seed) * 0x9E3779B1u + 0x1234567u);
  for (int k = 0; k < ZR_MAX_LAYERS; ++k) {
    const zr_u32 key = zr_hash2(p.seed ^ 0x3C6EF372u, static_cast<zr_u32>(k));
    p.layer_hash[k] = key;
    p.layer_ox[k] = std::floor(4096.0f * zr_rand(key, 101u)) + zr_rand(key, 103u);
    p.layer_oy[k] = std::floor(4096.0f * zr_rand(key, 102u)) + zr_rand(key, 104u);
  }
}

}  // namespace

CameraPose default_camera(double width, double height, double zoom) {
  if (!(zoom > 0.0)) zoom = width * 50.0 / 36.0;
  CameraPose c = {};
  c.pos[0] = width / 2.0;
  c.pos[1] = height / 2.0;
  c.pos[2] = -zoom;
  c.ax[0] = 1.0;
  c.ay[1] = 1.0;
  c.az[2] = 1.0;
  c.zoom = zoom;
  return c;
}

bool camera_usable(const CameraPose& c) {
  for (int i = 0; i < 3; ++i) {
    if (!fits_float(c.pos[i]) || !fits_float(c.ax[i]) || !fits_float(c.ay[i]) || !fits_float(c.az[i])) return false;
  }
  if (!fits_float(c.zoom) || !(c.zoom > 0.001)) return false;
  const double az_len = std::sqrt(c.az[0] * c.az[0] + c.az[1] * c.az[1] + c.az[2] * c.az[2]);
  return az_len > 1e-9;
}

void build_render_params(const Settings& settings, const FrameInput& f, ZR_Params& out) {
  // The built-in sets' ranges alone: frame setup needs no tables (and builds none).
  build_render_params(settings, f, built_in_tables(), out);
}

void build_render_params(const Settings& settings, const FrameInput& f, const GlyphSet& glyphs, ZR_Params& p) {
  Settings s = settings;
  sanitize_settings(s);
  std::memset(&p, 0, sizeof p);  // reserved words and fourth components stay 0
  put_output_mapping(f, p);
  put_cameras_and_time(s, f, p);
  put_grid(s, glyphs, p);
  put_streams(s, p);
  put_depth(s, f, p.cam0.zoom, p);
  put_output_and_seed(s, p);
}
