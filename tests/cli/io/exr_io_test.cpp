// The OpenEXR writer: a file is the same bytes however many threads OpenEXR compresses it on;
// half and float channels under each compression, as OpenEXR's own API reads them back.
#include <gtest/gtest.h>
#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <half.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exr_io.h"

namespace fs = std::filesystem;

namespace {

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ExrWriter, TheSameBytesOnAnyNumberOfThreads) {
  const fs::path dir = fs::temp_directory_path() / ("vireloom-exr-threads-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Enough rows for several blocks of ZIP lines, and content that compresses unevenly.
  const int w = 97, h = 211;
  std::vector<float> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::fmod(static_cast<float>(i % 977) * 0.37f, 1.3f);
  std::string error, first;
  for (const int threads : {0, 1, 4, 8}) {
    SCOPED_TRACE(threads);
    set_exr_threads(threads);
    const fs::path file = dir / ("t" + std::to_string(threads) + ".exr");
    ASSERT_TRUE(write_exr(file.string(), w, h, rgba.data(), error, true)) << error;
    const std::string bytes = bytes_of(file);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
  }
  int rw = 0, rh = 0;
  std::vector<float> back;
  ASSERT_TRUE(read_exr((dir / "t8.exr").string(), rw, rh, back, error)) << error;
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  fs::remove_all(dir);
}

// An image of straight RGBA with smooth colour, values beyond 1, dark ones near 0 and alpha
// from 0 to 1.
std::vector<float> test_image(int w, int h) {
  std::vector<float> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = 0.001f + 3.0f * x / w;
      p[1] = 0.5f + 0.5f * std::sin(0.1f * x + 0.07f * y);
      p[2] = 0.0002f * (x % 17) + 0.1f * y / h;
      p[3] = std::min(1.0f, 1.2f * y / h);
    }
  }
  return rgba;
}

// The file's R, G, B and A as they are stored (premultiplied), read as floats.
std::vector<float> stored_pixels(const fs::path& file) {
  Imf::InputFile in(file.c_str());
  const Imath::Box2i dw = in.header().dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  std::vector<float> px(static_cast<size_t>(w) * h * 4);
  Imf::FrameBuffer fb;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c)
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c), 16, 16 * w));
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  return px;
}

}  // namespace

