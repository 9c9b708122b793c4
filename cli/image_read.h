// Reading images for the input layer (and for checking written frames): PNG of 8 or 16 bits
// through libpng, OpenEXR as 32-bit float. Pixels come back as straight RGBA floats, row-major,
// top row first, with 1.0 = full scale (PNG samples / 255 or / 65535).
#pragma once

#include <string>
#include <vector>

// The largest width and height of a layer, as of a render (--size).
constexpr int kMaxImageSide = 30000;

struct LoadedImage {
  int width = 0;
  int height = 0;
  int bit_depth = 0;  // 8 or 16 for PNG, 32 for OpenEXR
  std::vector<float> rgba;
};

// By the file's extension (.png, .exr, any case). False with a one-line reason on failure;
// an image whose header claims more than kMaxImageSide on a side is refused before its
// pixels are allocated.
bool read_image(const std::string& path, LoadedImage& out, std::string& error);
bool read_png(const std::string& path, LoadedImage& out, std::string& error);
