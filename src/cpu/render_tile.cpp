#include "render_tile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "KelvaneKernel.h"
#include "glyph_set.h"
#include "frame_scheduler.h"
#include "lanes4.h"
#include "pixel_formats.h"
#include "source_reader.h"

namespace {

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

CellKey cell_key(int32_t layer, int32_t slot, int32_t i, int32_t j, uint32_t t_bits, uint32_t stamp) {
  static_assert(ZR_MAX_LAYERS <= 16 && ZR_MAX_ZSLOTS <= 4096, "layer and slot fields of the packed key");
  return CellKey{static_cast<uint64_t>(static_cast<uint32_t>(i)) | static_cast<uint64_t>(static_cast<uint32_t>(j)) << 32,
                 static_cast<uint64_t>(t_bits) << 32 | static_cast<uint64_t>(layer & 0xF) << 28 |
                     static_cast<uint64_t>(slot & 0xFFF) << 16 | stamp};
}

// Open addressing over a power-of-two table, emptied per tile by advancing the stamp. A
// tile that meets more cells than fit computes the rest each time instead: slower, never
// different.
constexpr uint32_t kCellSlotBits = 12;
constexpr uint32_t kCellSlots = 1u << kCellSlotBits;
constexpr uint32_t kCellProbes = 8;

uint32_t cell_slot(const CellKey& k) {
  const uint64_t h = k.ij * 0x9E3779B97F4A7C15ull ^ (k.rest >> kStampBits) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<uint32_t>(h >> (64 - kCellSlotBits));
}

// ---- plane values ---------------------------------------------------------------------

// What a plane visit computes before it needs the hit point: zr_plane_depth and
// zr_plane_reach. They read the ray only through these seven values, which are the same
// for every pixel when the camera looks straight along Z (then one table serves the whole
// frame); a tilted camera changes them from pixel to pixel and the table with them.
struct RayKey {
  float o_z, d_z, dview, fx_x, fx_y, fy_x, fy_y;
};

RayKey ray_key(const ZR_Ray& r) { return RayKey{r.o.z, r.d.z, r.dview, r.fx_x, r.fx_y, r.fy_x, r.fy_y}; }

struct PlaneEntry {
  uint32_t stamp;
  int32_t ok;
  int32_t kmin, kmax;  // Z directions: the layers whose stacks hold the plane
  float lam, depth, rx, ry;
  ZR_Hit hit;  // fp_em, blur_em, fade, wb, lod, sig2, the light limits and fades
};

// ---- where a glyph can put light ------------------------------------------------------

// A sharp glyph adds light only where its distance field comes within the edge's or the
// glow's reach of its ink (plus the stroke weight), and the field at a point never exceeds
// the largest of the four texels it blends (in bytes, ink is high). So the rows and columns
// that hold a texel at or above a byte threshold bound where the glyph can light a point:
// lanes outside them skip its coverage, which would be exactly zero there. One box per glyph
// and threshold 0, 4, ..., 252, as the em intervals [u_lo, u_hi) and [w_lo, w_hi).
constexpr int kLitLevels = 64;
constexpr int32_t kLitLater = -2;

struct LitBox {
  float u_lo, u_hi, w_lo, w_hi;  // u_lo > u_hi: no texel that high
};

// The em interval of positions whose texels (index = position x 40 + 11.5, and the next one)
// include one of texels first..last; unbounded where the clamp at the tile's border could reach
// them. A twentieth of a texel more on each side absorbs rounding.
void lit_interval(int first, int last, float& lo, float& hi) {
  const float ink = static_cast<float>(ZR_GLYPH_INK), pad = static_cast<float>(ZR_GLYPH_PAD) - 0.5f;
  lo = first <= 1 ? -1.0e30f : (static_cast<float>(first) - 1.0f - pad - 0.05f) / ink;
  hi = last >= ZR_GLYPH_TILE - 2 ? 1.0e30f : (static_cast<float>(last) + 1.0f - pad + 0.05f) / ink;
}

// For each level, the first index whose value reaches 4 x level (from the front) and the last
// (from the back); first > last where none does. The running maxima only grow, so one sweep
// from each end serves every level.
void lit_range(const uint8_t (&v)[ZR_GLYPH_TILE], int (&first)[kLitLevels], int (&last)[kLitLevels]) {
  int level = 0, run = 0;
  for (int i = 0; i < ZR_GLYPH_TILE && level < kLitLevels; ++i) {
    run = std::max(run, static_cast<int>(v[i]));
    while (level < kLitLevels && run >= 4 * level) first[level++] = i;
  }
  while (level < kLitLevels) first[level++] = ZR_GLYPH_TILE;
  level = 0;
  run = 0;
  for (int i = ZR_GLYPH_TILE - 1; i >= 0 && level < kLitLevels; --i) {
    run = std::max(run, static_cast<int>(v[i]));
    while (level < kLitLevels && run >= 4 * level) last[level++] = i;
  }
  while (level < kLitLevels) last[level++] = -1;
}

std::vector<LitBox> make_lit_boxes(const unsigned char* atlas, int glyphs) {
  std::vector<LitBox> boxes(static_cast<size_t>(glyphs) * kLitLevels);
  for (int g = 0; g < glyphs; ++g) {
    const unsigned char* t = atlas + static_cast<size_t>(g) * ZR_GLYPH_TILE * ZR_GLYPH_TILE;
    static_assert(ZR_GLYPH_TILE == 64, "four 16-byte blocks a row");
    alignas(16) uint8_t row_max[ZR_GLYPH_TILE], col_max[ZR_GLYPH_TILE];
    __m128i cols[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int y = 0; y < ZR_GLYPH_TILE; ++y) {
      __m128i m = _mm_setzero_si128();
      for (int q = 0; q < 4; ++q) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + y * ZR_GLYPH_TILE + 16 * q));
        cols[q] = _mm_max_epu8(cols[q], b);
        m = _mm_max_epu8(m, b);
      }
      m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
      m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
      row_max[y] = static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
    }
    for (int q = 0; q < 4; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(col_max + 16 * q), cols[q]);
    int left[kLitLevels], right[kLitLevels], top[kLitLevels], bottom[kLitLevels];
    lit_range(col_max, left, right);
    lit_range(row_max, top, bottom);
    for (int level = 0; level < kLitLevels; ++level) {
      LitBox& box = boxes[static_cast<size_t>(g) * kLitLevels + level];
      if (right[level] < 0) {
        box = LitBox{1.0f, 0.0f, 1.0f, 0.0f};
        continue;
      }
      lit_interval(left[level], right[level], box.u_lo, box.u_hi);
      lit_interval(top[level], bottom[level], box.w_lo, box.w_hi);
    }
  }
  return boxes;
}

// The boxes of the built-in atlas, made once.
const LitBox* built_in_lit_boxes() {
  static const std::vector<LitBox> boxes = make_lit_boxes(glyph_set()->atlas, ZR_GLYPH_COUNT);
  return boxes.data();
}

