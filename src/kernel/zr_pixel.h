/* The pixel pipeline: samples of a pixel, camera rays, the front-to-back walk over the
   glyph planes, the cell window of each plane, and the composite over the background. */
#ifndef ZR_PIXEL_H
#define ZR_PIXEL_H

typedef struct ZR_Vec3 {
  float x, y, z;
} ZR_Vec3;

/* A camera ray with what every plane visit derives from it alone: the direction of the
   hit point's displacement per output pixel in x (fx) and in y (fy), before scaling by the
   ray parameter. */
typedef struct ZR_Ray {
  ZR_Vec3 o, d;
  float dview;
  float fx_x, fx_y, fy_x, fy_y;
} ZR_Ray;

ZR_FN ZR_Ray zr_make_ray(ZR_Vec3 o, ZR_Vec3 d, float dview, ZR_Vec3 ddx, ZR_Vec3 ddy) {
  ZR_Ray r;
  float sx = ddx.z / d.z, sy = ddy.z / d.z;
  r.o = o;
  r.d = d;
  r.dview = dview;
  r.fx_x = ddx.x - d.x * sx;
  r.fx_y = ddx.y - d.y * sx;
  r.fy_x = ddy.x - d.x * sy;
  r.fy_y = ddy.y - d.y * sy;
  return r;
}

/* The part of a plane visit that every ray with the same origin z, direction z, view scale
   and footprint directions shares: the ray parameter lam, the depth, fade, footprint and
   blur. Returns 0 when the plane adds nothing; *depth is -1 behind the eye. */
ZR_FN int zr_plane_depth(ZR_PARAMS P, float zp, const ZR_Ray* r, ZR_Hit* hit, float* lam_out, float* depth) {
  float lam = (zp - r->o.z) / r->d.z;
  float dep, fade, ax, ay, bx, by, la, lb;
  *depth = -1.0f;
  *lam_out = lam;
  if (!(lam > 0.0f)) return 0;
  dep = lam * r->dview;
  *depth = dep;
  fade = (1.0f - zr_smooth((dep - P->fog_start) / (P->fog_end - P->fog_start))) *
         zr_smooth((dep - P->near_start) / (P->near_end - P->near_start));
  if (!(fade > 0.0f)) return 0;
  ax = lam * r->fx_x;
  ay = lam * r->fx_y;
  bx = lam * r->fy_x;
  by = lam * r->fy_y;
  la = ZR_SQRT(ax * ax + ay * ay);
  lb = ZR_SQRT(bx * bx + by * by);
  hit->fp_em = ZR_FMAX(la, lb) * P->inv_char_size;
  hit->blur_em = 0.0f;
  if (P->dof_on && P->dof_focus > 0.0f) {
    hit->blur_em = P->dof_aperture * ZR_FABS(dep - P->dof_focus) / P->dof_focus * P->inv_char_size;
  }
  hit->fade = fade;
  return 1;
}

/* Intersects the ray with the plane z = zp: the hit point (px, py) in world pixels, and the
   hit's fade, footprint and blur. Returns 0 when the plane adds nothing; *depth is -1
   behind the eye. */
ZR_FN int zr_plane_ray(ZR_PARAMS P, float zp, const ZR_Ray* r, float* px, float* py, ZR_Hit* hit, float* depth) {
  float lam;
  if (!zr_plane_depth(P, zp, r, hit, &lam, depth)) return 0;
  *px = r->o.x + lam * r->d.x;
  *py = r->o.y + lam * r->d.y;
  return 1;
}

/* The cell pitches of the lattice in the current direction. */
ZR_FN void zr_pitches(ZR_PARAMS P, float* pitch_x, float* pitch_y) {
  const int dir = P->direction;
  if (dir == ZR_DIR_LEFT || dir == ZR_DIR_RIGHT) {
    *pitch_x = P->pitch_along;
    *pitch_y = P->pitch_across;
  } else if (dir >= ZR_DIR_TOWARD) {
    *pitch_x = P->z_lane_pitch;
    *pitch_y = P->z_lane_pitch;
  } else {
    *pitch_x = P->pitch_across;
    *pitch_y = P->pitch_along;
  }
}

