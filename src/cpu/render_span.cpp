/*
 * Splits a job number into a row and a starting column, then takes that stretch pixel by pixel:
 * source colour, zr_render_pixel, store in the output's layout.
 */
#include "render_span.h"

#include "KelvaneKernel.h"
#include "glyph_set.h"
#include "pixel_formats.h"
#include "source_reader.h"

int32_t spans_per_row(int32_t width) {
  if (width < 1) return 0;
  // The sum is taken in 64 bits, as a width near the int32_t maximum would overflow; 65 pixels
  // give 128 / 64 = 2 spans.
  return static_cast<int32_t>((static_cast<int64_t>(width) + SPAN_PIXELS - 1) / SPAN_PIXELS);
}

void render_span(int64_t job, const SpanJob& closure) {
  const PixelView* out = closure.output;
  if (closure.spans_per_row < 1 || !out || !out->data || job < 0) return;
  // With 3 spans per row, job 7 is row 2 from column 64.
  const int64_t row = job / closure.spans_per_row;
  const int64_t x0 = job % closure.spans_per_row * SPAN_PIXELS;
  if (row >= out->height || x0 >= out->width) return;
  // A layout we cannot store is never written, so there is nothing to render either.
  const uint32_t out_bpp = bytes_per_pixel(out->layout);
  if (out_bpp == 0) return;
  const int32_t y = static_cast<int32_t>(row);
  // The last span stops at the width: for 100 pixels, the second covers 64 to 99.
  const int32_t x_end = static_cast<int32_t>(x0 + SPAN_PIXELS < out->width ? x0 + SPAN_PIXELS : out->width);

  const ZR_Params* P = closure.params;
  const GlyphSet* glyphs = closure.glyphs ? closure.glyphs : glyph_set();
  const SourceReader source(closure.source, *out);
  unsigned char* out_row = out->data + static_cast<uint64_t>(y) * out->row_bytes;

  for (int32_t x = static_cast<int32_t>(x0); x < x_end; ++x) {
    const ZR_RGBA s = source.at(P, x, y);
    const ZR_RGBA c = zr_render_pixel(P, glyphs->atlas, glyphs->metrics, glyphs->gtab, x, y, s);
    store_pixel(out_row + static_cast<uint64_t>(x) * out_bpp, out->layout, c);
  }
}