// The level of the boxes that holds every point a glyph lights when its light reaches tau em
// (edge or glow, plus the stroke weight) beyond the ink: a texel lights a point only if its byte
// exceeds 255 (0.5 - tau / 0.6), less two bytes for rounding. -1: no bound.
int32_t lit_level(float tau) {
  const float bytes = 255.0f * (0.5f - tau * (static_cast<float>(ZR_GLYPH_INK) / (2.0f * ZR_GLYPH_RANGE)));
  if (!(bytes >= 2.0f)) return -1;
  return std::min(static_cast<int32_t>(bytes - 2.0f) / 4, kLitLevels - 1);
}

// The lit levels of trail and head cells on a plane whose (largest) edge softness is wb and
// blur blur_em; none where the glyphs blend into blobs, which light any point in the window.
void lit_levels(const ZR_Params* P, bool blob, float wb, float blur_em, int32_t& trail, int32_t& head) {
  trail = head = -1;
  if (blob) return;
  const float edge = 0.5f * wb, glow = P->glow_radius + 0.5f * blur_em;
  const bool lit_trail = P->glow_radius > 0.0f && P->glow > 0.0f;
  const bool lit_head = P->glow_radius > 0.0f && P->glow + P->head_glow > 0.0f;
  trail = lit_level((lit_trail ? std::max(edge, glow) : edge) + P->weight);
  head = lit_level((lit_head ? std::max(edge, glow) : edge) + P->weight);
}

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

// The fades at a window's edge (zr_plane_reach's gfade and bfade values), in lanes.
struct Fades4 {
  F4 gfade_u, gfade_ku, gfade_w, gfade_kw, bfade_r2, bfade_k;
};

// What a plane gives the hits of the four lanes (zr_plane_depth's fade and blur, zr_plane_reach's
// edge softness, blob shape, light limits and window half-widths): one value for all four when
// they share a plane table, each lane's own under a tilted camera.
struct Plane4 {
  F4 fade, blur_em, wb, lod, sig2, lim_u, lim_w, rx, ry;
  // The fades are rarely met: a shared plane leaves them in its hit record and makes vectors
  // of them only where they are needed; planes of their own per lane carry them in `fades`.
  const ZR_Hit* hit;
  Fades4 fades;
  // for all four lanes; kLitLater: not yet made (planes of their own per lane make them at the
  // first live cell they meet)
  mutable int32_t lit_trail, lit_head;
  uint32_t stamp;  // a table's cached copy: the table stamp it was made for
  bool shared;  // every lane holds the same values
};

inline F4 fade_value(const Plane4& pl, float ZR_Hit::*shared, F4 Fades4::*lanes) {
  return pl.hit ? f4(pl.hit->*shared) : pl.fades.*lanes;
}

// The fades of a plane that has none, for planes of their own per lane that fade nowhere.
ZR_Hit make_no_fades() {
  ZR_Hit n;
  std::memset(&n, 0, sizeof n);
  n.gfade_u = n.gfade_w = n.bfade_r2 = 1.0e30f;
  return n;
}
const ZR_Hit kNoFades = make_no_fades();

Plane4 shared_plane(const ZR_Params* P, const PlaneEntry& e) {
  const ZR_Hit& h = e.hit;
  Plane4 p;  // fades: in the hit record
  p.fade = f4(h.fade);
  p.blur_em = f4(h.blur_em);
  p.wb = f4(h.wb);
  p.lod = f4(h.lod);
  p.sig2 = f4(h.sig2);
  p.lim_u = f4(h.lim_u);
  p.lim_w = f4(h.lim_w);
  p.rx = f4(e.rx);
  p.ry = f4(e.ry);
  p.hit = &h;
  lit_levels(P, h.lod > 0.0f, h.wb, h.blur_em, p.lit_trail, p.lit_head);
  p.stamp = 0;
  p.shared = true;
  return p;
}

struct PlaneTable {
  uint32_t stamp = 0;  // 0 until bound to a ray key
  RayKey key{};
  std::vector<PlaneEntry> planes;
  std::vector<RunEntry> runs;
  // The first kPlane4Cached planes' values as the lanes of a shared plane take them, made at the
  // first visit of each binding: every group of four pixels would otherwise make them again.
  std::vector<Plane4> lanes;
};

constexpr size_t kPlane4Cached = 1024;

// Tables for the rays of a few sample indices, so that motion-blur samples of a moving
// camera each keep theirs from pixel to pixel.
constexpr int kPlaneTables = 4;

}  // namespace

struct TileCache {
  ZR_Sample samples[ZR_MAX_SAMPLES];  // each sample index's offset, time and camera mix
  ZR_Pose poses[ZR_MAX_SAMPLES];      // and its camera
  std::vector<CellKey> keys;      // the cells table: keys and states apart, so probes stay in few lines
  std::vector<ZR_CellState> states;
  uint32_t cell_stamp = 0;
  PlaneTable tables[kPlaneTables];
  uint32_t table_stamp = 0;
  int32_t next_table = 0;
};

void TileCacheDeleter::operator()(TileCache* c) const { delete c; }

TileCachePtr new_tile_cache(const ZR_Params& params) {
  TileCachePtr cache(new TileCache);
  cache->keys.assign(kCellSlots, CellKey{0, 0});
  cache->states.assign(kCellSlots, ZR_CellState{});
  const int32_t n_planes = params.direction >= ZR_DIR_TOWARD ? zr_z_plane_count(&params) : params.n_layers;
  const size_t planes = n_planes > 0 ? static_cast<size_t>(n_planes) : 0;
  for (PlaneTable& t : cache->tables) {
    t.planes.assign(planes, PlaneEntry{});
    t.lanes.resize(std::min(planes, kPlane4Cached));
    if (params.direction >= ZR_DIR_TOWARD) t.runs.assign((planes + kRunPlanes - 1) / kRunPlanes, RunEntry{});
  }
  return cache;
}

