// The adaptive tile planner's arithmetic, without a device.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_frame.h"

namespace {

struct PlanCase {
  const char* name;
  int32_t x, y, w, h, samples;
  double budget;
  GpuTile expected;
};

const PlanCase kPlanCases[] = {
    // 4 x 1000 = 4,000 <= 4,096: one whole row (floor(4096 / 4000) = 1).
    {"row_fits_first_budget", 0, 0, 1000, 500, 4, 4096, {0, 0, 1000, 1}},
    // 16 x 3000 > 4,096: 256 pixels of row 0, then on from x = 256.
    {"wide_row_is_split", 0, 0, 3000, 500, 16, 4096, {0, 0, 256, 1}},
    {"split_row_continues", 256, 0, 3000, 500, 16, 4096, {256, 0, 512, 1}},
    {"split_row_ends_at_the_edge", 2900, 7, 3000, 500, 16, 4096, {2900, 7, 3000, 8}},
    // 64 samples and 1,024: the 16-pixel minimum, not 16 pixel-samples.
    {"sixty_four_samples", 0, 3, 3000, 500, 64, 1024, {0, 3, 16, 4}},
    // Below the smallest budget counts as 1,024.
    {"budget_floor", 0, 0, 3000, 500, 1, 10, {0, 0, 1024, 1}},
    {"band_of_rows", 0, 10, 100, 500, 2, 4096, {0, 10, 100, 30}},
    {"band_clipped_at_the_bottom", 0, 495, 100, 500, 1, 1e9, {0, 495, 100, 500}},
    // A band never starts inside a row, even when the rest of the row is cheap.
    {"no_band_from_inside_a_row", 50, 0, 100, 500, 1, 1e6, {50, 0, 100, 1}},
    // Samples below 1 count as 1.
    {"samples_below_one", 0, 0, 2000, 10, 0, 1024, {0, 0, 1024, 1}},
    // Huge budgets do not overflow.
    {"huge_budget", 0, 0, 1 << 20, 1 << 20, 64, 1e300, {0, 0, 1 << 20, 1 << 20}},
};

class Plan : public testing::TestWithParam<PlanCase> {};

}  // namespace

TEST_P(Plan, Tile) {
  const PlanCase& c = GetParam();
  const GpuTile t = gpu_plan_tile(c.x, c.y, c.w, c.h, c.samples, c.budget);
  EXPECT_EQ(t.x0, c.expected.x0);
  EXPECT_EQ(t.y0, c.expected.y0);
  EXPECT_EQ(t.x1, c.expected.x1);
  EXPECT_EQ(t.y1, c.expected.y1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Plan, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

TEST(TilePlan, FirstBudget) {
  EXPECT_EQ(gpu_first_budget(0.0), 4096.0);
  EXPECT_EQ(gpu_first_budget(-3.0), 4096.0);
  EXPECT_EQ(gpu_first_budget(50.0), 500.0);  // 10 ms at the estimate; the 1,024 floor applies later
  EXPECT_EQ(gpu_first_budget(1e6), 262144.0);
}

TEST(TilePlan, MeasurementRefinesTheEstimateAndLimitsGrowth) {
  double estimate = 0, budget = 0;
  // No measurable time: the 0.05 ms floor.
  gpu_tile_measured(4096, 0.0, estimate, budget);
  EXPECT_DOUBLE_EQ(estimate, 4096 / 0.05);
  // 40 ms at that rate is far more than four times the tile (plus 1,024).
  EXPECT_DOUBLE_EQ(budget, 1024 + 4 * 4096.0);
  // Smoothing: half the old estimate, half the new rate.
  gpu_tile_measured(1000, 10.0, estimate, budget);
  EXPECT_DOUBLE_EQ(estimate, 0.5 * (4096 / 0.05) + 0.5 * 100.0);
  // A slow device: 40 ms of work is the limit.
  estimate = 10;
  gpu_tile_measured(1000, 100.0, estimate, budget);
  EXPECT_DOUBLE_EQ(estimate, 10.0);
  EXPECT_DOUBLE_EQ(budget, 400.0);
}

TEST(TilePlan, SamplesPerPixel) {
  ZR_Params p{};
  p.n_samples = 0;
  EXPECT_EQ(gpu_samples_per_pixel(p), 1);
  p.n_samples = 9;
  EXPECT_EQ(gpu_samples_per_pixel(p), 9);
}

// A whole frame planned as the renderer plans it, with a device that slows down and speeds
// up: the tiles cover every pixel exactly once, in order, and bands never cover part of a row.
TEST(TilePlan, TilesCoverTheFrameOnce) {
  for (const auto& [w, h, s] : {std::tuple{1000, 37, 4}, std::tuple{3000, 20, 16}, std::tuple{17, 300, 1},
                                std::tuple{1, 1, 64}}) {
    std::vector<int> hits(static_cast<size_t>(w) * h, 0);
    double estimate = 0, budget = gpu_first_budget(estimate);
    int32_t x = 0, y = 0, tiles = 0;
    while (y < h) {
      const GpuTile t = gpu_plan_tile(x, y, w, h, s, budget);
      ASSERT_EQ(t.x0, x);
      ASSERT_EQ(t.y0, y);
      ASSERT_GT(t.x1, t.x0);
      ASSERT_GT(t.y1, t.y0);
      ASSERT_LE(t.x1, w);
      ASSERT_LE(t.y1, h);
      if (t.y1 - t.y0 > 1) {
        ASSERT_TRUE(t.x0 == 0 && t.x1 == w) << "a band covers part of a row";
      }
      for (int yy = t.y0; yy < t.y1; ++yy)
        for (int xx = t.x0; xx < t.x1; ++xx) ++hits[static_cast<size_t>(yy) * w + xx];
      const double work = double(s) * (t.x1 - t.x0) * (t.y1 - t.y0);
      gpu_tile_measured(work, (tiles % 3) * 7.5, estimate, budget);
      ++tiles;
      if (t.x1 < w) {
        x = t.x1;
      } else {
        x = 0;
        y = t.y1;
      }
    }
    for (int v : hits) ASSERT_EQ(v, 1) << w << " x " << h;
  }
}
