// Measurements on distance-field tiles shared by the glyph tests: the bilinear field as the
// renderer samples it, the ink bounding box found from that field, and tile comparisons.
//
// Coordinates are continuous texel coordinates: the centre of texel index i lies at i + 0.5,
// so the tile spans 0 .. 64, the em box 12 .. 52 and the tile centre is 32.0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "glyph_set.h"

namespace atlas_probe {

constexpr int kTile = ZR_GLYPH_TILE;
constexpr int kTexels = ZR_GLYPH_TILE * ZR_GLYPH_TILE;
// The outline byte: 0.5 of the 0..255 range.
constexpr double kOutline = 127.5;

inline const unsigned char* tile(const unsigned char* atlas, int g) {
  return atlas + static_cast<size_t>(g) * kTexels;
}

inline const unsigned char* tile(int g) { return tile(glyph_atlas, g); }

inline int texel(const unsigned char* t, int x, int y) { return t[y * kTile + x]; }

// The field in byte units at continuous coordinate (cx, cy), interpolated the way the renderer
// does it: index = coordinate - 0.5, clamped to the tile, then two linear blends.
inline double field(const unsigned char* t, double cx, double cy) {
  const double tx = std::clamp(cx - 0.5, 0.0, kTile - 1.0);
  const double ty = std::clamp(cy - 0.5, 0.0, kTile - 1.0);
  const int x0 = static_cast<int>(tx), y0 = static_cast<int>(ty);
  const int x1 = std::min(x0 + 1, kTile - 1), y1 = std::min(y0 + 1, kTile - 1);
  const double fx = tx - x0, fy = ty - y0;
  const double top = texel(t, x0, y0) + (texel(t, x1, y0) - texel(t, x0, y0)) * fx;
  const double bottom = texel(t, x0, y1) + (texel(t, x1, y1) - texel(t, x0, y1)) * fx;
  return top + (bottom - top) * fy;
}

// Signed distance in em, positive outside the ink, decoded as the renderer decodes a byte.
inline double decode_em(int b) { return (0.5 - b / 255.0) * 0.6; }

inline int inside_texels(const unsigned char* t) {
  int n = 0;
  for (int i = 0; i < kTexels; ++i) n += t[i] > kOutline;
  return n;
}

// Bounding box of the region where the interpolated field exceeds the outline value, in
// continuous coordinates, found on a 1/8-texel grid. The extreme inside samples are widened by
// half a grid step, so each edge is within 1/16 texel of the true crossing on the grid.
struct InkBox {
  bool empty = true;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double cx() const { return 0.5 * (x0 + x1); }
  double cy() const { return 0.5 * (y0 + y1); }
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  void merge(const InkBox& o) {
    if (o.empty) return;
    if (empty) {
      *this = o;
      return;
    }
    x0 = std::min(x0, o.x0);
    x1 = std::max(x1, o.x1);
    y0 = std::min(y0, o.y0);
    y1 = std::max(y1, o.y1);
  }
};

inline InkBox ink_box(const unsigned char* t) {
  constexpr double kStep = 1.0 / 8.0;
  // The field can only exceed the outline value in a texel cell that has an inside corner,
  // so the search is limited to the cells around the inside texels.
  int ix0 = kTile, ix1 = -1, iy0 = kTile, iy1 = -1;
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      if (texel(t, x, y) > kOutline) {
        ix0 = std::min(ix0, x);
        ix1 = std::max(ix1, x);
        iy0 = std::min(iy0, y);
        iy1 = std::max(iy1, y);
      }
    }
  }
  InkBox box;
  if (ix1 < 0) return box;
  // Sample only where the bilinear field is not clamped (centres of the border texels and
  // inward); beyond them it is constant and the border texels are far outside.
  const int kx0 = std::max(0, (ix0 - 1) * 8), kx1 = std::min((kTile - 1) * 8, (ix1 + 1) * 8);
  const int ky0 = std::max(0, (iy0 - 1) * 8), ky1 = std::min((kTile - 1) * 8, (iy1 + 1) * 8);
  double sx0 = 1e9, sx1 = -1e9, sy0 = 1e9, sy1 = -1e9;
  for (int ky = ky0; ky <= ky1; ++ky) {
    const double cy = 0.5 + ky * kStep;
    for (int kx = kx0; kx <= kx1; ++kx) {
      const double cx = 0.5 + kx * kStep;
      if (field(t, cx, cy) > kOutline) {
        sx0 = std::min(sx0, cx);
        sx1 = std::max(sx1, cx);
        sy0 = std::min(sy0, cy);
        sy1 = std::max(sy1, cy);
      }
    }
  }
  if (sx1 < sx0) return box;  // inside texels exist, so this does not happen; kept for safety
  box.empty = false;
  box.x0 = sx0 - 0.5 * kStep;
  box.x1 = sx1 + 0.5 * kStep;
  box.y0 = sy0 - 0.5 * kStep;
  box.y1 = sy1 + 0.5 * kStep;
  return box;
}

