// The OpenEXR writer: a file is the same bytes however many threads OpenEXR compresses it on.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
