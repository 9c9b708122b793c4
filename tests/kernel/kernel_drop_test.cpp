// Rules of the drop model that a change of one comparison, sign or draw would break while the
// picture still looks like rain: which drop a cell shows, where heads go, the colours and
// brightness of heads and trails, how far the variations spread, and the independence of the
// random draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

#include "kernel_fixtures.h"

namespace {

const SolidAtlas kSolid;

// Light of every slot of lane (ci, cj) of a stack at time t, sampled at the cell centres.
std::vector<ZR_RGBA> slot_light(const ZR_Params& p, int ci, int cj, float t) {
  std::vector<ZR_RGBA> out;
  for (int s = 0; s < p.z_slots; ++s) {
    ZR_Hit h = cell_hit(p, ci, cj, t);
    h.slot = s;
    out.push_back(light_of(p, kSolid, h, ci, cj));
  }
  return out;
}

// A glyph table of 1000 different glyph numbers, so that nearly every new draw shows as a change.
std::vector<uint16_t> many_glyphs() {
  std::vector<uint16_t> g(1000);
  std::iota(g.begin(), g.end(), uint16_t{0});
  return g;
}

}  // namespace

// Where the trails of several drops cover a cell, the youngest drop (the nearest head ahead of
// the cell) decides it: every head shows as a head, and each cell behind a head has that head's
// trail brightness for its distance, even where an older drop's trail also reaches it.
TEST(KernelDrop, YoungestDropShowsWhereTrailsOverlap) {
  ZR_Params p = slot_stack(ZR_DIR_AWAY);
  p.trail = 30.0f;
  p.density = 6.0f;  // drops 11 to 20 slots apart, trails 30 long
  int heads = 0, checked = 0, overlapped = 0;
  for (int lane = 0; lane < 60; ++lane) {
    for (float t : {1.3f, 2.9f}) {
      const auto light = slot_light(p, lane, 0, t);
      std::vector<int> head_slots;
      for (int s = 0; s < p.z_slots; ++s) {
        if (light[s].r > 0.0f) {
          ASSERT_EQ(light[s].r, 1.0f) << "lane " << lane << " slot " << s;
          ASSERT_EQ(light[s].g, 0.0f);
          head_slots.push_back(s);
        }
      }
      heads += static_cast<int>(head_slots.size());
      for (int s = 0; s < p.z_slots; ++s) {
        // the nearest visible head at or ahead of the slot (Away: ahead is the higher slot)
        auto ahead = std::lower_bound(head_slots.begin(), head_slots.end(), s);
        if (ahead == head_slots.end() || *ahead == s || *ahead - s >= 30) continue;
        const int age = *ahead - s;
        ASSERT_EQ(light[s].r, 0.0f) << "lane " << lane << " slot " << s;
        ASSERT_NEAR(light[s].g, 1.0f - age / 30.0f, 2e-6f) << "lane " << lane << " slot " << s << " age " << age;
        ++checked;
        overlapped += ahead + 1 != head_slots.end() && *(ahead + 1) - s < 30;
      }
    }
  }
  EXPECT_GT(heads, 200);
  EXPECT_GT(overlapped, 1000) << "the block must make trails overlap";
  EXPECT_GT(checked, overlapped);
}