// Inside area of a tile in texels squared, from the interpolated field sampled at s x s points
// per texel, with an error bound for comparing it with an exact area. Two effects separate
// the two: a sampled region misses or gains at most half a sample square along each step of
// its staircase boundary (0.5 h^2 per in/out transition between neighbouring samples), and
// byte rounding moves the decoded outline by at most half a byte, 24 / 510 < 0.05 texel, which
// changes the area by at most 0.05 texel times the outline length; the staircase length
// (transitions times h) is never shorter than the outline.
struct AreaEstimate {
  double area = 0;
  double tolerance = 0;
};

inline AreaEstimate inside_area(const unsigned char* t, int s) {
  int ix0 = kTile, ix1 = -1, iy0 = kTile, iy1 = -1;
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      if (texel(t, x, y) > kOutline) {
        ix0 = std::min(ix0, x);
        ix1 = std::max(ix1, x);
        iy0 = std::min(iy0, y);
        iy1 = std::max(iy1, y);
      }
    }
  }
  AreaEstimate est;
  if (ix1 < 0) return est;
  // Samples at (k + 0.5) h; outside the cells around the inside texels every sample is
  // outside, and the range below keeps at least one such sample on each side.
  const double h = 1.0 / s;
  const int kx0 = std::max(0, (ix0 - 1) * s), kx1 = std::min(kTile * s, (ix1 + 2) * s);
  const int ky0 = std::max(0, (iy0 - 1) * s), ky1 = std::min(kTile * s, (iy1 + 2) * s);
  const int nx = kx1 - kx0;
  std::vector<char> above(nx, 0), row(nx, 0);
  long inside = 0, transitions = 0;
  for (int ky = ky0; ky < ky1; ++ky) {
    for (int i = 0; i < nx; ++i) {
      row[i] = field(t, (kx0 + i + 0.5) * h, (ky + 0.5) * h) > kOutline;
      inside += row[i];
      if (i > 0 && row[i] != row[i - 1]) ++transitions;
      if (ky > ky0 && row[i] != above[i]) ++transitions;
    }
    std::swap(row, above);
  }
  est.area = inside * h * h;
  est.tolerance = transitions * (0.5 * h * h + 0.05 * h);
  return est;
}

// Mean absolute byte difference of two tiles: 0 for identical pictures.
inline double picture_distance(const unsigned char* a, const unsigned char* b) {
  long sum = 0;
  for (int i = 0; i < kTexels; ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return static_cast<double>(sum) / kTexels;
}

// Largest absolute byte difference of two tiles: how far, in bytes, the two fields part
// anywhere (10.6 bytes are one texel of distance).
inline int max_byte_difference(const unsigned char* a, const unsigned char* b) {
  int m = 0;
  for (int i = 0; i < kTexels; ++i) m = std::max(m, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
  return m;
}

}  // namespace atlas_probe
