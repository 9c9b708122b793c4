/* zr_render_pixel with the frame's tables (zr_tables.h): the same walk, the same cells in the same
   order and the same arithmetic, with what the tables hold read instead of computed. Whatever
   they do not hold (a cell outside its rectangle, a ray of another key, a sample index without
   a key or rectangles) is computed where it is met, so the pixel never depends on how much the
   host tabulated.

   Most cells a pixel meets add nothing (an empty lane, no drop there, a blank), so a plane's
   values beyond its window (edge, blob, light limits, fade) are copied into the pixel's hit
   only at its first live cell. */
#ifndef ZR_TABLED_H
#define ZR_TABLED_H

/* Rectangle of time index `time`, layer k and slot s (-1: no rectangles for that time). */
ZR_FN int zr_tab_rect(ZR_PARAMS P, ZR_G const ZR_TabHead* head, int time, int k, int s) {
  return time < 0 ? -1 : (time * P->n_layers + k) * head->slots + s;
}

/* What a visit of one plane's cells knows besides the plane: the rectangle of its time, layer
   and slot, and the hit's own fields. */
typedef struct ZR_Visit {
  int rect;   /* -1: none */
  int layer, slot;
  float t;
} ZR_Visit;

/* The hit of the visit's plane: its values from the table's record (rec not null) or from own. */
ZR_FN void zr_visit_hit(ZR_PARAMS P, const ZR_Visit* v, ZR_G const ZR_PlaneRec* rec, const ZR_Hit* own, ZR_Hit* hit) {
  const float gx = hit->gx, gy = hit->gy;
  if (rec) *hit = rec->hit;
  else *hit = *own;
  hit->gx = gx;
  hit->gy = gy;
  hit->t = v->t;
  hit->layer = v->layer;
  hit->slot = v->slot;
  hit->layer_hash = P->layer_hash[v->layer];
}

/* zr_visit_cells with the states of the visit's rectangle read where it holds the cell, at
   lattice position (bx, by) before the layer's offset. */
ZR_FN void zr_visit_cells_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                              ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Visit* v,
                              ZR_G const ZR_PlaneRec* rec, const ZR_Hit* own, float bx, float by, float rx, float ry,
                              ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_CellState* cells = (ZR_G const ZR_CellState*)(tab + head->cells_at);
  ZR_CellRect r;
  ZR_Hit hit;
  float pitch_x, pitch_y;
  int i0, i1, j0, j1, i, j, whole = 0;
  /* what the window and zr_cell_state read of the hit */
  hit.layer = v->layer;
  hit.slot = v->slot;
  hit.t = v->t;
  hit.layer_hash = P->layer_hash[v->layer];
  if (!zr_cell_window(P, &hit, bx, by, rx, ry, &i0, &i1, &j0, &j1)) return;
  zr_pitches(P, &pitch_x, &pitch_y);
  r.i0 = r.j0 = r.w = r.h = r.base = 0;
  if (v->rect >= 0) r = ((ZR_G const ZR_CellRect*)(tab + head->rects_at))[v->rect];
  for (j = j0; j <= j1; ++j) {
    /* cells lie within 1e9 + 3 of the origin and rectangles within 2^28: no difference overflows */
    const int in_row = j >= r.j0 && j - r.j0 < r.h;
    for (i = i0; i <= i1; ++i) {
      ZR_CellState st;
      if (in_row && i >= r.i0 && i - r.i0 < r.w) {
        ZR_G const ZR_CellState* s = cells + r.base + (j - r.j0) * r.w + (i - r.i0);
        if (!s->live) continue;
        st = *s;
      } else {
        zr_cell_state(P, gtab, &hit, i, j, &st);
        if (!st.live) continue;
      }
      if (!whole) zr_visit_hit(P, v, rec, own, &hit);
      whole = 1;
      zr_cell_light(P, atlas, gm, &hit, i, j, pitch_x, pitch_y, &st, acc);
    }
  }
}

/* zr_shade's XY walk: the layer planes nearest first, until the fog's end or ink opaque enough;
   the planes' values from key `key` of the table (-1: computed). */
ZR_FN void zr_walk_xy_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                          ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Ray* ray, int key, int time,
                          float t, ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_PlaneRec* planes = (ZR_G const ZR_PlaneRec*)(tab + head->planes_at) + zr_maxi(key, 0) * head->planes;
  const int n = P->n_layers, fwd = ray->d.z > 0.0f, occl = P->blend == ZR_BLEND_OCCLUDE;
  float pitch_x, pitch_y;
  int kk;
  zr_pitches(P, &pitch_x, &pitch_y);
  for (kk = 0; kk < n; ++kk) {
    const int k = fwd ? kk : n - 1 - kk;
    ZR_G const ZR_PlaneRec* rec = 0;
    ZR_PlaneRec own;
    ZR_Visit v;
    float lam, rx, ry;
    if (key >= 0) {
      rec = planes + k;
      if (!rec->ok) {
        if (rec->depth >= P->fog_end) break;
        continue;
      }
      lam = rec->lam;
      rx = rec->rx;
      ry = rec->ry;
    } else {
      zr_plane_values(P, P->layer_z0 + (float)k * P->layer_spacing, ray, pitch_x, pitch_y, &own);
      if (!own.ok) {
        if (own.depth >= P->fog_end) break;
        continue;
      }
      lam = own.lam;
      rx = own.rx;
      ry = own.ry;
    }
    v.rect = zr_tab_rect(P, head, time, k, 0);
    v.layer = k;
    v.slot = 0;
    v.t = t;
    zr_visit_cells_tab(P, atlas, gm, gtab, tab, &v, rec, &own.hit, (ray->o.x + lam * ray->d.x) / pitch_x,
                       (ray->o.y + lam * ray->d.y) / pitch_y, rx, ry, acc);
    if (occl && acc->a > ZR_OPAQUE_ENOUGH) break;
  }
}

