// The pixel pipeline on whole small frames: samples, loops, blending and backgrounds.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel_fixtures.h"

TEST(KernelPixel, SampleCountIsClampedToOneAndSixtyFour) {
  ZR_Params p = small_xy(1.25f);
  p.out_w = 48;
  p.out_h = 32;
  p.aa_grid = 1;
  p.n_samples = 1;
  const auto one = render_frame(p);
  for (int n : {0, -7}) {
    p.n_samples = n;
    EXPECT_TRUE(same_bits(render_frame(p), one)) << n;
  }
  p.n_samples = 64;
  const auto most = render_frame(p);
  p.n_samples = 100;
  EXPECT_TRUE(same_bits(render_frame(p), most));
  EXPECT_FALSE(same_bits(most, one));
}

TEST(KernelPixel, FieldsTheRendererDoesNotReadChangeNothing) {
  const ZR_Params base = small_xy(2.0f);
  const auto ref = render_frame(base);
  ASSERT_GT(lit_pixels(ref), 100);
  ZR_Params p = base;
  p.seed = 0xDEADBEEFu;
  p.dof_zoom = -123.0f;
  p.pad_t0 = p.pad_o0 = p.pad_o1 = p.pad_o2 = -1;
  p.pad_c0 = p.pad_c1 = p.pad_c2 = 77.0f;
  p.cam0.pad0 = p.cam0.pad1 = p.cam0.pad2 = p.cam1.pad2 = 5.0f;
  p.cam0.pos[3] = p.cam1.az[3] = 9.0f;
  p.head_rgb[0][3] = p.bg_rgb[3] = 3.0f;
  EXPECT_TRUE(same_bits(render_frame(p), ref));
}

// Times whose wrap is exact in single precision: 5.25 mod 4 is exactly 1.25.
TEST(KernelPixel, LoopRepeatsExactlyAfterItsLength) {
  for (int motion_blur = 0; motion_blur < 2; ++motion_blur) {
    ZR_Params a = small_xy(1.25f);
    a.loop_len = 4.0f;
    a.empty_cells = 0.3f;  // animated blanks
    a.flicker = 0.5f;
    a.hue_jitter = 0.4f;
    if (motion_blur) {
      a.n_samples = 4;
      a.shutter_open = -0.01f;
      a.shutter_len = 0.02f;
    }
    ZR_Params b = a;
    b.time = 5.25f;
    const auto fa = render_frame(a);
    EXPECT_GT(lit_pixels(fa), 100);
    EXPECT_TRUE(same_bits(fa, render_frame(b))) << "motion blur " << motion_blur;
  }
}

// The model itself is periodic, not only the time wrap: a ray evaluated at t and at
// t + loop length (without wrapping) sees the same drops, glyphs, blanks and flicker, up to
// rounding of the cycle arithmetic.
TEST(KernelPixel, CellStateIsPeriodicInTheLoopLength) {
  const GlyphSet* gs = glyph_set();
  ZR_Params p = small_xy(0.0f);
  p.loop_len = 4.0f;
  p.empty_cells = 0.3f;
  p.flicker = 0.5f;
  auto mismatch = [&](const ZR_Params& q) {
    int lit = 0, differ = 0;
    for (int y = 0; y < 90; y += 2) {
      for (int x = 0; x < 160; x += 2) {
        const ZR_RGBA c0 = zr_shade(&q, gs->atlas, gs->metrics, gs->gtab, x + 0.5f, y + 0.5f, 1.3f, 0.0f);
        const ZR_RGBA c1 = zr_shade(&q, gs->atlas, gs->metrics, gs->gtab, x + 0.5f, y + 0.5f, 1.3f + 4.0f, 0.0f);
        lit += c0.g > 0.01f;
        differ += std::fabs(c0.g - c1.g) > 0.02f;
      }
    }
    return std::make_pair(lit, differ);
  };
  const auto looped = mismatch(p);
  EXPECT_GT(looped.first, 300);
  EXPECT_LE(looped.second, looped.first / 200) << "lit " << looped.first;
  p.loop_on = 0;
  const auto free_running = mismatch(p);
  EXPECT_GT(free_running.second, free_running.first / 4);  // the check can tell
}

