// build_glyph_metrics on synthetic tiles whose outline length and glow are known, and on the
// built-in atlas through glyph_set().
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "atlas_probe.h"
#include "glyph_set.h"

namespace {

constexpr int kTexels = atlas_probe::kTexels;
constexpr double kTileArea = 1.6 * 1.6;  // em^2
constexpr double kBand = 1.5 / ZR_GLYPH_INK;  // half-width of the outline band, em
constexpr double kPi = 3.14159265358979323846;

enum Entry { kInk = 0, kLength = 1, kGlow0 = 2, kGlow1 = 3, kGlow10 = 12 };

using Tile = std::vector<unsigned char>;
using Row = std::vector<float>;

// A texel byte for a signed distance d in texels (positive outside), as the atlas stores it.
unsigned char encode(double d) {
  const double b = std::floor(255.0 * (0.5 - d / (2.0 * ZR_GLYPH_RANGE)) + 0.5);
  return static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
}

double glow_radius(int k) { return k * static_cast<double>(ZR_GM_HALO_STEP); }  // em, k = 1..10

// A filled square [lo, hi] x [lo, hi] in continuous coordinates (texel centres at i + 0.5).
Tile square_tile(double lo, double hi) {
  Tile t(kTexels);
  for (int y = 0; y < ZR_GLYPH_TILE; ++y) {
    for (int x = 0; x < ZR_GLYPH_TILE; ++x) {
      const double dx = std::max(lo - (x + 0.5), (x + 0.5) - hi);
      const double dy = std::max(lo - (y + 0.5), (y + 0.5) - hi);
      const double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
      const double inside = std::min(std::max(dx, dy), 0.0);
      t[y * ZR_GLYPH_TILE + x] = encode(outside + inside);
    }
  }
  return t;
}

Tile uniform_tile(unsigned char b) { return Tile(kTexels, b); }

// Builds the rows of the given tiles into a zero-filled table of the full size.
std::vector<float> build(const std::vector<Tile>& tiles, const std::vector<float>& ink) {
  std::vector<unsigned char> atlas;
  for (const Tile& t : tiles) atlas.insert(atlas.end(), t.begin(), t.end());
  std::vector<float> out(static_cast<size_t>(ZR_GLYPH_COUNT) * ZR_GM_STRIDE, 0.0f);
  build_glyph_metrics(atlas.data(), ink.data(), static_cast<int>(tiles.size()), out.data());
  return out;
}

Row row_of(const std::vector<float>& table, int g) {
  return Row(table.begin() + g * ZR_GM_STRIDE, table.begin() + (g + 1) * ZR_GM_STRIDE);
}

Row metrics_of(const Tile& t, float ink = 0.0f) { return row_of(build({t}, {ink}), 0); }

// A side of 0.5 em (20 texels), centred. Along an edge midway between texel centres the band
// holds one texel on each side at 0.5 texel, weighted 2 x (1 - 1/3) / 1.5 = 8/9 per unit of
// length; along an edge through texel centres it holds one at 0 and two at 1 texel,
// 2/3 + 2 x 2/9 = 10/9. The corners and the byte rounding (about 0.03 texel) move the sums by
// a few percent.
TEST(GlyphMetricsBuild, OutlineLengthOfASquareDependsOnWhereItsEdgesFall) {
  struct Case {
    const char* edges;
    double lo, hi;
    double weight;
  };
  const Case cases[] = {
      {"midway between texel centres", 22.0, 42.0, 8.0 / 9.0},
      {"through texel centres", 21.5, 41.5, 10.0 / 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    const Row m = metrics_of(square_tile(c.lo, c.hi));
    std::printf("square with edges %s: outline length %.4f em (%.4f x 2 em)\n", c.edges, m[kLength],
                m[kLength] / 2.0);
    EXPECT_NEAR(m[kLength], c.weight * 2.0, 0.04 * c.weight * 2.0);
  }
}

// Outside a convex shape of perimeter P the region within r of it is the perimeter strip plus
// corner sectors, so the glow energy integral of (1 - d / r)^2 is P r / 3 + pi r^2 / 6. Summed
// over texel centres at 0.5, 1.5, ... texels from the edges it comes out short by 1 / (4 n^2)
// of the strip part, n = r in texels (the midpoint rule for a parabola), and the byte rounding
// shifts each distance by up to 0.05 texel. Radii up to 0.25 em stay where the stored
// distances are not clamped.
TEST(GlyphMetricsBuild, GlowEnergiesOfASquareAreTheIntegralOutsideIt) {
  const Row m = metrics_of(square_tile(22.0, 42.0));
  constexpr double kPerimeter = 2.0;
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE("radius step " + std::to_string(k));
    const double r = glow_radius(k);
    const double n = r * ZR_GLYPH_INK;
    const double exact = kPerimeter * r / 3.0 + kPi * r * r / 6.0;
    const double tolerance = exact * (1.0 / (4.0 * n * n) + 0.1 / n);
    std::printf("radius %.2f em: glow %.5f, integral %.5f\n", r, m[kGlow0 + k], exact);
    EXPECT_NEAR(m[kGlow0 + k], exact, tolerance);
  }
}

// A tile of one byte everywhere: each texel is at the same distance d, so the length is the
// tile area times the band weight and each glow energy the tile area times (1 - d / r)^2.
// 0 is the far outside of the atlas (0.3 em): no length, glow only for radii past 0.3 em.
// 127 and 128 are the two bytes on either side of the outline (d = +-0.0012 em): both count
// towards the length, only 127 is outside and glows, at every radius. Inside bytes never glow.
TEST(GlyphMetricsBuild, UniformTilesGiveTheClosedForms) {
  for (int b : {0, 1, 100, 126, 127, 128, 129, 200, 255}) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const double d = (0.5 - b / 255.0) * 0.6;
    const Row m = metrics_of(uniform_tile(static_cast<unsigned char>(b)));
    const double length = std::fabs(d) < kBand ? kTileArea * (1.0 - std::fabs(d) / kBand) / kBand : 0.0;
    EXPECT_FLOAT_EQ(m[kLength], length);
    for (int k = 1; k <= ZR_GM_HALO_STEPS; ++k) {
      const double f = d > 0.0 ? 1.0 - d / glow_radius(k) : 0.0;
      EXPECT_FLOAT_EQ(m[kGlow0 + k], f > 0.0 ? kTileArea * f * f : 0.0) << "radius step " << k;
    }
  }
  const Row out = metrics_of(uniform_tile(127));
  const Row in = metrics_of(uniform_tile(128));
  EXPECT_GT(out[kLength], 0.0f);
  EXPECT_EQ(in[kLength], out[kLength]);
  for (int k = 1; k <= ZR_GM_HALO_STEPS; ++k) {
    EXPECT_GT(out[kGlow0 + k], 0.0f) << "radius step " << k;
    EXPECT_EQ(in[kGlow0 + k], 0.0f) << "radius step " << k;
  }
}