/* One axis of a plane's window. sharp is how far beyond the em box the glyph's ink, edge and
   glow reach, blob how far its blob is drawn (3 sigma from the centre), held how far beyond
   the box the tile and the window's cells hold them, all in em. A glow that would reach past
   what is held fades to zero over the last stretch instead of being cut: from *fade_from (a
   distance |u - 0.5| from the glyph centre) over 1 / *fade_k. Returns the distance from the
   centre beyond which the glyph adds nothing. */
ZR_FN float zr_axis_reach(float sharp, float blob, float held, float* fade_from, float* fade_k) {
  const float pad = (float)ZR_GLYPH_PAD / (float)ZR_GLYPH_INK;
  *fade_from = 1.0e30f;
  *fade_k = 0.0f;
  if (sharp > held) {
    float band = ZR_FMIN(sharp - held, pad);
    *fade_from = 0.5f + held - band;
    *fade_k = 1.0f / band;
    sharp = held;
  }
  return 0.5f + ZR_FMAX(sharp, blob);
}

/* How far beyond the em box a plane's window may reach across (u) and down (w), em: its 7 x 7
   cells hold every cell whose centre lies within 2.5 cells of the point, 2 along a gliding
   stream. */
ZR_FN void zr_window_caps(ZR_PARAMS P, float pitch_x, float pitch_y, float* cap_u, float* cap_w) {
  const int dir = P->direction;
  const int glide = P->motion == ZR_MOTION_SMOOTH && dir < ZR_DIR_TOWARD;
  const int along_y = dir == ZR_DIR_DOWN || dir == ZR_DIR_UP;
  *cap_u = ((glide && !along_y) ? 2.0f : 2.5f) * pitch_x * P->inv_char_size - 0.5f;
  *cap_w = ((glide && along_y) ? 2.0f : 2.5f) * pitch_y * P->inv_char_size - 0.5f;
}

/* Edge softness, blob shape and reach of the glyphs on one plane; they depend on the
   plane's footprint and blur alone, so every layer that shares the plane shares them.
   Returns the reach as a half-window in cells through *rx, *ry. */
ZR_FN void zr_plane_reach(ZR_PARAMS P, ZR_Hit* hit, float pitch_x, float pitch_y, float* rx, float* ry) {
  const int dir = P->direction;
  const int glide = P->motion == ZR_MOTION_SMOOTH && dir < ZR_DIR_TOWARD;
  const int along_y = dir == ZR_DIR_DOWN || dir == ZR_DIR_UP;
  const float pad = (float)ZR_GLYPH_PAD / (float)ZR_GLYPH_INK;
  float aa, wb, lod, sig2, ink, sharp_u, sharp_w, sig, blob, cap_u, cap_w, r;
  aa = ZR_FMAX(hit->fp_em, 0.6f / (float)ZR_GLYPH_INK);
  wb = ZR_SQRT(aa * aa + hit->blur_em * hit->blur_em);
  /* sharp up to 0.12 em of softness, a blob from 0.32 em: below that a glyph is a few
     pixels and its strokes would only alias */
  lod = zr_sat((wb - 0.12f) * 5.0f);
  sig2 = ZR_FMIN(0.06f + 0.25f * wb * wb, 0.64f);
  /* Light reaches from the glyph's farthest ink (the stroke weight grows it; down and up it
     may leave the em box by a few texels, across by half a texel) as far as the softened edge
     and, with glow, the glow's blurred radius: both fall to exactly zero there. */
  ink = ZR_FMAX(P->weight, 0.0f);
  sharp_u = (ink + ZR_INK_OVER_ACROSS) + 0.5f * wb;
  sharp_w = (ink + ZR_INK_OVER_DOWN) + 0.5f * wb;
  if (P->glow > 0.0f || P->head_glow > 0.0f) {
    const float gr = P->glow_radius + 0.5f * hit->blur_em;
    sharp_u = ZR_FMAX(sharp_u, (ink + ZR_INK_OVER_ACROSS) + gr);
    sharp_w = ZR_FMAX(sharp_w, (ink + ZR_INK_OVER_DOWN) + gr);
  }
  /* The blob is drawn to 3 sigma from the glyph centre. */
  sig = 0.0f;
  blob = 0.0f;
  if (lod > 0.0f) {
    sig = ZR_SQRT(sig2);
    blob = 3.0f * sig - 0.5f;
  }
  /* The window holds no more than its cells do, and the tile holds distances as far as its
     margin. */
  zr_window_caps(P, pitch_x, pitch_y, &cap_u, &cap_w);
  hit->wb = wb;
  hit->lod = lod;
  hit->sig2 = sig2;
  hit->lim_u = zr_axis_reach(sharp_u, ZR_FMIN(blob, cap_u), ZR_FMIN(pad, cap_u), &hit->gfade_u, &hit->gfade_ku);
  hit->lim_w = zr_axis_reach(sharp_w, ZR_FMIN(blob, cap_w), ZR_FMIN(pad, cap_w), &hit->gfade_w, &hit->gfade_kw);
  /* The blob fades out over its last half sigma inside the window, round as the blob is;
     sharp glyphs have no blob to fade. */
  hit->bfade_r2 = 1.0e30f;
  hit->bfade_k = 0.0f;
  if (lod > 0.0f) {
    r = ZR_FMIN(hit->lim_u, hit->lim_w);
    hit->bfade_r2 = ZR_FMAX(r - 0.5f * sig, 0.0f);
    hit->bfade_r2 *= hit->bfade_r2;
    hit->bfade_k = 1.0f / ZR_FMAX(r * r - hit->bfade_r2, 1e-6f);
  }

  *rx = hit->lim_u * P->char_size / pitch_x;
  *ry = hit->lim_w * P->char_size / pitch_y;
  if (glide) {
    if (along_y) *ry += 0.5f;
    else *rx += 0.5f;
  }
}

