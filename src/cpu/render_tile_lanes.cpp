// The walk of a tile's pixels, written once for any number of lanes and compiled twice: with
// VL_TILE_LANES=4 for SSE4.1 (lanes4.h) and with VL_TILE_LANES=8 for AVX2 without fused
// multiply-add (lanes8.h), each its own translation unit with its own flags (src/cpu/
// CMakeLists.txt). Both give every pixel the bytes of zr_render_pixel.
//
// Neighbouring pixels of a row meet the same planes and mostly the same cells, so kLanes of them
// walk together: one cell lookup serves them all, and the cell's light is computed in lanes, each
// with exactly its pixel's scalar arithmetic. A lane takes part in a cell only when the cell is
// in its own pixel's window, and in a plane only while its pixel's walk goes on; each lane meets
// its planes and cells in the order its pixel alone would.
//
// Everything here has internal linkage but the walk's record, nothing of the C++ library is
// instantiated here (see tile_cache.h), and nothing runs before the walk is called.
#include <climits>
#include <cstring>

#include "glyph_set.h"
#include "tile_cache.h"

#if VL_TILE_LANES == 8
#include "lanes8.h"
#elif VL_TILE_LANES == 4
#include "lanes4.h"
#else
#error "VL_TILE_LANES must be 4 or 8"
#endif

