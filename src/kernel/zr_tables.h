/* The frame's tables on the GPUs: what every pixel-sample of a frame would otherwise compute again
   and again, made once per frame by the prepass entry (KelvanePrepare) and read by the render
   entry. They hold results of the same functions the pixel computes, from the same inputs, so a
   pixel reads exactly what it would have computed:

   - a cell's state (zr_cell_state) depends on the layer, the slot, the cell and the sample time
     alone. For each sample time, layer and slot the table holds a rectangle of cells that the
     host bounds from the frame's rays; a cell outside it is computed where it is met.
   - a plane's depth, fade, footprint, blur and reach (zr_plane_depth, zr_plane_reach) depend on
     the ray only through its key (origin z, direction z, view scale and footprint directions),
     which a camera looking straight along Z shares between all its pixels. The table holds them
     for the key of one ray of each sample index's camera; a pixel whose ray has another key
     computes its own.
   - in the Z directions, for runs of ZR_RUN_PLANES planes in walk order, whether some plane of
     the run adds anything, where the walk ends in it and the widest reach on it: the prefilter
     of the CPU's tiled renderer skips a run for every layer whose lattice position cannot come
     near the pixel anywhere on it.

   - each sample index's offset, time and camera pose, the same in every pixel.

   One buffer of 4-byte words holds it all: the head and the cell rectangles, which the host
   writes, then the samples, ray keys, plane records, run records and cell states, which the
   prepass writes. */
#ifndef ZR_TABLES_H
#define ZR_TABLES_H

#define ZR_RUN_PLANES 4

/* Where the parts of a table lie and which sample indices they serve. Every count and offset
   is the host's, in words from the start of the buffer. */
typedef struct ZR_TabHead {
  int words;       /* the whole table */
  int samples;     /* samples per pixel of the block it was made for */
  int keys;        /* ray keys, each with its plane (and run) records */
  int planes;      /* plane records per key: the layers (XY) or the planes (Z) */
  int runs;        /* run records per key in the Z directions, else 0 */
  int times;       /* sample times with cell rectangles */
  int slots;       /* rectangles per layer and time: 1 (XY) or the slots of a stack (Z) */
  int rects;       /* times x layers x slots */
  int key_items;   /* prepass items that make the keys and records: one per plane (XY) or run (Z),
                      after one item per sample index */
  int cells;       /* cell states, one prepass item each after the key items */
  int rects_at, samples_at, keys_at, planes_at, runs_at, cells_at;
  int pad0, pad1;
  int key_of[ZR_MAX_SAMPLES];      /* each sample index's ray key, or -1 */
  int time_of[ZR_MAX_SAMPLES];     /* each sample index's set of rectangles, or -1 */
  int key_sample[ZR_MAX_SAMPLES];  /* the sample index each key is made for */
  int time_sample[ZR_MAX_SAMPLES]; /* the sample index whose time each set of rectangles holds */
} ZR_TabHead;

/* The cells (i0 .. i0 + w - 1, j0 .. j0 + h - 1) of one time, layer and slot, row by row from
   state `base`; w = h = 0 holds none. Rectangles lie in table order, so bases never decrease. */
typedef struct ZR_CellRect {
  int i0, j0, w, h, base;
} ZR_CellRect;

/* What sample index s is in every pixel: zr_sample's offset, time and camera mix, and the camera
   pose at that mix. */
typedef struct ZR_SampleRec {
  ZR_Sample k;
  ZR_Pose pose;
} ZR_SampleRec;

/* The key of the ray whose plane records follow; valid 0: none (that ray met no plane). Keys are
   compared with ==: a zero of either sign gives the same plane values. */
typedef struct ZR_RayKey {
  float o_z, d_z, dview, fx_x, fx_y, fy_x, fy_y;
  int valid;
} ZR_RayKey;

/* A plane visit before the hit point: zr_plane_depth's ray parameter, depth, fade, footprint and
   blur, zr_plane_reach's edge, blob and light limits and the window's half-widths; in the Z
   directions the layers whose stacks hold the plane. */
typedef struct ZR_PlaneRec {
  ZR_Hit hit;
  float lam, depth, rx, ry;
  int ok, kmin, kmax, pad;
} ZR_PlaneRec;

/* A run of planes in walk order: whether a plane before the walk's end adds anything, the walk
   position of the first plane that ends the walk (-1: none) and the widest reach among them. */
typedef struct ZR_RunRec {
  int live, end;
  float rx_max, ry_max;
} ZR_RunRec;

