// PNG output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImageRef {
  int width = 0;
  int height = 0;
  int channels = 3;         // 1 grey, 3 RGB, 4 RGBA
  int bit_depth = 8;        // 8, or 16 with native-endian uint16 samples
  const void* pixels = nullptr;
  size_t row_bytes = 0;
};

// 8-bit samples, rows packed (no padding between them).
ImageRef packed_image(int width, int height, int channels, const void* pixels);

// Writes the image; on failure returns false with a one-line reason and leaves no file.
bool write_png(const std::string& path, const ImageRef& image, std::string& error);

// The PNG file of the image in memory, at a deflate level of libdeflate's (1 to 12); on failure
// returns false with a one-line reason.
bool encode_png(const ImageRef& image, std::vector<unsigned char>& out, std::string& error, int level);
bool encode_png(const ImageRef& image, std::vector<unsigned char>& out, std::string& error);
// The same pixels for a picture that must be quick more than small (a preview): the scan lines
// in `strips` bands, each deflated at the fastest level on a thread of its own into one stream.
// The bytes depend on `strips` alone, not on timing.
bool encode_png_strips(const ImageRef& image, int strips, std::vector<unsigned char>& out, std::string& error);

// Deflate level of the files. On 1080p frames of the rain (defaults, 16 layers, "Ultra (9x)"
// with depth of field) level 5 encodes in about a quarter of libpng's time at its default
// level, with files 1 to 4 % larger; level 4 is a little faster but 8 % larger, and level 6
// is as small as libpng's but 30 % slower than 5.
constexpr int kPngDeflateLevel = 5;
