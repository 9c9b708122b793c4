// Small fixtures of the renderer tests: a small frame of rain, a glyph whose ink is a known
// rectangle, streams through one stack of slots, and the light of single cells.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel_test_util.h"
#include "sample_blocks.h"

// One glyph whose ink is the rectangle [u0, u1] x [w0, w1] em, stored as the atlas stores
// distances (0.5 on the outline, 0.3 em to either side spanning the byte range), with the
// metrics of that rectangle.
struct RectAtlas : SolidAtlas {
  RectAtlas(float u0, float u1, float w0, float w1) {
    const float range_em = ZR_GLYPH_RANGE / ZR_GLYPH_INK;  // distance from the outline to byte 0 or 255
    for (int y = 0; y < ZR_GLYPH_TILE; ++y) {
      for (int x = 0; x < ZR_GLYPH_TILE; ++x) {
        // em position of the texel's centre, as zr_sdf reads it
        const float u = (x + 0.5f - ZR_GLYPH_PAD) / ZR_GLYPH_INK, w = (y + 0.5f - ZR_GLYPH_PAD) / ZR_GLYPH_INK;
        const float ox = std::max(u0 - u, u - u1), oy = std::max(w0 - w, w - w1);
        const float d = ox > 0.0f || oy > 0.0f ? std::hypot(std::max(ox, 0.0f), std::max(oy, 0.0f)) : std::max(ox, oy);
        const float v = std::clamp(0.5f - 0.5f * d / range_em, 0.0f, 1.0f);
        atlas[static_cast<size_t>(y) * ZR_GLYPH_TILE + x] = static_cast<unsigned char>(std::lround(v * 255.0f));
      }
    }
    const float area = (u1 - u0) * (w1 - w0), perimeter = 2.0f * ((u1 - u0) + (w1 - w0));
    gm[0] = area;
    gm[1] = perimeter;
    // glow energy grows with the radius about as a band along the outline does
    for (int k = 0; k <= ZR_GM_HALO_STEPS; ++k) gm[2 + k] = perimeter * (k * ZR_GM_HALO_STEP) / 3.0f;
  }
};

// A small frame of rain. The camera of a 160-pixel composition sits only 222 pixels in front of
// the first layer, inside the default near fade, so the fade is switched off.
inline ZR_Params small_xy(float t) {
  ZR_Params p = sample_xy_block(160, 90, t);
  p.near_start = -2.0f;
  p.near_end = -1.0f;
  return p;
}

// A stack of 64 slots in a Z direction, one segment per stack, no randomness in speed or
// trail length.
inline ZR_Params slot_stack(int direction) {
  ZR_Params p = cell_block();
  p.direction = direction;
  p.z_slots = 64;
  p.travel = 1000.0f;
  return p;
}

// Light of cell (ci, cj) for the hit h, with the cell pitches of the block's direction.
inline ZR_RGBA light_of(const ZR_Params& p, const SolidAtlas& a, const ZR_Hit& h, int ci, int cj) {
  float px, py;
  zr_pitches(&p, &px, &py);
  ZR_RGBA acc{0, 0, 0, 0};
  zr_cell(&p, a.atlas.data(), a.gm.data(), a.gtab.data(), &h, ci, cj, px, py, &acc);
  return acc;
}

// State of cell (ci, cj) at time t: slot s of its stack in a Z direction, 0 in the others.
inline ZR_CellState slot_state(const ZR_Params& p, const uint16_t* gtab, int ci, int cj, int s, float t) {
  ZR_Hit h = cell_hit(p, ci, cj, t);
  h.slot = s;
  ZR_CellState st;
  zr_cell_state(&p, gtab, &h, ci, cj, &st);
  return st;
}
