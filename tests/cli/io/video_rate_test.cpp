// ProRes takes no bit rate, only bits per 16x16 macroblock: a --bitrate becomes that at the
// clip's size and rate, within what the encoder takes.
#include <gtest/gtest.h>

#include <string>

#include "video_out.h"

TEST(VideoRate, BitrateBecomesBitsPerMacroblock) {
  const struct {
    const char* rate;
    int width, height;
    long fps_num, fps_den;
    int bits;
  } cases[] = {
      {"660M", 1920, 1080, 60000, 1001, 1349},  // ProRes 4444's nominal rate at 1080p 59.94
      {"330M", 1920, 1080, 30000, 1001, 1349},
      {"1326M", 3840, 2160, 30000, 1001, 1366},
      {"8000k", 320, 180, 24, 1, 1389},         // 20 x 12 macroblocks, the last row partly outside
      {"1k", 1920, 1080, 24, 1, 1},             // the encoder's least
      {"999999999M", 64, 36, 24, 1, 8192},      // and its most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " at " + std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_TRUE(valid_bitrate(c.rate));
    EXPECT_EQ(prores_bits_per_mb(bitrate_bits(c.rate), c.width, c.height, c.fps_num, c.fps_den), c.bits);
  }
  EXPECT_EQ(bitrate_bits("2500k"), 2.5e6);
  EXPECT_EQ(bitrate_bits("8M"), 8e6);
  EXPECT_EQ(bitrate_bits("123"), 123.0);
}
