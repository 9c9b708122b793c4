// A camera turned about its eye, as a 3D composition camera looks: the tests' and benchmarks'
// tilted cameras.
#pragma once

#include <cmath>

#include "frame_setup.h"

// `c` turned by `yaw` radians to the side and `pitch` radians up, its eye where it was.
inline CameraPose turned_about_eye(CameraPose c, double yaw, double pitch) {
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  const double az[3] = {sy * cp, sp, cy * cp};
  const double ax[3] = {cy, 0.0, -sy};
  const double ay[3] = {az[1] * ax[2] - az[2] * ax[1], az[2] * ax[0] - az[0] * ax[2], az[0] * ax[1] - az[1] * ax[0]};
  for (int i = 0; i < 3; ++i) {
    c.az[i] = az[i];
    c.ax[i] = ax[i];
    c.ay[i] = ay[i];
  }
  return c;
}