/* The layers (bit k) of walk positions gg0 .. gg1 - 1 whose lattice position may come near the
   ray's on some plane between the first (ray parameter lam_a) and the last (lam_b): every
   rounded step from the plane to the lattice position (ray parameter, hit point, division by
   the pitch, the layer's offset) is monotonic, so those two planes bound all of them, and the
   one of the two that lies lower lies lower for every layer. zr_run_layers_box takes the bounds
   (x_lo .. x_hi, y_lo .. y_hi) of the lattice positions on those two planes, before the
   layers' offsets. Always inlined on OpenCL: with two callers the runtime's inliner keeps it a
   call, which costs the per-pixel Z walk some 4 %. */
ZR_FN_INNER unsigned int zr_run_layers_box(ZR_PARAMS P, int fwd, int gg0, int gg1, float x_lo, float x_hi,
                                           float y_lo, float y_hi, const ZR_RunRec* r) {
  const int G = zr_z_plane_count(P);
  int kmin_a, kmax_a, kmin_b, kmax_b, k;
  unsigned int layers = 0u;
  zr_z_plane_layers(P, zr_z_plane_at(gg0, G, fwd), &kmin_a, &kmax_a);
  zr_z_plane_layers(P, zr_z_plane_at(gg1 - 1, G, fwd), &kmin_b, &kmax_b);
  for (k = zr_mini(kmin_a, kmin_b); k <= zr_maxi(kmax_a, kmax_b); ++k) {
    const float ox = P->layer_ox[k], oy = P->layer_oy[k];
    if (ZR_FLOOR_V(x_hi + ox - 0.5f + r->rx_max) >= ZR_CEIL_V(x_lo + ox - 0.5f - r->rx_max) &&
        ZR_FLOOR_V(y_hi + oy - 0.5f + r->ry_max) >= ZR_CEIL_V(y_lo + oy - 0.5f - r->ry_max))
      layers |= 1u << k;
  }
  return layers;
}
ZR_FN unsigned int zr_run_layers(ZR_PARAMS P, const ZR_Ray* ray, int gg0, int gg1, float lam_a, float lam_b,
                                 const ZR_RunRec* r, float pitch_x, float pitch_y) {
  const float ax = (ray->o.x + lam_a * ray->d.x) / pitch_x, ay = (ray->o.y + lam_a * ray->d.y) / pitch_y;
  const float bx = (ray->o.x + lam_b * ray->d.x) / pitch_x, by = (ray->o.y + lam_b * ray->d.y) / pitch_y;
  return zr_run_layers_box(P, ray->d.z > 0.0f, gg0, gg1, ZR_FMIN(ax, bx), ZR_FMAX(ax, bx), ZR_FMIN(ay, by),
                           ZR_FMAX(ay, by), r);
}

/* Whether the window at lattice position (gx, gy) with half-widths (rx, ry) is the one cell (i, j)
   that zr_cell_window gives it, and which: the interval of each axis holds one integer, within
   3 of the position's own cell. Sets *open to whether the window holds a cell at all. */
ZR_FN int zr_single_cell(float gx, float gy, float rx, float ry, int* open, int* i, int* j) {
  const float i0 = ZR_CEIL_V(gx - 0.5f - rx), i1 = ZR_FLOOR_V(gx - 0.5f + rx);
  const float j0 = ZR_CEIL_V(gy - 0.5f - ry), j1 = ZR_FLOOR_V(gy - 0.5f + ry);
  *open = i1 >= i0 && j1 >= j0;
  if (!*open || i0 != i1 || j0 != j1 || !(ZR_FABS(gx) < 1.0e9f && ZR_FABS(gy) < 1.0e9f)) return 0;
  *i = (int)i0;
  *j = (int)j0;
  return ZR_FABS(i0 - ZR_FLOOR_V(gx)) <= 3.0f && ZR_FABS(j0 - ZR_FLOOR_V(gy)) <= 3.0f;
}

/* Whether rectangle `rect` of the table holds cell (i, j) and its state there is dark. */
ZR_FN int zr_tab_dark(ZR_G const int* tab, int rect, int i, int j) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_CellRect r;
  if (rect < 0) return 0;
  r = ((ZR_G const ZR_CellRect*)(tab + head->rects_at))[rect];
  if (!(i >= r.i0 && i - r.i0 < r.w && j >= r.j0 && j - r.j0 < r.h)) return 0;
  return !((ZR_G const ZR_CellState*)(tab + head->cells_at))[r.base + (j - r.j0) * r.w + (i - r.i0)].live;
}

/* One plane g of the Z walk for the layers in `layers`, its values in the table's record rec or
   in own. A window of one dark cell is passed by without a visit. Returns 1 when ink opaque
   enough ends the walk. */
