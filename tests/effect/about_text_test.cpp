// The About text: its lines, its size and how it behaves in short buffers.
#include "about_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effect_identity.h"

namespace {

// Fills the buffer with 0x7f rather than zeros, so the string ends only where format_about_text
// put its terminator, not at a zero that happened to be there.
std::string about(std::size_t size = 256) {
  std::vector<char> buffer(size, '\x7f');
  format_about_text(buffer.data(), buffer.size());
  return std::string(buffer.data());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cr = text.find('\r', start);
    // For the last piece cr is npos, and npos - start still exceeds what is left, so substr runs
    // to the end. "a\r\rb" gives three pieces with an empty middle one, and an empty text gives
    // one empty piece.
    out.push_back(text.substr(start, cr - start));
    if (cr == std::string::npos) return out;
    start = cr + 1;
  }
}

}  // namespace

TEST(AboutText, SixCarriageReturnSeparatedLines) {
  const std::string text = about();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::vector<std::string> l = lines(text);
  ASSERT_EQ(l.size(), 6u) << text;
  EXPECT_EQ(l[0], "Vireloom v1.0.0");
  EXPECT_EQ(l[1], "3D digital rain generator: character sets, depth layers, comp camera, palettes and seamless loops.");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "Created by Oxtarn");
  EXPECT_EQ(l[4], kMakerUrl);
  EXPECT_NE(l[5].find("Oxtarn"), std::string::npos);
  EXPECT_LT(text.size(), 256u);
}

TEST(AboutText, ShortBuffersGetACutTerminatedPrefix) {
  const std::string full = about();
  for (std::size_t size : {1u, 2u, 16u, 100u}) {
    // The eight bytes past size are real memory that the function is not told about, so an overrun
    // shows up as a changed 0x7f.
    std::vector<char> buffer(size + 8, '\x7f');
    format_about_text(buffer.data(), size);
    // Size 1 leaves room for the terminator alone. Size 16 holds exactly the 15 characters of
    // "Vireloom v1.0.0".
    ASSERT_EQ(std::strlen(buffer.data()), size - 1) << "size " << size;
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, size - 1));
    for (std::size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x7f') << "byte " << i << " written";
  }
}

TEST(AboutText, NoBufferOrNoRoomWritesNothing) {
  format_about_text(nullptr, 256);  // must not crash
  char buffer[4] = {'x', 'y', 'z', 'w'};
  format_about_text(buffer, 0);
  // The array has no terminator, so its length is given.
  EXPECT_EQ(std::string(buffer, 4), "xyzw");
}