TEST(KernelPixel, BackgroundsAndAlpha) {
  ZR_Params p = small_xy(1.0f);
  p.out_w = 80;
  p.out_h = 60;
  const auto rain = render_frame(p);
  // additive rain over transparency: alpha is the brightest channel, nothing hit is all zero
  int empty = 0;
  for (const ZR_RGBA& c : rain) {
    const float mx = std::fmax(c.r * c.a, std::fmax(c.g * c.a, c.b * c.a));
    EXPECT_NEAR(c.a, std::fmin(mx, 1.0f), 1e-5f);
    if (c.a <= 1e-6f) {
      EXPECT_EQ(c.r, 0.0f);
      EXPECT_EQ(c.g, 0.0f);
      EXPECT_EQ(c.b, 0.0f);
      empty += c.a == 0.0f;
    }
  }
  EXPECT_GT(empty, 100);

  p.background = ZR_BG_COLOR;
  p.bg_rgb[0] = 0.1f;
  p.bg_rgb[1] = 0.2f;
  p.bg_rgb[2] = 0.3f;
  const auto solid = render_frame(p);
  for (size_t i = 0; i < solid.size(); ++i) {
    ASSERT_EQ(solid[i].a, 1.0f);
    // additive light lies on top of the colour
    EXPECT_NEAR(solid[i].g, 0.2f + rain[i].g * rain[i].a, 1e-5f);
  }

  // over the layer: where no rain falls the layer shows through unchanged
  std::vector<ZR_RGBA> src(rain.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = ZR_RGBA{0.5f, 0.25f, 0.75f, (i % 7) / 6.0f};
  p.background = ZR_BG_ORIGINAL;
  const auto over = render_frame(p, src.data());
  for (size_t i = 0; i < over.size(); ++i) {
    if (rain[i].a == 0.0f && src[i].a > 0.0f) {
      EXPECT_NEAR(over[i].r, 0.5f, 1e-6f);
      EXPECT_NEAR(over[i].b, 0.75f, 1e-6f);
      EXPECT_NEAR(over[i].a, src[i].a, 1e-6f);
    }
    EXPECT_GE(over[i].a + 1e-6f, rain[i].a);
  }
  // the source is ignored by the other backgrounds
  p.background = ZR_BG_TRANSPARENT;
  EXPECT_TRUE(same_bits(render_frame(p, src.data()), rain));
}

// Additive light is a sum over layers; occluding glyphs hide what lies behind them.
TEST(KernelPixel, OccludingVersusAdditiveBlending) {
  const GlyphSet* gs = glyph_set();
  ZR_Params both = small_xy(1.5f);
  both.n_layers = 2;
  both.empty_lanes = 0.0f;
  both.density = 1.0f;
  ZR_Params near_only = both, far_only = both;
  near_only.n_layers = 1;
  far_only.n_layers = 1;
  far_only.layer_z0 = both.layer_spacing;
  far_only.layer_ox[0] = both.layer_ox[1];
  far_only.layer_oy[0] = both.layer_oy[1];
  far_only.layer_hash[0] = both.layer_hash[1];

  int hidden = 0, checked = 0;
  for (int blend : {ZR_BLEND_ADD, ZR_BLEND_OCCLUDE}) {
    both.blend = near_only.blend = far_only.blend = blend;
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 160; ++x) {
        auto shade = [&](const ZR_Params& q) {
          return zr_shade(&q, gs->atlas, gs->metrics, gs->gtab, x + 0.5f, y + 0.5f, 1.5f, 0.0f);
        };
        const ZR_RGBA b = shade(both), n = shade(near_only), f = shade(far_only);
        if (blend == ZR_BLEND_ADD) {
          ASSERT_NEAR(b.g, n.g + f.g, 1e-5f);
        } else {
          // the near plane is composited first and is never dimmed by the far one
          ASSERT_GE(b.g + 1e-5f, n.g);
          ASSERT_LE(b.g, n.g + (1.0f - n.a) * f.g + 1e-5f);
          ASSERT_LE(b.a, 1.0f + 1e-6f);
          if (n.a > 0.7f && f.g > 0.02f) {
            ++checked;
            hidden += b.g < n.g + 0.5f * f.g;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10);
  EXPECT_EQ(hidden, checked);
}

TEST(KernelPixel, RayParallelToThePlanesShowsOnlyTheBackground) {
  ZR_Params p = small_xy(1.0f);
  p.out_w = 8;
  p.out_h = 8;
  for (ZR_Camera* c : {&p.cam0, &p.cam1}) {
    c->az[2] = 0.0f;  // looking along the planes
    c->az[0] = 1.0f;
    c->ax[0] = 0.0f;
    c->ax[2] = 1.0f;
    c->ax[1] = 0.0f;
    c->ay[1] = 1.0f;
    c->ay[2] = 0.0f;
  }
  p.center_x = 0.0f;
  p.center_y = 0.0f;
  p.ds_x = p.ds_y = 0.0f;  // every sample through the principal point: direction along +X
  p.background = ZR_BG_COLOR;
  p.bg_rgb[2] = 0.5f;
  for (const ZR_RGBA& c : render_frame(p)) {
    EXPECT_EQ(c.b, 0.5f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.a, 1.0f);
  }
}