// Heads step one cell per 1 / speed seconds in the direction of travel: down the image, up,
// left, right, away from the camera (to higher slots) and toward it.
TEST(KernelDrop, HeadsMoveInTheirDirectionOfTravel) {
  struct Case {
    const char* name;
    int direction, di, dj, ds;  // one step of travel in lattice columns, rows and slots
  };
  const Case cases[] = {{"down", ZR_DIR_DOWN, 0, 1, 0},     {"up", ZR_DIR_UP, 0, -1, 0},
                        {"left", ZR_DIR_LEFT, -1, 0, 0},    {"right", ZR_DIR_RIGHT, 1, 0, 0},
                        {"away", ZR_DIR_AWAY, 0, 0, 1},     {"toward", ZR_DIR_TOWARD, 0, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZR_Params p = c.ds ? slot_stack(c.direction) : cell_block();
    p.direction = c.direction;
    p.density = 1.0f;
    p.trail = 3.0f;  // short trails, so that a head is seldom where an older drop's trail lies
    const float t = 2.37f, dt = 1.0f / p.speed;
    auto is_head = [&](int i, int j, int s, float at) {
      ZR_Hit h = cell_hit(p, i, j, at);
      h.slot = s;
      return light_of(p, kSolid, h, i, j).r > 0.0f;
    };
    int heads = 0, forward = 0, backward = 0;
    for (int a = 2; a < 160; ++a) {
      for (int b = 2; b < 60; ++b) {
        // (a, b) are the lattice column and row; in a Z direction column a's slots b
        const int i = a, j = c.ds ? 0 : b, s = c.ds ? b : 0;
        if (!is_head(i, j, s, t)) continue;
        ++heads;
        forward += is_head(i + c.di, j + c.dj, s + c.ds, t + dt);
        backward += is_head(i - c.di, j - c.dj, s - c.ds, t + dt);
      }
    }
    EXPECT_GT(heads, 100);
    EXPECT_GT(forward, heads * 8 / 10) << "heads " << heads;
    EXPECT_LT(backward, heads / 10 + 1) << "heads " << heads;
  }
}

// A smooth head glides along its stream: the centre of its glyph moves speed x pitch along
// per second in the direction of travel, in each of the four directions across the image.
TEST(KernelDrop, SmoothHeadsGlideForward) {
  const RectAtlas box(0.0f, 1.0f, 0.0f, 1.0f);
  struct Case {
    const char* name;
    int direction;
    bool vertical;
    float sign;  // of travel along the image axis
  };
  const Case cases[] = {{"down", ZR_DIR_DOWN, true, 1.0f},
                        {"up", ZR_DIR_UP, true, -1.0f},
                        {"left", ZR_DIR_LEFT, false, -1.0f},
                        {"right", ZR_DIR_RIGHT, false, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZR_Params p = cell_block();
    p.direction = c.direction;
    p.motion = ZR_MOTION_SMOOTH;
    p.density = 0.6f;
    p.pitch_along = 24.0f;  // cells 1.2 em apart along the streams, 1 em across
    float pitch_x, pitch_y;
    zr_pitches(&p, &pitch_x, &pitch_y);
    const float pitch = c.vertical ? pitch_y : pitch_x;
    auto is_head = [&](int i, int j, float t) {
      const ZR_CellState st = slot_state(p, kSolid.gtab.data(), i, j, 0, t);
      return st.live && st.head;
    };
    // em centre of the cell's light along the image axis, relative to the cell's box
    auto centre = [&](int i, int j, float t) {
      ZR_Hit h = cell_hit(p, i, j, t);
      double sum = 0, moment = 0;
      for (float e = -1.0f; e <= 2.0f; e += 0.005f) {
        const float g = (e - 0.5f) * p.char_size / pitch + 0.5f;  // lattice offset in the cell
        (c.vertical ? h.gy : h.gx) = (c.vertical ? j : i) + g;
        const float l = light_of(p, box, h, i, j).r;
        sum += l;
        moment += l * e;
      }
      return sum > 0 ? moment / sum : -100.0;
    };
    const float dt = 0.02f, expect = p.speed * dt * p.pitch_along / p.char_size;  // 0.24 em
    int heads = 0;
    for (int i = 0; i < 40; ++i) {
      for (int j = 0; j < 40; ++j) {
        if (!is_head(i, j, 1.61f) || !is_head(i, j, 1.61f + dt)) continue;
        ++heads;
        const double e0 = centre(i, j, 1.61f), e1 = centre(i, j, 1.61f + dt);
        ASSERT_NEAR((e1 - e0) * c.sign, expect, 0.01) << "cell " << i << "," << j;
      }
    }
    EXPECT_GT(heads, 10);
  }
}

// Heads and trails take their lane's colour variant; a head's light is its colour times the
// head brightness times the brightness, a trail's its colour times its falloff times the
// brightness.
TEST(KernelDrop, HeadsAndTrailsShareTheirLanesColourAndBrightness) {
  ZR_Params p = cell_block();
  p.density = 1.0f;
  p.n_variants = 3;
  p.intensity = 0.8f;
  p.head_intensity = 1.5f;
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c) {
      p.head_rgb[v][c] = c == v ? 1.0f : 0.0f;  // variant v lights channel v only
      p.trail_rgb[v][c] = c == v ? 1.0f : 0.0f;
      p.tail_rgb[v][c] = c == v ? 0.5f : 0.0f;
    }
  }
  int lanes_with_both = 0;
  int variant_heads[3] = {0, 0, 0};
  for (int ci = 0; ci < 150; ++ci) {
    int head_variant = -1, trail_variant = -1;
    for (int cj = 0; cj < 40; ++cj) {
      const ZR_Hit h = cell_hit(p, ci, cj, 1.7f);
      ZR_CellState st;
      zr_cell_state(&p, kSolid.gtab.data(), &h, ci, cj, &st);
      if (!st.live) continue;
      const ZR_RGBA l = light_of(p, kSolid, h, ci, cj);
      const float ch[3] = {l.r, l.g, l.b};
      const int v = static_cast<int>(std::max_element(ch, ch + 3) - ch);
      for (int c = 0; c < 3; ++c) {
        if (c != v) {
          ASSERT_EQ(ch[c], 0.0f) << "one variant per cell";
        }
      }
      if (st.head) {
        ASSERT_FLOAT_EQ(ch[v], 1.5f * 0.8f) << "head at " << ci << "," << cj;
        head_variant = v;
      } else {
        ASSERT_GT(ch[v], 0.0f);
        ASSERT_LE(ch[v], 0.8f + 1e-6f) << "trail at " << ci << "," << cj;
        trail_variant = v;
      }
    }
    if (head_variant >= 0 && trail_variant >= 0) {
      ++lanes_with_both;
      ++variant_heads[head_variant];
      EXPECT_EQ(head_variant, trail_variant) << "lane " << ci;
    }
  }
  EXPECT_GT(lanes_with_both, 60);
  for (int n : variant_heads) EXPECT_GT(n, 10);
}

