// Frame names of a pattern: printf's %d for frames from 0 up, and for a negative frame (a
// --time before 0) the pattern's digits with the sign before them, so that frame -24 of
// rain_%04d.png is rain_-0024.png beside rain_0024.png, not rain_-024.png.
#include <gtest/gtest.h>

#include <string>

#include "frame_pattern.h"

TEST(FramePattern, NamesOfFrames) {
  const struct {
    const char* pattern;
    long frame;
    const char* name;
  } cases[] = {
      {"rain_%04d.png", 7, "rain_0007.png"},      {"rain_%04d.png", 12345, "rain_12345.png"},
      {"rain_%04d.png", -24, "rain_-0024.png"},   {"rain_%04d.png", -1, "rain_-0001.png"},
      {"rain_%04d.png", -12345, "rain_-12345.png"}, {"rain_%d.png", -3, "rain_-3.png"},
      {"rain_%d.png", 0, "rain_0.png"},           {"rain_%4d.png", 7, "rain_   7.png"},
      {"rain_%4d.png", -7, "rain_  -7.png"},      {"rain_%01d.png", -5, "rain_-5.png"},
      {"100%% %02d.exr", -2, "100% -02.exr"},     {"clip.mp4", -5, "clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.frame));
    FramePattern p;
    std::string error;
    ASSERT_TRUE(parse_frame_pattern(c.pattern, p, error)) << error;
    EXPECT_EQ(frame_name(p, c.frame), c.name);
  }
}
