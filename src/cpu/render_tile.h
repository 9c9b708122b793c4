// The unit of CPU work: a tile of up to TILE_W x TILE_H output pixels, rendered with the
// cell states and plane values that its pixels share computed once.
//
// Every pixel gets exactly the bytes that render_span (zr_render_pixel, one pixel at a
// time) gives it: the caches hold results of pure functions keyed by all of their inputs,
// and each pixel's samples, planes and cells are still met in the same order. So no pixel
// depends on where a tile or thread boundary falls.
#pragma once

#include <cstdint>
#include <memory>

#include "KelvaneTypes.h"
#include "glyph_set.h"
#include "pixel_view.h"

// Wide enough that a tile's pixels share most of their cells, short enough that the jobs
// of a frame still balance across the threads to its end.
constexpr int32_t TILE_W = 64;
constexpr int32_t TILE_H = 16;

// What every tile job of one frame shares, read-only.
struct TileJob {
  int32_t tiles_across;
  const ZR_Params* params;
  const PixelView* source;  // may be null
  const PixelView* output;
  const GlyphSet* glyphs = nullptr;  // null: the built-in set
};

// Tiles needed to cover `extent` pixels, the last one short when it is not a multiple.
int32_t tiles_across(int32_t width);
int32_t tiles_down(int32_t height);

// How far a frame is, from the jobs its calling thread has started (the renderer asks the
// host's abort check before each): the jobs are runs of tiles (tile_runs), and the calling
// thread takes about one in `threads` of them. An estimate for a progress line, at most 0.99;
// -1 when the frame's size is not known yet.
double frame_fraction(int64_t calling_thread_jobs, int32_t width, int32_t height, int32_t threads);

// The tiled renderer is built for two instruction sets: four lanes of SSE4.1 (every x86-64-v2
// processor) and eight of AVX2. The widest the processor has is chosen at the first tile cache,
// once for the process; VIRELOOM_CPU=sse4 in the environment keeps to four lanes (avx2, or
// anything else, leaves the choice to the processor). Both give the same bytes.
const char* tile_instruction_set();  // the one in use: "sse4" or "avx2"
bool tile_instruction_set_available(const char* name);  // whether this processor runs it

// One thread's caches. Make one per thread for a frame (new_tile_cache may throw
// std::bad_alloc); a cache is used by one thread at a time.
struct TileCache;
struct TileCacheDeleter {
  void operator()(TileCache* c) const;
};
using TileCachePtr = std::unique_ptr<TileCache, TileCacheDeleter>;
TileCachePtr new_tile_cache(const ZR_Params& params);

// Renders tile number `job` (row-major: job / tiles_across is the tile row) of the closure's
// output, storing pixels in the output's layout. The source is read only for ZR_BG_ORIGINAL.
// Safe to run concurrently with any other tile that uses another cache; allocates nothing.
void render_tile(int64_t job, const TileJob& closure, TileCache& cache);