// Head Glow adds to the Glow around heads only: beside a glyph, a trail cell glows by Glow, a
// head by Glow + Head Glow, each against its own light at the glyph's centre (ink plus glow).
TEST(KernelDrop, HeadGlowAddsToTheGlowAroundHeadsOnly) {
  const RectAtlas box(0.0f, 1.0f, 0.0f, 1.0f);
  struct Case {
    float glow, head_glow;
  };
  for (const Case c : {Case{0.0f, 1.0f}, Case{0.25f, 0.75f}}) {
    SCOPED_TRACE(testing::Message() << "glow " << c.glow << ", head glow " << c.head_glow);
    ZR_Params p = cell_block();
    p.density = 1.0f;
    p.glow = c.glow;
    p.head_glow = c.head_glow;
    p.glow_radius = 0.12f;
    float pitch_x, pitch_y, rx, ry;
    zr_pitches(&p, &pitch_x, &pitch_y);
    int heads = 0, trails = 0;
    for (int ci = 0; ci < 60; ++ci) {
      for (int cj = 0; cj < 40; ++cj) {
        ZR_Hit h = cell_hit(p, ci, cj, 1.4f);
        h.fp_em = 0.01f;
        zr_plane_reach(&p, &h, pitch_x, pitch_y, &rx, &ry);  // the plane's reach, with the glow
        ZR_CellState st;
        zr_cell_state(&p, box.gtab.data(), &h, ci, cj, &st);
        if (!st.live) continue;
        const ZR_RGBA centre = light_of(p, box, h, ci, cj);
        h.gx = ci + 1.06f;  // 0.06 em right of the ink, half the glow radius
        const ZR_RGBA beside = light_of(p, box, h, ci, cj);
        const float ratio = (beside.r + beside.g) / (centre.r + centre.g);
        // the glow falls as (1 - 0.06 / 0.12)^2 beside the ink, and is whole at its centre
        const float ga = c.glow + (st.head ? c.head_glow : 0.0f), expect = ga * 0.25f / (1.0f + ga);
        EXPECT_NEAR(ratio, expect, 0.02f * expect + 1e-6f) << (st.head ? "head" : "trail") << " at " << ci << "," << cj;
        (st.head ? heads : trails) += 1;
      }
    }
    EXPECT_GT(heads, 10);
    EXPECT_GT(trails, 50);
  }
}

