#include "render_tile.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "KelvaneKernel.h"
#include "frame_scheduler.h"
#include "glyph_set.h"
#include "pixel_formats.h"
#include "source_reader.h"
#include "tile_cache.h"

namespace {

// ---- the walk for this processor ------------------------------------------------------

bool processor_has_avx2() {
  __builtin_cpu_init();  // the processor's features, should no constructor have read them yet
  return __builtin_cpu_supports("avx2");
}

const TileWalk* choose_walk() {
  const char* asked = std::getenv("VIRELOOM_CPU");
  if (asked && std::strcmp(asked, "sse4") == 0) return &tile_walk_sse4;
  return processor_has_avx2() ? &tile_walk_avx2 : &tile_walk_sse4;
}

// Chosen once for the process.
const TileWalk* tile_walk() {
  static const TileWalk* const walk = choose_walk();
  return walk;
}

// Where each table of the block behind a cache begins, and the block's size. Every part starts
// on a 64-byte line.
struct CacheLayout {
  size_t keys, states;
  size_t planes[kPlaneTables], runs[kPlaneTables], lanes[kPlaneTables];
  size_t bytes;
};

CacheLayout cache_layout(size_t planes, size_t runs, size_t lane_planes, size_t plane_bytes) {
  CacheLayout l{};
  const auto take = [&l](size_t bytes) {
    const size_t at = l.bytes;
    l.bytes += (bytes + 63) / 64 * 64;
    return at;
  };
  l.keys = take(kCellSlots * sizeof(CellKey));
  l.states = take(kCellSlots * sizeof(ZR_CellState));
  for (int t = 0; t < kPlaneTables; ++t) {
    l.planes[t] = take(planes * sizeof(PlaneEntry));
    l.runs[t] = take(runs * sizeof(RunEntry));
    l.lanes[t] = take(lane_planes * plane_bytes);
  }
  return l;
}

constexpr std::align_val_t kCacheAlign{64};

// A row of n straight colours into the output's layout: the float layouts one shuffle a pixel,
// the others through store_pixel.
void store_row(unsigned char* out, PixelLayout layout, uint32_t bpp, const ZR_RGBA* colours, int32_t n) {
  if (layout == PIXEL_ARGB_FLOAT || layout == PIXEL_BGRA_FLOAT) {
    static_assert(sizeof(ZR_RGBA) == 16, "r, g, b, a");
    for (int32_t x = 0; x < n; ++x) {
      const __m128 c = _mm_loadu_ps(&colours[x].r);
      const __m128 v = layout == PIXEL_ARGB_FLOAT ? _mm_shuffle_ps(c, c, _MM_SHUFFLE(2, 1, 0, 3))   // a r g b
                                                  : _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2));  // b g r a
      _mm_storeu_ps(reinterpret_cast<float*>(out + static_cast<uint64_t>(x) * 16), v);
    }
    return;
  }
  for (int32_t x = 0; x < n; ++x) store_pixel(out + static_cast<uint64_t>(x) * bpp, layout, colours[x]);
}

}  // namespace

const char* tile_instruction_set() { return tile_walk()->name; }

bool tile_instruction_set_available(const char* name) {
  if (std::strcmp(name, "sse4") == 0) return true;
  return std::strcmp(name, "avx2") == 0 && processor_has_avx2();
}

void TileCacheDeleter::operator()(TileCache* c) const {
  ::operator delete(c->memory, kCacheAlign);
  delete c;
}

TileCachePtr new_tile_cache(const ZR_Params& params) {
  TileCachePtr cache(new TileCache{});
  const TileWalk* walk = tile_walk();
  const int32_t n_planes = params.direction >= ZR_DIR_TOWARD ? zr_z_plane_count(&params) : params.n_layers;
  const size_t planes = n_planes > 0 ? static_cast<size_t>(n_planes) : 0;
  const size_t runs = params.direction >= ZR_DIR_TOWARD ? (planes + kRunPlanes - 1) / kRunPlanes : 0;
  const size_t lane_planes = std::min(planes, kLanePlanes);
  const CacheLayout layout = cache_layout(planes, runs, lane_planes, walk->plane_bytes);
  cache->memory = ::operator new(layout.bytes, kCacheAlign);
  std::memset(cache->memory, 0, layout.bytes);  // every key and record unwritten: stamp 0
  unsigned char* m = static_cast<unsigned char*>(cache->memory);
  cache->walk = walk;
  cache->keys = reinterpret_cast<CellKey*>(m + layout.keys);
  cache->states = reinterpret_cast<ZR_CellState*>(m + layout.states);
  for (int t = 0; t < kPlaneTables; ++t) {
    PlaneTable& table = cache->tables[t];
    table.planes = reinterpret_cast<PlaneEntry*>(m + layout.planes[t]);
    table.runs = runs > 0 ? reinterpret_cast<RunEntry*>(m + layout.runs[t]) : nullptr;
    table.lanes = m + layout.lanes[t];
    table.lane_planes = lane_planes;
  }
  cache->planes = planes;
  return cache;
}