ZR_FN ZR_RayKey zr_ray_key(const ZR_Ray* r) {
  ZR_RayKey k;
  k.o_z = r->o.z;
  k.d_z = r->d.z;
  k.dview = r->dview;
  k.fx_x = r->fx_x;
  k.fx_y = r->fx_y;
  k.fy_x = r->fy_x;
  k.fy_y = r->fy_y;
  k.valid = 1;
  return k;
}

ZR_FN int zr_ray_has_key(ZR_G const ZR_RayKey* k, const ZR_Ray* r) {
  return k->valid && k->o_z == r->o.z && k->d_z == r->d.z && k->dview == r->dview && k->fx_x == r->fx_x &&
         k->fx_y == r->fx_y && k->fy_x == r->fy_x && k->fy_y == r->fy_y;
}

/* The values of plane z = zp for this ray, as zr_shade computes them before the hit point. */
ZR_FN void zr_plane_values(ZR_PARAMS P, float zp, const ZR_Ray* r, float pitch_x, float pitch_y, ZR_PlaneRec* e) {
  e->rx = 0.0f;
  e->ry = 0.0f;
  e->kmin = 0;
  e->kmax = -1;
  e->pad = 0;
  e->ok = zr_plane_depth(P, zp, r, &e->hit, &e->lam, &e->depth);
  if (e->ok) zr_plane_reach(P, &e->hit, pitch_x, pitch_y, &e->rx, &e->ry);
}

/* A hit record with every field set, for records made where no plane adds anything. */
ZR_FN void zr_clear_hit(ZR_Hit* h) {
  h->gx = h->gy = h->fp_em = h->blur_em = h->fade = h->t = 0.0f;
  h->layer = h->slot = 0;
  h->layer_hash = 0u;
  h->wb = h->lod = h->sig2 = h->lim_u = h->lim_w = 0.0f;
  h->gfade_u = h->gfade_ku = h->gfade_w = h->gfade_kw = h->bfade_r2 = h->bfade_k = 0.0f;
}

/* Plane g of the Z walk's position gg. */
ZR_FN int zr_z_plane_at(int gg, int G, int fwd) { return fwd ? gg : G - 1 - gg; }

/* The records of the planes of run `run` of a Z walk (the first `count` of e) and the run's own,
   as the walk meets them. */
ZR_FN void zr_run_values(ZR_PARAMS P, const ZR_Ray* ray, int run, int fwd, float pitch_x, float pitch_y,
                         ZR_PlaneRec* e, int* count, ZR_RunRec* r) {
  const int G = zr_z_plane_count(P);
  const int gg0 = run * ZR_RUN_PLANES;
  int q, n = zr_mini(G - gg0, ZR_RUN_PLANES);
  r->live = 0;
  r->end = -1;
  r->rx_max = 0.0f;
  r->ry_max = 0.0f;
  for (q = 0; q < n; ++q) {
    const int g = zr_z_plane_at(gg0 + q, G, fwd);
    zr_clear_hit(&e[q].hit);
    zr_plane_values(P, P->layer_z0 + (float)g * P->z_pitch, ray, pitch_x, pitch_y, &e[q]);
    zr_z_plane_layers(P, g, &e[q].kmin, &e[q].kmax);
    if (r->end >= 0) continue;
    if (!e[q].ok) {
      if (e[q].depth >= P->fog_end) r->end = gg0 + q;
      continue;
    }
    r->live = 1;
    r->rx_max = ZR_FMAX(r->rx_max, e[q].rx);
    r->ry_max = ZR_FMAX(r->ry_max, e[q].ry);
  }
  *count = n;
}

/* ---- the prepass ------------------------------------------------------------------------ */

ZR_FN ZR_G const ZR_TabHead* zr_tab_head(ZR_G const int* tab) { return (ZR_G const ZR_TabHead*)tab; }

/* The ray of key `key`: the ray of its sample index through output pixel (0, 0). Returns 0 when
   it meets no plane. */
ZR_FN int zr_key_ray(ZR_PARAMS P, ZR_G const ZR_TabHead* head, int key, ZR_Ray* ray) {
  const ZR_Sample k = zr_sample(P, head->key_sample[key], zr_pixel_samples(P));
  ZR_Pose pose;
  float lx, ly;
  zr_sample_position(P, &k, 0, 0, &lx, &ly);
  zr_camera_pose(P, k.cm, &pose);
  return zr_pose_ray(P, &pose, lx, ly, ray);
}

/* Key item `item`: one plane's record (XY) or one run's records (Z) of one key; the first item
   of each key writes the key. */
