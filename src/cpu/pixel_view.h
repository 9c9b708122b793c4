// A CPU pixel buffer as the renderer sees it: the host's worlds and the host-side copies of
// GPU buffers alike.
#pragma once

#include <cstdint>

// How one pixel is stored. Pixels are straight (not premultiplied) in every layout. A view
// may carry a code outside this list; such a buffer is neither read nor written.
enum PixelLayout : uint32_t {
  PIXEL_ARGB8 = 0,       // alpha, red, green, blue bytes; 255 = 1.0
  PIXEL_ARGB16 = 1,      // alpha, red, green, blue as uint16; 32768 = 1.0
  PIXEL_ARGB_FLOAT = 2,  // alpha, red, green, blue as float
  PIXEL_BGRA_FLOAT = 3,  // blue, green, red, alpha as float
};

struct PixelView {
  unsigned char* data;  // first byte of row 0; null = no buffer
  int32_t width;
  int32_t height;
  uint64_t row_bytes;   // from one row to the next
  PixelLayout layout;
  // Position of pixel (0, 0) in the layer's downsampled pixel grid, so that an output pixel
  // finds its source pixel when the two buffers cover different rectangles.
  int32_t origin_x;
  int32_t origin_y;
};
