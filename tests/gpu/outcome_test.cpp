// The per-device failure count: when a device stops being offered GPU frames, and the line the
// log gets when it does.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gpu_test_util.h"
#include "gpu_transfer.h"

namespace {

const char kKeepFailing[] =
    "GPU renders keep failing: Vireloom renders on the CPU until After Effects sets the GPU up again";

struct OutcomeCase {
  const char* name;
  const char* outcomes;  // F = failed frame, S = successful frame
  bool usable;
  int keep_failing_lines;
};

const OutcomeCase kOutcomeCases[] = {
    {"one_failure", "F", true, 0},
    {"fail_succeed_fail", "FSF", true, 0},
    {"fail_fail", "FF", false, 1},
    {"more_failures_add_no_lines", "FFFF", false, 1},
    {"success_does_not_re_enable", "FFS", false, 1},
    {"count_restarts_after_success", "FFSFF", false, 1},
    {"successes_only", "SSS", true, 0},
};

class Outcome : public testing::TestWithParam<OutcomeCase> {
 protected:
  LogCapture log;
};

}  // namespace

TEST_P(Outcome, DeviceStateAndLog) {
  const OutcomeCase& c = GetParam();
  GpuDeviceState state;
  EXPECT_TRUE(gpu_usable(&state));
  for (const char* o = c.outcomes; *o; ++o) gpu_note_result(&state, *o == 'S');
  EXPECT_EQ(gpu_usable(&state), c.usable);
  int lines = 0;
  for (const std::string& m : log.messages()) {
    EXPECT_EQ(m, kKeepFailing);
    ++lines;
  }
  EXPECT_EQ(lines, c.keep_failing_lines);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Outcome, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST(OutcomeNull, NullStateIsIgnoredAndNotUsable) {
  gpu_note_result(nullptr, false);
  gpu_note_result(nullptr, true);
  EXPECT_FALSE(gpu_usable(nullptr));
}

// Frames of one device failing on many threads at once: one line, whoever sets the flag.
TEST(OutcomeThreads, ConcurrentFailuresLogOnce) {
  LogCapture log;
  GpuDeviceState state;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) gpu_note_result(&state, false);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(gpu_usable(&state));
  EXPECT_EQ(log.messages(), std::vector<std::string>{kKeepFailing});
}
