// The walk over the planes and what each plane visit derives from its ray: where the layers
// lie, how they fade with depth, how far a blurred glow reaches, where occluding ink stops the
// walk, the footprint of a downsampled pixel, the samples of the shutter, and the composite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel_fixtures.h"

namespace {

// The block with only its layer k, as layer 0 of a one-layer block at k's depth.
ZR_Params only_layer(const ZR_Params& p, int k) {
  ZR_Params q = p;
  q.n_layers = 1;
  q.layer_z0 = p.layer_z0 + static_cast<float>(k) * p.layer_spacing;
  q.layer_ox[0] = p.layer_ox[k];
  q.layer_oy[0] = p.layer_oy[k];
  q.layer_hash[0] = p.layer_hash[k];
  return q;
}

ZR_RGBA shade(const ZR_Params& p, float lx, float ly) {
  const GlyphSet* gs = glyph_set();
  return zr_shade(&p, gs->atlas, gs->metrics, gs->gtab, lx, ly, p.time, 0.0f);
}

// What a plane visit at z = zp makes of the ray through layer position (lx, ly).
struct Visit {
  int adds;
  float depth;
  ZR_Hit hit;
};

Visit visit(const ZR_Params& p, float lx, float ly, float zp) {
  ZR_Ray ray;
  std::memset(&ray, 0, sizeof ray);
  EXPECT_TRUE(zr_camera_ray(&p, lx, ly, 0.0f, &ray));
  Visit v;
  std::memset(&v, 0, sizeof v);
  float lam;
  v.adds = zr_plane_depth(&p, zp, &ray, &v.hit, &lam, &v.depth);
  return v;
}

bool same_bits(const ZR_RGBA& a, const ZR_RGBA& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Occluding rain is composited front to back: behind ink of alpha a the planes further back
// still show by 1 - a, until the ink is nearly opaque (above 0.996, where the rest could not
// change an 8-bit pixel) and the walk stops.
TEST(KernelWalk, OccludingInkShowsWhatLiesBehindUntilNearlyOpaque) {
  ZR_Params both = small_xy(1.5f);
  both.n_layers = 2;
  both.empty_lanes = 0.0f;
  both.density = 4.0f;  // dense, long, bold rain: much ink at every alpha
  both.trail = 40.0f;
  both.weight = 0.03f;
  both.blend = ZR_BLEND_OCCLUDE;
  const ZR_Params near_only = only_layer(both, 0), far_only = only_layer(both, 1);
  int partial = 0, opaque = 0;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      const float lx = x + 0.5f, ly = y + 0.5f;
      const ZR_RGBA b = shade(both, lx, ly), n = shade(near_only, lx, ly), f = shade(far_only, lx, ly);
      if (n.a > 0.996f) {
        ASSERT_TRUE(same_bits(b, n)) << x << "," << y;
        ++opaque;
        continue;
      }
      ASSERT_NEAR(b.g, n.g + (1.0f - n.a) * f.g, 1e-5f) << x << "," << y << " near alpha " << n.a;
      ASSERT_NEAR(b.a, n.a + (1.0f - n.a) * f.a, 1e-5f) << x << "," << y << " near alpha " << n.a;
      partial += n.a > 0.9f && (1.0f - n.a) * f.g > 1e-3f;
    }
  }
  EXPECT_GT(partial, 100) << "pixels behind ink of alpha 0.9 .. 0.996 with light behind";
  EXPECT_GT(opaque, 100);
}

