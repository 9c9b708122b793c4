#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "glyph_set.h"

namespace {

float* metrics_storage = nullptr;

// Frees the table at exit, or when the module holding it is unloaded: a static object's
// destructor is registered with its own module, where atexit may not be (under a sanitizer's
// interceptor it would then run after the module is gone).
struct MetricsRelease {
  ~MetricsRelease() {
    std::free(metrics_storage);
    metrics_storage = nullptr;
  }
};

constexpr size_t kMetricsFloats = static_cast<size_t>(ZR_GLYPH_COUNT) * ZR_GM_STRIDE;

// First one-time step: the metrics table. The embedded one, computed from the atlas when the
// data was generated; should it not fit the atlas's glyph count (data regenerated in part),
// one built here, in storage that lives until exit or unloading. If allocation fails the
// exception leaves the static unset and the next call retries.
const float* metrics_table() {
  static_assert(std::endian::native == std::endian::little, "the embedded table holds little-endian floats");
  static const float* const table = []() -> const float* {
    if (glyph_metrics_bytes == kMetricsFloats * sizeof(float))
      return reinterpret_cast<const float*>(glyph_metrics_data);
    const size_t n = kMetricsFloats;
    float* storage = static_cast<float*>(std::calloc(n, sizeof(float)));
    if (!storage) throw std::bad_alloc();
    build_glyph_metrics(glyph_atlas, glyph_ink_area, ZR_GLYPH_COUNT, storage);
    metrics_storage = storage;
    static MetricsRelease release;
    return storage;
  }();
  return table;
}

}  // namespace

GlyphSet built_in_tables() {
  GlyphSet s{};
  s.atlas = glyph_atlas;
  s.gtab = charset_gtab;
  s.glyph_count = ZR_GLYPH_COUNT;
  s.table_size = ZR_CHARSET_TABLE_SIZE;
  s.charset_count = ZR_CHARSET_COUNT;
  s.ranges = charset_ranges;
  s.names = charset_names;
  s.serial = 1;
  return s;
}

const GlyphSet* glyph_set() {
  // Second one-time step: the record of the tables' addresses, with the lit boxes (made here,
  // once; a failed allocation leaves the step to the next call, as the metrics do).
  static const GlyphSet record = [] {
    GlyphSet s = built_in_tables();
    s.metrics = metrics_table();
    static const std::vector<LitBox> lit = [] {
      std::vector<LitBox> boxes(static_cast<size_t>(ZR_GLYPH_COUNT) * kLitLevels);
      make_lit_boxes(glyph_atlas, ZR_GLYPH_COUNT, boxes.data());
      return boxes;
    }();
    s.lit = lit.data();
    return s;
  }();
  return &record;
}