// The default is 32-bit float channels with zip, the same bytes as asking for them.
TEST(ExrWriter, TheDefaultIsFloatAndZip) {
  const fs::path dir = fs::temp_directory_path() / ("vireloom-exr-default-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int w = 40, h = 24;
  const std::vector<float> rgba = test_image(w, h);
  std::string error;
  ASSERT_TRUE(write_exr((dir / "default.exr").string(), w, h, rgba.data(), error, true)) << error;
  ASSERT_TRUE(write_exr((dir / "asked.exr").string(), w, h, rgba.data(), error, true,
                        ExrOptions{ExrType::float32, ExrCompression::zip}))
      << error;
  EXPECT_EQ(bytes_of(dir / "default.exr"), bytes_of(dir / "asked.exr"));
  Imf::InputFile in((dir / "default.exr").c_str());
  EXPECT_EQ(in.header().compression(), Imf::ZIP_COMPRESSION);
  EXPECT_EQ(in.header().channels().findChannel("R")->type, Imf::FLOAT);
  fs::remove_all(dir);
}

// Every type under every compression: the header names both, with R, G, B and A of that type
// and the chromaticities of sRGB; the pixels read back as written (premultiplied): float exactly,
// half as the nearest half of each value, and DWAA (lossy) near them. The reader takes them all.
TEST(ExrWriter, EachTypeAndCompressionReadsBack) {
  const fs::path dir = fs::temp_directory_path() / ("vireloom-exr-options-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int w = 96, h = 70;
  const std::vector<float> rgba = test_image(w, h);
  std::vector<float> pre(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) pre[i + c] = rgba[i + c] * rgba[i + 3];
    pre[i + 3] = rgba[i + 3];
  }
  const struct {
    const char* name;
    ExrCompression compression;
    Imf::Compression imf;
    bool lossless;
  } compressions[] = {{"zip", ExrCompression::zip, Imf::ZIP_COMPRESSION, true},
                      {"zips", ExrCompression::zips, Imf::ZIPS_COMPRESSION, true},
                      {"piz", ExrCompression::piz, Imf::PIZ_COMPRESSION, true},
                      {"dwaa", ExrCompression::dwaa, Imf::DWAA_COMPRESSION, false},
                      {"none", ExrCompression::none, Imf::NO_COMPRESSION, true}};
  for (const ExrType type : {ExrType::half, ExrType::float32}) {
    const bool half_type = type == ExrType::half;
    for (const auto& c : compressions) {
      SCOPED_TRACE(std::string(half_type ? "half " : "float ") + c.name);
      const fs::path file = dir / (std::string(half_type ? "half_" : "float_") + c.name + ".exr");
      std::string error;
      ASSERT_TRUE(write_exr(file.string(), w, h, rgba.data(), error, false, ExrOptions{type, c.compression})) << error;
      {
        Imf::InputFile in(file.c_str());
        EXPECT_EQ(in.header().compression(), c.imf);
        int channels = 0;
        for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it) {
          ++channels;
          EXPECT_EQ(it.channel().type, half_type ? Imf::HALF : Imf::FLOAT) << it.name();
        }
        EXPECT_EQ(channels, 4);
        for (const char* n : {"R", "G", "B", "A"}) EXPECT_NE(in.header().channels().findChannel(n), nullptr) << n;
        const auto* chroma = in.header().findTypedAttribute<Imf::ChromaticitiesAttribute>("chromaticities");
        ASSERT_NE(chroma, nullptr);
        EXPECT_NEAR(chroma->value().red.x, 0.64f, 1e-6);
        EXPECT_NEAR(chroma->value().white.x, 0.3127f, 1e-6);
      }
      const std::vector<float> back = stored_pixels(file);
      ASSERT_EQ(back.size(), pre.size());
      double error_sum = 0;
      for (size_t i = 0; i < pre.size(); ++i) {
        // the nearest half: within half a unit of its last place (2^-11 of the value)
        const float want = half_type ? static_cast<float>(half(pre[i])) : pre[i];
        if (c.lossless) {
          ASSERT_EQ(back[i], want) << "sample " << i;
          if (half_type) {
            ASSERT_LE(std::fabs(back[i] - pre[i]), std::ldexp(std::fabs(pre[i]), -11) + 1e-7f) << "sample " << i;
          }
        } else {
          error_sum += std::fabs(back[i] - pre[i]);
        }
        // alpha is never compressed lossily
        if (i % 4 == 3) {
          ASSERT_EQ(back[i], want) << "alpha of pixel " << i / 4;
        }
      }
      // DWAA's colour is near (here a mean of 0.0007 in values up to 3), but not the same
      if (!c.lossless) {
        EXPECT_LT(error_sum / static_cast<double>(pre.size()), 0.005);
        EXPECT_NE(back, pre);
      }
      int rw = 0, rh = 0;
      std::vector<float> straight;
      ASSERT_TRUE(read_exr(file.string(), rw, rh, straight, error)) << error;
      EXPECT_EQ(rw, w);
      EXPECT_EQ(rh, h);
    }
  }
  fs::remove_all(dir);
}

// The names the command takes, and what a message lists.
TEST(ExrWriter, TypeAndCompressionNames) {
  ExrType type = ExrType::float32;
  EXPECT_TRUE(parse_exr_type("half", type));
  EXPECT_EQ(type, ExrType::half);
  EXPECT_TRUE(parse_exr_type("float", type));
  EXPECT_EQ(type, ExrType::float32);
  for (const char* bad : {"HALF", "double", "", "16"}) EXPECT_FALSE(parse_exr_type(bad, type)) << bad;
  ExrCompression c = ExrCompression::zip;
  EXPECT_TRUE(parse_exr_compression("dwaa", c));
  EXPECT_EQ(c, ExrCompression::dwaa);
  EXPECT_TRUE(parse_exr_compression("none", c));
  EXPECT_EQ(c, ExrCompression::none);
  for (const char* bad : {"b44", "dwab", "ZIP", "", "rle"}) EXPECT_FALSE(parse_exr_compression(bad, c)) << bad;
  EXPECT_EQ(exr_type_names(), "half or float");
  EXPECT_EQ(exr_compression_names(), "zip, zips, piz, dwaa or none");
}