// One texel on the outline in an otherwise deep inside tile adds exactly its own share.
TEST(GlyphMetricsBuild, OneTexelOnTheOutlineAddsItsShare) {
  constexpr double kTexelArea = 0.025 * 0.025;
  for (int b : {127, 128}) {
    SCOPED_TRACE("byte " + std::to_string(b));
    Tile t = uniform_tile(255);
    t[40 * ZR_GLYPH_TILE + 23] = static_cast<unsigned char>(b);
    const Row m = metrics_of(t);
    const double d = (0.5 - b / 255.0) * 0.6;
    EXPECT_FLOAT_EQ(m[kLength], (1.0 - std::fabs(d) / kBand) * kTexelArea / kBand);
    for (int k = 1; k <= ZR_GM_HALO_STEPS; ++k) {
      const double f = 1.0 - d / glow_radius(k);
      EXPECT_FLOAT_EQ(m[kGlow0 + k], b == 127 ? f * f * kTexelArea : 0.0) << "radius step " << k;
    }
  }
}

// Whatever the inside bytes are, the glow is that of the outside alone.
TEST(GlyphMetricsBuild, InsideTexelsAddNothingToTheGlow) {
  const Tile square = square_tile(22.0, 42.0);
  const Row reference = metrics_of(square);
  for (int fill : {128, 129, 180, 255}) {
    SCOPED_TRACE("inside filled with " + std::to_string(fill));
    Tile t = square;
    for (unsigned char& b : t) {
      if (b > atlas_probe::kOutline) b = static_cast<unsigned char>(fill);
    }
    const Row m = metrics_of(t);
    for (int k = 1; k <= ZR_GM_HALO_STEPS; ++k) EXPECT_EQ(m[kGlow0 + k], reference[kGlow0 + k]) << "radius step " << k;
  }
}

