/* Render limits and table constants shared by the CPU renderer, OpenCL C and CUDA.
   Plain C99 defines only: every compiler must see the same values. */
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

#endif