ZR_FN int zr_z_plane_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                         ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Ray* ray, int g,
                         ZR_G const ZR_PlaneRec* rec, const ZR_PlaneRec* own, unsigned int layers, int time, float t,
                         float pitch_x, float pitch_y, ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  const int M = P->z_layer_step;
  const float lam = rec ? rec->lam : own->lam, rx = rec ? rec->rx : own->rx, ry = rec ? rec->ry : own->ry;
  const int kmin = rec ? rec->kmin : own->kmin, kmax = rec ? rec->kmax : own->kmax;
  const float bx = (ray->o.x + lam * ray->d.x) / pitch_x, by = (ray->o.y + lam * ray->d.y) / pitch_y;
  int k;
  for (k = kmin; k <= kmax; ++k) {
    ZR_Visit v;
    int open, i, j;
    if (!(layers & (1u << k))) continue;
    v.rect = zr_tab_rect(P, head, time, k, g - k * M);
    if (zr_single_cell(bx + P->layer_ox[k], by + P->layer_oy[k], rx, ry, &open, &i, &j)) {
      if (zr_tab_dark(tab, v.rect, i, j)) continue;
    } else if (!open) {
      continue;
    }
    v.layer = k;
    v.slot = g - k * M;
    v.t = t;
    zr_visit_cells_tab(P, atlas, gm, gtab, tab, &v, rec, &own->hit, bx, by, rx, ry, acc);
  }
  return P->blend == ZR_BLEND_OCCLUDE && acc->a > ZR_OPAQUE_ENOUGH;
}

/* The planes of one run of the Z walk, from walk position gg0 to gg1 - 1. Returns 1 when ink
   opaque enough ends the walk. */
ZR_FN int zr_z_run_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                       ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Ray* ray,
                       ZR_G const ZR_PlaneRec* planes, const ZR_PlaneRec* own, const ZR_RunRec* r, int gg0, int gg1,
                       int time, float t, ZR_RGBA* acc) {
  const int G = zr_z_plane_count(P), fwd = ray->d.z > 0.0f;
  const int ga = zr_z_plane_at(gg0, G, fwd), gb = zr_z_plane_at(gg1 - 1, G, fwd);
  float pitch_x, pitch_y;
  unsigned int layers;
  int gg;
  zr_pitches(P, &pitch_x, &pitch_y);
  layers = zr_run_layers(P, ray, gg0, gg1, planes ? planes[ga].lam : own[0].lam,
                         planes ? planes[gb].lam : own[gg1 - 1 - gg0].lam, r, pitch_x, pitch_y);
  for (gg = gg0; layers != 0u && gg < gg1; ++gg) {
    const int g = zr_z_plane_at(gg, G, fwd);
    ZR_G const ZR_PlaneRec* rec = planes ? planes + g : 0;
    const ZR_PlaneRec* mine = own + (gg - gg0);
    if (!(rec ? rec->ok : mine->ok)) continue;
    if (zr_z_plane_tab(P, atlas, gm, gtab, tab, ray, g, rec, mine, layers, time, t, pitch_x, pitch_y, acc)) return 1;
  }
  return 0;
}

/* zr_shade's Z walk over runs of planes, each run skipped for every layer whose lattice position
   cannot come near the ray's anywhere on it (a skipped plane and layer would have visited no
   cell); the walk still ends where zr_shade ends it. The planes' and runs' values come from key
   `key` of the table, or are computed run by run (-1). */
ZR_FN void zr_walk_z_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                         ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Ray* ray, int key, int time,
                         float t, ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_PlaneRec* planes = (ZR_G const ZR_PlaneRec*)(tab + head->planes_at) + zr_maxi(key, 0) * head->planes;
  ZR_G const ZR_RunRec* runs = (ZR_G const ZR_RunRec*)(tab + head->runs_at) + zr_maxi(key, 0) * head->runs;
  const int G = zr_z_plane_count(P), fwd = ray->d.z > 0.0f;
  const int n_runs = (G + ZR_RUN_PLANES - 1) / ZR_RUN_PLANES;
  float pitch_x, pitch_y;
  int run;
  zr_pitches(P, &pitch_x, &pitch_y);
  for (run = 0; run < n_runs; ++run) {
    const int gg0 = run * ZR_RUN_PLANES;
    ZR_PlaneRec own[ZR_RUN_PLANES];
    ZR_RunRec r;
    int n, gg1;
    if (key >= 0) {
      r = runs[run];
      n = zr_mini(G - gg0, ZR_RUN_PLANES);
    } else {
      zr_run_values(P, ray, run, fwd, pitch_x, pitch_y, own, &n, &r);
    }
    gg1 = r.end >= 0 ? r.end : gg0 + n;
    if (r.live && gg1 > gg0 &&
        zr_z_run_tab(P, atlas, gm, gtab, tab, ray, key >= 0 ? planes : 0, own, &r, gg0, gg1, time, t, acc))
      return;
    if (r.end >= 0) return;
  }
}

/* zr_shade with the tables for a sample with camera pose `pose`: key and time are the sample
   index's ray key and rectangles (-1: none). */
ZR_FN ZR_RGBA zr_shade_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                           ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Pose* pose, float lx,
                           float ly, float t, int key, int time) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_RGBA acc;
  ZR_Ray ray;
  acc.r = 0.0f;
  acc.g = 0.0f;
  acc.b = 0.0f;
  acc.a = 0.0f;
  if (!zr_pose_ray(P, pose, lx, ly, &ray)) return acc;
  if (key >= 0 && !zr_ray_has_key((ZR_G const ZR_RayKey*)(tab + head->keys_at) + key, &ray)) key = -1;
  if (P->direction < ZR_DIR_TOWARD) zr_walk_xy_tab(P, atlas, gm, gtab, tab, &ray, key, time, t, &acc);
  else zr_walk_z_tab(P, atlas, gm, gtab, tab, &ray, key, time, t, &acc);
  return acc;
}

