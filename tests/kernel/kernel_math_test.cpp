// Hashing, draws, periodic events and the small numeric helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel_test_util.h"

// Exact values pin the hash bit for bit, so any change to its constants or shifts fails here. Zero
// maps to itself in zr_hash, while zr_hash2 of two zeros does not stay zero.
TEST(KernelHash, KnownValues) {
  EXPECT_EQ(zr_hash(0u), 0u);
  EXPECT_EQ(zr_hash(1u), 0x688990c0u);
  EXPECT_EQ(zr_hash2(0u, 0u), 0x01fce552u);
  EXPECT_EQ(zr_hash2(1u, 2u), 0x20da0001u);
  EXPECT_NE(zr_hash2(1u, 2u), zr_hash2(2u, 1u));  // running key first, salt second
}

TEST(KernelHash, DrawsStayInsideTheirRanges) {
  // The largest hash must give 1 - 2^-24, the last float below 1. Converting all 32 bits directly
  // would round up to 2^32 and yield a draw of exactly 1.
  EXPECT_EQ(zr_u01(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -24));
  EXPECT_EQ(zr_u01(0u), 0.0f);
  float lo = 1, hi = 0;
  for (zr_u32 k = 0; k < 200000; ++k) {
    const float r = zr_rand(k, 7u);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    ASSERT_LT(r, 1.0f);
    ASSERT_GE(zr_rand_pm(k, 3u), -1.0f);
    ASSERT_LT(zr_rand_pm(k, 3u), 1.0f);
  }
  // Of 200000 even draws about 20 fall within 1e-4 of either end, so both ends should be reached.
  EXPECT_LT(lo, 1e-4f);
  EXPECT_GT(hi, 1.0f - 1e-4f);
}

TEST(KernelNumeric, FloorDivisionAndRemainders) {
  struct Case {
    int a, b, div, mod;
  };
  // C++ division truncates: -5 / 4 is -1 remainder -1. Flooring gives -2 and 3, since -2 * 4 + 3 =
  // -5, which keeps remainders in 0..3.
  for (const Case& c : {Case{-1, 4, -1, 3}, Case{-4, 4, -1, 0}, Case{-5, 4, -2, 3}, Case{0, 4, 0, 0}, Case{7, 4, 1, 3}}) {
    EXPECT_EQ(zr_fdiv(c.a, c.b), c.div) << c.a << "/" << c.b;
    EXPECT_EQ(zr_fmod(c.a, c.b), c.mod) << c.a << "%" << c.b;
  }
  EXPECT_EQ(zr_fmodp(-0.25f, 1.0f), 0.75f);
  EXPECT_EQ(zr_fmodp(5.25f, 4.0f), 1.25f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(zr_sat(nan), 0.0f);
  EXPECT_EQ(zr_sat(-3.0f), 0.0f);
  EXPECT_EQ(zr_sat(3.0f), 1.0f);
  EXPECT_EQ(zr_smooth(0.5f), 0.5f);
  for (float e : {0.1f, 1.0f, 4.0f}) {
    EXPECT_EQ(zr_pow(0.0f, e), 0.0f);
    EXPECT_EQ(zr_pow(-2.0f, e), 0.0f);
  }
  EXPECT_NEAR(zr_pow(0.5f, 2.0f), 0.25f, 1e-6f);
}

TEST(KernelEpoch, LoopingRoundsEventsToWholeCountsPerLoop) {
  ZR_Params p;
  std::memset(&p, 0, sizeof p);
  p.loop_on = 1;
  p.loop_len = 2.0f;
  // 1.3 per second over a 2 s loop: 2.6 rounds to 3 events per loop
  int seen[3] = {0, 0, 0};
  // The sweep covers 0 to 1.99 s, one whole loop, so each of the three events must turn up.
  for (int i = 0; i < 200; ++i) {
    const int e = zr_epoch(&p, i * 0.01f, 1.3f, 0.0f);
    ASSERT_GE(e, 0);
    ASSERT_LT(e, 3);
    seen[e]++;
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
  // 0.2 per second: 0.4 rounds to no event at all
  for (float t : {0.0f, 0.7f, 1.9f}) EXPECT_EQ(zr_epoch(&p, t, 0.2f, 0.3f), 0);
  // just below the loop length the last event, never n
  EXPECT_EQ(zr_epoch(&p, std::nextafter(2.0f, 0.0f), 1.3f, 0.0f), 2);
  EXPECT_EQ(zr_epoch(&p, 0.5f, 1.3f, 0.99f), zr_epoch(&p, 0.5f + 2.0f, 1.3f, 0.99f));
}

TEST(KernelEpoch, WithoutLoopCountsEventsFromTimeAndPhase) {
  ZR_Params p;
  std::memset(&p, 0, sizeof p);
  // A zero rate yields event 0 even with a phase, which would otherwise shift the count as below.
  for (float t : {-3.0f, 0.0f, 1e4f}) EXPECT_EQ(zr_epoch(&p, t, 0.0f, 0.5f), 0);
  EXPECT_EQ(zr_epoch(&p, 2.5f, 2.0f, 0.0f), 5);
  EXPECT_EQ(zr_epoch(&p, 2.5f, 2.0f, 0.5f), 5 + 512);
  // -0.1 s at 2 per second is -0.2, which floors to -1; truncation would merge it with event 0.
  EXPECT_EQ(zr_epoch(&p, -0.1f, 2.0f, 0.0f), -1);
}

TEST(KernelHue, RotationKeepsGreyAndIdentity) {
  float r = 0.2f, g = 0.5f, b = 0.9f;
  zr_hue_rotate(&r, &g, &b, 0.0f);
  EXPECT_FLOAT_EQ(r, 0.2f);
  EXPECT_FLOAT_EQ(g, 0.5f);
  EXPECT_FLOAT_EQ(b, 0.9f);
  // Grey lies on the rotation axis, so no angle may tint it.
  for (float ang : {0.7f, 2.0f, -3.1f}) {
    float x = 0.4f, y = 0.4f, z = 0.4f;
    zr_hue_rotate(&x, &y, &z, ang);
    EXPECT_NEAR(x, 0.4f, 1e-6f);
    EXPECT_NEAR(y, 0.4f, 1e-6f);
    EXPECT_NEAR(z, 0.4f, 1e-6f);
  }
  // a third of a turn carries red to green; nothing goes negative
  float cr = 1.0f, cg = 0.0f, cb = 0.0f;
  zr_hue_rotate(&cr, &cg, &cb, 2.0943951f);
  EXPECT_NEAR(cr, 0.0f, 1e-5f);
  EXPECT_NEAR(cg, 1.0f, 1e-5f);
  EXPECT_NEAR(cb, 0.0f, 1e-5f);
  // The tolerance above would accept a tiny negative, so the sign is checked separately.
  EXPECT_GE(cb, 0.0f);
}