// Stroke Weight moves a glyph's outline outward (bold) or inward (thin) by the weight in em.
TEST(KernelDrop, StrokeWeightMovesTheOutline) {
  const RectAtlas box(0.0f, 1.0f, 0.0f, 1.0f);
  for (float weight : {-0.05f, 0.0f, 0.04f}) {
    SCOPED_TRACE(testing::Message() << "weight " << weight);
    ZR_Params p = cell_block();
    p.density = 1.0f;
    p.weight = weight;
    float pitch_x, pitch_y, rx, ry;
    zr_pitches(&p, &pitch_x, &pitch_y);
    int lit = 0;
    for (int ci = 0; ci < 40; ++ci) {
      for (int cj = 0; cj < 20; ++cj) {
        ZR_Hit h = cell_hit(p, ci, cj, 1.4f);
        h.fp_em = 0.01f;
        zr_plane_reach(&p, &h, pitch_x, pitch_y, &rx, &ry);
        const ZR_RGBA centre = light_of(p, box, h, ci, cj);
        const float full = centre.r + centre.g;
        if (!(full > 0.0f)) continue;
        ++lit;
        // the ink's right edge now lies at u = 1 + weight, its ramp 0.015 em wide
        h.gx = ci + 1.0f + weight - 0.02f;
        const ZR_RGBA inside = light_of(p, box, h, ci, cj);
        h.gx = ci + 1.0f + weight + 0.02f;
        const ZR_RGBA outside = light_of(p, box, h, ci, cj);
        EXPECT_EQ(inside.r + inside.g, full) << ci << "," << cj;
        EXPECT_EQ(outside.r + outside.g, 0.0f) << ci << "," << cj;
      }
    }
    EXPECT_GT(lit, 50);
  }
}

// Blank characters come in groups of Gap Length cells along a stream, a group blank or not as
// a whole (heads excepted); they stay put, or with Animate Gaps are drawn anew over time.
TEST(KernelDrop, BlanksComeInGroupsThatAnimateWhenAsked) {
  for (const int animate : {0, 1}) {
    SCOPED_TRACE(animate ? "animated" : "still");
    ZR_Params p = slot_stack(ZR_DIR_AWAY);
    p.trail = 100.0f;
    p.density = 3.0f;  // every slot lit, unless blank
    p.empty_cells = 0.4f;
    p.gap_len = 3;
    p.gaps_animate = animate;
    p.change_rate = 2.0f;  // blanks redrawn 1.25 times a second
    int groups = 0, blank = 0, changed = 0;
    for (int lane = 0; lane < 40; ++lane) {
      for (int g = 0; g < p.z_slots / 3; ++g) {
        // blank: no live trail cell in the group's three slots (a head is never blank)
        int state[2];
        for (int k = 0; k < 2; ++k) {
          int live = 0, trail = 0;
          for (int s = 3 * g; s < 3 * g + 3; ++s) {
            const ZR_CellState st = slot_state(p, kSolid.gtab.data(), lane, 0, s, 30.0f + 3.0f * k);
            trail += !st.live || !st.head;
            live += st.live && !st.head;
          }
          ASSERT_TRUE(live == 0 || live == trail) << "lane " << lane << " group " << g << " partly blank";
          state[k] = trail > 0 && live == 0;
        }
        ++groups;
        blank += state[0];
        changed += state[0] != state[1];
      }
    }
    EXPECT_NEAR(static_cast<double>(blank) / groups, 0.4, 0.06);
    if (animate) {
      EXPECT_GT(changed, groups / 4);
    } else {
      EXPECT_EQ(changed, 0);
    }
  }
}

