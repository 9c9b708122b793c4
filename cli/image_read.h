// Reading images for the input layer (and for checking written frames): PNG of 8 or 16 bits
// through libpng, OpenEXR as 32-bit float. Pixels come back as straight RGBA floats, row-major,
// top row first, with 1.0 = full scale (PNG samples / 255 or / 65535).
#pragma once

#include <string>
#include <vector>

struct LoadedImage {
  int width = 0;
  int height = 0;
  int bit_depth = 0;  // 8 or 16 for PNG, 32 for OpenEXR
  std::vector<float> rgba;
};

// By the file's extension (.png, .exr, any case). False with a one-line reason on failure.
bool read_image(const std::string& path, LoadedImage& out, std::string& error);
bool read_png(const std::string& path, LoadedImage& out, std::string& error);
