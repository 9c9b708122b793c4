// The cell window of a plane holds all the light its glyphs put out: large glyphs, glow and
// blur lose nothing at the window's edge, and where the tile cannot hold a glow it fades out
// instead of ending in a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace {

struct Look {
  const char* name;
  int direction;
  int motion;
  float char_size;  // pixels
  float glow, glow_size, head_glow;  // fractions, as frame setup makes them
  float blur_em;
  float weight;  // em
};

// Large glyphs in every direction, with and without glow, a glow as wide as it goes, mild
// and strong blur, bold strokes, gliding heads.
const Look kLooks[] = {
    {"down, no glow, 300 px", ZR_DIR_DOWN, ZR_MOTION_STEPPED, 300, 0, 0.4f, 0, 0, 0},
    {"down, default glow, 300 px", ZR_DIR_DOWN, ZR_MOTION_STEPPED, 300, 0.35f, 0.4f, 1, 0, 0},
    {"down, glow size 100 %, 1000 px", ZR_DIR_DOWN, ZR_MOTION_STEPPED, 1000, 0.35f, 1.0f, 1, 0, 0},
    {"up, bold, glow size 100 %", ZR_DIR_UP, ZR_MOTION_STEPPED, 300, 0.5f, 1.0f, 0, 0, 0.06f},
    {"left, mild blur, glow", ZR_DIR_LEFT, ZR_MOTION_SMOOTH, 300, 0.35f, 0.4f, 1, 0.06f, 0},
    {"right, mild blur, no glow", ZR_DIR_RIGHT, ZR_MOTION_STEPPED, 1000, 0, 0.4f, 0, 0.1f, 0},
    {"down, gliding heads, glow size 100 %", ZR_DIR_DOWN, ZR_MOTION_SMOOTH, 300, 0.35f, 1.0f, 1, 0, 0.03f},
    {"down, blurred into blobs, glow", ZR_DIR_DOWN, ZR_MOTION_STEPPED, 300, 0.35f, 0.4f, 1, 0.25f, 0},
    {"toward the camera, glow", ZR_DIR_TOWARD, ZR_MOTION_STEPPED, 300, 0.35f, 1.0f, 1, 0.02f, 0},
};

// The glyphs whose ink reaches farthest out of the em box on each side.
std::vector<int> farthest_ink_glyphs() {
  const GlyphSet* gs = glyph_set();
  int best[4] = {0, 0, 0, 0};
  int reach[4] = {ZR_GLYPH_TILE, -1, ZR_GLYPH_TILE, -1};  // top, bottom, left, right texel
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    const unsigned char* t = gs->atlas + static_cast<size_t>(g) * ZR_GLYPH_TILE * ZR_GLYPH_TILE;
    for (int y = 0; y < ZR_GLYPH_TILE; ++y) {
      for (int x = 0; x < ZR_GLYPH_TILE; ++x) {
        if (t[y * ZR_GLYPH_TILE + x] <= 127) continue;
        if (y < reach[0]) reach[0] = y, best[0] = g;
        if (y > reach[1]) reach[1] = y, best[1] = g;
        if (x < reach[2]) reach[2] = x, best[2] = g;
        if (x > reach[3]) reach[3] = x, best[3] = g;
      }
    }
  }
  std::vector<int> g(best, best + 4);
  std::sort(g.begin(), g.end());
  g.erase(std::unique(g.begin(), g.end()), g.end());
  return g;
}

// The glyph table of the rain: the glyphs whose ink reaches farthest out, so that every cell
// shows one.
const std::vector<uint16_t>& far_ink_table() {
  static const std::vector<uint16_t> t = [] {
    std::vector<uint16_t> v;
    for (int g : farthest_ink_glyphs()) v.push_back(static_cast<uint16_t>(g));
    return v;
  }();
  return t;
}

// Dense, long rain of those glyphs, lit in all three channels.
ZR_Params look_block(const Look& l) {
  ZR_Params p = cell_block();
  p.direction = l.direction;
  p.motion = l.motion;
  p.char_size = l.char_size;
  p.inv_char_size = 1.0f / l.char_size;
  p.pitch_along = 1.1f * l.char_size;
  p.pitch_across = 0.95f * l.char_size;
  p.z_lane_pitch = 1.05f * l.char_size;
  p.glyph_start = 0;
  p.glyph_count = static_cast<int>(far_ink_table().size());
  p.density = 1.0f;
  p.trail = 30.0f;
  p.travel = 60.0f;
  p.speed = 7.0f;
  p.change_rate = 3.0f;
  p.head_rate = 10.0f;
  p.glow = l.glow;
  p.glow_radius = l.glow_size * 0.3f;
  p.head_glow = l.head_glow;
  p.weight = l.weight;
  for (int c = 0; c < 3; ++c) {
    p.head_rgb[0][c] = 1.0f;
    p.trail_rgb[0][c] = 0.8f;
    p.tail_rgb[0][c] = 0.5f;
  }
  return p;
}

// A look's block, its lattice pitches, and the hit record and window half-widths of a plane
// sample of one output pixel's footprint.
struct LookPlane {
  ZR_Params p;
  float pitch_x, pitch_y, rx, ry;
  ZR_Hit hit;
};

