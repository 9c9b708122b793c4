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
  const bool use_source = src && src->data && P->background == ZR_BG_ORIGINAL;
  const uint32_t src_bpp = use_source ? bytes_per_pixel(src->layout) : 0;

  // Source row of this output row, in the grid both views share; 64 bits so that no origin
  // or size can overflow it.
  const int64_t sy = use_source ? int64_t{out->origin_y} + y - src->origin_y : -1;
  const bool source_row = use_source && src_bpp != 0 && sy >= 0 && sy < src->height;
  const unsigned char* src_row = source_row ? src->data + static_cast<uint64_t>(sy) * src->row_bytes : nullptr;
  unsigned char* out_row = out->data + static_cast<uint64_t>(y) * out->row_bytes;

  for (int32_t x = static_cast<int32_t>(x0); x < x_end; ++x) {
    ZR_RGBA s = {0.0f, 0.0f, 0.0f, 0.0f};
    if (src_row) {
      const int64_t sx = int64_t{out->origin_x} + x - src->origin_x;
      if (sx >= 0 && sx < src->width) s = load_pixel(src_row + static_cast<uint64_t>(sx) * src_bpp, src->layout);
    }
    const ZR_RGBA c = zr_render_pixel(P, glyphs->atlas, glyphs->metrics, glyphs->gtab, x, y, s);
    store_pixel(out_row + static_cast<uint64_t>(x) * out_bpp, out->layout, c);
  }
}
