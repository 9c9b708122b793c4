// Glyph coverage: distance samples, the sharp ramp, the glow, and the blob that carries a
// glyph's energy when it is tiny or defocused.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel_test_util.h"

namespace {

struct Light {
  double ink, glow;
};

// The hit parameters that the lattice derives from the footprint and the blur.
struct Softness {
  float wb, lod, sig2;
};

Softness softness(float fp_em, float blur_em) {
  const float aa = std::fmax(fp_em, 0.015f);
  const float wb = std::sqrt(aa * aa + blur_em * blur_em);
  return {wb, zr_sat((wb - 0.12f) * 5.0f), std::fmin(0.06f + 0.25f * wb * wb, 0.64f)};
}

// Coverage and glow of one glyph integrated over the em plane.
Light integrate(const ZR_Params& p, int gid, float fp_em, float blur_em) {
  const GlyphSet* gs = glyph_set();
  const Softness s = softness(fp_em, blur_em);
  const ZR_Hit hit = coverage_hit(s.wb, s.lod, s.sig2, blur_em);
  const double step = 1.0 / 160.0;  // four samples per texel
  Light sum{0, 0};
  for (double v = -2.0; v < 3.0; v += step) {
    for (double u = -2.0; u < 3.0; u += step) {
      float cov, gl;
      zr_coverage(&p, gs->atlas, gs->metrics, gid, static_cast<float>(u + step / 2), static_cast<float>(v + step / 2),
                  &hit, 0, &cov, &gl);
      sum.ink += cov;
      sum.glow += gl;
    }
  }
  sum.ink *= step * step;
  sum.glow *= step * step;
  return sum;
}

ZR_Params glow_params(float glow, float radius) {
  ZR_Params p;
  std::memset(&p, 0, sizeof p);
  p.glow = glow;
  p.glow_radius = radius;
  return p;
}

}  // namespace

TEST(KernelCoverage, DistanceSampleDecodesTheAtlas) {
  const GlyphSet* gs = glyph_set();
  const int gid = 802;
  const unsigned char* tile = gs->atlas + gid * 4096;
  // at a texel centre the sample is that texel's distance
  for (int i : {0, 17, 31, 63}) {
    const float u = (i + 0.5f - 12) / 40.0f;
    const float expect = (0.5f - tile[i * 64 + i] / 255.0f) * 0.6f;
    EXPECT_NEAR(zr_sdf(gs->atlas, gid, u, u), expect, 1e-6f) << i;
  }
  // far outside the tile the nearest border texel is read
  EXPECT_EQ(zr_sdf(gs->atlas, gid, -9.0f, 0.5f), zr_sdf(gs->atlas, gid, -0.2875f, 0.5f));
  EXPECT_EQ(zr_sdf(gs->atlas, gid, 0.5f, 40.0f), zr_sdf(gs->atlas, gid, 0.5f, 1.2875f));
}

TEST(KernelCoverage, OutlineRampAndGlowSwitch) {
  SolidAtlas solid;
  solid.atlas.assign(64 * 64, 128);  // every texel within a rounding step of the outline
  const float on_outline = zr_sdf(solid.atlas.data(), 0, 0.5f, 0.5f);
  ZR_Params p = glow_params(5.0f, 0.0f);
  p.head_glow = 5.0f;
  p.weight = on_outline;  // shifts the threshold onto the sample: d = 0 exactly
  const ZR_Hit sharp = coverage_hit(0.015f, 0.0f, 0.06f, 0.0f);
  float cov, gl;
  zr_coverage(&p, solid.atlas.data(), solid.gm.data(), 0, 0.5f, 0.5f, &sharp, 1, &cov, &gl);
  EXPECT_EQ(cov, 0.5f);
  EXPECT_EQ(gl, 0.0f);  // no glow radius, no glow, whatever the amounts
  // outside the tile area there is no sharp coverage
  zr_coverage(&p, solid.atlas.data(), solid.gm.data(), 0, -0.31f, 0.5f, &sharp, 0, &cov, &gl);
  EXPECT_EQ(cov, 0.0f);
}

// A glyph keeps its ink and glow energy as it shrinks into a blob and as it defocuses.
TEST(KernelCoverage, BlobCarriesTheSharpGlyphsEnergy) {
  const GlyphSet* gs = glyph_set();
  for (int gid : {802, 215, 1386}) {  // the digit 0, a kanji, a filled circle
    const float* m = gs->metrics + gid * ZR_GM_STRIDE;
    const ZR_Params p = glow_params(0.5f, 0.12f);
    const double glow_energy = 0.5 * (m[0] + zr_halo(m, 0.12f));
    struct Case {
      float fp_em, blur_em;
    };
    for (const Case c : {Case{0.0f, 0.0f}, Case{0.1f, 0.0f}, Case{0.2f, 0.0f}, Case{0.5f, 0.0f}, Case{0.02f, 0.15f},
                         Case{0.02f, 0.4f}}) {
      const Light l = integrate(p, gid, c.fp_em, c.blur_em);
      // Sharp glyphs and pure blobs hold the ink area to a few percent. In between, the edge
      // ramp is wider than the thinnest strokes, and the ramps of a stroke's two sides
      // overlap, which adds up to about 15 percent before the blob takes over.
      const float lod = softness(c.fp_em, c.blur_em).lod;
      const double tolerance = (lod == 0.0f || lod == 1.0f) ? 0.03 : 0.16;
      EXPECT_NEAR(l.ink, m[0], tolerance * m[0] + 0.002) << "glyph " << gid << " footprint " << c.fp_em << " blur " << c.blur_em;
      EXPECT_NEAR(l.glow, glow_energy, tolerance * glow_energy + 0.002) << "glyph " << gid << " footprint " << c.fp_em << " blur "
                                                           << c.blur_em;
    }
  }
}

TEST(KernelCoverage, NegativeWeightBeyondTheInkLeavesAnEmptyBlob) {
  const GlyphSet* gs = glyph_set();
  const int gid = 802;
  const float* m = gs->metrics + gid * ZR_GM_STRIDE;
  ZR_Params p = glow_params(0.0f, 0.0f);
  p.weight = -m[0] / m[1] - 0.01f;
  const ZR_Hit blob = coverage_hit(0.5f, 1.0f, 0.1f, 0.0f);
  float cov, gl;
  zr_coverage(&p, gs->atlas, gs->metrics, gid, 0.5f, 0.5f, &blob, 0, &cov, &gl);
  EXPECT_EQ(cov, 0.0f);
}

TEST(KernelCoverage, HaloLookupInterpolatesTheTable) {
  const float m[16] = {0.2f, 3.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 0, 0, 0};
  EXPECT_EQ(zr_halo(m, 0.0f), 0.0f);
  EXPECT_EQ(zr_halo(m, -1.0f), 0.0f);
  EXPECT_NEAR(zr_halo(m, 0.075f), 1.5f, 1e-5f);
  EXPECT_NEAR(zr_halo(m, 0.5f), 10.0f, 0.02f);
  EXPECT_NEAR(zr_halo(m, 7.0f), 10.0f, 0.02f);
}
