// Hand-built render blocks for tests and benchmarks, close to what frame setup makes of the
// effect's default settings.
#pragma once

#include "KelvaneTypes.h"

// The camera of an untransformed composition: image plane z = 0, zoom = width x 50 / 36.
ZR_Camera sample_camera(int width, int height);

// XY rain falling down over 4 layers with glow and flicker, looping every 5 seconds.
ZR_Params sample_xy_block(int width, int height, float time);
// Streams flying toward the camera through stacks of slot planes.
ZR_Params sample_z_block(int width, int height, float time);
// XY rain with 9 antialias samples and depth of field.
ZR_Params sample_dof_block(int width, int height, float time);