namespace {

// The largest of the lanes m of v (m not empty).
float max_over(F4 v, M4 m) {
  alignas(16) float a[4];
  _mm_store_ps(a, select(m, v, f4(-1.0e30f)).v);
  return std::max(std::max(a[0], a[1]), std::max(a[2], a[3]));
}

// zr_plane_reach's window limits, which depend on the frame alone: how far beyond the em box
// the window's cells reach across (u) and down (w), and whether heads glide along y or x.
struct AxisCaps {
  float u, w;
  bool glide, along_y;
};

AxisCaps axis_caps(const ZR_Params* P, float pitch_x, float pitch_y) {
  AxisCaps c;
  zr_window_caps(P, pitch_x, pitch_y, &c.u, &c.w);
  c.glide = P->motion == ZR_MOTION_SMOOTH && P->direction < ZR_DIR_TOWARD;
  c.along_y = P->direction == ZR_DIR_DOWN || P->direction == ZR_DIR_UP;
  return c;
}

// The frame's fixed facts and the thread's cache, for one tile.
struct TileContext {
  const ZR_Params* P;
  const GlyphSet* glyphs;
  const LitBox* lit;  // kLitLevels per glyph
  TileCache* cache;
  float pitch_x, pitch_y;
  AxisCaps caps;  // of the pitches
};

uint32_t float_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint32_t next_stamp(uint32_t& counter) {
  if (++counter == 0) ++counter;  // 0 marks a slot nobody wrote
  return counter;
}

// The table for this ray: one already bound to its key, else the oldest, rebound.
PlaneTable& plane_table(TileCache& c, const ZR_Ray& ray) {
  const RayKey key = ray_key(ray);
  for (PlaneTable& t : c.tables) {
    if (t.stamp != 0 && std::memcmp(&t.key, &key, sizeof key) == 0) return t;
  }
  PlaneTable& t = c.tables[c.next_table];
  c.next_table = (c.next_table + 1) % kPlaneTables;
  t.key = key;
  t.stamp = next_stamp(c.table_stamp);
  return t;
}

__attribute__((noinline)) void fill_plane_entry(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, int32_t g,
                                               float zp, PlaneEntry& e) {
  e.stamp = table.stamp;
  e.ok = zr_plane_depth(tc.P, zp, &ray, &e.hit, &e.lam, &e.depth);
  if (tc.P->direction >= ZR_DIR_TOWARD) zr_z_plane_layers(tc.P, g, &e.kmin, &e.kmax);
  if (e.ok) zr_plane_reach(tc.P, &e.hit, tc.pitch_x, tc.pitch_y, &e.rx, &e.ry);
}

// Plane g's values for four lanes that share its entry e.
inline const Plane4& plane_lanes_of(const TileContext& tc, PlaneTable& table, const PlaneEntry& e, int32_t g,
                                    Plane4& scratch) {
  if (static_cast<size_t>(g) < table.lanes.size()) {
    Plane4& c = table.lanes[static_cast<size_t>(g)];
    if (c.stamp != table.stamp) {
      c = shared_plane(tc.P, e);
      c.stamp = table.stamp;
    }
    return c;
  }
  scratch = shared_plane(tc.P, e);
  return scratch;
}

// The entry of plane g (at depth zp) for this ray's table, computed on first use.
inline const PlaneEntry& plane_entry(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, int32_t g, float zp) {
  PlaneEntry& e = table.planes[static_cast<size_t>(g)];
  if (e.stamp != table.stamp) fill_plane_entry(tc, table, ray, g, zp, e);
  return e;
}

// The state of cell (i, j) of the hit's layer and slot at the hit's time: from the tile's
// table, computed on first use; or in `uncached` when the table has no room for it.
inline const ZR_CellState& cell_state(const TileContext& tc, const ZR_Hit* hit, int i, int j, uint32_t t_bits,
                                      ZR_CellState& uncached) {
  TileCache& c = *tc.cache;
  const CellKey key = cell_key(hit->layer, hit->slot, i, j, t_bits, c.cell_stamp);
  uint32_t s = cell_slot(key);
  for (uint32_t probe = 0; probe < kCellProbes; ++probe, s = (s + 1) & (kCellSlots - 1)) {
    CellKey& k = c.keys[s];
    if (k.ij == key.ij && k.rest == key.rest) return c.states[s];
    if ((k.rest & kStampMask) != c.cell_stamp) {  // empty in this tile
      k = key;
      zr_cell_state(tc.P, tc.glyphs->gtab, hit, i, j, &c.states[s]);
      return c.states[s];
    }
  }
  zr_cell_state(tc.P, tc.glyphs->gtab, hit, i, j, &uncached);
  return uncached;
}

// Plane g of the Z walk's position gg.
inline int32_t z_plane_at(int32_t gg, int32_t G, bool fwd) { return fwd ? gg : G - 1 - gg; }

const RunEntry& run_entry(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, int32_t run, int32_t G, bool fwd) {
  RunEntry& r = table.runs[static_cast<size_t>(run)];
  if (r.stamp == table.stamp) return r;
  r = RunEntry{table.stamp, 0, -1, 0.0f, 0.0f};
  const int32_t end = std::min(G, (run + 1) * kRunPlanes);
  for (int32_t gg = run * kRunPlanes; gg < end; ++gg) {
    const int32_t g = z_plane_at(gg, G, fwd);
    const PlaneEntry& e = plane_entry(tc, table, ray, g, tc.P->layer_z0 + static_cast<float>(g) * tc.P->z_pitch);
    if (!e.ok) {
      if (e.depth >= tc.P->fog_end) {
        r.end = gg;
        break;
      }
      continue;
    }
    r.live = 1;
    r.rx_max = std::max(r.rx_max, e.rx);
    r.ry_max = std::max(r.ry_max, e.ry);
  }
  return r;
}

// ---- four pixels of a row at once -------------------------------------------------------

// Four neighbouring pixels of a row meet the same planes and mostly the same cells, so they
// walk together: one cell lookup serves the four, and the cell's light is computed in four
// lanes, each with exactly its pixel's scalar arithmetic. A lane takes part in a cell only when
// the cell is in its own pixel's window, and in a plane only while its pixel's walk goes on;
// each lane meets its planes and cells in the order its pixel alone would.

// The four pixels' sums of light and coverage.
struct Acc4 {
  F4 r, g, b, a;
};

ZR_RGBA acc_lane(const Acc4& acc, int k) { return ZR_RGBA{lane(acc.r, k), lane(acc.g, k), lane(acc.b, k), lane(acc.a, k)}; }

// The blob term of zr_coverage for the lanes m: scalar exp2f per lane, everything else in lanes.
void blob4(const ZR_Params* P, const float* gm, const Plane4& pl, float ga, F4 u, F4 w, M4 m, F4& cov, F4& gl) {
  const float area = ZR_FMAX(0.0f, gm[0] + gm[1] * P->weight);
  const F4 du = u - f4(0.5f), dv = w - f4(0.5f);
  const F4 r2 = du * du + dv * dv;
  const F4 arg = neg4(r2) * (f4(0.72134752f) / pl.sig2);
  alignas(16) float e[4];
  _mm_store_ps(e, arg.v);
  const int bits = lane_bits(m);
  for (int k = 0; k < 4; ++k) e[k] = bits & (1 << k) ? ZR_EXP2(e[k]) : 0.0f;
  F4 g2 = (f4(0.15915494f) / pl.sig2) * F4{_mm_load_ps(e)} * pl.lod;
  const F4 bfade_r2 = fade_value(pl, &ZR_Hit::bfade_r2, &Fades4::bfade_r2);
  const M4 fading = m & (r2 > bfade_r2);
  if (any(fading)) {
    const F4 k = fade_value(pl, &ZR_Hit::bfade_k, &Fades4::bfade_k);
    g2 = select(fading, g2 * (f4(1.0f) - smooth4((r2 - bfade_r2) * k)), g2);
  }
  cov = select(m, cov + f4(area) * g2, cov);
  if (ga > 0.0f) gl = select(m, gl + f4(ga * (area + zr_halo(gm, P->glow_radius))) * g2, gl);
}

// The glow's normalisation under blur for the lanes m (1 elsewhere): the energy at the glow
// radius over that at the blurred radius gr.
F4 glow_norm4(const ZR_Params* P, const float* gm, const Plane4& pl, F4 gr, M4 m) {
  const float area = ZR_FMAX(0.0f, gm[0] + gm[1] * P->weight);
  const float sharp = area + zr_halo(gm, P->glow_radius);
  if (pl.shared) return select(m, f4(sharp / ZR_FMAX(area + zr_halo(gm, lane(gr, 0)), 1e-6f)), f4(1.0f));
  alignas(16) float g[4];
  _mm_store_ps(g, gr.v);
  const int bits = lane_bits(m);
  for (int k = 0; k < 4; ++k) g[k] = bits & (1 << k) ? sharp / ZR_FMAX(area + zr_halo(gm, g[k]), 1e-6f) : 1.0f;
  return F4{_mm_load_ps(g)};
}

// zr_coverage of one glyph at the em positions (u, w) of the lanes m.
void coverage4(const ZR_Params* P, const GlyphSet* gs, const ZR_CellState& st, const Plane4& pl, F4 u, F4 w, M4 m,
               F4& cov, F4& gl) {
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const float* gm = gs->metrics + st.gid * ZR_GM_STRIDE;
  float ga = 0.0f;
  if (P->glow_radius > 0.0f) ga = P->glow + (st.head ? P->head_glow : 0.0f);
  cov = f4(0.0f);
  gl = f4(0.0f);
  const M4 in = m & (pl.lod < f4(1.0f)) & (u >= f4(-pad)) & (u <= f4(1.0f + pad)) & (w >= f4(-pad)) &
                (w <= f4(1.0f + pad));
  if (any(in)) {
    const F4 d = sdf4(gs->atlas, st.gid, u, w) - f4(P->weight);
    cov = select(in, sat4(f4(0.5f) - d / pl.wb) * (f4(1.0f) - pl.lod), f4(0.0f));
    if (ga > 0.0f) {
      const F4 gr = f4(P->glow_radius) + f4(0.5f) * pl.blur_em;
      const F4 f = sat4(f4(1.0f) - max_num(d, f4(0.0f)) / gr);
      const M4 blurred = in & (pl.blur_em > f4(0.0f));
      const F4 gnorm = any(blurred) ? glow_norm4(P, gm, pl, gr, blurred) : f4(1.0f);
      gl = select(in, f4(ga) * f * f * gnorm * (f4(1.0f) - pl.lod), f4(0.0f));
      const F4 eu = abs4(u - f4(0.5f)), ew = abs4(w - f4(0.5f));
      const F4 from_u = fade_value(pl, &ZR_Hit::gfade_u, &Fades4::gfade_u);
      const M4 fading_u = in & (eu > from_u);
      if (any(fading_u)) {
        const F4 k = fade_value(pl, &ZR_Hit::gfade_ku, &Fades4::gfade_ku);
        gl = select(fading_u, gl * (f4(1.0f) - smooth4((eu - from_u) * k)), gl);
      }
      const F4 from_w = fade_value(pl, &ZR_Hit::gfade_w, &Fades4::gfade_w);
      const M4 fading_w = in & (ew > from_w);
      if (any(fading_w)) {
        const F4 k = fade_value(pl, &ZR_Hit::gfade_kw, &Fades4::gfade_kw);
        gl = select(fading_w, gl * (f4(1.0f) - smooth4((ew - from_w) * k)), gl);
      }
    }
  }
  const M4 blob = m & (pl.lod > f4(0.0f));
  if (any(blob)) blob4(P, gm, pl, ga, u, w, blob, cov, gl);
}

// zr_cell_light of a live cell for the lanes m, whose lattice positions are (gx, gy).
void cell_light4(const TileContext& tc, const Plane4& pl, int i, int j, const ZR_CellState& st, F4 gx, F4 gy, M4 m,
                 Acc4& acc) {
  const ZR_Params* P = tc.P;
  F4 u = (gx - f4(static_cast<float>(i)) - f4(0.5f)) * f4(tc.pitch_x) * f4(P->inv_char_size) + f4(0.5f);
  F4 w = (gy - f4(static_cast<float>(j)) - f4(0.5f)) * f4(tc.pitch_y) * f4(P->inv_char_size) + f4(0.5f);
  if (st.glide) {
    const int dir = P->direction;
    if (dir == ZR_DIR_DOWN) w = w - f4(st.off);
    else if (dir == ZR_DIR_UP) w = w + f4(st.off);
    else if (dir == ZR_DIR_RIGHT) u = u - f4(st.off);
    else u = u + f4(st.off);
  }
  m = and_not(m, (abs4(u - f4(0.5f)) > pl.lim_u) | (abs4(w - f4(0.5f)) > pl.lim_w));
  if (!any(m)) return;
  if (st.mirror) u = f4(1.0f) - u;
  if (pl.lit_trail == kLitLater) {
    // every lane's values bound the light of those that see the cell
    const M4 all = lanes_of(15);
    lit_levels(P, any(pl.lod > f4(0.0f)), max_over(pl.wb, all), max_over(pl.blur_em, all), pl.lit_trail, pl.lit_head);
  }
  const int32_t level = st.head ? pl.lit_head : pl.lit_trail;
  if (level >= 0) {
    const LitBox& b = tc.lit[static_cast<size_t>(st.gid) * kLitLevels + static_cast<size_t>(level)];
    m = m & (u >= f4(b.u_lo)) & (u < f4(b.u_hi)) & (w >= f4(b.w_lo)) & (w < f4(b.w_hi));
    if (!any(m)) return;
  }

  F4 k = f4(st.bright_int) * pl.fade;
  if (P->bright_jitter > 0.0f) k = k * f4(st.jitter);
  if (P->flicker > 0.0f) k = k * f4(st.flick);

  F4 cov, gl;
  coverage4(P, tc.glyphs, st, pl, u, w, m, cov, gl);
  const F4 amt = (cov + gl) * k;
  m = m & (amt > f4(0.0f));
  if (!any(m)) return;
  if (P->blend == ZR_BLEND_ADD) {
    acc.r = select(m, acc.r + f4(st.cr) * amt, acc.r);
    acc.g = select(m, acc.g + f4(st.cg) * amt, acc.g);
    acc.b = select(m, acc.b + f4(st.cb) * amt, acc.b);
  } else {
    const F4 vis = f4(1.0f) - acc.a;
    acc.r = select(m, acc.r + vis * f4(st.cr) * amt, acc.r);
    acc.g = select(m, acc.g + vis * f4(st.cg) * amt, acc.g);
    acc.b = select(m, acc.b + vis * f4(st.cb) * amt, acc.b);
    acc.a = select(m, acc.a + vis * sat4(cov * f4(ZR_FMIN(1.0f, st.bright * 1.5f)) * pl.fade), acc.a);
  }
}

// Cells of the windows of the lanes m, each counted once per lane that has it.
int32_t lane_cells(M4 m, I4 i0, I4 i1, I4 j0, I4 j1) {
  const __m128i w = _mm_max_epi32(_mm_sub_epi32(_mm_add_epi32(i1.v, _mm_set1_epi32(1)), i0.v), _mm_setzero_si128());
  const __m128i h = _mm_max_epi32(_mm_sub_epi32(_mm_add_epi32(j1.v, _mm_set1_epi32(1)), j0.v), _mm_setzero_si128());
  const __m128i n = _mm_and_si128(_mm_mullo_epi32(w, h), _mm_castps_si128(m.v));
  const __m128i s = _mm_add_epi32(n, _mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1))));
}

