// Reading and writing one pixel in each PixelLayout: the only place these conversions live.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "KelvaneTypes.h"
#include "pixel_view.h"

// Inline: the renderer stores every pixel through them.
//
// bytes_per_pixel: 4, 8 or 16; 0 for a layout code this build does not know.
// load_pixel: the straight colour stored at p. Integer layouts are scaled to 1.0 = full;
//   channels that are not finite read as 0; an unknown layout reads as transparent black
//   without touching p.
// store_pixel: stores c at p. Integer layouts round half up and saturate (NaN and negatives
//   become 0); float layouts keep the values as they are; an unknown layout leaves p untouched.

namespace pixel_detail {

inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Round half up into 0..full; NaN and negatives give 0.
template <typename T>
inline T quantise(float v, float full) {
  if (!(v >= 0.0f)) return 0;
  return static_cast<T>(static_cast<int>((v < 1.0f ? v : 1.0f) * full + 0.5f));
}

}  // namespace pixel_detail

inline uint32_t bytes_per_pixel(PixelLayout layout) {
  switch (layout) {
    case PIXEL_ARGB8: return 4;
    case PIXEL_ARGB16: return 8;
    case PIXEL_ARGB_FLOAT:
    case PIXEL_BGRA_FLOAT: return 16;
  }
  return 0;
}

inline ZR_RGBA load_pixel(const unsigned char* p, PixelLayout layout) {
  float v[4];  // in memory order
  switch (layout) {
    case PIXEL_ARGB8: {
      unsigned char c[4];
      std::memcpy(c, p, sizeof c);
      // A true division rather than a product with a rounded 1/255: every byte gets its
      // correctly rounded quotient.
      for (int i = 0; i < 4; ++i) v[i] = static_cast<float>(c[i]) / 255.0f;
      break;
    }
    case PIXEL_ARGB16: {
      uint16_t c[4];
      std::memcpy(c, p, sizeof c);
      for (int i = 0; i < 4; ++i) v[i] = static_cast<float>(c[i]) * (1.0f / 32768.0f);
      break;
    }
    case PIXEL_ARGB_FLOAT:
    case PIXEL_BGRA_FLOAT:
      std::memcpy(v, p, sizeof v);
      break;
    default:
      return ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};
  }
  for (float& c : v) c = pixel_detail::finite_or_zero(c);
  if (layout == PIXEL_BGRA_FLOAT) return ZR_RGBA{v[2], v[1], v[0], v[3]};
  return ZR_RGBA{v[1], v[2], v[3], v[0]};
}

[[gnu::always_inline]] inline void store_pixel(unsigned char* p, PixelLayout layout, ZR_RGBA c) {
  switch (layout) {
    case PIXEL_ARGB8: {
      const unsigned char v[4] = {pixel_detail::quantise<unsigned char>(c.a, 255.0f), pixel_detail::quantise<unsigned char>(c.r, 255.0f),
                                  pixel_detail::quantise<unsigned char>(c.g, 255.0f), pixel_detail::quantise<unsigned char>(c.b, 255.0f)};
      std::memcpy(p, v, sizeof v);
      break;
    }
    case PIXEL_ARGB16: {
      const uint16_t v[4] = {pixel_detail::quantise<uint16_t>(c.a, 32768.0f), pixel_detail::quantise<uint16_t>(c.r, 32768.0f),
                             pixel_detail::quantise<uint16_t>(c.g, 32768.0f), pixel_detail::quantise<uint16_t>(c.b, 32768.0f)};
      std::memcpy(p, v, sizeof v);
      break;
    }
    case PIXEL_ARGB_FLOAT: {
      const float v[4] = {c.a, c.r, c.g, c.b};
      std::memcpy(p, v, sizeof v);
      break;
    }
    case PIXEL_BGRA_FLOAT: {
      const float v[4] = {c.b, c.g, c.r, c.a};
      std::memcpy(p, v, sizeof v);
      break;
    }
  }
}
