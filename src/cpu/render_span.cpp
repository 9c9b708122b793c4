#include "render_span.h"

#include "KelvaneKernel.h"
#include "glyph_set.h"
#include "pixel_formats.h"

int32_t spans_per_row(int32_t width) {
  if (width < 1) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(width) + SPAN_PIXELS - 1) / SPAN_PIXELS);
}

void render_span(int64_t job, const SpanJob& closure) {
  const PixelView* out = closure.output;
  if (closure.spans_per_row < 1 || !out || !out->data || job < 0) return;
  const int64_t row = job / closure.spans_per_row;
  const int64_t x0 = job % closure.spans_per_row * SPAN_PIXELS;
  if (row >= out->height || x0 >= out->width) return;
  // A layout we cannot store is never written, so there is nothing to render either.
  const uint32_t out_bpp = bytes_per_pixel(out->layout);
  if (out_bpp == 0) return;
  const int32_t y = static_cast<int32_t>(row);
  const int32_t x_end = static_cast<int32_t>(x0 + SPAN_PIXELS < out->width ? x0 + SPAN_PIXELS : out->width);

  const ZR_Params* P = closure.params;
  const GlyphSet* glyphs = glyph_set();
  const PixelView* src = closure.source;
  const uint32_t src_bpp = src && src->data ? bytes_per_pixel(src->layout) : 0;
  const int has_src = src_bpp != 0;
  // Source pixel of an output pixel, in the grid both views share; 64 bits so that no origin
  // or size can overflow it.
  const int64_t dx = has_src ? int64_t{out->origin_x} - src->origin_x : 0;
  const int64_t dy = has_src ? int64_t{out->origin_y} - src->origin_y : 0;
  unsigned char* out_row = out->data + static_cast<uint64_t>(y) * out->row_bytes;

  for (int32_t x = static_cast<int32_t>(x0); x < x_end; ++x) {
    ZR_RGBA s = {0.0f, 0.0f, 0.0f, 0.0f};
    long long sx, sy;
    if (zr_source_pixel(P, has_src, x, y, dx, dy, has_src ? src->width : 0, has_src ? src->height : 0, &sx, &sy))
      s = load_pixel(src->data + static_cast<uint64_t>(sy) * src->row_bytes + static_cast<uint64_t>(sx) * src_bpp,
                     src->layout);
    const ZR_RGBA c = zr_render_pixel(P, glyphs->atlas, glyphs->metrics, glyphs->gtab, x, y, s);
    store_pixel(out_row + static_cast<uint64_t>(x) * out_bpp, out->layout, c);
  }
}