/* zr_render_pixel with the tables. A table made for another sample count serves no sample: its
   pixels compute everything themselves. */
ZR_FN ZR_RGBA zr_render_pixel_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                                  ZR_G const unsigned short* gtab, ZR_G const int* tab, int ox, int oy, ZR_RGBA src) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_SampleRec* samples = (ZR_G const ZR_SampleRec*)(tab + head->samples_at);
  const int n = zr_pixel_samples(P), fits = head->samples == n;
  int s;
  ZR_RGBA sum;
  sum.r = 0.0f;
  sum.g = 0.0f;
  sum.b = 0.0f;
  sum.a = 0.0f;
  for (s = 0; s < n; ++s) {
    ZR_SampleRec k;
    float lx, ly;
    ZR_RGBA c;
    if (fits) {
      k = samples[s];
    } else {
      k.k = zr_sample(P, s, n);
      zr_camera_pose(P, k.k.cm, &k.pose);
    }
    zr_sample_position(P, &k.k, ox, oy, &lx, &ly);
    c = zr_shade_tab(P, atlas, gm, gtab, tab, &k.pose, lx, ly, k.k.t, fits ? head->key_of[s] : -1,
                     fits ? head->time_of[s] : -1);
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
    sum.a += c.a;
  }
  return zr_pixel_finish(P, sum, n, src);
}

/* ---- rows of pixels ---------------------------------------------------------------------- */

/* Neighbouring pixels of one row whose rays share a key meet every plane at the same ray
   parameter with the same window reach and hit values, and mostly see the same cells: a row
   walks the planes together, each plane's values, rectangle and cell states read once for all
   of its pixels, each pixel lit by the cells of its own window in its own order. Every pixel
   gets the bits zr_render_pixel_tab gives it. A row's pixels are bits of an unsigned int, so
   at most 32; 32 share more of each plane visit than 16 and walk faster on every look whose
   rows have a key. */
#define ZR_ROW_PIXELS 32

/* One plane as the row's pixels meet it: the ray parameter lam and, made when first asked for,
   each pixel's lattice position before the layer's offset (bit p of `have`). */
typedef struct ZR_RowPlane {
  float lam, pitch_x, pitch_y;
  unsigned int have;
  float bx[ZR_ROW_PIXELS], by[ZR_ROW_PIXELS];
} ZR_RowPlane;

ZR_FN void zr_row_point(const ZR_Ray* rays, ZR_RowPlane* q, int p) {
  if (q->have & (1u << p)) return;
  q->bx[p] = (rays[p].o.x + q->lam * rays[p].d.x) / q->pitch_x;
  q->by[p] = (rays[p].o.y + q->lam * rays[p].d.y) / q->pitch_y;
  q->have |= 1u << p;
}

/* The first and last pixel of a non-empty mask. */
ZR_FN void zr_row_ends(unsigned int mask, int* first, int* last) {
  int p = 0;
  while (!(mask & (1u << p))) ++p;
  *first = p;
  p = ZR_ROW_PIXELS - 1;
  while (!(mask & (1u << p))) --p;
  *last = p;
}

/* The windows of the row's pixels in mask on the visit's layer (pixel p's in wi0[p] .. wj1[p],
   its lattice position in gx[p], gy[p]): the pixels whose window holds a cell. */
ZR_FN unsigned int zr_row_windows(ZR_PARAMS P, ZR_Hit* hit, const ZR_Ray* rays, ZR_RowPlane* q,
                                  ZR_G const ZR_PlaneRec* rec, unsigned int mask, float* gx, float* gy, int* wi0,
                                  int* wi1, int* wj0, int* wj1) {
  const float ox = P->layer_ox[hit->layer], oy = P->layer_oy[hit->layer], rx = rec->rx, ry = rec->ry;
  /* zr_cell_window's rows for the last lattice row met: the rays of a row mostly share it */
  float y_at = 0.0f;
  int y_known = 0, j0 = 0, j1 = 0;
  unsigned int in = 0u;
  int p;
  for (p = 0; p < ZR_ROW_PIXELS; ++p) {
    float x, y;
    int ic;
    if (!(mask & (1u << p))) continue;
    zr_row_point(rays, q, p);
    /* zr_cell_window, step for step */
    x = q->bx[p] + ox;
    y = q->by[p] + oy;
    if (!(ZR_FABS(x) < 1.0e9f && ZR_FABS(y) < 1.0e9f)) continue;
    if (!y_known || y != y_at) {
      const int jc = (int)ZR_FLOOR_V(y);
      j0 = zr_maxi((int)ZR_CEIL_V(y - 0.5f - ry), jc - 3);
      j1 = zr_mini((int)ZR_FLOOR_V(y - 0.5f + ry), jc + 3);
      y_at = y;
      y_known = 1;
    }
    ic = (int)ZR_FLOOR_V(x);
    wi0[p] = zr_maxi((int)ZR_CEIL_V(x - 0.5f - rx), ic - 3);
    wi1[p] = zr_mini((int)ZR_FLOOR_V(x - 0.5f + rx), ic + 3);
    wj0[p] = j0;
    wj1[p] = j1;
    if (wi0[p] > wi1[p] || j0 > j1) continue;
    gx[p] = x;
    gy[p] = y;
    in |= 1u << p;
  }
  return in;
}