// zr_visit_cells with one cell lookup for the lanes `live`, at lattice positions (bx, by) before
// the layer's offset.
void visit_cells4(const TileContext& tc, ZR_Hit& hit, const Plane4& pl, F4 bx, F4 by, M4 live, Acc4& acc) {
  const ZR_Params* P = tc.P;
  const F4 gx = bx + f4(P->layer_ox[hit.layer]), gy = by + f4(P->layer_oy[hit.layer]);
  const M4 m = live & (abs4(gx) < f4(1.0e9f)) & (abs4(gy) < f4(1.0e9f));
  if (!any(m)) return;
  const I4 ic = trunc4(floor4(gx)), jc = trunc4(floor4(gy));
  const I4 none_lo = i4(INT32_MAX), none_hi = i4(INT32_MIN);
  const I4 i0 = select(m, max4(trunc4(ceil4(gx - f4(0.5f) - pl.rx)), ic - i4(3)), none_lo);
  const I4 i1 = select(m, min4(trunc4(floor4(gx - f4(0.5f) + pl.rx)), ic + i4(3)), none_hi);
  const I4 j0 = select(m, max4(trunc4(ceil4(gy - f4(0.5f) - pl.ry)), jc - i4(3)), none_lo);
  const I4 j1 = select(m, min4(trunc4(floor4(gy - f4(0.5f) + pl.ry)), jc + i4(3)), none_hi);
  const int32_t imin = min_lane(i0), imax = max_lane(i1), jmin = min_lane(j0), jmax = max_lane(j1);
  if (imax < imin || jmax < jmin) return;
  // Walked together the lanes visit every cell of their windows' bounding box; that pays
  // while the box holds no more cells than the windows themselves. Pixels that lie cells
  // apart (glyphs smaller than a pixel) have windows with gaps between them: lane by lane.
  if (int64_t{imax - imin + 1} * (jmax - jmin + 1) > lane_cells(m, i0, i1, j0, j1)) {
    const int bits = lane_bits(m);
    for (int k = 0; k < 4; ++k) {
      if (bits & (1 << k)) visit_cells4(tc, hit, pl, bx, by, m & lanes_of(1 << k), acc);
    }
    return;
  }
  const uint32_t t_bits = float_bits(hit.t);
  for (int32_t j = jmin; j <= jmax; ++j) {
    const M4 row = m & within(j0, j, j1);
    if (!any(row)) continue;
    for (int32_t i = imin; i <= imax; ++i) {
      const M4 cell = row & within(i0, i, i1);
      if (!any(cell)) continue;
      ZR_CellState uncached;
      const ZR_CellState& st = cell_state(tc, &hit, i, j, t_bits, uncached);
      if (st.live) cell_light4(tc, pl, i, j, st, gx, gy, cell, acc);
    }
  }
}