LookPlane look_plane(const Look& l) {
  LookPlane lp;
  lp.p = look_block(l);
  zr_pitches(&lp.p, &lp.pitch_x, &lp.pitch_y);
  ZR_Hit& h = lp.hit;
  std::memset(&h, 0, sizeof h);
  h.fp_em = 1.0f / l.char_size;  // one output pixel
  h.blur_em = l.blur_em;
  h.fade = 1.0f;
  h.t = 2.5f;
  h.layer_hash = lp.p.layer_hash[0];
  h.slot = 3;
  zr_plane_reach(&lp.p, &h, lp.pitch_x, lp.pitch_y, &lp.rx, &lp.ry);
  return lp;
}

float biggest_difference(const ZR_RGBA& a, const ZR_RGBA& b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b), std::fabs(a.a - b.a)});
}

// At points all over a few cells, the window's cells give exactly the light of every cell
// within five cells, each seen without any window: whatever lies outside the window adds
// nothing.
TEST(KernelWindow, HoldsAllOfAGlyphsLight) {
  const GlyphSet* gs = glyph_set();
  for (const Look& l : kLooks) {
    SCOPED_TRACE(l.name);
    const LookPlane lp = look_plane(l);
    const ZR_Params& p = lp.p;
    const float pitch_x = lp.pitch_x, pitch_y = lp.pitch_y, rx = lp.rx, ry = lp.ry;
    const ZR_Hit& h = lp.hit;
    ZR_Hit open = h;
    open.lim_u = open.lim_w = 1.0e30f;
    float worst = 0.0f;
    int lit = 0;
    for (int a = 0; a < 61; ++a) {
      for (int b = 0; b < 61; ++b) {
        // 61 x 61 points over 6 x 6 cells, off the cells' symmetry lines
        const float bx = 40.0f + a * 0.0987f, by = 17.0f + b * 0.0991f;
        ZR_Hit win = h;
        ZR_RGBA in_window{0, 0, 0, 0};
        zr_visit_cells(&p, gs->atlas, gs->metrics, far_ink_table().data(), &win, bx, by, pitch_x, pitch_y, rx, ry, &in_window);
        open.gx = win.gx;
        open.gy = win.gy;
        ZR_RGBA all{0, 0, 0, 0};
        const int ic = static_cast<int>(std::floor(win.gx)), jc = static_cast<int>(std::floor(win.gy));
        for (int j = jc - 5; j <= jc + 5; ++j) {
          for (int i = ic - 5; i <= ic + 5; ++i)
            zr_cell(&p, gs->atlas, gs->metrics, far_ink_table().data(), &open, i, j, pitch_x, pitch_y, &all);
        }
        worst = std::max(worst, biggest_difference(in_window, all));
        lit += all.g > 0.0f;
      }
    }
    EXPECT_GT(lit, 61 * 61 / 10);  // the rain is there
    // below what a 16-bit output can show
    EXPECT_LT(worst, 0.5f / 65535.0f);
  }
}

// A step is a change between neighbouring samples that stays when the interval is halved
// again and again: a glyph's light (ink edge, glow, blob) is continuous everywhere, so halving
// an interval halves any change in it, while a cut keeps its full size.
struct Step {
  double at, before, after;
};

template <class F>
std::vector<Step> steps(const F& f, double from, double to, double h) {
  std::vector<Step> found;
  double prev = f(from);
  for (double s = from + h; s < to; s += h) {
    const double v = f(s);
    if (std::fabs(v - prev) > 1e-4) {
      double a = s - h, b = s, fa = prev, fb = v;
      for (int k = 0; k < 10; ++k) {  // down to 1/1024 of the sample spacing
        const double m = 0.5 * (a + b), fm = f(m);
        if (std::fabs(fm - fa) > std::fabs(fb - fm)) b = m, fb = fm;
        else a = m, fa = fm;
      }
      if (std::fabs(fb - fa) > 0.5 * std::fabs(v - prev)) found.push_back({a, fa, fb});
    }
    prev = v;
  }
  return found;
}

// One glyph's light along rows and columns across its whole tile and beyond, sampled 20 times
// per atlas texel, shows no step: ink ends in its soft edge, glow and blob fall to nothing.
TEST(KernelWindow, LightEndsWithoutAStep) {
  const GlyphSet* gs = glyph_set();
  const std::vector<int> glyphs = farthest_ink_glyphs();
  const double h = 1.0 / 800.0;
  for (const Look& l : kLooks) {
    SCOPED_TRACE(l.name);
    const LookPlane lp = look_plane(l);
    const ZR_Params& p = lp.p;
    const ZR_Hit& hit = lp.hit;
    for (int gid : glyphs) {
      // the light of a head showing glyph gid at em position (u, w), as zr_cell_light sees it
      const auto light = [&](double u, double w) {
        if (std::fabs(u - 0.5) > hit.lim_u || std::fabs(w - 0.5) > hit.lim_w) return 0.0;
        float cov, gl;
        zr_coverage(&p, gs->atlas, gs->metrics, gid, static_cast<float>(u), static_cast<float>(w), &hit, 1, &cov, &gl);
        return static_cast<double>(cov + gl);
      };
      for (int k = 0; k <= 12; ++k) {
        const double across = -0.1 + 1.2 * k / 12.0 + 0.0013;
        const auto row = [&](double s) { return light(s, across); };
        const auto col = [&](double s) { return light(across, s); };
        const std::vector<Step> found[2] = {steps(row, -1.5, 2.5, h), steps(col, -1.5, 2.5, h)};
        for (int c = 0; c < 2; ++c) {
          if (found[c].empty()) continue;
          ADD_FAILURE() << "glyph " << gid << ", " << (c ? "column at u " : "row at w ") << across << ": a step at "
                        << found[c][0].at << " em, " << found[c][0].before << " to " << found[c][0].after;
        }
      }
    }
  }
}

}  // namespace
