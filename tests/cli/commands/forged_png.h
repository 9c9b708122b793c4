// A PNG file whose header claims any size: the signature, IHDR (8-bit RGBA) and an empty first
// IDAT, and no more, so that a reader that allocates by the header before looking at the image
// data shows it, without a file of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

inline uint32_t png_crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void write_png_header_only(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  std::vector<unsigned char> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<unsigned char>(v >> s));
  f.insert(f.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  uint32_t crc = png_crc32(f.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<unsigned char>(crc >> s));
  // an empty IDAT: the image data begins, and the file ends
  f.insert(f.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
  crc = png_crc32(f.data() + f.size() - 4, 4);
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<unsigned char>(crc >> s));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<long>(f.size()));
}