// A glow reaches its radius plus half the blur beyond the ink and falls to zero there without a
// cut, across a glyph and down it, sharp and blurred.
TEST(KernelWalk, GlowReachesItsBlurredRadiusWithoutACut) {
  // ink that fills the em box to its edges
  const RectAtlas bar(0.0f, 1.0f, 0.0f, 1.0f);
  ZR_Params p = cell_block();
  p.pitch_along = p.pitch_across = 3.0f * p.char_size;  // no neighbour's light reaches a glyph
  p.density = 1.0f;
  p.glow = 0.5f;
  p.glow_radius = 0.12f;
  p.head_glow = 0.5f;
  float pitch_x, pitch_y;
  zr_pitches(&p, &pitch_x, &pitch_y);
  const float t = 1.9f;
  // a lit cell
  int ci = -1, cj = 0;
  for (int i = 0; i < 50 && ci < 0; ++i) {
    if (slot_state(p, bar.gtab.data(), i, cj, 0, t).live) ci = i;
  }
  ASSERT_GE(ci, 0);
  for (float blur : {0.0f, 0.1f}) {
    const float gr = p.glow_radius + 0.5f * blur;
    for (int axis = 0; axis < 2; ++axis) {
      SCOPED_TRACE(testing::Message() << "blur " << blur << (axis ? " below the glyph" : " right of the glyph"));
      float prev = 1e30f;
      int lit = 0;
      for (int step = 0; step <= 90; ++step) {
        const float d = step * 0.0025f;  // em beyond the ink
        const float u = axis ? 0.5f : 1.0f + d, w = axis ? 1.0f + d : 0.5f;
        ZR_Hit h;
        std::memset(&h, 0, sizeof h);
        h.fp_em = 0.02f;
        h.blur_em = blur;
        h.fade = 1.0f;
        h.t = t;
        h.layer_hash = p.layer_hash[0];
        float rx, ry;
        zr_plane_reach(&p, &h, pitch_x, pitch_y, &rx, &ry);
        ZR_RGBA acc{0, 0, 0, 0};
        zr_visit_cells(&p, bar.atlas.data(), bar.gm.data(), bar.gtab.data(), &h, ci + 0.5f + (u - 0.5f) * p.char_size / pitch_x,
                       cj + 0.5f + (w - 0.5f) * p.char_size / pitch_y, pitch_x, pitch_y, rx, ry, &acc);
        const float light = acc.r + acc.g;
        EXPECT_LE(light, prev + 1e-6f) << "at " << d << " em";
        prev = light;
        if (d < gr - 0.006f) {
          EXPECT_GT(light, 0.0f) << "at " << d << " em, glow radius " << gr;
        } else if (d > gr + 0.006f) {
          EXPECT_EQ(light, 0.0f) << "at " << d << " em, glow radius " << gr;
        }
        lit += light > 0.0f;
      }
      EXPECT_GT(lit, 20);
    }
  }
}

// Every plane fades by (1 - smoothstep over fog start .. fog end) x (smoothstep over near start
// .. near end) of its depth along the view axis, alike for every pixel of a camera facing it.
TEST(KernelWalk, FadeFollowsTheFogAndTheNearFade) {
  ZR_Params p = small_xy(1.0f);
  p.fog_start = 1000.0f;
  p.fog_end = 3000.0f;
  p.near_start = 100.0f;
  p.near_end = 500.0f;
  const float eye = p.cam0.pos[2];
  const struct {
    float depth, fade;
  } cases[] = {{50, 0},    {90, 0},          {200, 0.15625f}, {300, 0.5f},      {500, 1},       {1000, 1},
               {1500, 0.84375f}, {2000, 0.5f}, {2500, 0.15625f}, {3100, 0},    {4000, 0}};
  for (const auto& c : cases) {
    const float pixels[][2] = {{80.0f, 45.0f}, {3.5f, 88.5f}};
    for (const auto& xy : pixels) {
      const Visit v = visit(p, xy[0], xy[1], eye + c.depth);
      EXPECT_NEAR(v.depth, c.depth, 2e-3f) << "pixel " << xy[0] << "," << xy[1];
      if (c.fade == 0.0f) {
        EXPECT_EQ(v.adds, 0) << "depth " << c.depth;
      } else {
        ASSERT_EQ(v.adds, 1) << "depth " << c.depth;
        EXPECT_NEAR(v.hit.fade, c.fade, 1e-4f) << "depth " << c.depth;
      }
    }
  }
}