/* The cells of the hit's layer whose centre lies within (rx, ry) cells of the lattice point
   (bx + layer offset, by + layer offset), at most 7 x 7 around it: columns i0..i1 and rows
   j0..j1. Sets the hit's lattice position; returns 0 when the point has no cells. */
ZR_FN_INNER int zr_cell_window(ZR_PARAMS P, ZR_Hit* hit, float bx, float by, float rx, float ry, int* i0, int* i1, int* j0,
                         int* j1) {
  int ic, jc;
  hit->gx = bx + P->layer_ox[hit->layer];
  hit->gy = by + P->layer_oy[hit->layer];
  /* A point a billion cells out (a ray grazing its plane, an origin far off the layer) has no
     cell worth drawing, and its cell index would not fit an int. */
  if (!(ZR_FABS(hit->gx) < 1.0e9f && ZR_FABS(hit->gy) < 1.0e9f)) return 0;
  ic = (int)ZR_FLOOR_V(hit->gx);
  jc = (int)ZR_FLOOR_V(hit->gy);
  *i0 = zr_maxi((int)ZR_CEIL_V(hit->gx - 0.5f - rx), ic - 3);
  *i1 = zr_mini((int)ZR_FLOOR_V(hit->gx - 0.5f + rx), ic + 3);
  *j0 = zr_maxi((int)ZR_CEIL_V(hit->gy - 0.5f - ry), jc - 3);
  *j1 = zr_mini((int)ZR_FLOOR_V(hit->gy - 0.5f + ry), jc + 3);
  return 1;
}

/* Visits, in row order, the cells of the window above. */
ZR_FN void zr_visit_cells(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                          ZR_G const unsigned short* gtab, ZR_Hit* hit, float bx, float by, float pitch_x,
                          float pitch_y, float rx, float ry, ZR_RGBA* acc) {
  int i0, i1, j0, j1, i, j;
  if (!zr_cell_window(P, hit, bx, by, rx, ry, &i0, &i1, &j0, &j1)) return;
  for (j = j0; j <= j1; ++j) {
    for (i = i0; i <= i1; ++i) zr_cell(P, atlas, gm, gtab, hit, i, j, pitch_x, pitch_y, acc);
  }
}

/* Visits, in row order, the cells of one plane whose glyph can reach the hit point. */
ZR_FN void zr_lattice(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, ZR_G const unsigned short* gtab,
                      ZR_Hit* hit, float px, float py, ZR_RGBA* acc) {
  float pitch_x, pitch_y, rx, ry;
  zr_pitches(P, &pitch_x, &pitch_y);
  zr_plane_reach(P, hit, pitch_x, pitch_y, &rx, &ry);
  zr_visit_cells(P, atlas, gm, gtab, hit, px / pitch_x, py / pitch_y, pitch_x, pitch_y, rx, ry, acc);
}

