// The drop model, cell by cell, on a solid-ink glyph so that light equals colour times
// brightness exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_test_util.h"

namespace {

const SolidAtlas kSolid;

ZR_RGBA cell_light(const ZR_Params& p, const ZR_Hit& h, int ci, int cj, const unsigned char* atlas = nullptr,
                   const float* gm = nullptr, const uint16_t* gtab = nullptr) {
  ZR_RGBA acc{0, 0, 0, 0};
  const float px = p.direction >= ZR_DIR_TOWARD ? p.z_lane_pitch : p.pitch_across;
  const float py = p.direction >= ZR_DIR_TOWARD ? p.z_lane_pitch : p.pitch_along;
  zr_cell(&p, atlas ? atlas : kSolid.atlas.data(), gm ? gm : kSolid.gm.data(), gtab ? gtab : kSolid.gtab.data(), &h, ci,
          cj, px, py, &acc);
  return acc;
}

// A stack of 64 slots flying away from the camera, one segment per stack.
ZR_Params z_stack(int direction) {
  ZR_Params p = cell_block();
  p.direction = direction;
  p.z_slots = 64;
  p.travel = 1000.0f;
  p.trail = 8.0f;
  p.falloff = 1.4f;
  return p;
}

// Light of every slot of lane (ci, cj) at time t.
std::vector<ZR_RGBA> stack_light(const ZR_Params& p, int ci, int cj, float t) {
  std::vector<ZR_RGBA> out;
  for (int s = 0; s < p.z_slots; ++s) {
    ZR_Hit h = cell_hit(p, ci, cj, t);
    h.slot = s;
    out.push_back(cell_light(p, h, ci, cj));
  }
  return out;
}

}  // namespace

// Stepped motion: the head cell is at full brightness, the cell ahead of it is dark, the trail
// behind falls off as (1 - age / L) ^ falloff and ends after L cells.
TEST(KernelCell, SteppedHeadAndTrail) {
  const ZR_Params p = z_stack(ZR_DIR_AWAY);
  int heads = 0;
  for (int lane = 0; lane < 100; ++lane) {
    for (float t : {0.4f, 1.7f, 3.1f}) {
      const auto light = stack_light(p, lane, 7, t);
      int head = -1;
      for (int s = 0; s < p.z_slots; ++s) {
        if (light[s].r > 0.0f) {
          ASSERT_EQ(head, -1) << "two heads on one stack";
          head = s;
        }
      }
      if (head < 0) continue;
      ++heads;
      EXPECT_EQ(light[head].r, 1.0f);
      EXPECT_EQ(light[head].g, 0.0f);
      for (int s = head + 1; s < p.z_slots; ++s) EXPECT_EQ(light[s].g + light[s].r, 0.0f) << "ahead of the head";
      for (int age = 1; age <= head; ++age) {
        const float expect = age < 8 ? std::pow(1.0f - age / 8.0f, 1.4f) : 0.0f;
        EXPECT_NEAR(light[head - age].g, expect, 2e-6f) << "age " << age;
      }
    }
  }
  EXPECT_GT(heads, 10);
}

// Toward the camera is the same stream mirrored through the stack: heads enter at the last slot.
TEST(KernelCell, TowardMirrorsAwayThroughTheStack) {
  const ZR_Params away = z_stack(ZR_DIR_AWAY), toward = z_stack(ZR_DIR_TOWARD);
  int lit = 0;
  for (int lane = 0; lane < 20; ++lane) {
    const auto a = stack_light(away, lane, 2, 2.2f), b = stack_light(toward, lane, 2, 2.2f);
    for (int s = 0; s < 64; ++s) {
      EXPECT_EQ(a[s].r, b[63 - s].r);
      EXPECT_EQ(a[s].g, b[63 - s].g);
      lit += a[s].g > 0.0f || a[s].r > 0.0f;
    }
  }
  EXPECT_GT(lit, 20);
}