// A plane that the near fade hides adds nothing and ends nothing: the layers behind it show as
// they would without it.
TEST(KernelWalk, APlaneInsideTheNearFadeDoesNotEndTheWalk) {
  ZR_Params p = small_xy(1.5f);
  p.n_layers = 3;
  // the first layer lies 222 px from the eye, the second 922 px
  p.near_start = 300.0f;
  p.near_end = 400.0f;
  ZR_Params behind = p;
  behind.n_layers = 2;
  behind.layer_z0 = p.layer_z0 + p.layer_spacing;
  for (int k = 0; k < 2; ++k) {
    behind.layer_ox[k] = p.layer_ox[k + 1];
    behind.layer_oy[k] = p.layer_oy[k + 1];
    behind.layer_hash[k] = p.layer_hash[k + 1];
  }
  const auto frame = render_frame(p);
  EXPECT_GT(lit_pixels(frame), 100);
  EXPECT_TRUE(same_bits(frame, render_frame(behind)));
}

// Additive layers are the sum of each layer alone at z0 + k x spacing, whether the camera looks
// along the layers' order or back through them.
TEST(KernelWalk, LayersAddUpAtTheirOwnDepthsWhicheverWayTheCameraLooks) {
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "looking back" : "looking forward");
    ZR_Params p = small_xy(2.2f);
    p.n_layers = 3;
    p.empty_lanes = 0.0f;
    p.density = 1.0f;
    if (back) {
      // from beyond the last layer, as far from it as the forward camera is from the first
      for (ZR_Camera* c : {&p.cam0, &p.cam1}) {
        c->pos[2] = p.layer_z0 + 2.0f * p.layer_spacing + c->zoom;
        c->ax[0] = -1.0f;
        c->az[2] = -1.0f;
      }
    }
    int lit = 0;
    for (int y = 0; y < 90; y += 2) {
      for (int x = 0; x < 160; x += 2) {
        const float lx = x + 0.5f, ly = y + 0.5f;
        const ZR_RGBA all = shade(p, lx, ly);
        ZR_RGBA sum{0, 0, 0, 0};
        for (int k = 0; k < 3; ++k) {
          const ZR_RGBA c = shade(only_layer(p, k), lx, ly);
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
        }
        ASSERT_NEAR(all.g, sum.g, 1e-5f * (1.0f + sum.g)) << x << "," << y;
        ASSERT_NEAR(all.r, sum.r, 1e-5f * (1.0f + sum.r)) << x << "," << y;
        lit += all.g > 0.05f;
      }
    }
    EXPECT_GT(lit, 200);
  }
}

// Depth of field blurs a plane by aperture x |depth - focus| / focus pixels: nothing at the
// focus, as much in front of it as behind.
TEST(KernelWalk, BlurGrowsWithDistanceFromTheFocusOnBothSides) {
  ZR_Params p = small_xy(1.0f);
  p.fog_end = 1e9f;
  p.dof_on = 1;
  p.dof_focus = 1000.0f;
  p.dof_aperture = 20.0f;
  p.char_size = 25.0f;
  p.inv_char_size = 1.0f / 25.0f;
  const float eye = p.cam0.pos[2];
  const struct {
    float depth, blur_em;
  } cases[] = {{1000, 0}, {500, 0.4f}, {1500, 0.4f}, {250, 0.6f}, {2000, 0.8f}, {5000, 3.2f}};
  for (const auto& c : cases) {
    const Visit v = visit(p, 30.5f, 60.5f, eye + c.depth);
    ASSERT_EQ(v.adds, 1);
    EXPECT_NEAR(v.hit.blur_em, c.blur_em, 1e-5f + 1e-5f * c.blur_em) << "depth " << c.depth;
  }
  // off, or without a focus distance: sharp
  ZR_Params off = p;
  off.dof_on = 0;
  EXPECT_EQ(visit(off, 30.5f, 60.5f, eye + 2000.0f).hit.blur_em, 0.0f);
  off = p;
  off.dof_focus = 0.0f;
  EXPECT_EQ(visit(off, 30.5f, 60.5f, eye + 2000.0f).hit.blur_em, 0.0f);
}

