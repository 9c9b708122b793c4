/*
 * Fills render blocks with fixed numbers that depend only on the size and time passed in.
 * sample_xy_block zeroes the whole struct, sets the full scene and takes its camera from
 * sample_camera. The other two blocks start from that result and overwrite a few fields, so a
 * change to the XY block reaches them as well.
 */
#include "sample_blocks.h"

#include <cmath>
#include <cstring>

extern "C" {
#include "zr_compat.h"
#include "zr_math.h"
}

ZR_Camera sample_camera(int width, int height) {
  ZR_Camera c;
  std::memset(&c, 0, sizeof c);
  // For a width of 640 the zoom is about 888.9, and the eye sits that far from the plane z = 0 on
  // the negative side, over the image's center.
  const double zoom = width * 50.0 / 36.0;
  c.pos[0] = static_cast<float>(width * 0.5);
  c.pos[1] = static_cast<float>(height * 0.5);
  c.pos[2] = static_cast<float>(-zoom);
  c.ax[0] = 1.0f;
  c.ay[1] = 1.0f;
  c.az[2] = 1.0f;
  c.zoom = static_cast<float>(zoom);
  return c;
}

ZR_Params sample_xy_block(int width, int height, float time) {
  ZR_Params p;
  std::memset(&p, 0, sizeof p);
  p.out_w = width;
  p.out_h = height;
  p.ds_x = p.ds_y = 1.0f;
  p.center_x = width * 0.5f;
  p.center_y = height * 0.5f;
  p.cam0 = p.cam1 = sample_camera(width, height);
  p.time = time;
  p.loop_on = 1;
  p.loop_len = 5.0f;
  p.n_samples = 1;
  p.n_layers = 4;
  p.layer_z0 = 0.0f;
  p.layer_spacing = 700.0f;
  p.direction = ZR_DIR_DOWN;
  p.char_size = 26.0f;
  p.inv_char_size = 1.0f / 26.0f;
  // Pitches are percentages of the character size: 110% of 26 is 28.6 along, and 95% is 24.7
  // across.
  p.pitch_along = 26.0f * 110.0f * 0.01f;
  p.pitch_across = 95.0f * 26.0f * 0.01f;
  p.z_pitch = 104.0f;
  p.z_slots = 58;
  p.z_layer_step = 7;
  p.z_lane_pitch = 130.0f;
  p.glyph_start = 0;
  p.glyph_count = 73;
  p.speed = 14.0f;
  p.speed_var = 0.6f;
  p.trail = 16.0f;
  p.trail_var = 0.5f;
  p.travel = 36.0f;
  p.travel_var = 0.6f;
  p.density = 0.55f;
  p.falloff = 1.4f;
  p.motion = ZR_MOTION_STEPPED;
  p.change_rate = 1.5f;
  p.change_var = 0.8f;
  p.head_rate = 10.0f;
  p.empty_cells = 0.06f;
  p.gap_len = 1;
  p.gaps_animate = 1;
  p.empty_lanes = 0.15f;
  p.n_variants = 1;
  p.bright_jitter = 0.3f;
  const float head[3] = {0.85f, 1.0f, 0.88f}, trail[3] = {0.15f, 1.0f, 0.35f}, tail[3] = {0.0f, 0.3f, 0.06f};
  for (int c = 0; c < 3; ++c) {
    p.head_rgb[0][c] = head[c];
    p.trail_rgb[0][c] = trail[c];
    p.tail_rgb[0][c] = tail[c];
  }
  p.intensity = 1.0f;
  p.head_intensity = 1.8f;
  p.flicker = 0.12f;
  p.glow = 0.35f;
  p.glow_radius = 0.4f * 0.3f;
  p.head_glow = 0.6f;
  // Fog distances count from the zoom, which is the eye's distance to z = 0: for a width of 640,
  // fog runs from about 888.9 to 4888.9.
  const float z = p.cam0.zoom;
  p.fog_start = z;
  p.fog_end = z + 4000.0f;
  p.near_start = 100.0f;
  p.near_end = 400.0f;
  p.dof_zoom = z;
  p.background = ZR_BG_TRANSPARENT;
  p.blend = ZR_BLEND_ADD;
  // The layer hashes below are derived from the seed, so it has to be set before the loop.
  p.seed = zr_hash(1u * 0x9E3779B1u + 0x1234567u);
  // Fills every layer slot, not just the n_layers in use, so a test may raise n_layers without
  // leaving zero hashes or offsets.
  for (int k = 0; k < ZR_MAX_LAYERS; ++k) {
    const zr_u32 L = zr_hash2(p.seed ^ 0x3C6EF372u, static_cast<zr_u32>(k));
    p.layer_hash[k] = L;
    p.layer_ox[k] = std::floor(4096.0f * zr_rand(L, 101u)) + zr_rand(L, 103u);
    p.layer_oy[k] = std::floor(4096.0f * zr_rand(L, 102u)) + zr_rand(L, 104u);
  }
  return p;
}

ZR_Params sample_z_block(int width, int height, float time) {
  ZR_Params p = sample_xy_block(width, height, time);
  p.direction = ZR_DIR_TOWARD;
  p.layer_z0 = 0.0f;
  return p;
}

ZR_Params sample_dof_block(int width, int height, float time) {
  ZR_Params p = sample_xy_block(width, height, time);
  p.n_samples = 9;
  p.aa_grid = 1;
  p.dof_on = 1;
  // One layer spacing beyond the plane z = 0: about 1588.9 for a width of 640.
  p.dof_focus = p.cam0.zoom + 700.0f;
  p.dof_aperture = 25.0f;
  return p;
}
