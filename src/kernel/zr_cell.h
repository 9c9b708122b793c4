/* The drop model: whether one lattice cell shows a glyph at one time, which glyph, how
   bright and in what colour. Every decision is a hash of integer keys, so any cell can be
   evaluated at any time, in any order, on any target. */
#ifndef ZR_CELL_H
#define ZR_CELL_H

/* What one plane visit hands to the lattice and the cells. */
typedef struct ZR_Hit {
  float gx, gy;   /* continuous lattice coordinates of the hit, cells */
  float fp_em;    /* footprint of one output pixel on the plane, em */
  float blur_em;  /* depth-of-field blur on the plane, em */
  float fade;     /* fog fade times near fade */
  float t;        /* sample time, wrapped into the loop */
  int layer;
  int slot;
  zr_u32 layer_hash;
  float wb;       /* edge softness, em */
  float lod;      /* 0 sharp glyph .. 1 blob */
  float sig2;     /* blob variance, em squared */
  float lim;      /* farthest |u - 0.5|, |v - 0.5| at which a glyph still adds light, em */
} ZR_Hit;

ZR_FN void zr_cell(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, ZR_G const unsigned short* gtab,
                   const ZR_Hit* hit, int ci, int cj, float pitch_x, float pitch_y, ZR_RGBA* acc) {
  const int dir = P->direction;
  const int stepped = P->motion == ZR_MOTION_STEPPED;
  int la, lb, along, cap, span, fo, m, q, c, kc, J, j, head, gid, var, is_z;
  zr_u32 hl, hs, hcell, selector;
  float v, L, D, T, cf, cfl, best_age, best_h, r, bright, u, w, k, cov, gl, amt;
  float cr, cg, cb;

  /* Lane coordinates: along grows in the direction of travel. */
  cap = 1 << 30;
  lb = 0;
  if (dir == ZR_DIR_DOWN) {
    la = ci;
    along = cj;
  } else if (dir == ZR_DIR_UP) {
    la = ci;
    along = -cj - 1;
  } else if (dir == ZR_DIR_RIGHT) {
    la = cj;
    lb = 1;
    along = ci;
  } else if (dir == ZR_DIR_LEFT) {
    la = cj;
    lb = 1;
    along = -ci - 1;
  } else if (dir == ZR_DIR_TOWARD) {
    la = ci;
    lb = cj;
    along = P->z_slots - 1 - hit->slot;
    cap = P->z_slots;
  } else {
    la = ci;
    lb = cj;
    along = hit->slot;
    cap = P->z_slots;
  }
  is_z = dir >= ZR_DIR_TOWARD;

  hl = zr_hash2(zr_hash2(hit->layer_hash, (zr_u32)la), (zr_u32)lb ^ 0x2545F491u);
  if (zr_rand(hl, 1u) < P->empty_lanes) return;

  /* Segment of the lane that holds this cell. */
  span = (int)(P->travel * (1.0f + P->travel_var * zr_rand_pm(hl, 2u)) + 0.5f);
  span = zr_maxi(2, zr_mini(span, cap));
  fo = along + (span >= cap ? 0 : (int)(zr_rand(hl, 3u) * (float)span));
  m = zr_fdiv(fo, span);
  q = fo - m * span;
  hs = zr_hash2(hl, (zr_u32)m);

  /* Drop timing. */
  v = ZR_FMAX(0.05f, P->speed * (1.0f + P->speed_var * zr_rand_pm(hs, 1u)));
  L = ZR_FMAX(1.0f, P->trail * (1.0f + P->trail_var * zr_rand_pm(hs, 2u)));
  D = ((float)span + L) / v;
  T = D / P->density * (0.7f + 0.6f * zr_rand(hs, 3u));
  kc = 1;
  if (P->loop_on) {
    /* held below a billion events: a cycle that short or a time that long has no other sense,
       and every index stays an int */
    kc = zr_maxi(1, (int)ZR_FMIN(P->loop_len / T + 0.5f, 1.0e9f));
    T = P->loop_len / (float)kc;
  }
  cf = hit->t / T + zr_rand(hs, 4u);
  cfl = ZR_FLOOR(cf);
  c = (int)ZR_FMAX(ZR_FMIN(cfl, 1.0e9f), -1.0e9f);
  J = zr_mini(ZR_MAX_OVERLAP, (int)ZR_FMIN(D / T, (float)ZR_MAX_OVERLAP) + 2);

  /* The youngest drop whose trail covers the cell wins. */
  best_age = 1e30f;
  best_h = 0.0f;
  for (j = 0; j < J; ++j) {
    float tau = (cf - (cfl - (float)j)) * T;
    int cid = P->loop_on ? zr_fmod(c - j, kc) : c - j;
    zr_u32 hc = zr_hash2(hs, (zr_u32)cid ^ 0x9E3779B9u);
    float hpos, age;
    if (T > D) tau -= zr_rand(hc, 1u) * (T - D) * 0.9f;
    if (tau < 0.0f) continue;
    hpos = v * tau;
    age = stepped ? ZR_FLOOR(hpos) - (float)q : hpos - ((float)q + 0.5f);
    if (!((stepped ? age >= 0.0f : age >= -0.5f) && age < L)) continue;
    if (age < best_age) {
      best_age = age;
      best_h = hpos;
    }
  }
  if (best_age > 1e29f) return;
  head = best_age < 0.5f && best_h < (float)span;
  r = zr_sat(best_age / L);
  bright = head ? 1.0f : zr_pow(1.0f - r, P->falloff);
  if (bright <= 0.0f) return;

  /* Em position of the hit in the cell's glyph box. */
  u = (hit->gx - (float)ci - 0.5f) * pitch_x * P->inv_char_size + 0.5f;
  w = (hit->gy - (float)cj - 0.5f) * pitch_y * P->inv_char_size + 0.5f;
  if (head && !stepped && !is_z) {
    float off = (best_h - ((float)q + 0.5f)) * P->pitch_along * P->inv_char_size;
    if (dir == ZR_DIR_DOWN) w -= off;
    else if (dir == ZR_DIR_UP) w += off;
    else if (dir == ZR_DIR_RIGHT) u -= off;
    else u += off;
  }
  if (ZR_FABS(u - 0.5f) > hit->lim || ZR_FABS(w - 0.5f) > hit->lim) return;

  /* Blank groups in the trail; heads are never blank. */
  if (!head && P->empty_cells > 0.0f) {
    int grp = zr_fdiv(fo, zr_maxi(1, P->gap_len));
    zr_u32 hg = zr_hash2(hl ^ 0xA341316Cu, (zr_u32)grp);
    int eg = P->gaps_animate ? zr_epoch(P, hit->t, 0.25f + 0.5f * P->change_rate, zr_rand(hg, 1u)) : 0;
    if (zr_rand(hg, (zr_u32)eg + 7u) < P->empty_cells) return;
  }

  /* Which glyph. */
  hcell = zr_hash2(hl ^ 0x68E31DA4u, (zr_u32)fo);
  if (head) {
    int e = zr_epoch(P, hit->t, P->head_rate, zr_rand(hcell, 3u));
    selector = zr_hash2(hcell ^ 0xB5297A4Du, (zr_u32)e);
  } else {
    float rate = P->change_rate * ZR_FMAX(0.0f, 1.0f + P->change_var * zr_rand_pm(hcell, 1u));
    int e = zr_epoch(P, hit->t, rate, zr_rand(hcell, 2u));
    selector = zr_hash2(hcell, (zr_u32)e);
  }
  gid = (int)gtab[P->glyph_start + (int)(selector % (zr_u32)P->glyph_count)];
  if (P->mirror == ZR_MIRROR_ALL || (P->mirror == ZR_MIRROR_RANDOM && zr_rand(hcell, 5u) < 0.5f)) u = 1.0f - u;

  /* Colour and brightness. */
  var = 0;
  if (P->n_variants > 1) var = zr_mini(P->n_variants - 1, (int)(zr_rand(hl, 21u) * (float)P->n_variants));
  if (head) {
    cr = P->head_rgb[var][0] * P->head_intensity;
    cg = P->head_rgb[var][1] * P->head_intensity;
    cb = P->head_rgb[var][2] * P->head_intensity;
  } else {
    float s = zr_smooth(r);
    cr = zr_lerp(P->trail_rgb[var][0], P->tail_rgb[var][0], s);
    cg = zr_lerp(P->trail_rgb[var][1], P->tail_rgb[var][1], s);
    cb = zr_lerp(P->trail_rgb[var][2], P->tail_rgb[var][2], s);
  }
  if (P->hue_jitter > 0.0f) zr_hue_rotate(&cr, &cg, &cb, (zr_rand(hl, 22u) - 0.5f) * 6.2831853f * P->hue_jitter);
  k = bright * P->intensity * hit->fade;
  if (P->bright_jitter > 0.0f) k *= ZR_FMAX(0.0f, 1.0f + P->bright_jitter * zr_rand_pm(hl, 23u));
  if (P->flicker > 0.0f) {
    int ef = zr_epoch(P, hit->t, 9.0f, zr_rand(hcell, 4u));
    k *= 1.0f - P->flicker * zr_rand(hcell ^ 0x27D4EB2Fu, (zr_u32)ef);
  }

  /* Light. */
  zr_coverage(P, atlas, gm, gid, u, w, hit->wb, hit->lod, hit->sig2, hit->blur_em, head, &cov, &gl);
  amt = (cov + gl) * k;
  if (!(amt > 0.0f)) return;
  if (P->blend == ZR_BLEND_ADD) {
    acc->r += cr * amt;
    acc->g += cg * amt;
    acc->b += cb * amt;
  } else {
    float vis = 1.0f - acc->a;
    acc->r += vis * cr * amt;
    acc->g += vis * cg * amt;
    acc->b += vis * cb * amt;
    acc->a += vis * zr_sat(cov * ZR_FMIN(1.0f, bright * 1.5f) * hit->fade);
  }
}

#endif