/* The camera at camera mix cm between shutter open and close: what every ray of one sample
   index shares. */
typedef struct ZR_Pose {
  ZR_Vec3 o, ax, ay, az, ddx, ddy;
  float zoom;
  float az_len; /* length of az, at least 1e-12 */
} ZR_Pose;

ZR_FN void zr_camera_pose(ZR_PARAMS P, float cm, ZR_Pose* c) {
  ZR_CAMPTR c0 = &P->cam0;
  ZR_CAMPTR c1 = &P->cam1;
  c->o.x = zr_lerp(c0->pos[0], c1->pos[0], cm);
  c->o.y = zr_lerp(c0->pos[1], c1->pos[1], cm);
  c->o.z = zr_lerp(c0->pos[2], c1->pos[2], cm);
  c->ax.x = zr_lerp(c0->ax[0], c1->ax[0], cm);
  c->ax.y = zr_lerp(c0->ax[1], c1->ax[1], cm);
  c->ax.z = zr_lerp(c0->ax[2], c1->ax[2], cm);
  c->ay.x = zr_lerp(c0->ay[0], c1->ay[0], cm);
  c->ay.y = zr_lerp(c0->ay[1], c1->ay[1], cm);
  c->ay.z = zr_lerp(c0->ay[2], c1->ay[2], cm);
  c->az.x = zr_lerp(c0->az[0], c1->az[0], cm);
  c->az.y = zr_lerp(c0->az[1], c1->az[1], cm);
  c->az.z = zr_lerp(c0->az[2], c1->az[2], cm);
  c->zoom = zr_lerp(c0->zoom, c1->zoom, cm);
  c->az_len = ZR_FMAX(ZR_SQRT(c->az.x * c->az.x + c->az.y * c->az.y + c->az.z * c->az.z), 1e-12f);
  c->ddx.x = P->ds_x * c->ax.x;
  c->ddx.y = P->ds_x * c->ax.y;
  c->ddx.z = P->ds_x * c->ax.z;
  c->ddy.x = P->ds_y * c->ay.x;
  c->ddy.y = P->ds_y * c->ay.y;
  c->ddy.z = P->ds_y * c->ay.z;
}

/* The ray of the pose through full-resolution layer position (lx, ly). Returns 0 when the ray
   runs parallel to the planes and meets none. */
ZR_FN int zr_pose_ray(ZR_PARAMS P, const ZR_Pose* c, float lx, float ly, ZR_Ray* ray) {
  ZR_Vec3 d;
  float ix = lx - P->center_x, iy = ly - P->center_y, dview;
  d.x = ix * c->ax.x + iy * c->ay.x + c->zoom * c->az.x;
  d.y = ix * c->ax.y + iy * c->ay.y + c->zoom * c->az.y;
  d.z = ix * c->ax.z + iy * c->ay.z + c->zoom * c->az.z;
  if (ZR_FABS(d.z) < 1e-6f) return 0;
  dview = (d.x * c->az.x + d.y * c->az.y + d.z * c->az.z) / c->az_len;
  *ray = zr_make_ray(c->o, d, dview, c->ddx, c->ddy);
  return 1;
}

/* The camera ray through full-resolution layer position (lx, ly) with camera mix cm between
   shutter open and close. Returns 0 when the ray runs parallel to the planes and meets none. */
ZR_FN int zr_camera_ray(ZR_PARAMS P, float lx, float ly, float cm, ZR_Ray* ray) {
  ZR_Pose c;
  zr_camera_pose(P, cm, &c);
  return zr_pose_ray(P, &c, lx, ly, ray);
}

/* Layer planes in the Z directions: plane count G, and the layers kmin..kmax whose stack
   of slots holds plane g (consecutive stacks overlap when the layer step is below the
   stack's slot count). */
