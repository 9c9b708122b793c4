// Frames out of the host's worlds: the tabulated conversions give the bytes of the per-pixel
// float arithmetic for every world depth, and the image writer writes every file or reports the
// first failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame_output.h"
#include "image_read.h"

namespace {

namespace fs = std::filesystem;

// Checks the conversions of a host world to 8 and 16 bit RGBA against plain float arithmetic, then
// the queue that writes images on its own threads. u8 and u16 are the reference rounding,
// fill_world makes the pixels, and host_world_pixel reads them back as floats for the expected
// values. The queue tests submit jobs, call finish, and look at the results after that, since a
// job may run later than its submit.
uint8_t u8(float v) { return v > 0 ? static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f)) : 0; }
// NaN fails v > 0 and becomes 0, as negatives do; values above 1 stop at 65535. Halves round up:
// 0.5 gives 32767.5, hence 32768.
uint16_t u16(float v) { return v > 0 ? static_cast<uint16_t>(std::lround(std::min(v, 1.0f) * 65535.0f)) : 0; }

// A world whose pixels run through every sample value of its depth (and, at 32 bits, values
// beyond 0..1 and NaN).
void fill_world(HostWorld& w, int bpc) {
  host_make_world(w, 257, 256, bpc, 12, 0);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 257; ++x) {
      unsigned char* p = w.storage.data() + static_cast<size_t>(y) * w.world.rowbytes +
                         static_cast<size_t>(x) * (bpc == 8 ? 4 : bpc == 16 ? 8 : 16);
      // Alpha takes all 256 values down the rows. As 7 is odd, c takes all 256 along each row too.
      const int a = y, c = (x * 7 + y) % 256;
      if (bpc == 8) {
        const unsigned char v[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(c),
                                    static_cast<unsigned char>(255 - c), static_cast<unsigned char>(x % 256)};
        std::memcpy(p, v, 4);
      } else if (bpc == 16) {
        // x * 255 + y runs from 0 to 65535 without a gap, so red meets each 16-bit value.
        const uint16_t v[4] = {static_cast<uint16_t>(a * 128 + x % 128), static_cast<uint16_t>(x * 255 + y),
                               static_cast<uint16_t>(y * 129), static_cast<uint16_t>(65535 - x * 200)};
        std::memcpy(p, v, 8);
      } else {
        // Alpha reaches 1.275, red spans -0.5 to 2.05, blue is 1.7 throughout, and column 3 has
        // NaN in green.
        const float v[4] = {a / 200.0f, c / 100.0f - 0.5f, x == 3 ? NAN : x / 256.0f, 1.7f};
        std::memcpy(p, v, 16);
      }
    }
  }
}

TEST(FrameOutput, ConversionsGiveTheBytesOfThePerPixelArithmetic) {
  for (int bpc : {8, 16, 32}) {
    SCOPED_TRACE(bpc);
    HostWorld w;
    fill_world(w, bpc);
    const std::vector<uint8_t> straight = rgba8_of(w), over_black = rgba8_of(w, true);
    const std::vector<uint16_t> deep = rgba16_of(w);
    for (int y = 0; y < w.world.height; ++y) {
      for (int x = 0; x < w.world.width; ++x) {
        const PF_PixelFloat p = host_world_pixel(w, x, y);
        // The converted buffers are packed at four samples a pixel, unlike the world, whose rows
        // are rowbytes apart.
        const size_t i = (static_cast<size_t>(y) * w.world.width + x) * 4;
        // Alpha is clamped before the product, colour after it. At 32 bits in row 100, blue 1.7 x
        // alpha 0.5 = 0.85 gives 217; clamping blue first would give 128.
        const float a = std::min(std::max(p.alpha, 0.0f), 1.0f);
        const uint8_t want8[4] = {u8(p.red), u8(p.green), u8(p.blue), u8(p.alpha)};
        const uint8_t want_black[4] = {u8(p.red * a), u8(p.green * a), u8(p.blue * a), 255};
        const uint16_t want16[4] = {u16(p.red), u16(p.green), u16(p.blue), u16(p.alpha)};
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(straight[i + k], want8[k]) << x << "," << y << " channel " << k;
          ASSERT_EQ(over_black[i + k], want_black[k]) << x << "," << y << " channel " << k;
          ASSERT_EQ(deep[i + k], want16[k]) << x << "," << y << " channel " << k;
        }
      }
    }
  }
}

TEST(FrameOutput, WriterWritesEveryFileAndReportsTheFirstFailure) {
  const fs::path dir = fs::temp_directory_path() / ("vl_frame_output_" + std::to_string(getpid()));
  fs::create_directories(dir);
  HostWorld w;
  fill_world(w, 8);
  {
    // The inner scope destroys this queue before the files are read; twelve jobs outnumber its
    // argument of 3, so jobs have to share it.
    WriteQueue writer(3);
    std::string error;
    for (int k = 0; k < 12; ++k)
      ASSERT_TRUE(writer.submit(image_job((dir / ("f" + std::to_string(k) + ".png")).string(), false, 8, w), error));
    ASSERT_TRUE(writer.finish(error)) << error;
  }
  for (int k = 0; k < 12; ++k) {
    LoadedImage img;
    std::string error;
    ASSERT_TRUE(read_image((dir / ("f" + std::to_string(k) + ".png")).string(), img, error)) << error;
    EXPECT_EQ(img.width, 257);
  }
  // A name starting with a dot counts as a temporary file; the finished images start with f.
  size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir)) leftovers += e.path().filename().string()[0] == '.';
  EXPECT_EQ(leftovers, 0u) << "a temporary file stayed";

  // A folder that does not exist: the failure comes back by a later submit or by finish,
  // naming the final file, never the temporary one.
  WriteQueue writer(2);
  std::string error;
  // The loop stops at the first refusal, so error keeps that message.
  bool refused = false;
  for (int k = 0; k < 8 && !refused; ++k)
    refused = !writer.submit(image_job((dir / "missing" / "x.png").string(), false, 8, w), error);
  if (!refused) {
    EXPECT_FALSE(writer.finish(error));
  }
  // Position 0 means the message starts with this text; the system's reason after it is left open.
  EXPECT_EQ(error.find("cannot write " + (dir / "missing" / "x.png").string()), 0u) << error;
  fs::remove_all(dir);
}

TEST(FrameOutput, OneThreadWritesInTheOrderHandedOver) {
  std::vector<int> order;  // touched by the writer's one thread only, read after finish
  WriteQueue writer(1);
  std::string error;
  for (int k = 0; k < 40; ++k) {
    // k is captured by value because the loop moves on before the job may run; order is captured
    // by reference and has to outlive the queue's work.
    ASSERT_TRUE(writer.submit(
        [k, &order](std::string&) {
          order.push_back(k);
          return true;
        },
        error));
  }
  // finish waits for the jobs, so reading order afterwards does not race with the writing thread.
  ASSERT_TRUE(writer.finish(error));
  ASSERT_EQ(order.size(), 40u);
  for (int k = 0; k < 40; ++k) EXPECT_EQ(order[static_cast<size_t>(k)], k);
}

}  // namespace