/* zr_cell_light of one live cell for the row's pixels in `at`, at lattice positions gx, gy on
   the plane of `hit`: what depends on the cell and the plane alone (brightness factor, glow,
   glyph metrics and glow norm, blob constants) is made once for the row instead of once per
   pixel. Each pixel's value comes from the very operations zr_cell_light and zr_coverage apply
   to it, in their order. */
ZR_FN_INNER void zr_row_cell_light(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                                   const ZR_Hit* hit, int ci, int cj, float pitch_x, float pitch_y,
                                   const ZR_CellState* st, unsigned int at, const float* gx, const float* gy,
                                   ZR_RGBA* acc) {
  const int dir = P->direction, add = P->blend == ZR_BLEND_ADD;
  const float pad = (float)ZR_GLYPH_PAD / (float)ZR_GLYPH_INK;
  const float wb = hit->wb, lod = hit->lod, sig2 = hit->sig2, blur_em = hit->blur_em, fade = hit->fade;
  const float lim_u = hit->lim_u, lim_w = hit->lim_w, weight = P->weight, ics = P->inv_char_size;
  const float gfade_u = hit->gfade_u, gfade_ku = hit->gfade_ku, gfade_w = hit->gfade_w, gfade_kw = hit->gfade_kw;
  const float bfade_r2 = hit->bfade_r2, bfade_k = hit->bfade_k;
  ZR_G const float* m = gm + st->gid * ZR_GM_STRIDE;
  const int sharp = lod < 1.0f, blob = lod > 0.0f, mirror = st->mirror;
  const float cr = st->cr, cg = st->cg, cb = st->cb;
  const float cx = (float)ci, cy = (float)cj;
  float k, ga = 0.0f, area = 0.0f, gnorm = 1.0f, gr = 1.0f, blob_glow = 0.0f, sharp_k = 1.0f - lod;
  float blob_a = 0.0f, blob_e = 0.0f, occ_k = 0.0f, off_u = 0.0f, off_w = 0.0f;
  int glide_u = 0, glide_w = 0, p;
  if (st->glide) {
    /* u - off is u + -off, bit for bit */
    if (dir == ZR_DIR_DOWN) off_w = -st->off;
    else if (dir == ZR_DIR_UP) off_w = st->off;
    else if (dir == ZR_DIR_RIGHT) off_u = -st->off;
    else off_u = st->off;
    glide_u = dir != ZR_DIR_DOWN && dir != ZR_DIR_UP;
    glide_w = !glide_u;
  }
  k = st->bright_int * fade;
  if (P->bright_jitter > 0.0f) k *= st->jitter;
  if (P->flicker > 0.0f) k *= st->flick;
  if (P->glow_radius > 0.0f) ga = P->glow + (st->head ? P->head_glow : 0.0f);
  if (blob || (ga > 0.0f && blur_em > 0.0f)) area = ZR_FMAX(0.0f, m[0] + m[1] * weight);
  if (ga > 0.0f) {
    gr = P->glow_radius + 0.5f * blur_em;
    if (blur_em > 0.0f) gnorm = (area + zr_halo(m, P->glow_radius)) / ZR_FMAX(area + zr_halo(m, gr), 1e-6f);
    if (blob) blob_glow = ga * (area + zr_halo(m, P->glow_radius));
  }
  if (blob) {
    blob_a = 0.15915494f / sig2;
    blob_e = 0.72134752f / sig2;
  }
  if (!add) occ_k = ZR_FMIN(1.0f, st->bright * 1.5f);
  for (p = 0; p < ZR_ROW_PIXELS; ++p) {
    float u, w, cov = 0.0f, gl = 0.0f, amt;
    if (!((at >> p) & 1u)) continue;
    u = (gx[p] - cx - 0.5f) * pitch_x * ics + 0.5f;
    w = (gy[p] - cy - 0.5f) * pitch_y * ics + 0.5f;
    if (glide_u) u += off_u;
    if (glide_w) w += off_w;
    if (ZR_FABS(u - 0.5f) > lim_u || ZR_FABS(w - 0.5f) > lim_w) continue;
    if (mirror) u = 1.0f - u;
    if (sharp && u >= -pad && u <= 1.0f + pad && w >= -pad && w <= 1.0f + pad) {
      const float d = zr_sdf(atlas, st->gid, u, w) - weight;
      cov = zr_sat(0.5f - d / wb) * sharp_k;
      if (ga > 0.0f) {
        const float f = zr_sat(1.0f - ZR_FMAX(d, 0.0f) / gr);
        const float eu = ZR_FABS(u - 0.5f), ew = ZR_FABS(w - 0.5f);
        gl = ga * f * f * gnorm * sharp_k;
        if (eu > gfade_u) gl *= 1.0f - zr_smooth((eu - gfade_u) * gfade_ku);
        if (ew > gfade_w) gl *= 1.0f - zr_smooth((ew - gfade_w) * gfade_kw);
      }
    }
    if (blob) {
      const float du = u - 0.5f, dv = w - 0.5f;
      const float r2 = du * du + dv * dv;
      const int faded = r2 > bfade_r2;
      const float keep = faded ? 1.0f - zr_smooth((r2 - bfade_r2) * bfade_k) : 1.0f;
      /* Faded out entirely the blob adds +0 to cov and gl, which changes no pixel that lights
         (cov + gl must exceed 0, and a zero of either sign adds nothing to the ink), so its
         exponential, most of a blurred cell's cost, is left out. */
      if (keep != 0.0f) {
        float g2 = blob_a * ZR_EXP2(-r2 * blob_e) * lod;
        if (faded) g2 *= keep;
        cov += area * g2;
        if (ga > 0.0f) gl += blob_glow * g2;
      }
    }
    amt = (cov + gl) * k;
    if (!(amt > 0.0f)) continue;
    if (add) {
      acc[p].r += cr * amt;
      acc[p].g += cg * amt;
      acc[p].b += cb * amt;
    } else {
      const float vis = 1.0f - acc[p].a;
      acc[p].r += vis * cr * amt;
      acc[p].g += vis * cg * amt;
      acc[p].b += vis * cb * amt;
      acc[p].a += vis * zr_sat(cov * occ_k * fade);
    }
  }
}