ZR_FN void zr_prepare_key_item(ZR_PARAMS P, ZR_G int* tab, int item) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  const int per_key = head->runs > 0 ? head->runs : head->planes;
  const int key = item / per_key, index = item - key * per_key;
  ZR_G ZR_PlaneRec* planes = (ZR_G ZR_PlaneRec*)(tab + head->planes_at) + key * head->planes;
  ZR_Ray ray;
  ZR_RayKey rk;
  float pitch_x, pitch_y;
  int ok = zr_key_ray(P, head, key, &ray);
  zr_pitches(P, &pitch_x, &pitch_y);
  if (ok) {
    rk = zr_ray_key(&ray);
  } else {
    rk.o_z = rk.d_z = rk.dview = rk.fx_x = rk.fx_y = rk.fy_x = rk.fy_y = 0.0f;
    rk.valid = 0;
  }
  if (index == 0) ((ZR_G ZR_RayKey*)(tab + head->keys_at))[key] = rk;
  if (!ok) return;
  if (head->runs > 0) {
    ZR_PlaneRec e[ZR_RUN_PLANES];
    ZR_RunRec r;
    int q, n;
    zr_run_values(P, &ray, index, ray.d.z > 0.0f, pitch_x, pitch_y, e, &n, &r);
    for (q = 0; q < n; ++q) planes[zr_z_plane_at(index * ZR_RUN_PLANES + q, head->planes, ray.d.z > 0.0f)] = e[q];
    ((ZR_G ZR_RunRec*)(tab + head->runs_at))[key * head->runs + index] = r;
  } else {
    ZR_PlaneRec e;
    zr_clear_hit(&e.hit);
    zr_plane_values(P, P->layer_z0 + (float)index * P->layer_spacing, &ray, pitch_x, pitch_y, &e);
    planes[index] = e;
  }
}

/* The rectangle that holds cell state c: the last one whose base is at most c. */
ZR_FN int zr_rect_of_cell(ZR_G const ZR_CellRect* rects, int n, int c) {
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (rects[mid].base <= c) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/* Cell item c: the state of the c-th cell of the rectangles. */
ZR_FN void zr_prepare_cell_item(ZR_PARAMS P, ZR_G const unsigned short* gtab, ZR_G int* tab, int c) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_G const ZR_CellRect* rects = (ZR_G const ZR_CellRect*)(tab + head->rects_at);
  const int r = zr_rect_of_cell(rects, head->rects, c);
  const ZR_CellRect rect = rects[r];
  const int per_time = P->n_layers * head->slots;
  const int ti = r / per_time, k = (r - ti * per_time) / head->slots;
  const int d = c - rect.base, dj = d / rect.w;
  ZR_Hit hit;
  ZR_CellState st;
  zr_clear_hit(&hit);
  hit.t = zr_sample(P, head->time_sample[ti], zr_pixel_samples(P)).t;
  hit.layer = k;
  hit.slot = r - ti * per_time - k * head->slots;
  hit.layer_hash = P->layer_hash[k];
  st.head = st.glide = st.mirror = st.gid = 0;
  st.off = st.bright = st.bright_int = st.jitter = st.flick = st.cr = st.cg = st.cb = 0.0f;
  zr_cell_state(P, gtab, &hit, rect.i0 + (d - dj * rect.w), rect.j0 + dj, &st);
  ((ZR_G ZR_CellState*)(tab + head->cells_at))[c] = st;
}

/* Sample item s: sample index s's record. */
ZR_FN void zr_prepare_sample_item(ZR_PARAMS P, ZR_G int* tab, int s) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  ZR_SampleRec r;
  r.k = zr_sample(P, s, head->samples);
  zr_camera_pose(P, r.k.cm, &r.pose);
  ((ZR_G ZR_SampleRec*)(tab + head->samples_at))[s] = r;
}

/* Prepass item `item` of a table: one per sample index, the key items, then one per cell state. */
ZR_FN void zr_prepare_item(ZR_PARAMS P, ZR_G const unsigned short* gtab, ZR_G int* tab, int item) {
  ZR_G const ZR_TabHead* head = zr_tab_head(tab);
  if (item < 0) return;
  if (item < head->samples) {
    zr_prepare_sample_item(P, tab, item);
    return;
  }
  item -= head->samples;
  if (item < head->key_items) zr_prepare_key_item(P, tab, item);
  else if (item - head->key_items < head->cells) zr_prepare_cell_item(P, gtab, tab, item - head->key_items);
}

#endif