ZR_FN int zr_z_plane_count(ZR_PARAMS P) { return (P->n_layers - 1) * P->z_layer_step + P->z_slots; }
ZR_FN void zr_z_plane_layers(ZR_PARAMS P, int g, int* kmin, int* kmax) {
  const int S = P->z_slots, M = P->z_layer_step;
  *kmin = g - S + 1 > 0 ? (g - S + M) / M : 0;
  *kmax = zr_mini(P->n_layers - 1, g / M);
}

/* Occluding rain stops the walk once what it has met is this opaque: the rest could add at
   most 0.4 % of the pixel, below one 8-bit level. */
#define ZR_OPAQUE_ENOUGH 0.996f

/* Premultiplied light and coverage of one ray through full-resolution layer position
   (lx, ly) at time t, with camera mix cm between shutter open and close. */
ZR_FN ZR_RGBA zr_shade(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, ZR_G const unsigned short* gtab,
                       float lx, float ly, float t, float cm) {
  ZR_RGBA acc;
  ZR_Hit hit;
  ZR_Ray ray;
  float px, py, depth;
  int fwd, occl;
  acc.r = 0.0f;
  acc.g = 0.0f;
  acc.b = 0.0f;
  acc.a = 0.0f;
  if (!zr_camera_ray(P, lx, ly, cm, &ray)) return acc;
  fwd = ray.d.z > 0.0f;
  occl = P->blend == ZR_BLEND_OCCLUDE;
  hit.t = t;
  hit.slot = 0;

  if (P->direction < ZR_DIR_TOWARD) {
    int n = P->n_layers, kk;
    for (kk = 0; kk < n; ++kk) {
      int k = fwd ? kk : n - 1 - kk;
      float zp = P->layer_z0 + (float)k * P->layer_spacing;
      if (!zr_plane_ray(P, zp, &ray, &px, &py, &hit, &depth)) {
        if (depth >= P->fog_end) break;
        continue;
      }
      hit.layer = k;
      hit.layer_hash = P->layer_hash[k];
      zr_lattice(P, atlas, gm, gtab, &hit, px, py, &acc);
      if (occl && acc.a > ZR_OPAQUE_ENOUGH) break;
    }
  } else {
    int G = zr_z_plane_count(P), M = P->z_layer_step, gg;
    float pitch_x, pitch_y, rx, ry, bx, by;
    zr_pitches(P, &pitch_x, &pitch_y);
    for (gg = 0; gg < G; ++gg) {
      int g = fwd ? gg : G - 1 - gg;
      float zp = P->layer_z0 + (float)g * P->z_pitch;
      int kmin, kmax, k;
      if (!zr_plane_ray(P, zp, &ray, &px, &py, &hit, &depth)) {
        if (depth >= P->fog_end) break;
        continue;
      }
      zr_z_plane_layers(P, g, &kmin, &kmax);
      /* the layers sharing this plane share its footprint, blur and reach */
      zr_plane_reach(P, &hit, pitch_x, pitch_y, &rx, &ry);
      bx = px / pitch_x;
      by = py / pitch_y;
      for (k = kmin; k <= kmax; ++k) {
        hit.layer = k;
        hit.slot = g - k * M;
        hit.layer_hash = P->layer_hash[k];
        zr_visit_cells(P, atlas, gm, gtab, &hit, bx, by, pitch_x, pitch_y, rx, ry, &acc);
      }
      if (occl && acc.a > ZR_OPAQUE_ENOUGH) break;
    }
  }
  return acc;
}

/* What sample s of n is in every pixel: its offset (jx, jy) in the pixel, its time t and its
   camera mix cm between shutter open and close. */
typedef struct ZR_Sample {
  float jx, jy, t, cm;
} ZR_Sample;

ZR_FN ZR_Sample zr_sample(ZR_PARAMS P, int s, int n) {
  ZR_Sample k;
  k.jx = 0.5f;
  k.jy = 0.5f;
  if (P->aa_grid != 0 && n > 1) {
    /* R2 low-discrepancy sequence: any count spreads evenly over the pixel */
    k.jx = 0.5f + (float)s * 0.75487766f;
    k.jx -= ZR_FLOOR(k.jx);
    k.jy = 0.5f + (float)s * 0.56984029f;
    k.jy -= ZR_FLOOR(k.jy);
  }
  k.t = P->time;
  k.cm = 0.0f;
  if (P->shutter_len > 0.0f) {
    float f = ((float)s + 0.5f) / (float)n;
    k.t = P->time + (P->shutter_open + f * P->shutter_len);
    k.cm = f;
  }
  if (P->loop_on) k.t = zr_fmodp(k.t, P->loop_len);
  return k;
}