/* The cells of one plane visit for the row's pixels in mask, with the visit's half-widths
   rec->rx, rec->ry. A window's bounds grow with the lattice position, and the position with the
   pixel's column (every rounded step from the column to it is monotonic, and the rays of one row
   differ in their column alone), so the windows of the first and last pixel bound the others':
   their union is walked in row order, each pixel meeting the cells of its own window in
   zr_visit_cells_tab's order, and the pixels' own windows are made only once a live cell is
   met. */
ZR_FN void zr_row_cells_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                            ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Visit* v,
                            ZR_G const ZR_PlaneRec* rec, const ZR_Ray* rays, ZR_RowPlane* q, unsigned int mask,
                            ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_CellState* cells = (ZR_G const ZR_CellState*)(tab + head->cells_at);
  ZR_CellRect r;
  ZR_Hit hit;
  float gx[ZR_ROW_PIXELS], gy[ZR_ROW_PIXELS];
  int wi0[ZR_ROW_PIXELS], wi1[ZR_ROW_PIXELS], wj0[ZR_ROW_PIXELS], wj1[ZR_ROW_PIXELS];
  int i0, i1, j0, j1, i, j, p, first, last, whole = 0, known = 0;
  unsigned int in = 0u;
  hit.layer = v->layer;
  hit.slot = v->slot;
  hit.t = v->t;
  hit.layer_hash = P->layer_hash[v->layer];
  zr_row_ends(mask, &first, &last);
  zr_row_point(rays, q, first);
  zr_row_point(rays, q, last);
  if (zr_cell_window(P, &hit, q->bx[first], q->by[first], rec->rx, rec->ry, &wi0[first], &wi1[first], &wj0[first],
                     &wj1[first]) &&
      zr_cell_window(P, &hit, q->bx[last], q->by[last], rec->rx, rec->ry, &wi0[last], &wi1[last], &wj0[last],
                     &wj1[last])) {
    i0 = zr_mini(wi0[first], wi0[last]);
    i1 = zr_maxi(wi1[first], wi1[last]);
    j0 = zr_mini(wj0[first], wj0[last]);
    j1 = zr_maxi(wj1[first], wj1[last]);
    if (i0 > i1 || j0 > j1) return;
    /* a wide union (cells smaller than the row's pixels) may hold cells no window holds */
    known = i1 - i0 > 8 || j1 - j0 > 8;
  } else {
    known = 1;
  }
  if (known) {
    in = zr_row_windows(P, &hit, rays, q, rec, mask, gx, gy, wi0, wi1, wj0, wj1);
    if (in == 0u) return;
    i0 = j0 = 1 << 30;
    i1 = j1 = -(1 << 30);
    for (p = 0; p < ZR_ROW_PIXELS; ++p) {
      if (!(in & (1u << p))) continue;
      i0 = zr_mini(i0, wi0[p]);
      i1 = zr_maxi(i1, wi1[p]);
      j0 = zr_mini(j0, wj0[p]);
      j1 = zr_maxi(j1, wj1[p]);
    }
  }
  r.i0 = r.j0 = r.w = r.h = r.base = 0;
  if (v->rect >= 0) r = ((ZR_G const ZR_CellRect*)(tab + head->rects_at))[v->rect];
  for (j = j0; j <= j1; ++j) {
    const int in_row = j >= r.j0 && j - r.j0 < r.h;
    unsigned int row = 0u;
    if (known) {
      for (p = 0; p < ZR_ROW_PIXELS; ++p)
        if ((in & (1u << p)) && j >= wj0[p] && j <= wj1[p]) row |= 1u << p;
      if (row == 0u) continue;
    }
    for (i = i0; i <= i1; ++i) {
      ZR_G const ZR_CellState* s = 0;
      ZR_CellState st;
      unsigned int at = 0u;
      /* a tabulated dead cell is passed by before its pixels are looked up */
      if (in_row && i >= r.i0 && i - r.i0 < r.w) {
        s = cells + r.base + (j - r.j0) * r.w + (i - r.i0);
        if (!s->live) continue;
      }
      if (known) {
        for (p = 0; p < ZR_ROW_PIXELS; ++p)
          if ((row & (1u << p)) && i >= wi0[p] && i <= wi1[p]) at |= 1u << p;
        if (at == 0u) continue;
      }
      if (s) {
        st = *s;
      } else {
        zr_cell_state(P, gtab, &hit, i, j, &st);
        if (!st.live) continue;
      }
      if (!known) {
        known = 1;
        in = zr_row_windows(P, &hit, rays, q, rec, mask, gx, gy, wi0, wi1, wj0, wj1);
        if (in == 0u) return;
        for (p = 0; p < ZR_ROW_PIXELS; ++p)
          if ((in & (1u << p)) && j >= wj0[p] && j <= wj1[p]) row |= 1u << p;
        for (p = 0; p < ZR_ROW_PIXELS; ++p)
          if ((row & (1u << p)) && i >= wi0[p] && i <= wi1[p]) at |= 1u << p;
        if (at == 0u) continue;
      }
      if (!whole) zr_visit_hit(P, v, rec, 0, &hit);
      whole = 1;
      zr_row_cell_light(P, atlas, gm, &hit, i, j, q->pitch_x, q->pitch_y, &st, at, gx, gy, acc);
    }
  }
}

