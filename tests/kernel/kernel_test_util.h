// Shared pieces of the renderer tests: whole-frame renders through the pixel function and a
// tiny synthetic atlas whose glyph is solid ink, so that light can be checked exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "KelvaneKernel.h"
#include "glyph_set.h"

inline std::vector<ZR_RGBA> render_frame(const ZR_Params& p, const ZR_RGBA* source = nullptr) {
  const GlyphSet* gs = glyph_set();
  std::vector<ZR_RGBA> out(static_cast<size_t>(p.out_w) * p.out_h);
  for (int y = 0; y < p.out_h; ++y) {
    for (int x = 0; x < p.out_w; ++x) {
      const ZR_RGBA src = source ? source[static_cast<size_t>(y) * p.out_w + x] : ZR_RGBA{0, 0, 0, 0};
      out[static_cast<size_t>(y) * p.out_w + x] = zr_render_pixel(&p, gs->atlas, gs->metrics, gs->gtab, x, y, src);
    }
  }
  return out;
}

inline bool same_bits(const std::vector<ZR_RGBA>& a, const std::vector<ZR_RGBA>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ZR_RGBA)) == 0;
}

inline int lit_pixels(const std::vector<ZR_RGBA>& f) {
  int n = 0;
  for (const ZR_RGBA& c : f) n += c.a > 0.01f;
  return n;
}

// One glyph that is ink everywhere on its tile (every texel 255: 0.3 em inside), with zero
// metrics, and a one-entry glyph table.
struct SolidAtlas {
  std::vector<unsigned char> atlas = std::vector<unsigned char>(ZR_GLYPH_TILE * ZR_GLYPH_TILE, 255);
  std::vector<float> gm = std::vector<float>(ZR_GM_STRIDE, 0.0f);
  std::vector<uint16_t> gtab = std::vector<uint16_t>(1, 0);
};

// A block for evaluating single cells: one layer, falling streams, no randomness in speed,
// trail or segment length, no glow, flicker, blanks or empty lanes.
inline ZR_Params cell_block() {
  ZR_Params p;
  std::memset(&p, 0, sizeof p);
  p.n_layers = 1;
  p.direction = ZR_DIR_DOWN;
  p.char_size = 20.0f;
  p.inv_char_size = 1.0f / 20.0f;
  p.pitch_along = 20.0f;
  p.pitch_across = 20.0f;
  p.z_lane_pitch = 20.0f;
  p.z_slots = 16;
  p.z_layer_step = 1;
  p.glyph_start = 0;
  p.glyph_count = 1;
  p.speed = 10.0f;
  p.trail = 8.0f;
  p.travel = 40.0f;
  p.density = 0.1f;
  p.falloff = 1.0f;
  p.motion = ZR_MOTION_STEPPED;
  p.n_variants = 1;
  for (int c = 0; c < 3; ++c) p.trail_rgb[0][c] = p.tail_rgb[0][c] = 0.0f;
  p.head_rgb[0][0] = 1.0f;   // heads red
  p.trail_rgb[0][1] = 1.0f;  // trails green
  p.tail_rgb[0][1] = 1.0f;
  p.intensity = 1.0f;
  p.head_intensity = 1.0f;
  p.fog_start = 0.0f;
  p.fog_end = 1e9f;
  p.near_start = -2.0f;
  p.near_end = -1.0f;
  p.layer_hash[0] = 0x1234567u;
  return p;
}

// The hit record of zr_coverage's inputs: edge softness, blob shape and blur, with no fade at
// a window's edge.
inline ZR_Hit coverage_hit(float wb, float lod, float sig2, float blur_em) {
  ZR_Hit h;
  std::memset(&h, 0, sizeof h);
  h.wb = wb;
  h.lod = lod;
  h.sig2 = sig2;
  h.blur_em = blur_em;
  h.lim_u = h.lim_w = 1.0e30f;
  h.gfade_u = h.gfade_w = h.bfade_r2 = 1.0e30f;
  return h;
}

// The hit record of a sharp plane sample at the centre of cell (ci, cj) at time t.
inline ZR_Hit cell_hit(const ZR_Params& p, int ci, int cj, float t) {
  ZR_Hit h;
  std::memset(&h, 0, sizeof h);
  h.gx = ci + 0.5f;
  h.gy = cj + 0.5f;
  h.fade = 1.0f;
  h.t = t;
  h.layer_hash = p.layer_hash[0];
  h.wb = 0.015f;
  h.sig2 = 0.06f;
  h.lim_u = 0.52f;
  h.lim_w = 0.52f;
  h.gfade_u = 1.0e30f;
  h.gfade_w = 1.0e30f;
  h.bfade_r2 = 1.0e30f;
  return h;
}
