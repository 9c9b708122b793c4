// The PNG writer: what libpng reads back is exactly what was written, for every depth and
// channel count, over noise, flat runs and ramps in both directions; and so for the preview's
// encoder in bands, for any number of them (more bands than rows too).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_read.h"
#include "png_io.h"

namespace {

namespace fs = std::filesystem;

// Draws a synthetic image with sample_at, sends it through write_png or encode_png_strips, reads
// the file back with read_png and compares each sample. sample_at supplies both the pixels written
// and the values expected, so it must depend on nothing but its arguments. The second test covers
// the refusals: a folder that does not exist and a channel count the writer does not take.
struct Case {
  const char* what;
  int width, height, channels, depth;
};

// Noise, flat runs, horizontal and vertical ramps: content of every kind for the row filter.
uint32_t sample_at(int x, int y, int c, int depth) {
  const uint32_t full = depth == 16 ? 65535u : 255u;
  // Bands of five rows: 0-4 noise, 5-9 flat, 10-14 a ramp along x, 15-19 a ramp along y, then
  // noise again from row 20. A one-row image is therefore pure noise.
  const int band = (y / 5) % 4;
  uint32_t v;
  if (band == 0) {
    // Unsigned arithmetic wraps by definition, so the hash gives the same noise in both places
    // that call it.
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    v = h ^ (h >> 15);
  } else if (band == 1) {
    v = 40u * static_cast<uint32_t>(c + 1);
  } else if (band == 2) {
    v = static_cast<uint32_t>(x * 7 + c * 50);
  } else {
    v = static_cast<uint32_t>(y * 9 + x / 3 + c);
  }
  // Ramps wrap instead of saturating: at 8 bits, x = 37 in channel 0 of the horizontal band gives
  // 259, stored as 3.
  return v % (full + 1);
}

TEST(PngWriter, LibpngReadsBackEverySample) {
  // No case has more than 41 rows, so 64 bands always exceed the rows; for the one-row images 3
  // bands already do.
  const Case cases[] = {{"rgba 8, odd size", 67, 41, 4, 8}, {"rgba 16", 33, 22, 4, 16}, {"rgb 8", 40, 21, 3, 8},
                        {"grey 8", 29, 23, 1, 8},           {"one pixel", 1, 1, 4, 8},  {"one row", 300, 1, 4, 16}};
  const fs::path dir = fs::temp_directory_path() / ("vl_png_writer_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three extra bytes make the stride differ from the pixel bytes: 67 x 4 + 3 = 271 for the
    // first case. An encoder that ignored row_bytes would drift from the second row on.
    const size_t row = static_cast<size_t>(c.width) * c.channels * (c.depth / 8) + 3;  // padded rows
    // The filler stays in the padding, so padding taken for pixels shows up as wrong samples.
    std::vector<unsigned char> bytes(row * c.height, 0xEE);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        for (int k = 0; k < c.channels; ++k) {
          const uint32_t v = sample_at(x, y, k, c.depth);
          const size_t i = static_cast<size_t>(x) * c.channels + k;
          if (c.depth == 16) {
            const uint16_t s = static_cast<uint16_t>(v);
            // The odd stride puts some rows at odd addresses, where a uint16_t must not be stored
            // directly; memcpy has no alignment need. Samples are in the machine's own byte order.
            std::memcpy(bytes.data() + y * row + 2 * i, &s, 2);
          } else {
            bytes[y * row + i] = static_cast<unsigned char>(v);
          }
        }
      }
    }
    ImageRef img;
    img.width = c.width;
    img.height = c.height;
    img.channels = c.channels;
    img.bit_depth = c.depth;
    // The image points into bytes, which must stay alive and unresized until the last encode of
    // this case.
    img.pixels = bytes.data();
    img.row_bytes = row;
    // 0: write_png; else encode_png_strips in that many bands.
    for (const int strips : {0, 1, 3, 8, 64}) {
      SCOPED_TRACE(strips);
      const std::string path = (dir / "out.png").string();
      std::string error;
      if (strips == 0) {
        ASSERT_TRUE(write_png(path, img, error)) << error;
      } else {
        std::vector<unsigned char> png;
        ASSERT_TRUE(encode_png_strips(img, strips, png, error)) << error;
        // The temporary stream closes at the end of this statement, which flushes the file before
        // read_png opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
      }
      LoadedImage back;
      ASSERT_TRUE(read_png(path, back, error)) << error;
      ASSERT_EQ(back.width, c.width);
      ASSERT_EQ(back.height, c.height);
      ASSERT_EQ(back.bit_depth, c.depth);
      const float full = c.depth == 16 ? 65535.0f : 255.0f;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const float* got = &back.rgba[(static_cast<size_t>(y) * c.width + x) * 4];
          for (int k = 0; k < 4; ++k) {
            // grey comes back in all three colour channels; no alpha comes back opaque
            const int src = c.channels == 1 ? (k < 3 ? 0 : -1) : (k < c.channels ? k : -1);
            // The comparison is exact, with no tolerance: the reader's float must equal the sample
            // divided by full scale in float arithmetic.
            const float want = src < 0 ? 1.0f : static_cast<float>(sample_at(x, y, src, c.depth)) / full;
            ASSERT_EQ(got[k], want) << x << "," << y << " channel " << k;
          }
        }
      }
    }
  }
  // A failed ASSERT returns from the test before this, leaving the folder and its last out.png for
  // inspection.
  fs::remove_all(dir);
}

TEST(PngWriter, RefusesBadImagesAndUnwritablePaths) {
  const unsigned char px[4] = {1, 2, 3, 4};
  ImageRef img;
  img.width = 1;
  img.height = 1;
  img.channels = 4;
  img.pixels = px;
  img.row_bytes = 4;
  std::string error;
  EXPECT_FALSE(write_png("/nonexistent-folder/x.png", img, error));
  EXPECT_EQ(error, "cannot write /nonexistent-folder/x.png: No such file or directory");
  // A copy that differs in one field, so the refusal can come from nothing but the channel count.
  ImageRef bad = img;
  bad.channels = 2;
  EXPECT_FALSE(write_png("/tmp/never.png", bad, error));
  EXPECT_EQ(error, "bad image for /tmp/never.png");
  EXPECT_FALSE(fs::exists("/tmp/never.png"));
  std::vector<unsigned char> png;
  EXPECT_FALSE(encode_png_strips(bad, 4, png, error));
  // The in-memory encoder has no path to name, so its message is shorter than write_png's.
  EXPECT_EQ(error, "bad image");
}

}  // namespace
