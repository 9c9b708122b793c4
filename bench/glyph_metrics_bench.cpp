// The one-time build of the metrics table over the whole built-in atlas, as the first
// glyph_set() call does it.
#include <benchmark/benchmark.h>

#include <vector>

#include "glyph_set.h"

namespace {

void BM_BuildGlyphMetrics(benchmark::State& state) {
  // Zero-filled once: every build writes the same entries again and leaves 13..15 at zero.
  std::vector<float> table(static_cast<size_t>(ZR_GLYPH_COUNT) * ZR_GM_STRIDE, 0.0f);
  for (auto _ : state) {
    build_glyph_metrics(glyph_atlas, glyph_ink_area, ZR_GLYPH_COUNT, table.data());
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * ZR_GLYPH_COUNT);  // glyphs
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ZR_ATLAS_BYTES));
}
BENCHMARK(BM_BuildGlyphMetrics)->Unit(benchmark::kMillisecond);

}  // namespace
