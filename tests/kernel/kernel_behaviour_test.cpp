// Behaviour of the renderer that a change of a constant or an axis would alter without
// upsetting the other tests: mirroring, the alpha of occluding ink, the alpha and colour of
// "Composite on Original", the antialiasing positions and the choice of colour variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel_test_util.h"
#include "sample_blocks.h"

namespace {

const SolidAtlas kSolid;

// A glyph whose ink is the left half of its tile (texel columns 0..31) and nothing else.
struct LeftHalfAtlas : SolidAtlas {
  LeftHalfAtlas() {
    for (int y = 0; y < ZR_GLYPH_TILE; ++y)
      for (int x = ZR_GLYPH_TILE / 2; x < ZR_GLYPH_TILE; ++x) atlas[static_cast<size_t>(y) * ZR_GLYPH_TILE + x] = 0;
  }
};
const LeftHalfAtlas kLeftHalf;

ZR_RGBA light_at(const ZR_Params& p, const SolidAtlas& a, ZR_Hit h, int ci, int cj) {
  ZR_RGBA acc{0, 0, 0, 0};
  zr_cell(&p, a.atlas.data(), a.gm.data(), a.gtab.data(), &h, ci, cj, p.pitch_across, p.pitch_along, &acc);
  return acc;
}

// Cells of the falling block that are lit at time t, found with the solid glyph.
std::vector<std::pair<int, int>> lit_cells(const ZR_Params& p, float t) {
  std::vector<std::pair<int, int>> cells;
  for (int ci = 0; ci < 40; ++ci)
    for (int cj = 0; cj < 40; ++cj) {
      const ZR_RGBA c = light_at(p, kSolid, cell_hit(p, ci, cj, t), ci, cj);
      if (c.r + c.g > 0.05f) cells.emplace_back(ci, cj);
    }
  return cells;
}

}  // namespace

// "Mirrored" flips each glyph left to right within its box: the light at em position u of a
// mirrored glyph is the light at 1 - u of the glyph as designed, at the same height.
TEST(KernelBehaviour, MirroringFlipsGlyphsLeftToRight) {
  ZR_Params p = cell_block();
  p.density = 0.5f;
  const auto cells = lit_cells(p, 2.0f);
  ASSERT_GT(cells.size(), 10u);
  ZR_Params mirrored = p;
  mirrored.mirror = ZR_MIRROR_ALL;
  int inked = 0;
  for (const auto& [ci, cj] : cells) {
    for (float u : {0.2f, 0.35f, 0.65f, 0.8f}) {
      for (float w : {0.25f, 0.6f}) {
        ZR_Hit at = cell_hit(p, ci, cj, 2.0f), flipped = at;
        // pitch and character size are equal here: one cell is one em
        at.gx = ci + u;
        at.gy = cj + w;
        flipped.gx = ci + 1.0f - u;
        flipped.gy = cj + w;
        const ZR_RGBA m = light_at(mirrored, kLeftHalf, at, ci, cj), d = light_at(p, kLeftHalf, flipped, ci, cj);
        ASSERT_EQ(m.r, d.r) << ci << "," << cj << " u " << u << " w " << w;
        ASSERT_EQ(m.g, d.g) << ci << "," << cj << " u " << u << " w " << w;
        inked += m.r + m.g > 0.0f;
      }
    }
    // and the mirrored glyph's ink is on the right
    ZR_Hit left = cell_hit(p, ci, cj, 2.0f);
    left.gx = ci + 0.25f;
    EXPECT_EQ(light_at(mirrored, kLeftHalf, left, ci, cj).r + light_at(mirrored, kLeftHalf, left, ci, cj).g, 0.0f);
  }
  EXPECT_GT(inked, 20);
}

// Occluding ink takes alpha cov x min(1, 1.5 x brightness) x fade: trail cells dimmer than two
// thirds occlude partially, brighter ones and heads fully (scaled by the fade).
TEST(KernelBehaviour, OccludingInkAlphaFollowsBrightnessAndFade) {
  ZR_Params p = cell_block();
  p.blend = ZR_BLEND_OCCLUDE;
  p.density = 0.5f;
  p.falloff = 1.0f;
  const float fade = 0.5f;
  int partial = 0, full = 0;
  for (const auto& [ci, cj] : lit_cells(p, 2.0f)) {
    ZR_Hit h = cell_hit(p, ci, cj, 2.0f);
    h.fade = fade;
    const ZR_RGBA c = light_at(p, kSolid, h, ci, cj);
    // solid ink: coverage 1, so the light is colour x brightness x fade (heads red, trails green)
    const float bright = (c.r + c.g) / fade;
    ASSERT_NEAR(c.a, std::min(1.0f, 1.5f * bright) * fade, 1e-6f) << ci << "," << cj << " brightness " << bright;
    (bright < 0.6f ? partial : bright > 0.7f ? full : partial) += 1;
  }
  EXPECT_GT(partial, 3);
  EXPECT_GT(full, 3);
}