// A downsampled output pixel covers ds_x x ds_y layer pixels: its samples sit at layer
// positions scaled by the factors, and its footprint on a plane is the larger of the two sides.
TEST(KernelWalk, FootprintAndSamplesFollowTheDownsampleOnEachAxis) {
  const struct {
    float ds_x, ds_y;
  } cases[] = {{1, 1}, {2, 2}, {1, 4}, {4, 1}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "downsample " << c.ds_x << " x " << c.ds_y);
    ZR_Params p = small_xy(1.0f);
    p.ds_x = c.ds_x;
    p.ds_y = c.ds_y;
    p.out_x0 = 5;
    p.out_y0 = 7;
    float lx, ly, t, cm;
    zr_pixel_sample(&p, 10, 3, 0, 1, &lx, &ly, &t, &cm);
    EXPECT_EQ(lx, 15.5f * c.ds_x);
    EXPECT_EQ(ly, 10.5f * c.ds_y);
    const float eye = p.cam0.pos[2], zoom = p.cam0.zoom;
    for (float zp : {0.0f, 700.0f}) {
      // every ray of a camera facing the planes meets them at zp - eye along its axis
      const float lam = (zp - eye) / zoom;
      const Visit v = visit(p, lx, ly, zp);
      ASSERT_EQ(v.adds, 1);
      EXPECT_NEAR(v.hit.fp_em, lam * std::fmax(c.ds_x, c.ds_y) / p.char_size, 1e-5f) << "plane " << zp;
    }
  }
}

// In the Z directions layer k's stack of slots lies on planes k x step .. k x step + slots - 1:
// every slot of every layer is met exactly once, on its own plane, however the stacks overlap
// or leave gaps.
TEST(KernelWalk, ZStacksHoldEverySlotOfEveryLayerOnce) {
  const struct {
    int layers, slots, step;
  } cases[] = {{3, 16, 1}, {4, 16, 5}, {3, 10, 10}, {3, 8, 12}, {1, 58, 7}, {16, 58, 7}, {2, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " layers, " << c.slots << " slots, step " << c.step);
    ZR_Params p;
    std::memset(&p, 0, sizeof p);
    p.n_layers = c.layers;
    p.z_slots = c.slots;
    p.z_layer_step = c.step;
    const int planes = zr_z_plane_count(&p);
    EXPECT_EQ(planes, (c.layers - 1) * c.step + c.slots);
    std::vector<int> met(static_cast<size_t>(c.layers * c.slots), 0);
    for (int g = 0; g < planes; ++g) {
      int kmin, kmax;
      zr_z_plane_layers(&p, g, &kmin, &kmax);
      for (int k = kmin; k <= kmax; ++k) {
        const int slot = g - k * c.step;
        ASSERT_GE(k, 0);
        ASSERT_LT(k, c.layers);
        ASSERT_GE(slot, 0) << "plane " << g << " layer " << k;
        ASSERT_LT(slot, c.slots) << "plane " << g << " layer " << k;
        ++met[static_cast<size_t>(k * c.slots + slot)];
      }
    }
    for (size_t i = 0; i < met.size(); ++i) EXPECT_EQ(met[i], 1) << "layer " << i / c.slots << " slot " << i % c.slots;
  }
}

// Motion blur spreads a pixel's samples evenly over the shutter, at the middles of n equal
// parts, each with the camera where it is at that moment; looping wraps the times.
TEST(KernelWalk, SamplesSpreadOverTheShutterWithTheCamera) {
  ZR_Params p = small_xy(2.0f);
  p.n_samples = 4;
  p.shutter_open = -0.25f;
  p.shutter_len = 0.5f;
  for (int s = 0; s < 4; ++s) {
    float lx, ly, t, cm;
    zr_pixel_sample(&p, 1, 1, s, 4, &lx, &ly, &t, &cm);
    const float f = (s + 0.5f) / 4.0f;
    EXPECT_NEAR(t, 1.75f + 0.5f * f, 1e-6f) << "sample " << s;
    EXPECT_EQ(cm, f) << "sample " << s;
  }
  p.time = 0.1f;  // the first sample falls before 0 and wraps to the loop's end
  float lx, ly, t, cm;
  zr_pixel_sample(&p, 1, 1, 0, 4, &lx, &ly, &t, &cm);
  EXPECT_NEAR(t, p.loop_len - 0.0875f, 1e-6f);
  p.shutter_len = 0.0f;  // no motion blur: the frame's time and the shutter-open camera
  for (int s = 0; s < 4; ++s) {
    zr_pixel_sample(&p, 1, 1, s, 4, &lx, &ly, &t, &cm);
    EXPECT_EQ(t, 0.1f);
    EXPECT_EQ(cm, 0.0f);
  }
}

