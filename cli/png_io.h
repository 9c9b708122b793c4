// PNG output through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ImageRef {
  int width = 0;
  int height = 0;
  int channels = 3;         // 1 grey, 3 RGB, 4 RGBA
  int bit_depth = 8;        // 8, or 16 with native-endian uint16 samples
  const void* pixels = nullptr;
  size_t row_bytes = 0;
};

// Writes the image; on failure returns false with a one-line reason and leaves no file.
bool write_png(const std::string& path, const ImageRef& image, std::string& error);