// The four rays' origins and directions across the planes, lane by lane.
struct Rays4 {
  F4 ox, oy, dx, dy;
};

// The XY walk of zr_shade for four lanes: the layer planes nearest first, until the fog's end
// or ink opaque enough.
void walk_xy4(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, const Rays4& L, bool fwd, bool occl,
              ZR_Hit& hit, Acc4& acc) {
  const ZR_Params* P = tc.P;
  M4 live = lanes_of(15);
  const int n = P->n_layers;
  for (int kk = 0; kk < n; ++kk) {
    const int k = fwd ? kk : n - 1 - kk;
    const PlaneEntry& e = plane_entry(tc, table, ray, k, P->layer_z0 + static_cast<float>(k) * P->layer_spacing);
    if (!e.ok) {
      if (e.depth >= P->fog_end) break;
      continue;
    }
    const F4 px = L.ox + f4(e.lam) * L.dx, py = L.oy + f4(e.lam) * L.dy;
    hit.layer = k;
    hit.layer_hash = P->layer_hash[k];
    Plane4 scratch;
    visit_cells4(tc, hit, plane_lanes_of(tc, table, e, k, scratch), px / f4(tc.pitch_x), py / f4(tc.pitch_y), live, acc);
    if (occl) live = and_not(live, acc.a > f4(ZR_OPAQUE_ENOUGH));
    if (!any(live)) break;
  }
}

// The four rays across the planes when each has its own (a tilted camera): per lane what
// zr_camera_ray and zr_make_ray give, for zr_plane_depth and zr_plane_reach in lanes.
struct Views4 {
  F4 oz, dz, dview, fx_x, fx_y, fy_x, fy_y;
};

Views4 views_of(const ZR_Ray ray[4]) {
  const auto lanes = [ray](float ZR_Ray::*f) { return F4{_mm_setr_ps(ray[0].*f, ray[1].*f, ray[2].*f, ray[3].*f)}; };
  return Views4{F4{_mm_setr_ps(ray[0].o.z, ray[1].o.z, ray[2].o.z, ray[3].o.z)},
                F4{_mm_setr_ps(ray[0].d.z, ray[1].d.z, ray[2].d.z, ray[3].d.z)},
                lanes(&ZR_Ray::dview), lanes(&ZR_Ray::fx_x), lanes(&ZR_Ray::fx_y), lanes(&ZR_Ray::fy_x),
                lanes(&ZR_Ray::fy_y)};
}

// zr_axis_reach in lanes.
F4 axis_reach4(F4 sharp, F4 blob, float held, F4& fade_from, F4& fade_k) {
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const M4 over = sharp > f4(held);
  fade_from = f4(1.0e30f);
  fade_k = f4(0.0f);
  if (any(over)) {
    const F4 band = min_num(sharp - f4(held), f4(pad));
    fade_from = select(over, f4(0.5f + held) - band, fade_from);
    fade_k = select(over, f4(1.0f) / band, fade_k);
    sharp = select(over, f4(held), sharp);
  }
  return f4(0.5f) + fmax4(sharp, blob);
}

