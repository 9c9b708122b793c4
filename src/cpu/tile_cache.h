// What the two halves of the tiled renderer share: render_tile.cpp (the public calls, the caches'
// memory, the lit boxes, the choice of walk, the composite and the stores) and the walk that
// shades a tile's pixels (render_tile_lanes.cpp, compiled once for each instruction set).
//
// The walk's translation units instantiate nothing of the C++ library: whatever they took from a
// shared header would be compiled for their instruction set, and the linker may keep that copy
// for every caller. So the caches here are plain records over memory that render_tile.cpp owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KelvaneKernel.h"
#include "glyph_set.h"
#include "render_tile.h"

// ---- cell states ----------------------------------------------------------------------

// A cell's state depends on (layer, slot, cell, sample time) alone; without motion blur
// every sample of a frame has one time, with it each sample index has its own. The key is
// packed into two words with the tile's stamp, so that a probe is two compares: the cell
// (i, j), then time, layer, slot and stamp.
struct CellKey {
  uint64_t ij;
  uint64_t rest;  // time bits 32..63, layer 28..31, slot 16..27, stamp 0..15
};

constexpr uint32_t kStampBits = 16;
constexpr uint32_t kStampMask = (1u << kStampBits) - 1;

// Open addressing over a power-of-two table, emptied per tile by advancing the stamp. A
// tile that meets more cells than fit computes the rest each time instead: slower, never
// different.
constexpr uint32_t kCellSlotBits = 12;
constexpr uint32_t kCellSlots = 1u << kCellSlotBits;
constexpr uint32_t kCellProbes = 8;

// ---- plane values ---------------------------------------------------------------------

// What a plane visit computes before it needs the hit point: zr_plane_depth and
// zr_plane_reach. They read the ray only through these seven values, which are the same
// for every pixel when the camera looks straight along Z (then one table serves the whole
// frame); a tilted camera changes them from pixel to pixel and the table with them.
struct RayKey {
  float o_z, d_z, dview, fx_x, fx_y, fy_x, fy_y;
};

struct PlaneEntry {
  uint32_t stamp;
  int32_t ok;
  int32_t kmin, kmax;  // Z directions: the layers whose stacks hold the plane
  float lam, depth, rx, ry;
  ZR_Hit hit;  // fp_em, blur_em, fade, wb, lod, sig2, the light limits and fades
};

// The Z walk takes its planes in runs of kRunPlanes. What a run needs of its planes, beyond
// each plane's entry: the widest reach among its planes that add anything, and where the
// walk ends inside it.
constexpr int32_t kRunPlanes = 4;

struct RunEntry {
  uint32_t stamp;
  int32_t live;  // some plane of the run (before the end) adds something
  int32_t end;   // walk position of the first plane that ends the walk, or -1
  float rx_max, ry_max;
};

// The walk keeps, for the first kLanePlanes planes of a table, each plane's values as its
// lanes take them when they all share the plane (made at the first visit of each binding:
// every group of pixels would otherwise make them again).
constexpr size_t kLanePlanes = 1024;

struct PlaneTable {
  uint32_t stamp;  // 0 until bound to a ray key
  RayKey key;
  PlaneEntry* planes;      // one per plane
  RunEntry* runs;          // Z directions: one per run of planes
  unsigned char* lanes;    // lane_planes records of the walk's plane_bytes, zeroed: stamp 0
  size_t lane_planes;
};

// Tables for the rays of a few sample indices, so that motion-blur samples of a moving
// camera each keep theirs from pixel to pixel.
constexpr int kPlaneTables = 4;

// ---- the walk -------------------------------------------------------------------------

// The pixels of one tile: columns x0 .. x_end - 1 of rows y0 .. y_end - 1.
struct TileRect {
  int32_t x0, y0, x_end, y_end;
};

struct TileWalk {
  const char* name;    // the instruction set: "sse4", "avx2"
  size_t plane_bytes;  // a record of the table's lanes (a multiple of 64)
  // The colour (zr_render_pixel) of every pixel of the rect into cache.colours, by the rect's
  // row and column; the sample records, the cell stamp and (for Composite on Original) the
  // source pixels are the tile's already.
  void (*shade)(const ZR_Params& params, const TileRect& rect, TileCache& cache);
};

// The same walk in four lanes of SSE4.1 and in eight of AVX2 (render_tile_lanes.cpp): the same
// bytes.
extern const TileWalk tile_walk_sse4;
extern const TileWalk tile_walk_avx2;

// ---- one thread's caches ----------------------------------------------------------------

struct TileCache {
  const TileWalk* walk;  // the walk it was made for
  const GlyphSet* glyphs;  // the frame's glyph set
  const LitBox* lit;       // kLitLevels per glyph of it
  ZR_Sample samples[ZR_MAX_SAMPLES];  // each sample index's offset, time and camera mix
  ZR_Pose poses[ZR_MAX_SAMPLES];      // and its camera
  // the cells table: keys and states apart, so probes stay in few lines
  CellKey* keys;
  ZR_CellState* states;
  uint32_t cell_stamp;
  PlaneTable tables[kPlaneTables];
  size_t planes;  // each table's
  uint32_t table_stamp;
  int32_t next_table;
  ZR_RGBA source[TILE_H][TILE_W];   // the straight source pixels, for Composite on Original
  ZR_RGBA colours[TILE_H][TILE_W];  // the walk's answer, straight
  void* memory;                     // behind keys, states and the tables
};