// Entry 0 is the given ink area, 2 and 13..15 are 0, the glow never falls with the radius,
// and rows past `count` are left alone.
TEST(GlyphMetricsBuild, RowsHaveTheirLayout) {
  const std::vector<Tile> tiles = {square_tile(22.0, 42.0), uniform_tile(0), square_tile(30.0, 34.0),
                                   uniform_tile(255)};
  const std::vector<float> ink = {0.25f, 0.0f, 0.1234f, 2.56f};
  const std::vector<float> table = build(tiles, ink);
  for (size_t g = 0; g < tiles.size(); ++g) {
    SCOPED_TRACE("tile " + std::to_string(g));
    const Row m = row_of(table, static_cast<int>(g));
    EXPECT_EQ(m[kInk], ink[g]);
    EXPECT_EQ(m[kGlow0], 0.0f);
    for (int k = kGlow1; k < kGlow10; ++k) EXPECT_LE(m[k], m[k + 1]) << "entry " << k;
    for (int k = kGlow10 + 1; k < ZR_GM_STRIDE; ++k) EXPECT_EQ(m[k], 0.0f) << "entry " << k;
  }
  for (size_t i = tiles.size() * ZR_GM_STRIDE; i < table.size(); ++i) ASSERT_EQ(table[i], 0.0f) << "entry " << i;
}

// -------------------------------------------------------------------------------------------
// The built-in table

// A row computed from its definition, in double precision, texel by texel: the distance of a
// byte, the outline tent of half-width 1.5 texels, and the glow at radii that are the float
// step widened before multiplying.
Row reference_row(const unsigned char* t, float ink) {
  const double texel_area = 0.025 * 0.025;
  const double w = 1.5 * 0.025;
  double length = 0.0;
  double glow[ZR_GM_HALO_STEPS] = {};
  for (int i = 0; i < kTexels; ++i) {
    const double d = (t[i] / -255.0 + 0.5) * 0.6;
    if (std::fabs(d) < w) length += (1.0 - std::fabs(d) / w) * texel_area / w;
    if (d <= 0.0) continue;
    for (int k = 1; k <= ZR_GM_HALO_STEPS; ++k) {
      const double f = 1.0 - d / (k * static_cast<double>(0.05f));
      if (f > 0.0) glow[k - 1] += f * f * texel_area;
    }
  }
  Row r(ZR_GM_STRIDE, 0.0f);
  r[kInk] = ink;
  r[kLength] = static_cast<float>(length);
  for (int k = 1; k <= ZR_GM_HALO_STEPS; ++k) r[kGlow0 + k] = static_cast<float>(glow[k - 1]);
  return r;
}

TEST(GlyphMetricsTable, GlowRadiiAreTheFloatStepWidened) {
  EXPECT_EQ(3 * static_cast<double>(ZR_GM_HALO_STEP), 0.15000000223517418);
  EXPECT_EQ(glow_radius(3), 0.15000000223517418);
}

TEST(GlyphMetricsTable, RowsMatchTheirDefinition) {
  const float* gm = glyph_set()->metrics;
  for (int g : {0, 69, 802, 1256, 1318, 1364, 1377, 1406}) {
    SCOPED_TRACE("glyph " + std::to_string(g));
    const Row expected = reference_row(atlas_probe::tile(g), glyph_ink_area[g]);
    for (int k = 0; k < ZR_GM_STRIDE; ++k) EXPECT_EQ(gm[g * ZR_GM_STRIDE + k], expected[k]) << "entry " << k;
  }
}

// Every row of the built-in table: ink area copied, no glow at radius 0, glow rising with the
// radius (strictly: every glyph has outside texels closer than the first radius, and each of
// them glows more at a larger radius) but below the outside area of the tile, and an outline
// at least as long as a circle of the same area allows, less the 8/9 the texel grid can lose.
TEST(GlyphMetricsTable, EveryRowIsPlausible) {
  const float* gm = glyph_set()->metrics;
  double tightest = 1e9;
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    SCOPED_TRACE("glyph " + std::to_string(g));
    const float* m = gm + g * ZR_GM_STRIDE;
    EXPECT_EQ(m[kInk], glyph_ink_area[g]);
    EXPECT_EQ(m[kGlow0], 0.0f);
    EXPECT_GT(m[kGlow1], 0.0f);
    for (int k = kGlow1; k < kGlow10; ++k) EXPECT_LT(m[k], m[k + 1]) << "entry " << k;
    for (int k = kGlow10 + 1; k < ZR_GM_STRIDE; ++k) EXPECT_EQ(m[k], 0.0f) << "entry " << k;
    const int inside = atlas_probe::inside_texels(atlas_probe::tile(g));
    EXPECT_LT(m[kGlow10], (kTexels - inside) * 0.025 * 0.025);
    EXPECT_GT(m[kLength], 0.0f);
    const double circle = std::sqrt(4.0 * kPi * m[kInk]);
    EXPECT_GE(m[kLength], 8.0 / 9.0 * circle);
    tightest = std::min(tightest, m[kLength] / circle);
  }
  std::printf("outline length: at least %.2f times that of the circle of the same area\n", tightest);
}

}  // namespace