// zr_plane_depth and zr_plane_reach for four lanes at the plane z = zp: the lanes where the
// plane adds something, each lane's ray parameter lam and depth (-1 behind the eye), and pl.
M4 plane_lanes(const TileContext& tc, const Views4& V, float zp, F4& lam, F4& depth, Plane4& pl) {
  const ZR_Params* P = tc.P;
  lam = (f4(zp) - V.oz) / V.dz;
  const M4 ahead = lam > f4(0.0f);
  const F4 dep = lam * V.dview;
  depth = select(ahead, dep, f4(-1.0f));
  const F4 fade = (f4(1.0f) - smooth4((dep - f4(P->fog_start)) / f4(P->fog_end - P->fog_start))) *
                  smooth4((dep - f4(P->near_start)) / f4(P->near_end - P->near_start));
  const M4 ok = ahead & (fade > f4(0.0f));
  const F4 ax = lam * V.fx_x, ay = lam * V.fx_y, bx = lam * V.fy_x, by = lam * V.fy_y;
  const F4 la = sqrt4(ax * ax + ay * ay), lb = sqrt4(bx * bx + by * by);
  const F4 fp_em = fmax4(la, lb) * f4(P->inv_char_size);
  F4 blur_em = f4(0.0f);
  if (P->dof_on && P->dof_focus > 0.0f)
    blur_em = f4(P->dof_aperture) * abs4(dep - f4(P->dof_focus)) / f4(P->dof_focus) * f4(P->inv_char_size);
  // zr_plane_reach
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const F4 aa = max_num(fp_em, f4(0.6f / static_cast<float>(ZR_GLYPH_INK)));
  const F4 wb = sqrt4(aa * aa + blur_em * blur_em);
  const F4 lod = sat4((wb - f4(0.12f)) * f4(5.0f));
  const F4 sig2 = min_num(f4(0.06f) + f4(0.25f) * wb * wb, f4(0.64f));
  const float ink = ZR_FMAX(P->weight, 0.0f);
  F4 sharp_u = f4(ink + ZR_INK_OVER_ACROSS) + f4(0.5f) * wb;
  F4 sharp_w = f4(ink + ZR_INK_OVER_DOWN) + f4(0.5f) * wb;
  if (P->glow > 0.0f || P->head_glow > 0.0f) {
    const F4 gr = f4(P->glow_radius) + f4(0.5f) * blur_em;
    sharp_u = fmax4(sharp_u, f4(ink + ZR_INK_OVER_ACROSS) + gr);
    sharp_w = fmax4(sharp_w, f4(ink + ZR_INK_OVER_DOWN) + gr);
  }
  const AxisCaps& caps = tc.caps;
  const float held_u = ZR_FMIN(pad, caps.u), held_w = ZR_FMIN(pad, caps.w);
  const M4 blobs = lod > f4(0.0f);
  const bool any_blob = any(blobs);
  F4 lim_u, lim_w;
  if (!any_blob && !any((sharp_u > f4(held_u)) | (sharp_w > f4(held_w)))) {
    // the common plane: sharp glyphs whose light the tile holds, nothing to fade (the reach is
    // positive, so zr_axis_reach's max with a blob of 0 is the reach itself)
    lim_u = f4(0.5f) + sharp_u;
    lim_w = f4(0.5f) + sharp_w;
    pl.hit = &kNoFades;
  } else {
    const F4 sig = any_blob ? sqrt4(sig2) : f4(0.0f);
    const F4 blob = any_blob ? select(blobs, f4(3.0f) * sig - f4(0.5f), f4(0.0f)) : f4(0.0f);
    Fades4& fd = pl.fades;
    lim_u = axis_reach4(sharp_u, min_num(blob, f4(caps.u)), held_u, fd.gfade_u, fd.gfade_ku);
    lim_w = axis_reach4(sharp_w, min_num(blob, f4(caps.w)), held_w, fd.gfade_w, fd.gfade_kw);
    fd.bfade_r2 = f4(1.0e30f);
    fd.bfade_k = f4(0.0f);
    if (any_blob) {
      const F4 r = min_num(lim_u, lim_w);
      F4 r2 = max_num(r - f4(0.5f) * sig, f4(0.0f));
      r2 = r2 * r2;
      fd.bfade_r2 = r2;
      fd.bfade_k = f4(1.0f) / max_num(r * r - r2, f4(1e-6f));
    }
    pl.hit = nullptr;
  }
  F4 rx = lim_u * f4(P->char_size) / f4(tc.pitch_x), ry = lim_w * f4(P->char_size) / f4(tc.pitch_y);
  if (caps.glide) {
    if (caps.along_y) ry = ry + f4(0.5f);
    else rx = rx + f4(0.5f);
  }
  pl.lit_trail = pl.lit_head = kLitLater;
  pl.fade = fade;
  pl.blur_em = blur_em;
  pl.wb = wb;
  pl.lod = lod;
  pl.sig2 = sig2;
  pl.lim_u = lim_u;
  pl.lim_w = lim_w;
  pl.rx = rx;
  pl.ry = ry;
  pl.shared = false;
  return ok;
}

// The XY walk for four lanes whose rays each have their own plane values.
void walk_xy4_views(const TileContext& tc, const Views4& V, const Rays4& L, bool fwd, bool occl, ZR_Hit& hit,
                    Acc4& acc) {
  const ZR_Params* P = tc.P;
  M4 live = lanes_of(15);
  const int n = P->n_layers;
  for (int kk = 0; kk < n; ++kk) {
    const int k = fwd ? kk : n - 1 - kk;
    F4 lam, depth;
    Plane4 pl;
    const M4 ok = plane_lanes(tc, V, P->layer_z0 + static_cast<float>(k) * P->layer_spacing, lam, depth, pl);
    live = and_not(live, and_not(depth >= f4(P->fog_end), ok));  // past the fog's end: done
    const M4 on = live & ok;
    if (any(on)) {
      const F4 px = L.ox + lam * L.dx, py = L.oy + lam * L.dy;
      hit.layer = k;
      hit.layer_hash = P->layer_hash[k];
      visit_cells4(tc, hit, pl, px / f4(tc.pitch_x), py / f4(tc.pitch_y), on, acc);
      if (occl) live = and_not(live, acc.a > f4(ZR_OPAQUE_ENOUGH));
    }
    if (!any(live)) break;
  }
}

// window_can_open for four lanes.
M4 window_can_open4(F4 a, F4 b, F4 r) {
  const F4 lo = F4{_mm_min_ps(a.v, b.v)}, hi = F4{_mm_max_ps(a.v, b.v)};
  return floor4(hi - f4(0.5f) + r) >= ceil4(lo - f4(0.5f) - r);
}

// Which layers of run `run` some live lane may meet near a lane: the union of the lanes' own
// answers (a layer that one lane's prefilter would skip has an empty window for it anyway).
uint32_t run_layers4(const TileContext& tc, const PlaneTable& table, const Rays4& L, const RunEntry& r, int32_t ga,
                     int32_t gb, M4 live) {
  const ZR_Params* P = tc.P;
  const PlaneEntry& ea = table.planes[static_cast<size_t>(ga)];
  const PlaneEntry& eb = table.planes[static_cast<size_t>(gb)];
  const F4 ax = (L.ox + f4(ea.lam) * L.dx) / f4(tc.pitch_x), ay = (L.oy + f4(ea.lam) * L.dy) / f4(tc.pitch_y);
  const F4 bx = (L.ox + f4(eb.lam) * L.dx) / f4(tc.pitch_x), by = (L.oy + f4(eb.lam) * L.dy) / f4(tc.pitch_y);
  const int32_t kfirst = std::min(ea.kmin, eb.kmin), klast = std::max(ea.kmax, eb.kmax);
  uint32_t layers = 0;
  for (int32_t k = kfirst; k <= klast; ++k) {
    const F4 ox = f4(P->layer_ox[k]), oy = f4(P->layer_oy[k]);
    if (any(live & window_can_open4(ax + ox, bx + ox, f4(r.rx_max)) & window_can_open4(ay + oy, by + oy, f4(r.ry_max))))
      layers |= 1u << k;
  }
  return layers;
}