namespace {

// std::min and std::max, with their choice for unordered floats.
inline int32_t min_of(int32_t a, int32_t b) { return b < a ? b : a; }
inline int32_t max_of(int32_t a, int32_t b) { return a < b ? b : a; }
inline float max_of(float a, float b) { return a < b ? b : a; }

inline FV sat(FV x) { return min_num(max_num(x, fv(0.0f)), fv(1.0f)); }
inline FV smooth(FV x) {
  const FV s = sat(x);
  return s * s * (fv(3.0f) - fv(2.0f) * s);
}
inline FV lerp(FV a, FV b, FV t) { return a + (b - a) * t; }

// zr_sdf for the em positions (u, v) of one glyph.
inline FV sdf(const unsigned char* atlas, int gid, FV u, FV v) {
  const unsigned char* tile = atlas + gid * (ZR_GLYPH_TILE * ZR_GLYPH_TILE);
  const FV last = fv(static_cast<float>(ZR_GLYPH_TILE - 1));
  const FV ink = fv(static_cast<float>(ZR_GLYPH_INK)), pad = fv(static_cast<float>(ZR_GLYPH_PAD) - 0.5f);
  const FV tx = min_num(max_num(u * ink + pad, fv(0.0f)), last);
  const FV ty = min_num(max_num(v * ink + pad, fv(0.0f)), last);
  const IV x0 = vtrunc(tx), y0 = vtrunc(ty);
  const FV fx = tx - vfloat(x0), fy = ty - vfloat(y0);
  const IV x1 = vmin(x0 + iv(1), iv(ZR_GLYPH_TILE - 1)), y1 = vmin(y0 + iv(1), iv(ZR_GLYPH_TILE - 1));
  FV a, b, c, d;
  texel_corners(tile, x0, x1, y0, y1, a, b, c, d);
  const FV val = lerp(lerp(a, b, fx), lerp(c, d, fx), fy) / fv(255.0f);
  return (fv(0.5f) - val) * fv(2.0f * ZR_GLYPH_RANGE / static_cast<float>(ZR_GLYPH_INK));
}

// ---- cell keys ------------------------------------------------------------------------

// The key's second word, which every cell of one plane visit shares, and its part of the hash.
struct CellKeyRest {
  uint64_t rest;
  uint64_t mix;
};

CellKeyRest cell_key_rest(int32_t layer, int32_t slot, uint32_t t_bits, uint32_t stamp) {
  static_assert(ZR_MAX_LAYERS <= 16 && ZR_MAX_ZSLOTS <= 4096, "layer and slot fields of the packed key");
  const uint64_t rest = static_cast<uint64_t>(t_bits) << 32 | static_cast<uint64_t>(layer & 0xF) << 28 |
                        static_cast<uint64_t>(slot & 0xFFF) << 16 | stamp;
  return CellKeyRest{rest, (rest >> kStampBits) * 0xC2B2AE3D27D4EB4Full};
}

inline uint64_t cell_key_ij(int32_t i, int32_t j) {
  return static_cast<uint64_t>(static_cast<uint32_t>(i)) | static_cast<uint64_t>(static_cast<uint32_t>(j)) << 32;
}

inline uint32_t cell_slot(uint64_t ij, const CellKeyRest& r) {
  return static_cast<uint32_t>((ij * 0x9E3779B97F4A7C15ull ^ r.mix) >> (64 - kCellSlotBits));
}

RayKey ray_key(const ZR_Ray& r) { return RayKey{r.o.z, r.d.z, r.dview, r.fx_x, r.fx_y, r.fy_x, r.fy_y}; }

// ---- where a glyph can put light ------------------------------------------------------

constexpr int32_t kLitLater = -2;

// The level of the boxes that holds every point a glyph lights when its light reaches tau em
// (edge or glow, plus the stroke weight) beyond the ink: a texel lights a point only if its byte
// exceeds 255 (0.5 - tau / 0.6), less two bytes for rounding. -1: no bound.
int32_t lit_level(float tau) {
  const float bytes = 255.0f * (0.5f - tau * (static_cast<float>(ZR_GLYPH_INK) / (2.0f * ZR_GLYPH_RANGE)));
  if (!(bytes >= 2.0f)) return -1;
  return min_of(static_cast<int32_t>(bytes - 2.0f) / 4, kLitLevels - 1);
}

// The lit levels of trail and head cells on a plane whose (largest) edge softness is wb and
// blur blur_em; none where the glyphs blend into blobs, which light any point in the window.
void lit_levels(const ZR_Params* P, bool blob, float wb, float blur_em, int32_t& trail, int32_t& head) {
  trail = head = -1;
  if (blob) return;
  const float edge = 0.5f * wb, glow = P->glow_radius + 0.5f * blur_em;
  const bool lit_trail = P->glow_radius > 0.0f && P->glow > 0.0f;
  const bool lit_head = P->glow_radius > 0.0f && P->glow + P->head_glow > 0.0f;
  trail = lit_level((lit_trail ? max_of(edge, glow) : edge) + P->weight);
  head = lit_level((lit_head ? max_of(edge, glow) : edge) + P->weight);
}

// ---- a plane's values in lanes ----------------------------------------------------------

// The fades at a window's edge (zr_plane_reach's gfade and bfade values), in lanes.
struct Fades {
  FV gfade_u, gfade_ku, gfade_w, gfade_kw, bfade_r2, bfade_k;
};

// What a plane gives the hits of the lanes (zr_plane_depth's fade and blur, zr_plane_reach's
// edge softness, blob shape, light limits and window half-widths): one value for all lanes when
// they share a plane table, each lane's own under a tilted camera.
struct PlaneLanes {
  FV fade, blur_em, wb, lod, sig2, lim_u, lim_w, rx, ry;
  // The fades are rarely met: a shared plane leaves them in its hit record and makes vectors
  // of them only where they are needed; planes of their own per lane carry them in `fades`.
  const ZR_Hit* hit;
  Fades fades;
  // for all lanes; kLitLater: not yet made (planes of their own per lane make them at the
  // first live cell they meet)
  mutable int32_t lit_trail, lit_head;
  uint32_t stamp;  // a table's cached copy: the table stamp it was made for
  bool shared;     // every lane holds the same values
};

constexpr size_t kPlaneBytes = (sizeof(PlaneLanes) + 63) / 64 * 64;
static_assert(alignof(PlaneLanes) <= 64, "the tables' records are 64-byte aligned");

inline FV fade_value(const PlaneLanes& pl, float ZR_Hit::*shared, FV Fades::*lanes) {
  return pl.hit ? fv(pl.hit->*shared) : pl.fades.*lanes;
}

// The fades of a plane that has none, for planes of their own per lane that fade nowhere.
constexpr ZR_Hit kNoFades = [] {
  ZR_Hit n{};
  n.gfade_u = n.gfade_w = n.bfade_r2 = 1.0e30f;
  return n;
}();

PlaneLanes shared_plane(const ZR_Params* P, const PlaneEntry& e) {
  const ZR_Hit& h = e.hit;
  PlaneLanes p;  // fades: in the hit record
  p.fade = fv(h.fade);
  p.blur_em = fv(h.blur_em);
  p.wb = fv(h.wb);
  p.lod = fv(h.lod);
  p.sig2 = fv(h.sig2);
  p.lim_u = fv(h.lim_u);
  p.lim_w = fv(h.lim_w);
  p.rx = fv(e.rx);
  p.ry = fv(e.ry);
  p.hit = &h;
  lit_levels(P, h.lod > 0.0f, h.wb, h.blur_em, p.lit_trail, p.lit_head);
  p.stamp = 0;
  p.shared = true;
  return p;
}

// ---- the tile -------------------------------------------------------------------------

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

// Plane g's values for lanes that share its entry e.
inline const PlaneLanes& plane_lanes_of(const TileContext& tc, PlaneTable& table, const PlaneEntry& e, int32_t g,
                                        PlaneLanes& scratch) {
  if (static_cast<size_t>(g) < table.lane_planes) {
    PlaneLanes& c = *reinterpret_cast<PlaneLanes*>(table.lanes + static_cast<size_t>(g) * kPlaneBytes);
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
  PlaneEntry& e = table.planes[g];
  if (e.stamp != table.stamp) fill_plane_entry(tc, table, ray, g, zp, e);
  return e;
}

// The state of cell (i, j) of the hit's layer and slot at the hit's time (the key's words ij and
// r): from the tile's table, computed on first use; or in `uncached` when the table has no room
// for it.
inline const ZR_CellState& cell_state(const TileContext& tc, const ZR_Hit* hit, int i, int j, uint64_t ij,
                                      const CellKeyRest& r, ZR_CellState& uncached) {
  TileCache& c = *tc.cache;
  uint32_t s = cell_slot(ij, r);
  for (uint32_t probe = 0; probe < kCellProbes; ++probe, s = (s + 1) & (kCellSlots - 1)) {
    CellKey& k = c.keys[s];
    if (k.ij == ij && k.rest == r.rest) return c.states[s];
    if ((k.rest & kStampMask) != c.cell_stamp) {  // empty in this tile
      k = CellKey{ij, r.rest};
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
  RunEntry& r = table.runs[run];
  if (r.stamp == table.stamp) return r;
  r = RunEntry{table.stamp, 0, -1, 0.0f, 0.0f};
  const int32_t end = min_of(G, (run + 1) * kRunPlanes);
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
    r.rx_max = max_of(r.rx_max, e.rx);
    r.ry_max = max_of(r.ry_max, e.ry);
  }
  return r;
}

// ---- the light of a cell in lanes -------------------------------------------------------

// The lanes' sums of light and coverage.
struct Acc {
  FV r, g, b, a;
};

// The blob term of zr_coverage for the lanes m: scalar exp2f per lane, everything else in lanes.
void blob_light(const ZR_Params* P, const float* gm, const PlaneLanes& pl, float ga, FV u, FV w, MV m, FV& cov, FV& gl) {
  const float area = ZR_FMAX(0.0f, gm[0] + gm[1] * P->weight);
  const FV du = u - fv(0.5f), dv = w - fv(0.5f);
  const FV r2 = du * du + dv * dv;
  const FV arg = neg(r2) * (fv(0.72134752f) / pl.sig2);
  alignas(32) float e[kLanes];
  store(e, arg);
  const int bits = lane_bits(m);
  for (int k = 0; k < kLanes; ++k) e[k] = bits & (1 << k) ? ZR_EXP2(e[k]) : 0.0f;
  FV g2 = (fv(0.15915494f) / pl.sig2) * load(e) * pl.lod;
  const FV bfade_r2 = fade_value(pl, &ZR_Hit::bfade_r2, &Fades::bfade_r2);
  const MV fading = m & (r2 > bfade_r2);
  if (any(fading)) {
    const FV k = fade_value(pl, &ZR_Hit::bfade_k, &Fades::bfade_k);
    g2 = select(fading, g2 * (fv(1.0f) - smooth((r2 - bfade_r2) * k)), g2);
  }
  cov = select(m, cov + fv(area) * g2, cov);
  if (ga > 0.0f) gl = select(m, gl + fv(ga * (area + zr_halo(gm, P->glow_radius))) * g2, gl);
}

// The glow's normalisation under blur for the lanes m (1 elsewhere): the energy at the glow
// radius over that at the blurred radius gr.
FV glow_norm(const ZR_Params* P, const float* gm, const PlaneLanes& pl, FV gr, MV m) {
  const float area = ZR_FMAX(0.0f, gm[0] + gm[1] * P->weight);
  const float sharp = area + zr_halo(gm, P->glow_radius);
  if (pl.shared) return select(m, fv(sharp / ZR_FMAX(area + zr_halo(gm, lane(gr, 0)), 1e-6f)), fv(1.0f));
  alignas(32) float g[kLanes];
  store(g, gr);
  const int bits = lane_bits(m);
  for (int k = 0; k < kLanes; ++k) g[k] = bits & (1 << k) ? sharp / ZR_FMAX(area + zr_halo(gm, g[k]), 1e-6f) : 1.0f;
  return load(g);
}

// The glow's fade at the window's edge along one axis (e: |u - 0.5| or |w - 0.5|).
inline FV glow_edge_fade(const PlaneLanes& pl, FV gl, FV e, MV in, float ZR_Hit::*from_hit, FV Fades::*from_lanes,
                         float ZR_Hit::*k_hit, FV Fades::*k_lanes) {
  const FV from = fade_value(pl, from_hit, from_lanes);
  const MV fading = in & (e > from);
  if (!any(fading)) return gl;
  const FV k = fade_value(pl, k_hit, k_lanes);
  return select(fading, gl * (fv(1.0f) - smooth((e - from) * k)), gl);
}

// zr_coverage of one glyph at the em positions (u, w) of the lanes m.
void coverage(const ZR_Params* P, const GlyphSet* gs, const ZR_CellState& st, const PlaneLanes& pl, FV u, FV w, MV m,
              FV& cov, FV& gl) {
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const float* gm = gs->metrics + st.gid * ZR_GM_STRIDE;
  float ga = 0.0f;
  if (P->glow_radius > 0.0f) ga = P->glow + (st.head ? P->head_glow : 0.0f);
  cov = fv(0.0f);
  gl = fv(0.0f);
  const MV in = m & (pl.lod < fv(1.0f)) & (u >= fv(-pad)) & (u <= fv(1.0f + pad)) & (w >= fv(-pad)) &
                (w <= fv(1.0f + pad));
  if (any(in)) {
    const FV d = sdf(gs->atlas, st.gid, u, w) - fv(P->weight);
    cov = select(in, sat(fv(0.5f) - d / pl.wb) * (fv(1.0f) - pl.lod), fv(0.0f));
    if (ga > 0.0f) {
      const FV gr = fv(P->glow_radius) + fv(0.5f) * pl.blur_em;
      const FV f = sat(fv(1.0f) - max_num(d, fv(0.0f)) / gr);
      const MV blurred = in & (pl.blur_em > fv(0.0f));
      const FV gnorm = any(blurred) ? glow_norm(P, gm, pl, gr, blurred) : fv(1.0f);
      gl = select(in, fv(ga) * f * f * gnorm * (fv(1.0f) - pl.lod), fv(0.0f));
      gl = glow_edge_fade(pl, gl, vabs(u - fv(0.5f)), in, &ZR_Hit::gfade_u, &Fades::gfade_u, &ZR_Hit::gfade_ku,
                          &Fades::gfade_ku);
      gl = glow_edge_fade(pl, gl, vabs(w - fv(0.5f)), in, &ZR_Hit::gfade_w, &Fades::gfade_w, &ZR_Hit::gfade_kw,
                          &Fades::gfade_kw);
    }
  }
  const MV blob = m & (pl.lod > fv(0.0f));
  if (any(blob)) blob_light(P, gm, pl, ga, u, w, blob, cov, gl);
}

// The largest of the lanes m of v (m not empty).
float max_over(FV v, MV m) { return max_lane(select(m, v, fv(-1.0e30f))); }

// zr_cell_light of a live cell for the lanes m, whose lattice positions are (gx, gy).
void cell_light(const TileContext& tc, const PlaneLanes& pl, int i, int j, const ZR_CellState& st, FV gx, FV gy, MV m,
                Acc& acc) {
  const ZR_Params* P = tc.P;
  FV u = (gx - fv(static_cast<float>(i)) - fv(0.5f)) * fv(tc.pitch_x) * fv(P->inv_char_size) + fv(0.5f);
  FV w = (gy - fv(static_cast<float>(j)) - fv(0.5f)) * fv(tc.pitch_y) * fv(P->inv_char_size) + fv(0.5f);
  if (st.glide) {
    const int dir = P->direction;
    if (dir == ZR_DIR_DOWN) w = w - fv(st.off);
    else if (dir == ZR_DIR_UP) w = w + fv(st.off);
    else if (dir == ZR_DIR_RIGHT) u = u - fv(st.off);
    else u = u + fv(st.off);
  }
  m = and_not(m, (vabs(u - fv(0.5f)) > pl.lim_u) | (vabs(w - fv(0.5f)) > pl.lim_w));
  if (!any(m)) return;
  if (st.mirror) u = fv(1.0f) - u;
  if (pl.lit_trail == kLitLater) {
    // every lane's values bound the light of those that see the cell
    const MV all = lanes_of(kAllLanes);
    lit_levels(P, any(pl.lod > fv(0.0f)), max_over(pl.wb, all), max_over(pl.blur_em, all), pl.lit_trail, pl.lit_head);
  }
  const int32_t level = st.head ? pl.lit_head : pl.lit_trail;
  if (level >= 0) {
    const LitBox& b = tc.lit[static_cast<size_t>(st.gid) * kLitLevels + static_cast<size_t>(level)];
    m = m & (u >= fv(b.u_lo)) & (u < fv(b.u_hi)) & (w >= fv(b.w_lo)) & (w < fv(b.w_hi));
    if (!any(m)) return;
  }

  FV k = fv(st.bright_int) * pl.fade;
  if (P->bright_jitter > 0.0f) k = k * fv(st.jitter);
  if (P->flicker > 0.0f) k = k * fv(st.flick);

  FV cov, gl;
  coverage(P, tc.glyphs, st, pl, u, w, m, cov, gl);
  const FV amt = (cov + gl) * k;
  m = m & (amt > fv(0.0f));
  if (!any(m)) return;
  if (P->blend == ZR_BLEND_ADD) {
    acc.r = select(m, acc.r + fv(st.cr) * amt, acc.r);
    acc.g = select(m, acc.g + fv(st.cg) * amt, acc.g);
    acc.b = select(m, acc.b + fv(st.cb) * amt, acc.b);
  } else {
    const FV vis = fv(1.0f) - acc.a;
    acc.r = select(m, acc.r + vis * fv(st.cr) * amt, acc.r);
    acc.g = select(m, acc.g + vis * fv(st.cg) * amt, acc.g);
    acc.b = select(m, acc.b + vis * fv(st.cb) * amt, acc.b);
    acc.a = select(m, acc.a + vis * sat(cov * fv(ZR_FMIN(1.0f, st.bright * 1.5f)) * pl.fade), acc.a);
  }
}

// A bounding box of cells that the lanes walk together whatever gaps their windows leave.
constexpr int64_t kSmallBox = 16;

void visit_cells_apart(const TileContext& tc, ZR_Hit& hit, const PlaneLanes& pl, FV bx, FV by, MV m, Acc& acc);

// zr_visit_cells with one cell lookup for the lanes `live`, at lattice positions (bx, by) before
// the layer's offset.
[[gnu::always_inline]] inline void visit_cells(const TileContext& tc, ZR_Hit& hit, const PlaneLanes& pl, FV bx, FV by,
                                               MV live, Acc& acc) {
  const ZR_Params* P = tc.P;
  const FV gx = bx + fv(P->layer_ox[hit.layer]), gy = by + fv(P->layer_oy[hit.layer]);
  const MV m = live & (vabs(gx) < fv(1.0e9f)) & (vabs(gy) < fv(1.0e9f));
  if (!any(m)) return;
  const IV ic = vtrunc(vfloor(gx)), jc = vtrunc(vfloor(gy));
  const IV none_lo = iv(INT32_MAX), none_hi = iv(INT32_MIN);
  const IV i0 = select(m, vmax(vtrunc(vceil(gx - fv(0.5f) - pl.rx)), ic - iv(3)), none_lo);
  const IV i1 = select(m, vmin(vtrunc(vfloor(gx - fv(0.5f) + pl.rx)), ic + iv(3)), none_hi);
  const IV j0 = select(m, vmax(vtrunc(vceil(gy - fv(0.5f) - pl.ry)), jc - iv(3)), none_lo);
  const IV j1 = select(m, vmin(vtrunc(vfloor(gy - fv(0.5f) + pl.ry)), jc + iv(3)), none_hi);
  const int32_t imin = min_lane(i0), imax = max_lane(i1), jmin = min_lane(j0), jmax = max_lane(j1);
  if (imax < imin || jmax < jmin) return;
  // Walked together the lanes visit every cell of their windows' bounding box; that pays
  // while the box is small or holds no more cells than the windows themselves. Pixels that lie
  // cells apart (glyphs smaller than a pixel) have windows with gaps between them: lane by lane.
  // Either way each lane meets its own cells in the same order.
  const int64_t box = int64_t{imax - imin + 1} * (jmax - jmin + 1);
  if (box > kSmallBox && box > lane_cells(m, i0, i1, j0, j1)) {
    visit_cells_apart(tc, hit, pl, bx, by, m, acc);
    return;
  }
  const CellKeyRest key = cell_key_rest(hit.layer, hit.slot, float_bits(hit.t), tc.cache->cell_stamp);
  for (int32_t j = jmin; j <= jmax; ++j) {
    const MV row = m & within(j0, j, j1);
    if (!any(row)) continue;
    for (int32_t i = imin; i <= imax; ++i) {
      const MV cell = row & within(i0, i, i1);
      if (!any(cell)) continue;
      ZR_CellState uncached;
      const ZR_CellState& st = cell_state(tc, &hit, i, j, cell_key_ij(i, j), key, uncached);
      if (st.live) cell_light(tc, pl, i, j, st, gx, gy, cell, acc);
    }
  }
}

// visit_cells for the lanes m one at a time.
__attribute__((noinline)) void visit_cells_apart(const TileContext& tc, ZR_Hit& hit, const PlaneLanes& pl, FV bx, FV by,
                                                 MV m, Acc& acc) {
  const int bits = lane_bits(m);
  for (int k = 0; k < kLanes; ++k) {
    if (bits & (1 << k)) visit_cells(tc, hit, pl, bx, by, m & lanes_of(1 << k), acc);
  }
}

// ---- the walks over the planes ----------------------------------------------------------

// The lanes' rays: origins and directions across the planes.
struct Rays {
  FV ox, oy, dx, dy;
};

// The XY walk of zr_shade for the lanes: the layer planes nearest first, until the fog's end
// or ink opaque enough.
void walk_xy(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, const Rays& L, bool fwd, bool occl, ZR_Hit& hit,
             Acc& acc) {
  const ZR_Params* P = tc.P;
  MV live = lanes_of(kAllLanes);
  const int n = P->n_layers;
  for (int kk = 0; kk < n; ++kk) {
    const int k = fwd ? kk : n - 1 - kk;
    const PlaneEntry& e = plane_entry(tc, table, ray, k, P->layer_z0 + static_cast<float>(k) * P->layer_spacing);
    if (!e.ok) {
      if (e.depth >= P->fog_end) break;
      continue;
    }
    const FV px = L.ox + fv(e.lam) * L.dx, py = L.oy + fv(e.lam) * L.dy;
    hit.layer = k;
    hit.layer_hash = P->layer_hash[k];
    PlaneLanes scratch;
    visit_cells(tc, hit, plane_lanes_of(tc, table, e, k, scratch), px / fv(tc.pitch_x), py / fv(tc.pitch_y), live, acc);
    if (occl) live = and_not(live, acc.a > fv(ZR_OPAQUE_ENOUGH));
    if (!any(live)) break;
  }
}

// The lanes' rays across the planes when each has its own (a tilted camera): per lane what
// zr_pose_ray gives, for zr_plane_depth and zr_plane_reach in lanes.
struct Views {
  FV oz, dz, dview, fx_x, fx_y, fy_x, fy_y;
};

// zr_axis_reach in lanes.
FV axis_reach(FV sharp, FV blob, float held, FV& fade_from, FV& fade_k) {
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const MV over = sharp > fv(held);
  fade_from = fv(1.0e30f);
  fade_k = fv(0.0f);
  if (any(over)) {
    const FV band = min_num(sharp - fv(held), fv(pad));
    fade_from = select(over, fv(0.5f + held) - band, fade_from);
    fade_k = select(over, fv(1.0f) / band, fade_k);
    sharp = select(over, fv(held), sharp);
  }
  return fv(0.5f) + vfmax(sharp, blob);
}

// zr_plane_reach's light limits of planes with blobs or with light past what the tile holds,
// and their fades.
void faded_limits(const AxisCaps& caps, FV sharp_u, FV sharp_w, FV sig2, FV lod, bool any_blob, FV& lim_u, FV& lim_w,
                  Fades& fd) {
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const float held_u = ZR_FMIN(pad, caps.u), held_w = ZR_FMIN(pad, caps.w);
  const FV sig = any_blob ? vsqrt(sig2) : fv(0.0f);
  const FV blob = any_blob ? select(lod > fv(0.0f), fv(3.0f) * sig - fv(0.5f), fv(0.0f)) : fv(0.0f);
  lim_u = axis_reach(sharp_u, min_num(blob, fv(caps.u)), held_u, fd.gfade_u, fd.gfade_ku);
  lim_w = axis_reach(sharp_w, min_num(blob, fv(caps.w)), held_w, fd.gfade_w, fd.gfade_kw);
  fd.bfade_r2 = fv(1.0e30f);
  fd.bfade_k = fv(0.0f);
  if (any_blob) {
    const FV r = min_num(lim_u, lim_w);
    FV r2 = max_num(r - fv(0.5f) * sig, fv(0.0f));
    r2 = r2 * r2;
    fd.bfade_r2 = r2;
    fd.bfade_k = fv(1.0f) / max_num(r * r - r2, fv(1e-6f));
  }
}

// zr_plane_depth and zr_plane_reach for the lanes at the plane z = zp: the lanes where the
// plane adds something, each lane's ray parameter lam and depth (-1 behind the eye), and pl.
MV plane_lanes(const TileContext& tc, const Views& V, float zp, FV& lam, FV& depth, PlaneLanes& pl) {
  const ZR_Params* P = tc.P;
  lam = (fv(zp) - V.oz) / V.dz;
  const MV ahead = lam > fv(0.0f);
  const FV dep = lam * V.dview;
  depth = select(ahead, dep, fv(-1.0f));
  const FV fade = (fv(1.0f) - smooth((dep - fv(P->fog_start)) / fv(P->fog_end - P->fog_start))) *
                  smooth((dep - fv(P->near_start)) / fv(P->near_end - P->near_start));
  const MV ok = ahead & (fade > fv(0.0f));
  const FV ax = lam * V.fx_x, ay = lam * V.fx_y, bx = lam * V.fy_x, by = lam * V.fy_y;
  const FV la = vsqrt(ax * ax + ay * ay), lb = vsqrt(bx * bx + by * by);
  const FV fp_em = vfmax(la, lb) * fv(P->inv_char_size);
  FV blur_em = fv(0.0f);
  if (P->dof_on && P->dof_focus > 0.0f)
    blur_em = fv(P->dof_aperture) * vabs(dep - fv(P->dof_focus)) / fv(P->dof_focus) * fv(P->inv_char_size);
  // zr_plane_reach
  const FV aa = max_num(fp_em, fv(0.6f / static_cast<float>(ZR_GLYPH_INK)));
  const FV wb = vsqrt(aa * aa + blur_em * blur_em);
  const FV lod = sat((wb - fv(0.12f)) * fv(5.0f));
  const FV sig2 = min_num(fv(0.06f) + fv(0.25f) * wb * wb, fv(0.64f));
  const float ink = ZR_FMAX(P->weight, 0.0f);
  FV sharp_u = fv(ink + ZR_INK_OVER_ACROSS) + fv(0.5f) * wb;
  FV sharp_w = fv(ink + ZR_INK_OVER_DOWN) + fv(0.5f) * wb;
  if (P->glow > 0.0f || P->head_glow > 0.0f) {
    const FV gr = fv(P->glow_radius) + fv(0.5f) * blur_em;
    sharp_u = vfmax(sharp_u, fv(ink + ZR_INK_OVER_ACROSS) + gr);
    sharp_w = vfmax(sharp_w, fv(ink + ZR_INK_OVER_DOWN) + gr);
  }
  const AxisCaps& caps = tc.caps;
  const float pad = static_cast<float>(ZR_GLYPH_PAD) / static_cast<float>(ZR_GLYPH_INK);
  const float held_u = ZR_FMIN(pad, caps.u), held_w = ZR_FMIN(pad, caps.w);
  const bool any_blob = any(lod > fv(0.0f));
  if (!any_blob && !any((sharp_u > fv(held_u)) | (sharp_w > fv(held_w)))) {
    // the common plane: sharp glyphs whose light the tile holds, nothing to fade (the reach is
    // positive, so zr_axis_reach's max with a blob of 0 is the reach itself)
    pl.lim_u = fv(0.5f) + sharp_u;
    pl.lim_w = fv(0.5f) + sharp_w;
    pl.hit = &kNoFades;
  } else {
    faded_limits(caps, sharp_u, sharp_w, sig2, lod, any_blob, pl.lim_u, pl.lim_w, pl.fades);
    pl.hit = nullptr;
  }
  pl.rx = pl.lim_u * fv(P->char_size) / fv(tc.pitch_x);
  pl.ry = pl.lim_w * fv(P->char_size) / fv(tc.pitch_y);
  if (caps.glide) {
    if (caps.along_y) pl.ry = pl.ry + fv(0.5f);
    else pl.rx = pl.rx + fv(0.5f);
  }
  pl.lit_trail = pl.lit_head = kLitLater;
  pl.fade = fade;
  pl.blur_em = blur_em;
  pl.wb = wb;
  pl.lod = lod;
  pl.sig2 = sig2;
  pl.shared = false;
  return ok;
}

// The XY walk for lanes whose rays each have their own plane values.
void walk_xy_views(const TileContext& tc, const Views& V, const Rays& L, bool fwd, bool occl, ZR_Hit& hit, Acc& acc) {
  const ZR_Params* P = tc.P;
  MV live = lanes_of(kAllLanes);
  const int n = P->n_layers;
  for (int kk = 0; kk < n; ++kk) {
    const int k = fwd ? kk : n - 1 - kk;
    FV lam, depth;
    PlaneLanes pl;
    const MV ok = plane_lanes(tc, V, P->layer_z0 + static_cast<float>(k) * P->layer_spacing, lam, depth, pl);
    live = and_not(live, and_not(depth >= fv(P->fog_end), ok));  // past the fog's end: done
    const MV on = live & ok;
    if (any(on)) {
      const FV px = L.ox + lam * L.dx, py = L.oy + lam * L.dy;
      hit.layer = k;
      hit.layer_hash = P->layer_hash[k];
      visit_cells(tc, hit, pl, px / fv(tc.pitch_x), py / fv(tc.pitch_y), on, acc);
      if (occl) live = and_not(live, acc.a > fv(ZR_OPAQUE_ENOUGH));
    }
    if (!any(live)) break;
  }
}

// window_can_open in lanes.
MV window_can_open(FV a, FV b, FV r) {
  const FV lo = lower(a, b), hi = higher(a, b);
  return vfloor(hi - fv(0.5f) + r) >= vceil(lo - fv(0.5f) - r);
}

// Layers kfirst..klast that some lane of m may meet near it on a run of planes whose first and
// last lattice positions (before the layers' offsets) are a and b, with reach (rx, ry): the union
// of the lanes' own answers (a layer that one lane's prefilter would skip has an empty window
// for it anyway).
uint32_t layers_near(const ZR_Params* P, int32_t kfirst, int32_t klast, FV ax, FV ay, FV bx, FV by, FV rx, FV ry, MV m) {
  uint32_t layers = 0;
  for (int32_t k = kfirst; k <= klast; ++k) {
    const FV ox = fv(P->layer_ox[k]), oy = fv(P->layer_oy[k]);
    if (any(m & window_can_open(ax + ox, bx + ox, rx) & window_can_open(ay + oy, by + oy, ry))) layers |= 1u << k;
  }
  return layers;
}

// Which layers of run `run` some live lane may meet near a lane.
uint32_t run_layers(const TileContext& tc, const PlaneTable& table, const Rays& L, const RunEntry& r, int32_t ga,
                    int32_t gb, MV live) {
  const PlaneEntry& ea = table.planes[ga];
  const PlaneEntry& eb = table.planes[gb];
  const FV ax = (L.ox + fv(ea.lam) * L.dx) / fv(tc.pitch_x), ay = (L.oy + fv(ea.lam) * L.dy) / fv(tc.pitch_y);
  const FV bx = (L.ox + fv(eb.lam) * L.dx) / fv(tc.pitch_x), by = (L.oy + fv(eb.lam) * L.dy) / fv(tc.pitch_y);
  return layers_near(tc.P, min_of(ea.kmin, eb.kmin), max_of(ea.kmax, eb.kmax), ax, ay, bx, by, fv(r.rx_max),
                     fv(r.ry_max), live);
}

// Plane g's layers k of `layers` (between kmin and kmax) for the lanes `on`, at the lattice
// positions (pbx, pby) before the layers' offsets.
[[gnu::always_inline]] inline void visit_plane_layers(const TileContext& tc, ZR_Hit& hit, const PlaneLanes& pl,
                                                      int32_t g, int32_t kmin, int32_t kmax, uint32_t layers, FV pbx,
                                                      FV pby, MV on, Acc& acc) {
  const ZR_Params* P = tc.P;
  for (int32_t k = kmin; k <= kmax; ++k) {
    if (!(layers & (1u << k))) continue;
    const FV ox = fv(P->layer_ox[k]), oy = fv(P->layer_oy[k]);
    const MV open = on & window_can_open(pbx + ox, pbx + ox, pl.rx) & window_can_open(pby + oy, pby + oy, pl.ry);
    if (!any(open)) continue;
    hit.layer = k;
    hit.slot = g - k * P->z_layer_step;
    hit.layer_hash = P->layer_hash[k];
    visit_cells(tc, hit, pl, pbx, pby, open, acc);
  }
}

// The Z directions' walk, which meets hundreds of planes per ray and a glyph on few of them.
// A run of planes is skipped for every layer whose lattice position cannot come near a lane
// anywhere on the run. Every rounded step from the plane index to a layer's lattice position
// (plane depth, ray parameter, hit point, division by the pitch, the layer's offset) is
// monotonic, so the positions on a run's first and last planes bound the positions on all of
// its planes, in the same arithmetic that zr_cell_window uses; a skipped plane and layer would
// have visited no cell. The walk still ends where zr_shade ends it. Each lane's prefilters are
// joined: a layer one lane's own would skip has an empty window for that lane anyway.
void walk_z(const TileContext& tc, PlaneTable& table, const ZR_Ray& ray, const Rays& L, bool fwd, bool occl, ZR_Hit& hit,
            Acc& acc) {
  const int32_t G = zr_z_plane_count(tc.P);
  const int32_t runs = (G + kRunPlanes - 1) / kRunPlanes;
  MV live = lanes_of(kAllLanes);
  for (int32_t run = 0; run < runs; ++run) {
    const RunEntry& r = run_entry(tc, table, ray, run, G, fwd);
    const int32_t gg0 = run * kRunPlanes;
    const int32_t gg1 = r.end >= 0 ? r.end : min_of(G, gg0 + kRunPlanes);
    if (r.live && gg1 > gg0) {
      const uint32_t layers = run_layers(tc, table, L, r, z_plane_at(gg0, G, fwd), z_plane_at(gg1 - 1, G, fwd), live);
      for (int32_t gg = gg0; layers != 0 && gg < gg1; ++gg) {
        const int32_t g = z_plane_at(gg, G, fwd);
        const PlaneEntry& e = table.planes[g];
        if (!e.ok) continue;
        const FV pbx = (L.ox + fv(e.lam) * L.dx) / fv(tc.pitch_x);
        const FV pby = (L.oy + fv(e.lam) * L.dy) / fv(tc.pitch_y);
        PlaneLanes scratch;
        const PlaneLanes& plane = plane_lanes_of(tc, table, e, g, scratch);
        visit_plane_layers(tc, hit, plane, g, e.kmin, e.kmax, layers, pbx, pby, live, acc);
        if (occl) {
          live = and_not(live, acc.a > fv(ZR_OPAQUE_ENOUGH));
          if (!any(live)) return;
        }
      }
    }
    if (r.end >= 0) return;
  }
}

// A run of planes as the lanes with planes of their own walk it: each plane's values and ray
// parameter, the lanes that walk to it and for which it adds something, the lanes whose walk
// has not ended after it, the widest reach of the walked planes and the ray parameter of each
// lane's last walked plane.
struct RunLanes {
  PlaneLanes pl[kRunPlanes];
  FV lam[kRunPlanes];
  MV walked[kRunPlanes];
  MV going;
  FV rx_max, ry_max, lam_last;
};

void run_lanes(const TileContext& tc, const Views& V, int32_t gg0, int32_t count, int32_t G, bool fwd, MV live,
               RunLanes& R) {
  const ZR_Params* P = tc.P;
  R.going = live;
  R.rx_max = R.ry_max = R.lam_last = fv(0.0f);
  for (int32_t q = 0; q < count; ++q) {
    FV depth;
    const int32_t g = z_plane_at(gg0 + q, G, fwd);
    const MV ok = plane_lanes(tc, V, P->layer_z0 + static_cast<float>(g) * P->z_pitch, R.lam[q], depth, R.pl[q]);
    R.going = and_not(R.going, and_not(depth >= fv(P->fog_end), ok));
    R.walked[q] = R.going & ok;
    R.rx_max = select(R.walked[q], max_num(R.rx_max, R.pl[q].rx), R.rx_max);
    R.ry_max = select(R.walked[q], max_num(R.ry_max, R.pl[q].ry), R.ry_max);
    R.lam_last = select(R.going, R.lam[q], R.lam_last);  // the last plane each lane walks
  }
}

// The Z walk for lanes whose rays each have their own plane values: the same runs of planes,
// each lane's run values (reach, where its walk ends) its own, the layer prefilters joined.
void walk_z_views(const TileContext& tc, const Views& V, const Rays& L, bool fwd, bool occl, ZR_Hit& hit, Acc& acc) {
  const ZR_Params* P = tc.P;
  const int32_t G = zr_z_plane_count(P);
  const int32_t runs = (G + kRunPlanes - 1) / kRunPlanes;
  MV live = lanes_of(kAllLanes);
  for (int32_t run = 0; run < runs && any(live); ++run) {
    const int32_t gg0 = run * kRunPlanes, count = min_of(G, gg0 + kRunPlanes) - gg0;
    RunLanes R;
    run_lanes(tc, V, gg0, count, G, fwd, live, R);
    // Layers some lane may meet near a lane, from the lattice positions on the run's first
    // and last walked planes.
    const FV ax = (L.ox + R.lam[0] * L.dx) / fv(tc.pitch_x), ay = (L.oy + R.lam[0] * L.dy) / fv(tc.pitch_y);
    const FV bx = (L.ox + R.lam_last * L.dx) / fv(tc.pitch_x), by = (L.oy + R.lam_last * L.dy) / fv(tc.pitch_y);
    int32_t kfirst, klast, kmin, kmax;
    zr_z_plane_layers(P, z_plane_at(gg0, G, fwd), &kfirst, &klast);
    zr_z_plane_layers(P, z_plane_at(gg0 + count - 1, G, fwd), &kmin, &kmax);
    MV any_walked = R.walked[0];
    for (int32_t q = 1; q < count; ++q) any_walked = any_walked | R.walked[q];
    const uint32_t layers =
        layers_near(P, min_of(kfirst, kmin), max_of(klast, kmax), ax, ay, bx, by, R.rx_max, R.ry_max, any_walked);
    for (int32_t q = 0; layers != 0 && q < count; ++q) {
      const MV on = R.walked[q] & live;
      if (!any(on)) continue;
      const int32_t g = z_plane_at(gg0 + q, G, fwd);
      const FV pbx = (L.ox + R.lam[q] * L.dx) / fv(tc.pitch_x), pby = (L.oy + R.lam[q] * L.dy) / fv(tc.pitch_y);
      zr_z_plane_layers(P, g, &kmin, &kmax);
      visit_plane_layers(tc, hit, R.pl[q], g, kmin, kmax, layers, pbx, pby, on, acc);
      if (occl) live = and_not(live, acc.a > fv(ZR_OPAQUE_ENOUGH));
    }
    live = live & R.going;
  }
}

// ---- pixels ---------------------------------------------------------------------------

// zr_pose_ray for the lanes' layer positions lx of one row ly, in lanes: the same operations in
// the same order as each lane's own call. The origin is the pose's in every lane. False where a
// lane's ray runs parallel to the planes.
struct RayLanes {
  FV dx, dy, dz, dview, fx_x, fx_y, fy_x, fy_y;
};

bool pose_rays(const ZR_Params* P, const ZR_Pose& c, FV lx, float ly, RayLanes& r) {
  const FV ix = lx - fv(P->center_x);
  const float iy = ly - P->center_y;
  r.dx = ix * fv(c.ax.x) + fv(iy * c.ay.x) + fv(c.zoom * c.az.x);
  r.dy = ix * fv(c.ax.y) + fv(iy * c.ay.y) + fv(c.zoom * c.az.y);
  r.dz = ix * fv(c.ax.z) + fv(iy * c.ay.z) + fv(c.zoom * c.az.z);
  if (any(vabs(r.dz) < fv(1e-6f))) return false;
  r.dview = (r.dx * fv(c.az.x) + r.dy * fv(c.az.y) + r.dz * fv(c.az.z)) / fv(c.az_len);
  // zr_make_ray
  const FV sx = fv(c.ddx.z) / r.dz, sy = fv(c.ddy.z) / r.dz;
  r.fx_x = fv(c.ddx.x) - r.dx * sx;
  r.fx_y = fv(c.ddx.y) - r.dy * sx;
  r.fy_x = fv(c.ddy.x) - r.dx * sy;
  r.fy_y = fv(c.ddy.y) - r.dy * sy;
  return true;
}

// Whether every lane has lane 0's bits.
inline MV as_lane0(FV v) { return same_bits(v, fv(lane(v, 0))); }

// zr_shade of the lanes' layer positions lx of one row ly, into acc. The lanes share a plane
// table where their rays agree on everything a plane visit reads of them (a camera looking
// straight along Z: one ray's plane values serve them all); under a tilted camera each lane
// computes its own plane values. Returns false, having done nothing, where the lanes cannot
// walk together (a ray parallel to the planes, rays walking the planes in other orders): those
// pixels are shaded one by one (shade_one).
bool shade_lanes(const TileContext& tc, const ZR_Pose& pose, FV lx, float ly, float t, Acc& acc) {
  const ZR_Params* P = tc.P;
  RayLanes r;
  if (!pose_rays(P, pose, lx, ly, r)) return false;
  const int ahead = lane_bits(r.dz > fv(0.0f));
  if (ahead != 0 && ahead != kAllLanes) return false;  // the lanes would walk the planes in other orders
  const bool fwd = ahead != 0;
  const MV same = as_lane0(r.dz) & as_lane0(r.dview) & as_lane0(r.fx_x) & as_lane0(r.fx_y) & as_lane0(r.fy_x) &
                  as_lane0(r.fy_y);
  const bool occl = P->blend == ZR_BLEND_OCCLUDE;
  const Rays lanes{fv(pose.o.x), fv(pose.o.y), r.dx, r.dy};
  acc = Acc{fv(0.0f), fv(0.0f), fv(0.0f), fv(0.0f)};
  ZR_Hit hit;
  hit.t = t;
  hit.slot = 0;
  if (lane_bits(same) != kAllLanes) {
    const Views views{fv(pose.o.z), r.dz, r.dview, r.fx_x, r.fx_y, r.fy_x, r.fy_y};
    if (P->direction < ZR_DIR_TOWARD) walk_xy_views(tc, views, lanes, fwd, occl, hit, acc);
    else walk_z_views(tc, views, lanes, fwd, occl, hit, acc);
    return true;
  }
  ZR_Ray ray;  // lane 0's, which zr_pose_ray gives
  ray.o = pose.o;
  ray.d = ZR_Vec3{lane(r.dx, 0), lane(r.dy, 0), lane(r.dz, 0)};
  ray.dview = lane(r.dview, 0);
  ray.fx_x = lane(r.fx_x, 0);
  ray.fx_y = lane(r.fx_y, 0);
  ray.fy_x = lane(r.fy_x, 0);
  ray.fy_y = lane(r.fy_y, 0);
  PlaneTable& table = plane_table(*tc.cache, ray);
  if (P->direction < ZR_DIR_TOWARD) walk_xy(tc, table, ray, lanes, fwd, occl, hit, acc);
  else walk_z(tc, table, ray, lanes, fwd, occl, hit, acc);
  return true;
}

// zr_shade of one pixel's ray: the walk with every lane on that pixel.
ZR_RGBA shade_one(const TileContext& tc, const ZR_Pose& pose, float lx, float ly, float t) {
  Acc acc;
  if (!shade_lanes(tc, pose, fv(lx), ly, t, acc)) return ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};  // a ray that meets no plane
  return ZR_RGBA{lane(acc.r, 0), lane(acc.g, 0), lane(acc.b, 0), lane(acc.a, 0)};
}

// zr_pixel_finish in lanes: the straight colour of pixels from the sum of their n samples' light,
// composited over the background (src: the straight source pixels, for Composite on Original).
Acc pixel_finish(const ZR_Params* P, const Acc& sum, int n, const Acc& src) {
  const FV inv = fv(1.0f / static_cast<float>(n));
  FV sr = sum.r * inv, sg = sum.g * inv, sb = sum.b * inv;
  const FV sa = sum.a * inv;
  const FV mx = vfmax(sr, vfmax(sg, sb));
  FV ra, hidden;
  if (P->blend == ZR_BLEND_OCCLUDE) {
    ra = sat(vfmax(sa, mx));
    hidden = sat(sa);
  } else {
    ra = sat(mx);
    hidden = fv(0.0f);
  }
  FV pa = ra;
  if (P->background == ZR_BG_COLOR) {
    sr = sr + fv(P->bg_rgb[0]) * (fv(1.0f) - hidden);
    sg = sg + fv(P->bg_rgb[1]) * (fv(1.0f) - hidden);
    sb = sb + fv(P->bg_rgb[2]) * (fv(1.0f) - hidden);
    pa = fv(1.0f);
  } else if (P->background == ZR_BG_ORIGINAL) {
    const FV a = sat(src.a);
    sr = sr + src.r * a * (fv(1.0f) - hidden);
    sg = sg + src.g * a * (fv(1.0f) - hidden);
    sb = sb + src.b * a * (fv(1.0f) - hidden);
    pa = ra + (fv(1.0f) - ra) * a;
  }
  const MV seen = pa > fv(1e-6f);
  const FV ia = fv(1.0f) / pa;
  return Acc{select(seen, sr * ia, fv(0.0f)), select(seen, sg * ia, fv(0.0f)), select(seen, sb * ia, fv(0.0f)), pa};
}

// The sums of the samples' light of the pixels at lx (row ly) for sample k, pixel by pixel: for
// the groups whose rays cannot walk together. Lanes past the n-th shade nothing.
Acc shade_apart(const TileContext& tc, int k, FV lx, float ly, int n) {
  const ZR_Sample& s = tc.cache->samples[k];
  alignas(32) ZR_RGBA c[kLanes];
  alignas(32) float at[kLanes];
  store(at, lx);
  for (int l = 0; l < kLanes; ++l)
    c[l] = l < n ? shade_one(tc, tc.cache->poses[k], at[l], ly, s.t) : ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};
  Acc a;
  load_rgba(c, a.r, a.g, a.b, a.a);
  return a;
}

// The colours of pixels x .. x + n - 1 (n <= kLanes) of row y (the tile's row `row`, column
// `col`), into the cache: each sample index for the pixels at once where their rays allow, else
// pixel by pixel. Lanes past the n-th take the last pixel's place, and their answers are dropped.
void shade_group(const TileContext& tc, int32_t x, int32_t y, int n, int row, int col) {
  const ZR_Params* P = tc.P;
  TileCache& cache = *tc.cache;
  const FV column = vfloat(iv(x + P->out_x0) + vmin(lane_index(), iv(n - 1)));
  Acc sum{fv(0.0f), fv(0.0f), fv(0.0f), fv(0.0f)};
  const int samples = zr_pixel_samples(P);
  for (int k = 0; k < samples; ++k) {
    const ZR_Sample& s = cache.samples[k];
    float lx0, ly;
    zr_sample_position(P, &s, x, y, &lx0, &ly);
    const FV lx = (column + fv(s.jx)) * fv(P->ds_x);  // zr_sample_position of each lane's pixel
    Acc c;
    if (!shade_lanes(tc, cache.poses[k], lx, ly, s.t, c)) c = shade_apart(tc, k, lx, ly, n);
    sum = Acc{sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
  }
  ZR_RGBA* out = &cache.colours[row][col];
  alignas(32) ZR_RGBA part[kLanes];
  Acc src{fv(0.0f), fv(0.0f), fv(0.0f), fv(0.0f)};
  if (P->background == ZR_BG_ORIGINAL) {
    if (n == kLanes) {
      load_rgba(&cache.source[row][col], src.r, src.g, src.b, src.a);
    } else {
      for (int l = 0; l < kLanes; ++l) part[l] = cache.source[row][col + (l < n ? l : n - 1)];
      load_rgba(part, src.r, src.g, src.b, src.a);
    }
  }
  const Acc c = pixel_finish(P, sum, samples, src);
  store_rgba(n == kLanes ? out : part, c.r, c.g, c.b, c.a);
  if (n < kLanes) std::memcpy(out, part, sizeof(ZR_RGBA) * static_cast<size_t>(n));
}

void shade_tile(const ZR_Params& params, const TileRect& rect, TileCache& cache) {
  TileContext tc{&params, cache.glyphs, cache.lit, &cache, 0.0f, 0.0f, AxisCaps{}};
  zr_pitches(&params, &tc.pitch_x, &tc.pitch_y);
  tc.caps = axis_caps(&params, tc.pitch_x, tc.pitch_y);
  for (int32_t y = rect.y0; y < rect.y_end; ++y) {
    for (int32_t x = rect.x0; x < rect.x_end; x += kLanes)
      shade_group(tc, x, y, min_of(kLanes, rect.x_end - x), y - rect.y0, x - rect.x0);
  }
}

}  // namespace

#if VL_TILE_LANES == 8
extern const TileWalk tile_walk_avx2 = {"avx2", kPlaneBytes, shade_tile};
#else
extern const TileWalk tile_walk_sse4 = {"sse4", kPlaneBytes, shade_tile};
#endif
