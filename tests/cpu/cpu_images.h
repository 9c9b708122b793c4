// Pixel buffers and flat-colour blocks for the CPU renderer's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "KelvaneTypes.h"
#include "pixel_formats.h"
#include "pixel_view.h"
#include "render_span.h"
#include "sample_blocks.h"

// A buffer and its view. Rows may carry padding past the last pixel to catch overruns.
struct Image {
  std::vector<unsigned char> bytes;
  PixelView view{};

  Image(int32_t width, int32_t height, PixelLayout layout, unsigned char fill = 0xA5, uint32_t pad = 0) {
    const uint32_t bpp = bytes_per_pixel(layout) ? bytes_per_pixel(layout) : 16;
    view.width = width;
    view.height = height;
    view.row_bytes = uint64_t{bpp} * static_cast<uint64_t>(width) + pad;
    view.layout = layout;
    // One spare byte: never empty, so even a 0 x 0 view has a data pointer.
    bytes.assign(view.row_bytes * static_cast<uint64_t>(height > 0 ? height : 0) + 1, fill);
    view.data = bytes.data();
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  unsigned char* at(int32_t x, int32_t y) {
    return bytes.data() + static_cast<uint64_t>(y) * view.row_bytes + static_cast<uint64_t>(x) * bytes_per_pixel(view.layout);
  }
  // The four stored channels of one pixel, in memory order.
  template <typename T>
  void get(int32_t x, int32_t y, T out[4]) {
    std::memcpy(out, at(x, y), 4 * sizeof(T));
  }
  template <typename T>
  void put(int32_t x, int32_t y, const T (&in)[4]) {
    std::memcpy(at(x, y), in, sizeof in);
  }
};

// A block that draws no glyph at all (every lane is empty), so every pixel is just the
// background: bg_rgb at alpha 1 for ZR_BG_COLOR, the source for ZR_BG_ORIGINAL.
inline ZR_Params flat_block(int32_t width, int32_t height, int background, float r = 0.0f, float g = 0.0f,
                            float b = 0.0f) {
  ZR_Params p = sample_xy_block(width, height, 1.0f);
  p.empty_lanes = 1.0f;
  p.background = background;
  p.bg_rgb[0] = r;
  p.bg_rgb[1] = g;
  p.bg_rgb[2] = b;
  return p;
}

// FNV-1a over a whole buffer, padding included.
inline uint64_t hash_bytes(const std::vector<unsigned char>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Every span of the frame on this thread, in order.
inline void render_spans(const ZR_Params& params, const PixelView* source, const PixelView& output) {
  const SpanJob closure{spans_per_row(output.width), &params, source, &output};
  const int64_t jobs = int64_t{closure.spans_per_row} * output.height;
  for (int64_t j = 0; j < jobs; ++j) render_span(j, closure);
}