// The composite of a pixel's light: alpha from the brightest channel (and, occluding, from the
// ink), straight colour out; a solid background under the light, shown where the ink does not
// hide it; the original layer the same way, its alpha joined to the rain's.
TEST(KernelWalk, CompositeOfLightOverEachBackground) {
  const struct {
    const char* what;
    int blend, background;
    ZR_RGBA sum;
    int n;
    ZR_RGBA want;
  } cases[] = {
      {"additive over nothing", ZR_BLEND_ADD, ZR_BG_TRANSPARENT, {0.2f, 0.4f, 0.1f, 0.0f}, 1, {0.5f, 1.0f, 0.25f, 0.4f}},
      {"average of two samples", ZR_BLEND_ADD, ZR_BG_TRANSPARENT, {0.4f, 0.8f, 0.2f, 0.6f}, 2, {0.5f, 1.0f, 0.25f, 0.4f}},
      {"light above 1 keeps its colour", ZR_BLEND_ADD, ZR_BG_TRANSPARENT, {1.5f, 0.3f, 0.0f, 0.0f}, 1, {1.5f, 0.3f, 0.0f, 1.0f}},
      {"no light", ZR_BLEND_ADD, ZR_BG_TRANSPARENT, {0.0f, 0.0f, 0.0f, 0.0f}, 1, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"occluding ink over nothing", ZR_BLEND_OCCLUDE, ZR_BG_TRANSPARENT, {0.2f, 0.4f, 0.1f, 0.8f}, 1, {0.25f, 0.5f, 0.125f, 0.8f}},
      {"additive over a colour", ZR_BLEND_ADD, ZR_BG_COLOR, {0.2f, 0.4f, 0.1f, 0.8f}, 1, {0.7f, 0.9f, 0.6f, 1.0f}},
      {"occluding over a colour", ZR_BLEND_OCCLUDE, ZR_BG_COLOR, {0.2f, 0.4f, 0.1f, 0.8f}, 1, {0.3f, 0.5f, 0.2f, 1.0f}},
      {"additive over the original", ZR_BLEND_ADD, ZR_BG_ORIGINAL, {0.2f, 0.4f, 0.1f, 0.8f}, 1,
       {0.4f / 0.7f, 0.5f / 0.7f, 0.6f / 0.7f, 0.7f}},
      {"occluding over the original", ZR_BLEND_OCCLUDE, ZR_BG_ORIGINAL, {0.2f, 0.4f, 0.1f, 0.8f}, 1,
       {0.24f / 0.9f, 0.42f / 0.9f, 0.2f / 0.9f, 0.9f}},
  };
  const ZR_RGBA src{0.4f, 0.2f, 1.0f, 0.5f};  // straight, half transparent
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZR_Params p;
    std::memset(&p, 0, sizeof p);
    p.blend = c.blend;
    p.background = c.background;
    p.bg_rgb[0] = p.bg_rgb[1] = p.bg_rgb[2] = 0.5f;
    const ZR_RGBA o = zr_pixel_finish(&p, c.sum, c.n, src);
    EXPECT_NEAR(o.r, c.want.r, 1e-6f);
    EXPECT_NEAR(o.g, c.want.g, 1e-6f);
    EXPECT_NEAR(o.b, c.want.b, 1e-6f);
    EXPECT_NEAR(o.a, c.want.a, 1e-6f);
  }
}