// Each variation spreads its quantity evenly both ways around the setting, from (1 - v) to
// (1 + v) times it (the hue by up to v half turns either way): lanes darker as often as
// brighter, segments slower as often as faster, trails shorter as often as longer.
TEST(KernelDrop, VariationsSpreadBothWaysAroundTheSetting) {
  struct Case {
    const char* what;
    void (*vary)(ZR_Params&);
    std::vector<double> (*measure)(const ZR_Params&);
    double lo, hi;            // every sample within
    double low_end, high_end; // some sample at or beyond each
    double mean, tolerance;
  };
  const Case cases[] = {
      {"trail length: cells a drop lights, 8 at 50 %",
       [](ZR_Params& p) {
         p.trail = 8.0f;
         p.trail_var = 0.5f;
       },
       [](const ZR_Params& p) {
         std::vector<double> lengths;
         for (int lane = 0; lane < 400; ++lane) {
           for (float t : {0.0f, 9.0f, 18.0f, 27.0f, 36.0f, 45.0f}) {
             const auto light = slot_light(p, lane, 1, t);
             for (int h = 13; h < p.z_slots; ++h) {
               if (!(light[h].r > 0.0f)) continue;
               int n = 1;  // the head and the lit cells behind it: the trail length rounded up
               while (h - n >= 0 && light[h - n].g > 0.0f) ++n;
               if (h - n >= 0) lengths.push_back(n);
             }
           }
         }
         return lengths;
       },
       4, 12, 6, 11, 8.5, 0.7},
      {"speed: slots a head moves in a second, 10 at 50 %",
       [](ZR_Params& p) { p.speed_var = 0.5f; },
       [](const ZR_Params& p) {
         std::vector<double> steps;
         for (int lane = 0; lane < 400; ++lane) {
           for (float t : {0.0f, 9.0f, 18.0f, 27.0f, 36.0f, 45.0f}) {
             const auto now = slot_light(p, lane, 1, t), later = slot_light(p, lane, 1, t + 1.0f);
             for (int h = 0; h < 40; ++h) {
               if (!(now[h].r > 0.0f)) continue;
               for (int k = h + 1; k < p.z_slots; ++k) {
                 if (later[k].r > 0.0f) {
                   steps.push_back(k - h);
                   break;
                 }
               }
             }
           }
         }
         return steps;
       },
       4, 16, 6, 14, 10.0, 1.0},
      {"brightness: the light of a lane's heads, 1 at 50 %",
       [](ZR_Params& p) { p.bright_jitter = 0.5f; },
       [](const ZR_Params& p) {
         std::vector<double> heads;
         for (int lane = 0; lane < 400; ++lane) {
           for (float t : {0.0f, 9.0f, 18.0f}) {
             for (const ZR_RGBA& c : slot_light(p, lane, 2, t)) {
               if (c.r > 0.0f) heads.push_back(c.r);
             }
           }
         }
         return heads;
       },
       0.5, 1.5, 0.65, 1.35, 1.0, 0.08},
      {"hue: the turn of a lane's trail colour, up to 0.3 half turns",
       [](ZR_Params& p) {
         p.hue_jitter = 0.3f;
         p.trail_rgb[0][0] = p.trail_rgb[0][2] = 0.5f;  // (0.5, 1, 0.5): no channel turns negative
         p.tail_rgb[0][0] = p.tail_rgb[0][2] = 0.25f;
         p.tail_rgb[0][1] = 0.5f;
         p.head_rgb[0][0] = 0.0f;  // dark heads: only trails are measured
       },
       [](const ZR_Params& p) {
         std::vector<double> turns;
         for (int lane = 0; lane < 400; ++lane) {
           for (float t : {0.0f, 9.0f, 18.0f}) {
             for (const ZR_RGBA& c : slot_light(p, lane, 2, t)) {
               if (!(c.g > 0.0f)) continue;
               // turned by a about the grey axis, a colour with equal red and blue has
               // b - r = sin(a) x (2g - r - b)' / sqrt(3) against (2g - r - b) = cos(a) x (2g - r - b)'
               turns.push_back(std::atan2(std::sqrt(3.0) * (c.b - c.r), 2.0 * c.g - c.r - c.b) / M_PI);
             }
           }
         }
         return turns;
       },
       -0.3, 0.3, -0.25, 0.25, 0.0, 0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZR_Params p = slot_stack(ZR_DIR_AWAY);
    p.density = 0.2f;  // drops hundreds of slots apart: one at a time on a stack
    c.vary(p);
    const std::vector<double> v = c.measure(p);
    ASSERT_GT(v.size(), 150u);
    const double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    EXPECT_GE(lo, c.lo - 1e-6);
    EXPECT_LE(hi, c.hi + 1e-6);
    EXPECT_LE(lo, c.low_end) << "the setting spreads downward too";
    EXPECT_GE(hi, c.high_end) << "the setting spreads upward too";
    EXPECT_NEAR(mean, c.mean, c.tolerance);
  }
}

// Trail glyphs change Character Change Rate times per second on average, each cell at its own
// rate spread by the variation; heads change at the head rate.
TEST(KernelDrop, GlyphsChangeAtTheirOwnRates) {
  const auto glyphs = many_glyphs();
  ZR_Params p = slot_stack(ZR_DIR_AWAY);
  p.glyph_count = static_cast<int>(glyphs.size());
  p.trail = 100.0f;
  p.density = 3.0f;  // trails overlap: every slot is lit all the time
  p.change_rate = 3.0f;
  p.change_var = 0.8f;  // each cell 0.6 .. 5.4 changes per second
  p.head_rate = 15.0f;
  const float dt = 0.01f;
  double trail_changes = 0, trail_time = 0, head_changes = 0, head_time = 0;
  int slow = 0, fast = 0, cells = 0;
  for (int lane = 0; lane < 8; ++lane) {
    for (int s = 0; s < p.z_slots; ++s) {
      int changes = 0, pairs = 0;
      ZR_CellState prev = slot_state(p, glyphs.data(), lane, 0, s, 50.0f);
      for (int i = 1; i <= 200; ++i) {
        const ZR_CellState st = slot_state(p, glyphs.data(), lane, 0, s, 50.0f + i * dt);
        if (st.live && prev.live && st.head == prev.head) {
          const int changed = st.gid != prev.gid;
          if (st.head) {
            head_changes += changed;
            head_time += dt;
          } else {
            changes += changed;
            ++pairs;
          }
        }
        prev = st;
      }
      trail_changes += changes;
      trail_time += pairs * dt;
      if (pairs < 150) continue;
      ++cells;
      const double rate = changes / (pairs * dt);
      slow += rate < 1.5;
      fast += rate > 4.5;
    }
  }
  ASSERT_GT(cells, 300);
  ASSERT_GT(head_time, 5.0);
  EXPECT_NEAR(trail_changes / trail_time, 3.0, 0.3);
  EXPECT_NEAR(head_changes / head_time, 15.0, 1.5);
  EXPECT_GT(slow, cells / 20) << "some cells change slowly";
  EXPECT_GT(fast, cells / 20) << "some cells change fast";
}

// "Mirrored at random" flips about half the cells, each for good: a cell keeps its side while
// its glyphs change.
TEST(KernelDrop, RandomMirroringFlipsHalfTheCellsForGood) {
  ZR_Params p = slot_stack(ZR_DIR_AWAY);
  p.mirror = ZR_MIRROR_RANDOM;
  p.trail = 100.0f;
  p.density = 3.0f;
  p.change_rate = 5.0f;
  int mirrored = 0, seen = 0;
  for (int lane = 0; lane < 20; ++lane) {
    for (int s = 0; s < p.z_slots; ++s) {
      const ZR_CellState a = slot_state(p, kSolid.gtab.data(), lane, 0, s, 20.0f);
      const ZR_CellState b = slot_state(p, kSolid.gtab.data(), lane, 0, s, 23.5f);
      if (!a.live || !b.live) continue;
      ++seen;
      mirrored += a.mirror;
      EXPECT_EQ(a.mirror, b.mirror) << "lane " << lane << " slot " << s;
    }
  }
  ASSERT_GT(seen, 800);
  EXPECT_NEAR(static_cast<double>(mirrored) / seen, 0.5, 0.07);
}

// A cell's flicker has its own timing: its flicker steps do not fall on its glyph changes, even
// when both run at the same rate.
TEST(KernelDrop, FlickerKeepsItsOwnTimes) {
  const auto glyphs = many_glyphs();
  ZR_Params p = slot_stack(ZR_DIR_AWAY);
  p.glyph_count = static_cast<int>(glyphs.size());
  p.loop_on = 1;
  p.loop_len = 1.0f;
  p.trail = 100.0f;  // with a drop every second 10 slots apart, every slot is lit
  p.flicker = 0.5f;
  p.change_rate = ZR_FLICKER_RATE;
  const int steps = 180;  // 20 per event
  int glyph_changes = 0, together = 0;
  for (int lane = 0; lane < 10; ++lane) {
    for (int s = 0; s < 32; ++s) {
      ZR_CellState prev = slot_state(p, glyphs.data(), lane, 0, s, 0.5f / steps);
      for (int i = 1; i < steps; ++i) {
        const ZR_CellState st = slot_state(p, glyphs.data(), lane, 0, s, (i + 0.5f) / steps);
        if (st.live && prev.live && !st.head && !prev.head && st.gid != prev.gid) {
          ++glyph_changes;
          together += st.flick != prev.flick;
        }
        prev = st;
      }
    }
  }
  ASSERT_GT(glyph_changes, 1000);
  EXPECT_LT(together, glyph_changes / 4);
}

// The flicker dimming is 1 - Flicker x the draw of the cell's flicker key at its flicker event,
// whose phase is the cell's fourth draw. The draws are part of the look: pinned here.
TEST(KernelDrop, FlickerDimsByItsOwnDraw) {
  ZR_Params p = slot_stack(ZR_DIR_AWAY);
  p.flicker = 0.6f;
  p.density = 1.0f;
  int lit = 0;
  for (int lane = 0; lane < 30; ++lane) {
    for (int s = 0; s < p.z_slots; ++s) {
      for (float t : {0.35f, 2.8f}) {
        const ZR_CellState st = slot_state(p, kSolid.gtab.data(), lane, 3, s, t);
        if (!st.live) continue;
        ++lit;
        // the Away lane key of column `lane`, row 3, and the cell key of its slot
        const zr_u32 lane_key = zr_hash2(zr_hash2(p.layer_hash[0], static_cast<zr_u32>(lane)), 3u ^ 0x2545F491u);
        const zr_u32 cell_key = zr_hash2(lane_key ^ 0x68E31DA4u, static_cast<zr_u32>(s));
        const int event = zr_epoch(&p, t, 9.0f, zr_rand(cell_key, 4u));
        ASSERT_EQ(st.flick, 1.0f - 0.6f * zr_rand(cell_key ^ 0x27D4EB2Fu, static_cast<zr_u32>(event)))
            << "lane " << lane << " slot " << s;
      }
    }
  }
  EXPECT_GT(lit, 50);
}

// Draws of one key are independent only if their indices differ, and keys derived by a salt
// only if the salts differ.
TEST(KernelDrop, DrawIndicesAndSaltsAreDistinct) {
  const std::vector<std::vector<zr_u32>> lists = {
      {ZR_DRAW_LANE_EMPTY, ZR_DRAW_LANE_SPAN, ZR_DRAW_LANE_SHIFT, ZR_DRAW_LANE_VARIANT, ZR_DRAW_LANE_HUE,
       ZR_DRAW_LANE_BRIGHT},
      {ZR_DRAW_SEG_SPEED, ZR_DRAW_SEG_TRAIL, ZR_DRAW_SEG_PERIOD, ZR_DRAW_SEG_PHASE},
      {ZR_DRAW_GAP_PHASE, ZR_DRAW_GAP_EVENT0},
      {ZR_DRAW_CELL_RATE, ZR_DRAW_CELL_PHASE, ZR_DRAW_CELL_HEAD_PHASE, ZR_DRAW_CELL_FLICKER_PHASE, ZR_DRAW_CELL_MIRROR},
      {ZR_SALT_LANE_FAMILY, ZR_SALT_CYCLE, ZR_SALT_GAP, ZR_SALT_CELL, ZR_SALT_HEAD_GLYPH, ZR_SALT_FLICKER, 0u},
  };
  for (const auto& l : lists) EXPECT_EQ(std::set<zr_u32>(l.begin(), l.end()).size(), l.size()) << "list of " << l[0];
  // the gap events' draws start after the gap key's phase draw
  EXPECT_GT(ZR_DRAW_GAP_EVENT0, ZR_DRAW_GAP_PHASE);
}
