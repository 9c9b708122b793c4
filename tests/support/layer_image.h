// An input layer for tests that render through the reference host: every pixel differs (red
// and green ramps, blue by parity) and alpha alternates in stripes, so a frame that composites
// over it, or reads it from the wrong place, shows.
#pragma once

#include <cstddef>

#include "reference_host.h"

inline HostImage test_layer_image(int w, int h) {
  HostImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<float>(x) / w;
      p[1] = static_cast<float>(y) / h;
      p[2] = (x + y) % 2 ? 0.8f : 0.1f;
      p[3] = 0.25f + 0.5f * ((x / 5) % 2);
    }
  }
  return img;
}
