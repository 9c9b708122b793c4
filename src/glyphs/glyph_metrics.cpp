#include <cmath>
#include <cstdlib>

#include "glyph_set.h"

// Outline length and glow energies measured from the distance field itself, in double
// precision, decoding each byte exactly as the renderer does.
void build_glyph_metrics(const unsigned char* atlas, const float* ink_area, int count, float* out) {
  const double a = 0.025 * 0.025;  // texel area, em squared
  const double w = 1.5 * 0.025;    // half-width of the outline band, em
  double radius[ZR_GM_HALO_STEPS];
  for (int k = 0; k < ZR_GM_HALO_STEPS; ++k) {
    // the single-precision step widened before multiplying, as the renderer's table step
    radius[k] = static_cast<double>(k + 1) * static_cast<double>(ZR_GM_HALO_STEP);
  }
  // A texel's contributions depend on its byte alone: tabulate them once, then add them up
  // texel by texel in the same order, which gives the same sums as evaluating each texel.
  double length_of[256];
  double halo_of[256][ZR_GM_HALO_STEPS];
  for (int b = 0; b < 256; ++b) {
    const double d = (b / -255.0 + 0.5) * 0.6;
    const double ad = std::fabs(d);
    length_of[b] = ad < w ? (1.0 - ad / w) * a / w : 0.0;
    for (int k = 0; k < ZR_GM_HALO_STEPS; ++k) {
      const double f = 1.0 - d / radius[k];
      halo_of[b][k] = (d > 0.0 && f > 0.0) ? f * f * a : 0.0;
    }
  }
  const int texels = ZR_GLYPH_TILE * ZR_GLYPH_TILE;
  for (int g = 0; g < count; ++g) {
    const unsigned char* tile = atlas + static_cast<size_t>(g) * texels;
    double length = 0.0;
    double halo[ZR_GM_HALO_STEPS] = {};
    for (int i = 0; i < texels; ++i) {
      const unsigned char b = tile[i];
      length += length_of[b];
      for (int k = 0; k < ZR_GM_HALO_STEPS; ++k) halo[k] += halo_of[b][k];
    }
    float* row = out + static_cast<size_t>(g) * ZR_GM_STRIDE;
    row[0] = ink_area[g];
    row[1] = static_cast<float>(length);
    row[2] = 0.0f;
    for (int k = 0; k < ZR_GM_HALO_STEPS; ++k) row[3 + k] = static_cast<float>(halo[k]);
  }
}