/* A plane at ray parameter lam whose pixels' positions are yet to be made. */
ZR_FN void zr_row_plane(ZR_PARAMS P, float lam, ZR_RowPlane* q) {
  zr_pitches(P, &q->pitch_x, &q->pitch_y);
  q->lam = lam;
  q->have = 0u;
}

/* The pixels of mask whose ink is opaque enough to end their walk. */
ZR_FN unsigned int zr_row_opaque(ZR_PARAMS P, unsigned int mask, const ZR_RGBA* acc) {
  unsigned int done = 0u;
  int p;
  if (P->blend != ZR_BLEND_OCCLUDE) return 0u;
  for (p = 0; p < ZR_ROW_PIXELS; ++p)
    if ((mask & (1u << p)) && acc[p].a > ZR_OPAQUE_ENOUGH) done |= 1u << p;
  return done;
}

/* zr_walk_xy_tab for the row's pixels in mask, whose rays all have key `key`. */
ZR_FN void zr_row_walk_xy_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                              ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Ray* rays,
                              unsigned int mask, int fwd, int key, int time, float t, ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_PlaneRec* planes = (ZR_G const ZR_PlaneRec*)(tab + head->planes_at) + key * head->planes;
  const int n = P->n_layers;
  int kk;
  for (kk = 0; kk < n && mask != 0u; ++kk) {
    const int k = fwd ? kk : n - 1 - kk;
    ZR_G const ZR_PlaneRec* rec = planes + k;
    ZR_RowPlane q;
    ZR_Visit v;
    if (!rec->ok) {
      if (rec->depth >= P->fog_end) break;
      continue;
    }
    v.rect = zr_tab_rect(P, head, time, k, 0);
    v.layer = k;
    v.slot = 0;
    v.t = t;
    zr_row_plane(P, rec->lam, &q);
    zr_row_cells_tab(P, atlas, gm, gtab, tab, &v, rec, rays, &q, mask, acc);
    mask &= ~zr_row_opaque(P, mask, acc);
  }
}

/* zr_walk_z_tab for the row's pixels in mask, whose rays all have key `key`. A run is skipped
   for the layers that the prefilter skips for the whole row, whose lattice positions on the
   run's first and last plane the first and last pixel's bound: a layer it keeps for a pixel
   whose own prefilter would skip it gives that pixel empty windows, so each pixel meets the
   cells its own walk meets. */
ZR_FN void zr_row_walk_z_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                             ZR_G const unsigned short* gtab, ZR_G const int* tab, const ZR_Ray* rays,
                             unsigned int mask, int fwd, int key, int time, float t, ZR_RGBA* acc) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_PlaneRec* planes = (ZR_G const ZR_PlaneRec*)(tab + head->planes_at) + key * head->planes;
  ZR_G const ZR_RunRec* runs = (ZR_G const ZR_RunRec*)(tab + head->runs_at) + key * head->runs;
  const int G = zr_z_plane_count(P), M = P->z_layer_step;
  const int n_runs = (G + ZR_RUN_PLANES - 1) / ZR_RUN_PLANES;
  float pitch_x, pitch_y;
  int run;
  zr_pitches(P, &pitch_x, &pitch_y);
  for (run = 0; run < n_runs && mask != 0u; ++run) {
    const int gg0 = run * ZR_RUN_PLANES;
    const ZR_RunRec r = runs[run];
    const int gg1 = r.end >= 0 ? r.end : gg0 + zr_mini(G - gg0, ZR_RUN_PLANES);
    if (r.live && gg1 > gg0) {
      const float lam_a = planes[zr_z_plane_at(gg0, G, fwd)].lam, lam_b = planes[zr_z_plane_at(gg1 - 1, G, fwd)].lam;
      float x_lo, x_hi, y_lo, y_hi;
      unsigned int any;
      int gg, first, last, e;
      zr_row_ends(mask, &first, &last);
      x_lo = y_lo = 1.0e30f;
      x_hi = y_hi = -1.0e30f;
      for (e = 0; e < 4; ++e) {
        const ZR_Ray* ray = &rays[e < 2 ? first : last];
        const float lam = (e & 1) ? lam_b : lam_a;
        const float x = (ray->o.x + lam * ray->d.x) / pitch_x, y = (ray->o.y + lam * ray->d.y) / pitch_y;
        x_lo = ZR_FMIN(x_lo, x);
        x_hi = ZR_FMAX(x_hi, x);
        y_lo = ZR_FMIN(y_lo, y);
        y_hi = ZR_FMAX(y_hi, y);
      }
      any = zr_run_layers_box(P, fwd, gg0, gg1, x_lo, x_hi, y_lo, y_hi, &r);
      for (gg = gg0; any != 0u && gg < gg1; ++gg) {
        const int g = zr_z_plane_at(gg, G, fwd);
        ZR_G const ZR_PlaneRec* rec = planes + g;
        ZR_RowPlane q;
        int k;
        if (!rec->ok) continue;
        zr_row_plane(P, rec->lam, &q);
        for (k = rec->kmin; k <= rec->kmax; ++k) {
          ZR_Visit v;
          if (!(any & (1u << k))) continue;
          v.rect = zr_tab_rect(P, head, time, k, g - k * M);
          v.layer = k;
          v.slot = g - k * M;
          v.t = t;
          zr_row_cells_tab(P, atlas, gm, gtab, tab, &v, rec, rays, &q, mask, acc);
        }
        mask &= ~zr_row_opaque(P, mask, acc);
        if (mask == 0u) return;
      }
    }
    if (r.end >= 0) return;
  }
}

