// What the GPU suites share: the log file redirected into a directory of the test's own, the
// CPU frame every GPU frame is compared with, and pixel comparisons.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KelvaneTypes.h"
#include "frame_scheduler.h"
#include "log_capture.h"

// A device pixel: blue, green, red, alpha.
struct Bgra {
  float b, g, r, a;
};

// A NaN with a payload that no render produces, written where nothing may be written.
inline Bgra sentinel() {
  const uint32_t bits = 0x7fc0de11u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return Bgra{f, f, f, f};
}
inline bool is_sentinel(const Bgra& p) {
  const Bgra s = sentinel();
  return std::memcmp(&p, &s, sizeof p) == 0;
}
inline bool same_bits(const Bgra& a, const Bgra& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A source layer in device layout: w x h pixels in rows of `pitch`, the padding holding huge
// values that would show if a reader ignored the pitch.
struct Layer {
  int w = 0, h = 0, pitch = 0, dx = 0, dy = 0;
  std::vector<Bgra> pixels;
};

inline Layer gradient_layer(int w, int h, int pitch, int dx, int dy) {
  Layer L{w, h, pitch, dx, dy, std::vector<Bgra>(static_cast<size_t>(pitch) * h, Bgra{1e6f, 1e6f, 1e6f, 1.0f})};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      L.pixels[static_cast<size_t>(y) * pitch + x] =
          Bgra{0.2f + 0.6f * ((x + y) % 7) / 6.0f, y / float(h), x / float(w), 0.25f + 0.75f * (x % 40) / 39.0f};
  return L;
}

// The CPU renderer's frame, packed (out_w per row), with the layer placed as the GPU view
// places it: output pixel (x, y) reads layer pixel (x + dx, y + dy).
inline std::vector<Bgra> cpu_frame(const ZR_Params& p, const Layer* layer) {
  std::vector<Bgra> out(static_cast<size_t>(p.out_w) * p.out_h, Bgra{0, 0, 0, 0});
  const PixelView o{reinterpret_cast<unsigned char*>(out.data()), p.out_w, p.out_h, uint64_t(p.out_w) * 16,
                    PIXEL_BGRA_FLOAT, 0, 0};
  PixelView s{};
  if (layer)
    s = PixelView{reinterpret_cast<unsigned char*>(const_cast<Bgra*>(layer->pixels.data())), layer->w, layer->h,
                  uint64_t(layer->pitch) * 16, PIXEL_BGRA_FLOAT, -layer->dx, -layer->dy};
  EXPECT_TRUE(render_frame_cpu(p, layer ? &s : nullptr, o, 0, AbortCheck()));
  return out;
}

// The frame inside a device image of `pitch` pixels per row.
inline std::vector<Bgra> unpitch(const std::vector<Bgra>& device, int pitch, int w, int h) {
  std::vector<Bgra> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::copy_n(device.begin() + static_cast<ptrdiff_t>(y) * pitch, w, out.begin() + static_cast<ptrdiff_t>(y) * w);
  return out;
}

// Pixels of the padding (x >= w in each row, and anything past the last row) that are not `pad`.
inline int padding_changed(const std::vector<Bgra>& device, int pitch, int w, int h, bool (*pad)(const Bgra&)) {
  int n = 0;
  for (size_t i = 0; i < device.size(); ++i) {
    const int x = static_cast<int>(i % pitch), y = static_cast<int>(i / pitch);
    if ((x >= w || y >= h) && !pad(device[i])) ++n;
  }
  return n;
}

// After an upload: the padding between rows is zero, and what lies past the last row's last
// pixel (outside the staging span) is untouched.
inline int upload_padding_wrong(const std::vector<Bgra>& device, int pitch, int w, int h) {
  const size_t span = size_t(h - 1) * pitch + w;
  int n = 0;
  for (size_t i = 0; i < device.size(); ++i) {
    const int x = static_cast<int>(i % pitch);
    if (i < span && x >= w && !same_bits(device[i], Bgra{0, 0, 0, 0})) ++n;
    if (i >= span && !is_sentinel(device[i])) ++n;
  }
  return n;
}

struct FrameDiff {
  float max_premultiplied = 0;  // largest difference of premultiplied channels
  int differing_bits = 0;       // pixels whose bits differ
  int lit = 0;                  // pixels of the reference with alpha above 0.02
  std::string worst;
};

// Compared premultiplied: the straight colour of a nearly transparent pixel magnifies rounding.
inline FrameDiff compare(const std::vector<Bgra>& reference, const std::vector<Bgra>& got, int w) {
  FrameDiff d;
  for (size_t i = 0; i < reference.size(); ++i) {
    const Bgra& a = reference[i];
    const Bgra& g = got[i];
    d.differing_bits += !same_bits(a, g);
    d.lit += a.a > 0.02f;
    const float ca[4] = {a.b * a.a, a.g * a.a, a.r * a.a, a.a}, cg[4] = {g.b * g.a, g.g * g.a, g.r * g.a, g.a};
    for (int k = 0; k < 4; ++k) {
      const float diff = std::fabs(ca[k] - cg[k]);
      if (!(diff <= d.max_premultiplied)) {
        d.max_premultiplied = std::isnan(diff) ? INFINITY : diff;
        std::ostringstream m;
        m << "pixel (" << i % w << ", " << i / w << ") channel " << "bgra"[k] << ": cpu " << ca[k] << " gpu " << cg[k];
        d.worst = m.str();
      }
    }
  }
  return d;
}

// The tolerance of an OpenCL frame on this runtime against the CPU's: its native exp2, log2,
// sin and cos differ from the C library by a few ulp; a real fault moves values by 1e-5 or more.
constexpr float kOpenClTolerance = 2e-6f;
