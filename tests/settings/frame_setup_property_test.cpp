// Frame setup over random inputs from everywhere: whatever arrives, the block keeps every
// promise the renderer relies on, and the same inputs give the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "frame_setup.h"
#include "render_block_checks.h"
#include "settings_test_util.h"

namespace {

constexpr int kRuns = 20000;
using render_block_checks::broken_promise;

}  // namespace

TEST(FrameSetupProperty, EveryPromiseHoldsForAnyInput) {
  Garbage g(0x5EEDF00Du);
  for (int run = 0; run < kRuns; ++run) {
    const Settings s = g.settings();
    const FrameInput f = g.frame();
    ZR_Params p;
    build_render_params(s, f, p);
    const std::string broken = broken_promise(p);
    ASSERT_EQ(broken, "") << "run " << run;
  }
}

TEST(FrameSetupProperty, SameInputsGiveTheSameBytes) {
  Garbage g(0xB10C5EEDu);
  for (int run = 0; run < kRuns; ++run) {
    const Settings s = g.settings();
    const FrameInput f = g.frame();
    // Two blocks that start out different: every byte must be written, the same way.
    ZR_Params a, b;
    std::memset(&a, 0x00, sizeof a);
    std::memset(&b, 0xFF, sizeof b);
    build_render_params(s, f, a);
    build_render_params(s, f, b);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "run " << run;
    static_assert(sizeof a == 856);
  }
}

TEST(FrameSetupProperty, SanitisedRecordsAreInRangeAndSanitisingTwiceChangesNothing) {
  Garbage g(0x0DDBA11u);
  for (int run = 0; run < kRuns; ++run) {
    Settings once = g.settings();
    sanitize_settings(once);
    Settings twice = once;
    sanitize_settings(twice);
    ASSERT_EQ(first_difference(once, twice), "") << "run " << run;

    ASSERT_EQ(render_block_checks::out_of_range_setting(once), "") << "run " << run;
  }
}

TEST(FrameSetupProperty, TheSettingsRecordIsTakenAsSanitised) {
  // Frame setup sanitises its own copy, so a raw record and its sanitised twin give one block.
  Garbage g(0xC0FFEEu);
  for (int run = 0; run < kRuns / 4; ++run) {
    const Settings raw = g.settings();
    Settings clean = raw;
    sanitize_settings(clean);
    const FrameInput f = g.frame();
    ZR_Params a, b;
    build_render_params(raw, f, a);
    build_render_params(clean, f, b);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "run " << run;
  }
}