// Over the layer: the rain's premultiplied colour plus the source's colour weighted by its alpha
// where the rain does not hide it; alpha ra + (1 - ra) x source alpha.
TEST(KernelBehaviour, CompositeOnOriginalOverASolidSource) {
  const ZR_RGBA source{0.2f, 0.4f, 0.6f, 0.6f};
  for (int blend : {ZR_BLEND_ADD, ZR_BLEND_OCCLUDE}) {
    SCOPED_TRACE(blend == ZR_BLEND_ADD ? "additive" : "occluding");
    ZR_Params p = sample_xy_block(64, 40, 1.0f);
    p.blend = blend;
    const auto rain = render_frame(p);
    // over white the visible share of the background tells what the rain hides
    ZR_Params white = p;
    white.background = ZR_BG_COLOR;
    white.bg_rgb[0] = white.bg_rgb[1] = white.bg_rgb[2] = 1.0f;
    const auto over_white = render_frame(white);
    ZR_Params original = p;
    original.background = ZR_BG_ORIGINAL;
    const std::vector<ZR_RGBA> src(rain.size(), source);
    const auto over = render_frame(original, src.data());
    int lit = 0;
    for (size_t i = 0; i < rain.size(); ++i) {
      const float ra = rain[i].a;
      const float shown = over_white[i].g - rain[i].g * ra;  // 1 - hidden
      const float a = ra + (1.0f - ra) * source.a;
      ASSERT_NEAR(over[i].a, a, 1e-5f) << "pixel " << i;
      const float want[3] = {rain[i].r * ra + source.r * source.a * shown, rain[i].g * ra + source.g * source.a * shown,
                             rain[i].b * ra + source.b * source.a * shown};
      const float got[3] = {over[i].r, over[i].g, over[i].b};
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c] * a, want[c], 2e-5f) << "pixel " << i << " channel " << c;
      lit += ra > 0.05f;
    }
    EXPECT_GT(lit, 50);
  }
}

// Antialiasing samples sit on the R2 sequence: sample s at frac(0.5 + s / g) and
// frac(0.5 + s / g^2) of the pixel, g the plastic number (the real root of x^3 = x + 1).
TEST(KernelBehaviour, AntialiasingSamplesFollowTheR2Sequence) {
  double g = 1.3;
  for (int i = 0; i < 60; ++i) g -= (g * g * g - g - 1) / (3 * g * g - 1);
  ZR_Params p = sample_xy_block(64, 40, 1.0f);
  p.aa_grid = 1;
  p.ds_x = p.ds_y = 1.0f;
  p.out_x0 = 10;
  p.out_y0 = 20;
  const int n = 16;
  for (int s = 0; s < n; ++s) {
    float lx, ly, t, cm;
    zr_pixel_sample(&p, 3, 4, s, n, &lx, &ly, &t, &cm);
    const double jx = 0.5 + s / g - std::floor(0.5 + s / g);
    const double jy = 0.5 + s / (g * g) - std::floor(0.5 + s / (g * g));
    EXPECT_NEAR(lx, 13 + jx, 2e-5) << "sample " << s;
    EXPECT_NEAR(ly, 24 + jy, 2e-5) << "sample " << s;
  }
  // a single sample, or no grid, is the pixel's centre
  float lx, ly, t, cm;
  zr_pixel_sample(&p, 3, 4, 0, 1, &lx, &ly, &t, &cm);
  EXPECT_EQ(lx, 13.5f);
  p.aa_grid = 0;
  zr_pixel_sample(&p, 3, 4, 5, n, &lx, &ly, &t, &cm);
  EXPECT_EQ(ly, 24.5f);
}

// Lanes take the variants in equal shares, one variant per lane, for every variant count: the
// lane's colour draw (salt 21 of its lane key) times the count.
TEST(KernelBehaviour, ColourVariantsShareTheLanesEvenly) {
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    ZR_Params p = cell_block();
    p.density = 1.0f;
    p.n_variants = n;
    // variant v's trails carry 1 in channel v of (red, green, blue) and, for the fourth, all three at 0.5
    for (int v = 0; v < 4; ++v) {
      for (int c = 0; c < 3; ++c) p.trail_rgb[v][c] = p.tail_rgb[v][c] = v == 3 ? 0.5f : (c == v ? 1.0f : 0.0f);
      p.head_rgb[v][0] = p.head_rgb[v][1] = p.head_rgb[v][2] = 0.0f;
    }
    std::vector<int> lanes(static_cast<size_t>(n), 0);
    for (int ci = 0; ci < 600; ++ci) {
      int seen = -1;
      for (int cj = 0; cj < 30; ++cj) {
        const ZR_RGBA c = light_at(p, kSolid, cell_hit(p, ci, cj, 1.0f), ci, cj);
        if (!(c.r + c.g + c.b > 0.0f)) continue;
        const int v = (c.r > 0 && c.g > 0 && c.b > 0) ? 3 : c.r > 0 ? 0 : c.g > 0 ? 1 : 2;
        if (seen >= 0) {
          ASSERT_EQ(v, seen) << "lane " << ci;
        }
        seen = v;
      }
      if (seen < 0) continue;
      ++lanes[static_cast<size_t>(seen)];
      // the lane's own draw: falling streams have lane coordinates (column, 0)
      const zr_u32 lane = zr_hash2(zr_hash2(p.layer_hash[0], static_cast<zr_u32>(ci)), 0u ^ 0x2545F491u);
      ASSERT_EQ(seen, std::min(n - 1, static_cast<int>(zr_rand(lane, 21u) * n))) << "lane " << ci;
    }
    int total = 0;
    for (int k : lanes) total += k;
    ASSERT_GT(total, 300);
    for (int v = 0; v < n; ++v) EXPECT_NEAR(static_cast<double>(lanes[static_cast<size_t>(v)]) / total, 1.0 / n, 0.06) << "variant " << v;
  }
}