/* Full-resolution layer position (lx, ly) of a sample in output pixel (ox, oy). */
ZR_FN void zr_sample_position(ZR_PARAMS P, const ZR_Sample* k, int ox, int oy, float* lx, float* ly) {
  *lx = ((float)(ox + P->out_x0) + k->jx) * P->ds_x;
  *ly = ((float)(oy + P->out_y0) + k->jy) * P->ds_y;
}

/* Layer position (lx, ly), time t and camera mix cm of sample s of n of output pixel
   (ox, oy). */
ZR_FN void zr_pixel_sample(ZR_PARAMS P, int ox, int oy, int s, int n, float* lx, float* ly, float* t, float* cm) {
  ZR_Sample k = zr_sample(P, s, n);
  zr_sample_position(P, &k, ox, oy, lx, ly);
  *t = k.t;
  *cm = k.cm;
}

/* Samples of a pixel. */
ZR_FN int zr_pixel_samples(ZR_PARAMS P) { return zr_maxi(1, zr_mini(P->n_samples, ZR_MAX_SAMPLES)); }

/* Straight-alpha colour of a pixel from the sum of its n samples' light, composited over the
   background; src is the straight source pixel. */
ZR_FN ZR_RGBA zr_pixel_finish(ZR_PARAMS P, ZR_RGBA sum, int n, ZR_RGBA src) {
  float sr = sum.r, sg = sum.g, sb = sum.b, sa = sum.a, inv, mx, ra, hidden, pa;
  ZR_RGBA out;
  inv = 1.0f / (float)n;
  sr *= inv;
  sg *= inv;
  sb *= inv;
  sa *= inv;
  mx = ZR_FMAX(sr, ZR_FMAX(sg, sb));
  if (P->blend == ZR_BLEND_OCCLUDE) {
    ra = zr_sat(ZR_FMAX(sa, mx));
    hidden = zr_sat(sa);
  } else {
    ra = zr_sat(mx);
    hidden = 0.0f;
  }
  pa = ra;
  if (P->background == ZR_BG_COLOR) {
    sr += P->bg_rgb[0] * (1.0f - hidden);
    sg += P->bg_rgb[1] * (1.0f - hidden);
    sb += P->bg_rgb[2] * (1.0f - hidden);
    pa = 1.0f;
  } else if (P->background == ZR_BG_ORIGINAL) {
    float a = zr_sat(src.a);
    sr += src.r * a * (1.0f - hidden);
    sg += src.g * a * (1.0f - hidden);
    sb += src.b * a * (1.0f - hidden);
    pa = ra + (1.0f - ra) * a;
  }
  if (pa > 1e-6f) {
    float ia = 1.0f / pa;
    out.r = sr * ia;
    out.g = sg * ia;
    out.b = sb * ia;
  } else {
    out.r = 0.0f;
    out.g = 0.0f;
    out.b = 0.0f;
  }
  out.a = pa;
  return out;
}

/* Straight-alpha colour of output pixel (ox, oy); src is the straight source pixel, read
   only over the layer's own pixels. */
ZR_FN ZR_RGBA zr_render_pixel(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                              ZR_G const unsigned short* gtab, int ox, int oy, ZR_RGBA src) {
  int n = zr_pixel_samples(P), s;
  ZR_RGBA sum;
  sum.r = 0.0f;
  sum.g = 0.0f;
  sum.b = 0.0f;
  sum.a = 0.0f;
  for (s = 0; s < n; ++s) {
    float lx, ly, t, cm;
    ZR_RGBA c;
    zr_pixel_sample(P, ox, oy, s, n, &lx, &ly, &t, &cm);
    c = zr_shade(P, atlas, gm, gtab, lx, ly, t, cm);
    sum.r += c.r;
    sum.g += c.g;
    sum.b += c.b;
    sum.a += c.a;
  }
  return zr_pixel_finish(P, sum, n, src);
}

#endif