// Smooth motion ages cells continuously; stepped motion only in whole cells.
TEST(KernelCell, SmoothTrailsFadeContinuouslySteppedOnesInSteps) {
  for (int motion : {ZR_MOTION_STEPPED, ZR_MOTION_SMOOTH}) {
    ZR_Params p = z_stack(ZR_DIR_AWAY);
    p.motion = motion;
    float largest_jump = 0.0f;
    int lit = 0;
    for (int lane = 0; lane < 30; ++lane) {
      std::vector<ZR_RGBA> before = stack_light(p, lane, 1, 1.0f);
      for (int i = 1; i <= 200; ++i) {
        const auto now = stack_light(p, lane, 1, 1.0f + i * 0.0005f);
        for (int s = 0; s < 64; ++s) {
          if (now[s].g > 0.0f && before[s].g > 0.0f) {
            largest_jump = std::fmax(largest_jump, std::fabs(now[s].g - before[s].g));
            ++lit;
          }
        }
        before = now;
      }
    }
    ASSERT_GT(lit, 100);
    if (motion == ZR_MOTION_SMOOTH) EXPECT_LT(largest_jump, 0.01f);
    else EXPECT_GT(largest_jump, 0.05f);
  }
}

TEST(KernelCell, EmptyLanesAndBlanksSpareHeads) {
  ZR_Params p = z_stack(ZR_DIR_AWAY);
  auto count = [&](const ZR_Params& q, int& heads, int& trail) {
    heads = trail = 0;
    for (int lane = 0; lane < 60; ++lane) {
      for (const ZR_RGBA& c : stack_light(q, lane, 3, 2.9f)) {
        heads += c.r > 0.0f;
        trail += c.g > 0.0f;
      }
    }
  };
  int heads0, trail0, heads, trail;
  count(p, heads0, trail0);
  ASSERT_GT(heads0, 3);
  ASSERT_GT(trail0, 20);

  ZR_Params q = p;
  q.empty_lanes = 1.0f;
  count(q, heads, trail);
  EXPECT_EQ(heads + trail, 0);

  q = p;
  q.empty_cells = 0.95f;
  q.gap_len = 1;
  count(q, heads, trail);
  EXPECT_EQ(heads, heads0);
  EXPECT_LT(trail, trail0 / 4);
}

TEST(KernelCell, TwoVariantsSplitTheLanes) {
  ZR_Params p = z_stack(ZR_DIR_AWAY);
  p.n_variants = 2;
  p.density = 1.0f;
  p.trail_rgb[1][2] = p.tail_rgb[1][2] = 1.0f;  // variant 1 trails are blue
  int green = 0, blue = 0;
  for (int lane = 0; lane < 400; ++lane) {
    float g = 0, b = 0;
    for (float t : {0.5f, 1.5f, 2.5f, 3.5f}) {
      for (const ZR_RGBA& c : stack_light(p, lane, 0, t)) {
        g += c.g;
        b += c.b;
        ASSERT_FALSE(c.g > 0.0f && c.b > 0.0f) << "one variant per lane";
      }
    }
    green += g > 0.0f;
    blue += b > 0.0f;
  }
  ASSERT_GT(green + blue, 100);
  EXPECT_NEAR(static_cast<double>(green) / (green + blue), 0.5, 0.12);
}

// With occluding blend the glow around a glyph adds light but never alpha.
TEST(KernelCell, GlowNeverOccludes) {
  const GlyphSet* gs = glyph_set();
  ZR_Params p = z_stack(ZR_DIR_AWAY);
  p.blend = ZR_BLEND_OCCLUDE;
  p.glow = 1.0f;
  p.glow_radius = 0.3f;
  p.glyph_start = 945;  // the digit 1 of the Binary set
  p.glyph_count = 1;
  int glowing = 0;
  for (int lane = 0; lane < 40; ++lane) {
    for (int s = 0; s < 64; ++s) {
      ZR_Hit h = cell_hit(p, lane, 0, 2.0f);
      h.slot = s;
      h.gx = lane + 0.5f - 0.15f;  // 0.1 em left of the stroke
      ZR_RGBA acc{0, 0, 0, 0};
      zr_cell(&p, gs->atlas, gs->metrics, gs->gtab, &h, lane, 0, p.z_lane_pitch, p.z_lane_pitch, &acc);
      if (acc.g > 0.0f || acc.r > 0.0f) {
        ++glowing;
        EXPECT_EQ(acc.a, 0.0f);
      }
    }
  }
  EXPECT_GT(glowing, 5);
}
