// Reading images for the input layer (and for checking written frames): PNG of 8 or 16 bits
// through libpng, OpenEXR as 32-bit float. Pixels come back as straight RGBA floats, row-major,
// top row first, with 1.0 = full scale (PNG samples / 255 or / 65535).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest width and height of a layer, as of a render (--size).
constexpr int kMaxImageSide = 30000;

// The most memory the pixels of a layer image may take as they are held (float RGBA, 16 bytes a
// pixel): 8192x8192, four times an 8K UHD frame of any depth; decoding a PNG takes up to half as
// much again for a moment.
constexpr uint64_t kMaxLayerBytes = uint64_t{1} << 30;

struct LoadedImage {
  int width = 0;
  int height = 0;
  int bit_depth = 0;  // 8 or 16 for PNG, 32 for OpenEXR
  std::vector<float> rgba;
};

// By the file's extension (.png, .exr, any case). False with a one-line reason on failure;
// an image whose header claims more than kMaxImageSide on a side, or pixels of more than
// max_bytes (as held here), is refused before its pixels are allocated. Only regular files are
// read. Memory running out while reading throws OutOfMemory.
bool read_image(const std::string& path, LoadedImage& out, std::string& error, uint64_t max_bytes = UINT64_MAX);
bool read_png(const std::string& path, LoadedImage& out, std::string& error, uint64_t max_bytes = UINT64_MAX);

// The effect's input layer (--layer): read_image within kMaxLayerBytes.
bool read_layer_image(const std::string& path, LoadedImage& out, std::string& error);

// "PATH is WxH: its pixels would need 3.8 GiB, more than the 1 GiB a layer may use".
std::string pixel_budget_refusal(const std::string& path, long long width, long long height, uint64_t max_bytes);

// The bytes width x height pixels take as they are held (float RGBA).
inline uint64_t held_pixel_bytes(long long width, long long height) {
  if (width <= 0 || height <= 0) return 0;
  if (width > (1LL << 31) || height > (1LL << 31)) return UINT64_MAX;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  return pixels > UINT64_MAX / 16 ? UINT64_MAX : pixels * 16;
}
