// The unit of CPU work: up to SPAN_PIXELS pixels of one output row.
#pragma once

#include <cstdint>

#include "KelvaneTypes.h"
#include "glyph_set.h"
#include "pixel_view.h"

// Small enough that dynamically handed-out spans keep every thread busy to the end of a
// frame, whose rows differ greatly in cost.
constexpr int32_t SPAN_PIXELS = 64;

// What every span job of one frame shares, read-only.
struct SpanJob {
  int32_t spans_per_row;
  const ZR_Params* params;
  const PixelView* source;  // may be null
  const PixelView* output;
  const GlyphSet* glyphs = nullptr;  // null: the built-in set
};

// Spans needed to cover a row of `width` pixels, the last one short when the width is not a
// multiple of SPAN_PIXELS.
int32_t spans_per_row(int32_t width);

// Renders span number `job` (row-major: job / spans_per_row is the row) of the closure's
// output, storing pixels in the output's layout. The source is read only for ZR_BG_ORIGINAL.
// Safe to run concurrently with any other span; allocates nothing and does not fail.
void render_span(int64_t job, const SpanJob& closure);