int32_t tiles_across(int32_t width) {
  if (width < 1) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(width) + TILE_W - 1) / TILE_W);
}

int32_t tiles_down(int32_t height) {
  if (height < 1) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(height) + TILE_H - 1) / TILE_H);
}

void render_tile(int64_t job, const TileJob& closure, TileCache& cache) {
  const PixelView* out = closure.output;
  if (closure.tiles_across < 1 || !out || !out->data || job < 0) return;
  const int64_t y0 = job / closure.tiles_across * TILE_H;
  const int64_t x0 = job % closure.tiles_across * TILE_W;
  if (y0 >= out->height || x0 >= out->width) return;
  // A layout we cannot store is never written, so there is nothing to render either.
  const uint32_t out_bpp = bytes_per_pixel(out->layout);
  if (out_bpp == 0) return;
  const TileRect rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                      static_cast<int32_t>(x0 + TILE_W < out->width ? x0 + TILE_W : out->width),
                      static_cast<int32_t>(y0 + TILE_H < out->height ? y0 + TILE_H : out->height)};

  const ZR_Params* P = closure.params;
  cache.glyphs = closure.glyphs ? closure.glyphs : glyph_set();
  cache.lit = cache.glyphs->lit;
  // The plane tables hold for the whole frame, so they outlive the tile; the cell states are
  // dropped here by a new stamp, which keeps the table small and its slots in the cache. Stamps
  // are 16 bits wide in the packed keys: when they wrap, the table is emptied for real.
  cache.cell_stamp = (cache.cell_stamp + 1) & kStampMask;
  if (cache.cell_stamp == 0) {
    std::fill(cache.keys, cache.keys + kCellSlots, CellKey{0, 0});
    cache.cell_stamp = 1;
  }
  if (cache.planes < static_cast<size_t>(P->direction >= ZR_DIR_TOWARD ? zr_z_plane_count(P) : P->n_layers))
    return;  // a cache made for another block

  const int n = zr_pixel_samples(P);
  // A sample index's offset, time and camera are the same in every pixel.
  for (int k = 0; k < n; ++k) {
    cache.samples[k] = zr_sample(P, k, n);
    zr_camera_pose(P, cache.samples[k].cm, &cache.poses[k]);
  }
  if (P->background == ZR_BG_ORIGINAL) {  // the only background that reads the source
    const SourceReader source(closure.source, *out);
    for (int32_t y = rect.y0; y < rect.y_end; ++y) {
      for (int32_t x = rect.x0; x < rect.x_end; ++x) cache.source[y - rect.y0][x - rect.x0] = source.at(P, x, y);
    }
  }
  cache.walk->shade(*P, rect, cache);
  for (int32_t y = rect.y0; y < rect.y_end; ++y) {
    store_row(out->data + static_cast<uint64_t>(y) * out->row_bytes + static_cast<uint64_t>(rect.x0) * out_bpp,
              out->layout, out_bpp, cache.colours[y - rect.y0], rect.x_end - rect.x0);
  }
}

double frame_fraction(int64_t calling_thread_jobs, int32_t width, int32_t height, int32_t threads) {
  if (width < 1 || height < 1) return -1;
  const int t = std::max(1, std::min(threads, MAX_CPU_THREADS));
  const std::vector<int64_t> runs = tile_runs(int64_t{tiles_across(width)} * tiles_down(height), t);
  const int64_t jobs = static_cast<int64_t>(runs.size()) - 1;
  const int64_t started = std::min<int64_t>(jobs, calling_thread_jobs * t);
  return std::min(0.99, static_cast<double>(runs[static_cast<size_t>(started)]) / static_cast<double>(runs.back()));
}