// The Z directions' walk, which meets hundreds of planes per ray and a glyph on few of them.
// A run of planes is skipped for every layer whose lattice position cannot come near a lane
// anywhere on the run. Every rounded step from the plane index to a layer's lattice position
// (plane depth, ray parameter, hit point, division by the pitch, the layer's offset) is
// monotonic, so the positions on a run's first and last planes bound the positions on all of
// its planes, in the same arithmetic that zr_cell_window uses; a skipped plane and layer would
// have visited no cell. The walk still ends where zr_shade ends it. Each lane's prefilters are
// joined: a layer one lane's own would skip has an empty window for that lane anyway.
void walk_z4(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, const Rays4& L, bool fwd, bool occl,
             ZR_Hit& hit, Acc4& acc) {
  const ZR_Params* P = tc.P;
  const int32_t G = zr_z_plane_count(P), M = P->z_layer_step;
  const int32_t runs = (G + kRunPlanes - 1) / kRunPlanes;
  M4 live = lanes_of(15);
  for (int32_t run = 0; run < runs; ++run) {
    const RunEntry& r = run_entry(tc, table, ray, run, G, fwd);
    const int32_t gg0 = run * kRunPlanes;
    const int32_t gg1 = r.end >= 0 ? r.end : std::min(G, gg0 + kRunPlanes);
    if (r.live && gg1 > gg0) {
      const uint32_t layers = run_layers4(tc, table, L, r, z_plane_at(gg0, G, fwd), z_plane_at(gg1 - 1, G, fwd), live);
      for (int32_t gg = gg0; layers != 0 && gg < gg1; ++gg) {
        const int32_t g = z_plane_at(gg, G, fwd);
        const PlaneEntry& e = table.planes[static_cast<size_t>(g)];
        if (!e.ok) continue;
        const F4 pbx = (L.ox + f4(e.lam) * L.dx) / f4(tc.pitch_x);
        const F4 pby = (L.oy + f4(e.lam) * L.dy) / f4(tc.pitch_y);
        Plane4 scratch;
        const Plane4& plane = plane_lanes_of(tc, table, e, g, scratch);
        for (int32_t k = e.kmin; k <= e.kmax; ++k) {
          if (!(layers & (1u << k))) continue;
          const F4 ox = f4(P->layer_ox[k]), oy = f4(P->layer_oy[k]);
          const M4 open = live & window_can_open4(pbx + ox, pbx + ox, f4(e.rx)) & window_can_open4(pby + oy, pby + oy, f4(e.ry));
          if (!any(open)) continue;
          hit.layer = k;
          hit.slot = g - k * M;
          hit.layer_hash = P->layer_hash[k];
          visit_cells4(tc, hit, plane, pbx, pby, open, acc);
        }
        if (occl) {
          live = and_not(live, acc.a > f4(ZR_OPAQUE_ENOUGH));
          if (!any(live)) return;
        }
      }
    }
    if (r.end >= 0) return;
  }
}

// The Z walk for four lanes whose rays each have their own plane values: the same runs of
// planes, each lane's run values (reach, where its walk ends) its own, the layer prefilters
// joined.
void walk_z4_views(const TileContext& tc, const Views4& V, const Rays4& L, bool fwd, bool occl, ZR_Hit& hit,
                   Acc4& acc) {
  const ZR_Params* P = tc.P;
  const int32_t G = zr_z_plane_count(P), M = P->z_layer_step;
  const int32_t runs = (G + kRunPlanes - 1) / kRunPlanes;
  M4 live = lanes_of(15);
  for (int32_t run = 0; run < runs && any(live); ++run) {
    const int32_t gg0 = run * kRunPlanes, count = std::min(G, gg0 + kRunPlanes) - gg0;
    // Each lane's planes of the run up to its walk's end, as run_entry finds them.
    Plane4 pl[kRunPlanes];
    F4 lam[kRunPlanes];
    M4 walked[kRunPlanes];  // lanes whose walk reaches the plane and for which it adds something
    M4 going = live;        // lanes whose walk has not ended
    F4 rx_max = f4(0.0f), ry_max = f4(0.0f), lam_last = f4(0.0f);
    for (int32_t q = 0; q < count; ++q) {
      F4 depth;
      const int32_t g = z_plane_at(gg0 + q, G, fwd);
      const M4 ok = plane_lanes(tc, V, P->layer_z0 + static_cast<float>(g) * P->z_pitch, lam[q], depth, pl[q]);
      going = and_not(going, and_not(depth >= f4(P->fog_end), ok));
      walked[q] = going & ok;
      rx_max = select(walked[q], max_num(rx_max, pl[q].rx), rx_max);
      ry_max = select(walked[q], max_num(ry_max, pl[q].ry), ry_max);
      lam_last = select(going, lam[q], lam_last);  // the last plane each lane walks
    }
    // Layers some lane may meet near a lane, from the lattice positions on the run's first
    // and last walked planes.
    const F4 ax = (L.ox + lam[0] * L.dx) / f4(tc.pitch_x), ay = (L.oy + lam[0] * L.dy) / f4(tc.pitch_y);
    const F4 bx = (L.ox + lam_last * L.dx) / f4(tc.pitch_x), by = (L.oy + lam_last * L.dy) / f4(tc.pitch_y);
    int32_t kfirst, klast, kmin, kmax;
    zr_z_plane_layers(P, z_plane_at(gg0, G, fwd), &kfirst, &klast);
    zr_z_plane_layers(P, z_plane_at(gg0 + count - 1, G, fwd), &kmin, &kmax);
    kfirst = std::min(kfirst, kmin);
    klast = std::max(klast, kmax);
    M4 any_walked = walked[0];
    for (int32_t q = 1; q < count; ++q) any_walked = any_walked | walked[q];
    uint32_t layers = 0;
    for (int32_t k = kfirst; k <= klast; ++k) {
      const F4 ox = f4(P->layer_ox[k]), oy = f4(P->layer_oy[k]);
      if (any(any_walked & window_can_open4(ax + ox, bx + ox, rx_max) & window_can_open4(ay + oy, by + oy, ry_max)))
        layers |= 1u << k;
    }
    for (int32_t q = 0; layers != 0 && q < count; ++q) {
      const M4 on = walked[q] & live;
      if (!any(on)) continue;
      const int32_t g = z_plane_at(gg0 + q, G, fwd);
      const F4 pbx = (L.ox + lam[q] * L.dx) / f4(tc.pitch_x), pby = (L.oy + lam[q] * L.dy) / f4(tc.pitch_y);
      zr_z_plane_layers(P, g, &kmin, &kmax);
      for (int32_t k = kmin; k <= kmax; ++k) {
        if (!(layers & (1u << k))) continue;
        const F4 ox = f4(P->layer_ox[k]), oy = f4(P->layer_oy[k]);
        const M4 open = on & window_can_open4(pbx + ox, pbx + ox, pl[q].rx) & window_can_open4(pby + oy, pby + oy, pl[q].ry);
        if (!any(open)) continue;
        hit.layer = k;
        hit.slot = g - k * M;
        hit.layer_hash = P->layer_hash[k];
        visit_cells4(tc, hit, pl[q], pbx, pby, open, acc);
      }
      if (occl) live = and_not(live, acc.a > f4(ZR_OPAQUE_ENOUGH));
    }
    live = live & going;
  }
}