/* Whether the first sample's rays through the first and last of the `count` pixels from
   (ox, oy) have its key: where they do not (a camera turned off the Z axis, whose rays each have
   a key of their own), the row's pixels would walk alone anyway. */
ZR_FN int zr_row_keyed(ZR_PARAMS P, ZR_G const int* tab, int ox, int oy, int count) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_SampleRec* k = (ZR_G const ZR_SampleRec*)(tab + head->samples_at);
  ZR_G const ZR_RayKey* keys = (ZR_G const ZR_RayKey*)(tab + head->keys_at);
  ZR_Sample sample;
  ZR_Pose pose;
  ZR_Ray ray;
  float lx, ly;
  int e;
  if (head->samples != zr_pixel_samples(P) || head->key_of[0] < 0) return 0;
  sample = k->k;
  pose = k->pose;
  for (e = 0; e < 2; ++e) {
    zr_sample_position(P, &sample, e ? ox + count - 1 : ox, oy, &lx, &ly);
    if (!zr_pose_ray(P, &pose, lx, ly, &ray) || !zr_ray_has_key(keys + head->key_of[0], &ray)) return 0;
  }
  return 1;
}

/* zr_render_pixel_tab for the `count` pixels (ox .. ox + count - 1, oy), count at most
   ZR_ROW_PIXELS; src and out hold one pixel each. A pixel whose ray has no key of the table
   walks alone, and a row that zr_row_keyed turns down goes pixel by pixel. */
ZR_FN void zr_render_row_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                             ZR_G const unsigned short* gtab, ZR_G const int* tab, int ox, int oy, int count,
                             const ZR_RGBA* src, ZR_RGBA* out) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_SampleRec* samples = (ZR_G const ZR_SampleRec*)(tab + head->samples_at);
  ZR_G const ZR_RayKey* keys = (ZR_G const ZR_RayKey*)(tab + head->keys_at);
  const int n = zr_pixel_samples(P), fits = head->samples == n;
  ZR_RGBA sum[ZR_ROW_PIXELS], acc[ZR_ROW_PIXELS];
  ZR_Ray rays[ZR_ROW_PIXELS];
  int s, p;
  if (!zr_row_keyed(P, tab, ox, oy, count)) {
    for (p = 0; p < count; ++p) out[p] = zr_render_pixel_tab(P, atlas, gm, gtab, tab, ox + p, oy, src[p]);
    return;
  }
  for (p = 0; p < ZR_ROW_PIXELS; ++p) {
    sum[p].r = 0.0f;
    sum[p].g = 0.0f;
    sum[p].b = 0.0f;
    sum[p].a = 0.0f;
  }
  for (s = 0; s < n; ++s) {
    ZR_SampleRec k;
    const int key = fits ? head->key_of[s] : -1, time = fits ? head->time_of[s] : -1;
    unsigned int group = 0u;
    int fwd = 0;
    if (fits) {
      k = samples[s];
    } else {
      k.k = zr_sample(P, s, n);
      zr_camera_pose(P, k.k.cm, &k.pose);
    }
    for (p = 0; p < count; ++p) {
      float lx, ly;
      acc[p].r = 0.0f;
      acc[p].g = 0.0f;
      acc[p].b = 0.0f;
      acc[p].a = 0.0f;
      zr_sample_position(P, &k.k, ox + p, oy, &lx, &ly);
      if (!zr_pose_ray(P, &k.pose, lx, ly, &rays[p])) continue;
      if (key >= 0 && zr_ray_has_key(keys + key, &rays[p])) {
        group |= 1u << p;
        fwd = rays[p].d.z > 0.0f;
      } else if (P->direction < ZR_DIR_TOWARD) {
        zr_walk_xy_tab(P, atlas, gm, gtab, tab, &rays[p], -1, time, k.k.t, &acc[p]);
      } else {
        zr_walk_z_tab(P, atlas, gm, gtab, tab, &rays[p], -1, time, k.k.t, &acc[p]);
      }
    }
    /* the rays of one key share their direction's z, so their walk order */
    if (group != 0u) {
      if (P->direction < ZR_DIR_TOWARD) zr_row_walk_xy_tab(P, atlas, gm, gtab, tab, rays, group, fwd, key, time, k.k.t, acc);
      else zr_row_walk_z_tab(P, atlas, gm, gtab, tab, rays, group, fwd, key, time, k.k.t, acc);
    }
    for (p = 0; p < count; ++p) {
      sum[p].r += acc[p].r;
      sum[p].g += acc[p].g;
      sum[p].b += acc[p].b;
      sum[p].a += acc[p].a;
    }
  }
  for (p = 0; p < count; ++p) out[p] = zr_pixel_finish(P, sum[p], n, src[p]);
}

#endif
