// The process-wide glyph set. Its own executable, so that the first call of the process is
// made here; ctest also runs every test in a process of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "glyph_set.h"

namespace {

constexpr size_t kMetricsFloats = static_cast<size_t>(ZR_GLYPH_COUNT) * ZR_GM_STRIDE;

// The metrics table the glyph set must hold, built afresh from the built-in data.
const std::vector<float>& expected_metrics() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kMetricsFloats, 0.0f);
    build_glyph_metrics(glyph_atlas, glyph_ink_area, ZR_GLYPH_COUNT, t.data());
    return t;
  }();
  return table;
}

// Listed first: when the executable runs all its tests in one process, this makes the first
// call. Sixteen threads are released at once; all of them must get the one record, and none
// may see the metrics before they are complete.
TEST(GlyphSet, ConcurrentFirstCallsAllSeeOneCompleteRecord) {
  constexpr int kThreads = 16;
  struct Seen {
    const GlyphSet* set = nullptr;
    GlyphSet copy{};
    std::vector<float> metrics;  // the whole table as this thread read it
  };
  std::vector<Seen> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, &start, i] {
      start.arrive_and_wait();
      const GlyphSet* s = glyph_set();
      seen[i].set = s;
      seen[i].copy = *s;
      seen[i].metrics.assign(s->metrics, s->metrics + kMetricsFloats);
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    ASSERT_NE(seen[i].set, nullptr);
    EXPECT_EQ(seen[i].set, seen[0].set);
    EXPECT_EQ(seen[i].copy.atlas, glyph_atlas);
    EXPECT_EQ(seen[i].copy.gtab, charset_gtab);
    EXPECT_EQ(seen[i].copy.metrics, seen[0].copy.metrics);
    EXPECT_TRUE(seen[i].metrics == expected_metrics()) << "metrics table incomplete or wrong";
  }
}

TEST(GlyphSet, EveryCallReturnsTheSameRecordOfTheBuiltInTables) {
  const GlyphSet* first = glyph_set();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->atlas, glyph_atlas);
  EXPECT_EQ(first->gtab, charset_gtab);
  ASSERT_NE(first->metrics, nullptr);
  // the committed table fits the atlas and is used as it is; if this fails, regenerate it
  // (scripts/make-glyphs.sh, or vireloom glyphs --export DIR and copy metrics.bin to data/)
  EXPECT_EQ(first->metrics, reinterpret_cast<const float*>(glyph_metrics_data));
  EXPECT_EQ(std::memcmp(first->metrics, expected_metrics().data(), kMetricsFloats * sizeof(float)), 0);
  for (int i = 0; i < 100; ++i) {
    const GlyphSet* again = glyph_set();
    ASSERT_EQ(again, first);
    ASSERT_EQ(again->metrics, first->metrics);
  }
}

}  // namespace