// zr_shade of four pixels of a row (layer positions lx[0..3], ly), into out. The lanes share a
// plane table where the camera looks straight along Z; under a tilted camera each lane computes
// its own plane values. Returns false, having done nothing, where the lanes cannot walk
// together (a ray parallel to the planes, rays walking the planes in other orders): those
// pixels are shaded one by one (shade1).
bool shade4(const TileContext& tc, const ZR_Pose& pose, const float lx[4], float ly, float t, ZR_RGBA out[4]) {
  const ZR_Params* P = tc.P;
  ZR_Ray ray[4];
  for (int k = 0; k < 4; ++k) {
    if (!zr_pose_ray(P, &pose, lx[k], ly, &ray[k])) return false;
  }
  const RayKey key = ray_key(ray[0]);
  bool shared = true;
  for (int k = 1; k < 4; ++k) {
    const RayKey other = ray_key(ray[k]);
    shared = shared && std::memcmp(&key, &other, sizeof key) == 0;
  }
  const bool fwd = ray[0].d.z > 0.0f;
  for (int k = 1; k < 4; ++k) {
    if ((ray[k].d.z > 0.0f) != fwd) return false;  // the lanes would walk the planes in other orders
  }
  const bool occl = P->blend == ZR_BLEND_OCCLUDE;
  const Rays4 lanes{F4{_mm_setr_ps(ray[0].o.x, ray[1].o.x, ray[2].o.x, ray[3].o.x)},
                    F4{_mm_setr_ps(ray[0].o.y, ray[1].o.y, ray[2].o.y, ray[3].o.y)},
                    F4{_mm_setr_ps(ray[0].d.x, ray[1].d.x, ray[2].d.x, ray[3].d.x)},
                    F4{_mm_setr_ps(ray[0].d.y, ray[1].d.y, ray[2].d.y, ray[3].d.y)}};
  Acc4 acc{f4(0.0f), f4(0.0f), f4(0.0f), f4(0.0f)};
  ZR_Hit hit;
  hit.t = t;
  hit.slot = 0;
  if (!shared) {
    const Views4 views = views_of(ray);
    if (P->direction < ZR_DIR_TOWARD) walk_xy4_views(tc, views, lanes, fwd, occl, hit, acc);
    else walk_z4_views(tc, views, lanes, fwd, occl, hit, acc);
  } else {
    PlaneTable& table = plane_table(*tc.cache, ray[0]);
    if (P->direction < ZR_DIR_TOWARD) walk_xy4(tc, table, ray[0], lanes, fwd, occl, hit, acc);
    else walk_z4(tc, table, ray[0], lanes, fwd, occl, hit, acc);
  }
  for (int k = 0; k < 4; ++k) out[k] = acc_lane(acc, k);
  return true;
}

// zr_shade of one pixel's ray: the four-lane walk with all four lanes on that pixel.
ZR_RGBA shade1(const TileContext& tc, const ZR_Pose& pose, float lx, float ly, float t) {
  const float lanes[4] = {lx, lx, lx, lx};
  ZR_RGBA c[4];
  if (!shade4(tc, pose, lanes, ly, t, c)) return ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};  // a ray that meets no plane
  return c[0];
}

// Output pixels x..x+3 of row y: each sample index for the four at once where their rays allow,
// the sums and the composite pixel by pixel.
void shade_four_pixels(const TileContext& tc, const SourceReader& source, int32_t x, int32_t y, int n,
                       unsigned char* out_row, PixelLayout layout, uint32_t out_bpp) {
  const ZR_Params* P = tc.P;
  TileCache& cache = *tc.cache;
  ZR_RGBA sum[4];
  for (ZR_RGBA& s : sum) s = ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < n; ++k) {
    float lx[4], ly = 0.0f;
    for (int l = 0; l < 4; ++l) zr_sample_position(P, &cache.samples[k], x + l, y, &lx[l], &ly);
    ZR_RGBA c[4];
    if (!shade4(tc, cache.poses[k], lx, ly, cache.samples[k].t, c)) {
      for (int l = 0; l < 4; ++l) c[l] = shade1(tc, cache.poses[k], lx[l], ly, cache.samples[k].t);
    }
    for (int l = 0; l < 4; ++l) {
      sum[l].r += c[l].r;
      sum[l].g += c[l].g;
      sum[l].b += c[l].b;
      sum[l].a += c[l].a;
    }
  }
  for (int l = 0; l < 4; ++l) {
    store_pixel(out_row + static_cast<uint64_t>(x + l) * out_bpp, layout,
                zr_pixel_finish(P, sum[l], n, source.at(P, x + l, y)));
  }
}

}  // namespace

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
  const int32_t x_end = static_cast<int32_t>(x0 + TILE_W < out->width ? x0 + TILE_W : out->width);
  const int32_t y_end = static_cast<int32_t>(y0 + TILE_H < out->height ? y0 + TILE_H : out->height);

  const ZR_Params* P = closure.params;
  TileContext tc{P, glyph_set(), built_in_lit_boxes(), &cache, 0.0f, 0.0f, AxisCaps{}};
  zr_pitches(P, &tc.pitch_x, &tc.pitch_y);
  tc.caps = axis_caps(P, tc.pitch_x, tc.pitch_y);
  // The plane tables hold for the whole frame, so they outlive the tile; the cell states are
  // dropped here by a new stamp, which keeps the table small and its slots in the cache. Stamps
  // are 16 bits wide in the packed keys: when they wrap, the table is emptied for real.
  cache.cell_stamp = (cache.cell_stamp + 1) & kStampMask;
  if (cache.cell_stamp == 0) {
    std::fill(cache.keys.begin(), cache.keys.end(), CellKey{0, 0});
    cache.cell_stamp = 1;
  }
  if (cache.tables[0].planes.size() <
      static_cast<size_t>(P->direction >= ZR_DIR_TOWARD ? zr_z_plane_count(P) : P->n_layers))
    return;  // a cache made for another block

  const SourceReader source(closure.source, *out);
  const int n = zr_pixel_samples(P);
  // A sample index's offset, time and camera are the same in every pixel.
  for (int k = 0; k < n; ++k) {
    cache.samples[k] = zr_sample(P, k, n);
    zr_camera_pose(P, cache.samples[k].cm, &cache.poses[k]);
  }

  for (int32_t y = static_cast<int32_t>(y0); y < y_end; ++y) {
    unsigned char* out_row = out->data + static_cast<uint64_t>(y) * out->row_bytes;
    int32_t x = static_cast<int32_t>(x0);
    for (; x + 4 <= x_end; x += 4) shade_four_pixels(tc, source, x, y, n, out_row, out->layout, out_bpp);
    for (; x < x_end; ++x) {
      const ZR_RGBA s = source.at(P, x, y);
      ZR_RGBA sum = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int k = 0; k < n; ++k) {
        float lx, ly;
        zr_sample_position(P, &cache.samples[k], x, y, &lx, &ly);
        const ZR_RGBA c = shade1(tc, cache.poses[k], lx, ly, cache.samples[k].t);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        sum.a += c.a;
      }
      store_pixel(out_row + static_cast<uint64_t>(x) * out_bpp, out->layout, zr_pixel_finish(P, sum, n, s));
    }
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
