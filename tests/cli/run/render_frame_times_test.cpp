// Seconds into frames, as the plan of vireloom render makes them: a time, a duration and a loop
// become the nearest whole frame and frame count, though their product with the rate falls just
// below a whole number in binary (1.16 x 25 is 28.999...).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_plan_of.h"

// A still at --time is the frame of a sequence nearest that time: its number names the file, and
// the host is given the time itself in its units (1/25000 s at 25 fps, 1/30000 s at 30000/1001).
TEST(RenderFrameTimes, ATimeIsTheNearestFrame) {
  const struct {
    const char* time;
    const char* fps;
    long frame;
    A_long units;
    const char* file;
  } cases[] = {
      {"1.16", "25", 29, 29000, "t_0029.png"},             // 28.999999999999996 frames
      {"0.57", "100", 57, 57000, "t_0057.png"},            // 56.99999999999999
      {"2.3", "30000/1001", 69, 69000, "t_0069.png"},      // 68.93 frames: the nearest is 69
      {"4.004", "30000/1001", 120, 120120, "t_0120.png"},  // frame 120 exactly, 120 x 1001 units
      {"10", "24", 240, 240000, "t_0240.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " s at " + c.fps);
    FrameList f;
    std::string error;
    ASSERT_TRUE(plan_frames(plan_of({"--time", c.time, "--fps", c.fps, "--out", "t_%04d.png"}), 2.0, f, error)) << error;
    EXPECT_EQ(f.numbers, std::vector<long>{c.frame});
    EXPECT_EQ(f.times, std::vector<A_long>{c.units});
    EXPECT_EQ(f.paths, std::vector<std::string>{c.file});
  }
}

// A clip of --duration seconds, or one loop of the effect, has the nearest whole number of
// frames, each at its frame's own time.
TEST(RenderFrameTimes, DurationsAndLoopsAreTheNearestWholeFrames) {
  const struct {
    std::vector<std::string> args;
    double loop;
    size_t frames;
  } cases[] = {
      {{"--duration", "1.16", "--fps", "25"}, 2.0, 29},
      {{"--duration", "0.57", "--fps", "100"}, 2.0, 57},
      {{"--fps", "25"}, 1.16, 29},
      {{"--fps", "30000/1001"}, 5.005, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + std::to_string(c.loop));
    const RenderPlan p = plan_of(c.args);
    FrameList f;
    std::string error;
    ASSERT_TRUE(plan_frames(p, c.loop, f, error)) << error;
    ASSERT_EQ(f.numbers.size(), c.frames);
    EXPECT_EQ(f.numbers.front(), 0);
    EXPECT_EQ(f.numbers.back(), static_cast<long>(c.frames) - 1);
    EXPECT_EQ(f.times.back(), static_cast<A_long>(c.frames - 1) * p.time_step);
  }
}
