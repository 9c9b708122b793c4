/* The render parameter block and the constants shared by the CPU renderer, OpenCL C and CUDA.
   Plain C99 that all three compilers accept: 4-byte fields only, no enums, no vector types,
   explicit reserved words, so every compilation lays the block out identically. */
#ifndef KELVANE_TYPES_H
#define KELVANE_TYPES_H

#include "KelvaneGlyphConst.h"

#define ZR_MAX_LAYERS 16
#define ZR_MAX_VARIANTS 4
#define ZR_MAX_SAMPLES 64
#define ZR_MAX_OVERLAP 24
#define ZR_MAX_ZSLOTS 2048
#define ZR_MAX_PLANES 8192

/* Glyph metrics table: floats per glyph, and the tabulated glow radii. */
#define ZR_GM_STRIDE 16
#define ZR_GM_HALO_STEPS 10
#define ZR_GM_HALO_STEP 0.05f

#define ZR_DIR_DOWN 0
#define ZR_DIR_UP 1
#define ZR_DIR_LEFT 2
#define ZR_DIR_RIGHT 3
#define ZR_DIR_TOWARD 4
#define ZR_DIR_AWAY 5

#define ZR_MOTION_STEPPED 0
#define ZR_MOTION_SMOOTH 1

#define ZR_MIRROR_NONE 0
#define ZR_MIRROR_ALL 1
#define ZR_MIRROR_RANDOM 2

#define ZR_BG_TRANSPARENT 0
#define ZR_BG_COLOR 1
#define ZR_BG_ORIGINAL 2

#define ZR_BLEND_ADD 0
#define ZR_BLEND_OCCLUDE 1

/* One camera pose, 80 bytes. A ray through image-plane offset (ix, iy) has direction
   ix * ax + iy * ay + zoom * az. */
typedef struct ZR_Camera {
  float pos[4];
  float ax[4];
  float ay[4];
  float az[4];
  float zoom;
  float pad0;
  float pad1;
  float pad2;
} ZR_Camera;

/* The complete description of one render, 856 bytes, copied byte for byte to the GPU. */
typedef struct ZR_Params {
  int out_w;
  int out_h;
  int out_x0;
  int out_y0;
  float ds_x;
  float ds_y;
  float center_x;
  float center_y;
  ZR_Camera cam0;
  ZR_Camera cam1;
  float time;
  float loop_len;
  int loop_on;
  int n_samples;
  int aa_grid;
  float shutter_open;
  float shutter_len;
  int pad_t0;
  float layer_ox[ZR_MAX_LAYERS];
  float layer_oy[ZR_MAX_LAYERS];
  unsigned int layer_hash[ZR_MAX_LAYERS];
  int n_layers;
  float layer_z0;
  float layer_spacing;
  int direction;
  float z_pitch;
  int z_slots;
  int z_layer_step;
  float z_lane_pitch;
  float char_size;
  float pitch_along;
  float pitch_across;
  float inv_char_size;
  int glyph_start;
  int glyph_count;
  int mirror;
  float weight;
  float speed;
  float speed_var;
  float trail;
  float trail_var;
  float travel;
  float travel_var;
  float density;
  float falloff;
  int motion;
  float change_rate;
  float change_var;
  float head_rate;
  float empty_cells;
  int gap_len;
  int gaps_animate;
  float empty_lanes;
  int n_variants;
  float hue_jitter;
  float bright_jitter;
  float pad_c0;
  float head_rgb[ZR_MAX_VARIANTS][4];
  float trail_rgb[ZR_MAX_VARIANTS][4];
  float tail_rgb[ZR_MAX_VARIANTS][4];
  float intensity;
  float head_intensity;
  float flicker;
  float glow;
  float glow_radius;
  float head_glow;
  float pad_c1;
  float pad_c2;
  float fog_start;
  float fog_end;
  float near_start;
  float near_end;
  int dof_on;
  float dof_focus;
  float dof_aperture;
  float dof_zoom;
  int background;
  int blend;
  float bg_rgb[4];
  unsigned int seed;
  int pad_o0;
  int pad_o1;
  int pad_o2;
} ZR_Params;

/* The renderer's colour: premultiplied light inside the renderer, straight on output. */
typedef struct ZR_RGBA {
  float r;
  float g;
  float b;
  float a;
} ZR_RGBA;

#endif
