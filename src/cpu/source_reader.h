// How the CPU renderers find an output pixel's source pixel: the rule of the renderer headers
// (zr_source_pixel) over two pixel views that share one grid.
#pragma once

#include <cstdint>

#include "KelvaneKernel.h"
#include "pixel_formats.h"
#include "pixel_view.h"

struct SourceReader {
  const PixelView* src;
  uint32_t bpp;
  int has_src;
  int64_t dx, dy;  // source position minus output position; 64 bits so no origin can overflow

  SourceReader(const PixelView* source, const PixelView& out)
      : src(source), bpp(source && source->data ? bytes_per_pixel(source->layout) : 0), has_src(bpp != 0),
        dx(has_src ? int64_t{out.origin_x} - source->origin_x : 0),
        dy(has_src ? int64_t{out.origin_y} - source->origin_y : 0) {}

  // The straight source pixel of output pixel (x, y); transparent black where it reads none.
  ZR_RGBA at(const ZR_Params* P, int32_t x, int32_t y) const {
    long long sx, sy;
    if (!zr_source_pixel(P, has_src, x, y, dx, dy, has_src ? src->width : 0, has_src ? src->height : 0, &sx, &sy))
      return ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};
    return load_pixel(src->data + static_cast<uint64_t>(sy) * src->row_bytes + static_cast<uint64_t>(sx) * bpp,
                      src->layout);
  }
};
