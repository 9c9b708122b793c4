/* The drop model: whether one lattice cell shows a glyph at one time, which glyph, how
   bright and in what colour. Every decision is a hash of integer keys, so any cell can be
   evaluated at any time, in any order, on any target.

   A cell splits into its state, which depends on the cell and the sample time alone, and its
   light at one hit point; the CPU renderer keeps states and reuses them for every pixel that
   sees the cell, the GPU kernels make the states of a frame's cells once, in its tables
   (zr_tables.h). */
#ifndef ZR_CELL_H
#define ZR_CELL_H

/* Draw indices: the n-th random draw of a key. Each key has its own list, and a value here
   is part of the look: changing one changes every frame. */
/* of the lane key */
#define ZR_DRAW_LANE_EMPTY 1u
#define ZR_DRAW_LANE_SPAN 2u
#define ZR_DRAW_LANE_SHIFT 3u
#define ZR_DRAW_LANE_VARIANT 21u
#define ZR_DRAW_LANE_HUE 22u
#define ZR_DRAW_LANE_BRIGHT 23u
/* of the segment key */
#define ZR_DRAW_SEG_SPEED 1u
#define ZR_DRAW_SEG_TRAIL 2u
#define ZR_DRAW_SEG_PERIOD 3u
#define ZR_DRAW_SEG_PHASE 4u
/* of the cycle key */
#define ZR_DRAW_CYCLE_DELAY 1u
/* of the gap-group key: the phase, then one draw per gap event from ZR_DRAW_GAP_EVENT0 on */
#define ZR_DRAW_GAP_PHASE 1u
#define ZR_DRAW_GAP_EVENT0 7u
/* of the cell key */
#define ZR_DRAW_CELL_RATE 1u
#define ZR_DRAW_CELL_PHASE 2u
#define ZR_DRAW_CELL_HEAD_PHASE 3u
#define ZR_DRAW_CELL_FLICKER_PHASE 4u
#define ZR_DRAW_CELL_MIRROR 5u

/* Key salts: a second, independent key is the first one XOR a constant. */
#define ZR_SALT_LANE_FAMILY 0x2545F491u
#define ZR_SALT_CYCLE 0x9E3779B9u
#define ZR_SALT_GAP 0xA341316Cu
#define ZR_SALT_CELL 0x68E31DA4u
#define ZR_SALT_HEAD_GLYPH 0xB5297A4Du
#define ZR_SALT_FLICKER 0x27D4EB2Fu

/* Flicker events per second: fast enough to read as shimmer, slow enough not to strobe. */
#define ZR_FLICKER_RATE 9.0f

/* A cell at one time, before any hit point: what zr_cell_light needs besides the hit. */
typedef struct ZR_CellState {
  int live;     /* 0: the cell adds no light at this time (empty lane, no drop, blank, dark) */
  int head;
  int glide;    /* a smooth head in an XY direction, drawn `off` em along its stream */
  int mirror;
  int gid;
  float off;
  float bright;      /* drop brightness, 0..1 */
  float bright_int;  /* bright * intensity, the first product of the brightness factor */
  float jitter;      /* the lane's brightness variation factor, when that control is on */
  float flick;       /* the current flicker dimming factor, when that control is on */
  float cr, cg, cb;
} ZR_CellState;

/* State of cell (ci, cj) of the hit's layer and slot at the hit's time; reads only
   hit->layer_hash, hit->slot and hit->t. */
ZR_FN void zr_cell_state(ZR_PARAMS P, ZR_G const unsigned short* gtab, const ZR_Hit* hit, int ci, int cj,
                         ZR_CellState* st) {
  const int dir = P->direction;
  const int stepped = P->motion == ZR_MOTION_STEPPED;
  int la, lb, along, cap, span, fo, m, q, c, kc, J, j, head, var, is_z;
  zr_u32 hl, hs, hcell, selector;
  float v, L, D, T, cf, cfl, best_age, best_h, r, bright, k;
  float cr, cg, cb;
  st->live = 0;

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

  hl = zr_hash2(zr_hash2(hit->layer_hash, (zr_u32)la), (zr_u32)lb ^ ZR_SALT_LANE_FAMILY);
  if (zr_rand(hl, ZR_DRAW_LANE_EMPTY) < P->empty_lanes) return;

  /* Segment of the lane that holds this cell. */
  span = (int)(P->travel * (1.0f + P->travel_var * zr_rand_pm(hl, ZR_DRAW_LANE_SPAN)) + 0.5f);
  span = zr_maxi(2, zr_mini(span, cap));
  fo = along + (span >= cap ? 0 : (int)(zr_rand(hl, ZR_DRAW_LANE_SHIFT) * (float)span));
  m = zr_fdiv(fo, span);
  q = fo - m * span;
  hs = zr_hash2(hl, (zr_u32)m);

  /* Drop timing. */
  v = ZR_FMAX(0.05f, P->speed * (1.0f + P->speed_var * zr_rand_pm(hs, ZR_DRAW_SEG_SPEED)));
  L = ZR_FMAX(1.0f, P->trail * (1.0f + P->trail_var * zr_rand_pm(hs, ZR_DRAW_SEG_TRAIL)));
  D = ((float)span + L) / v;
  /* periods spread over 0.7 .. 1.3 of the mean, so neighbouring segments drift apart
     instead of falling in step */
  T = D / P->density * (0.7f + 0.6f * zr_rand(hs, ZR_DRAW_SEG_PERIOD));
  kc = 1;
  if (P->loop_on) {
    /* held below a billion events: a cycle that short or a time that long has no other sense,
       and every index stays an int */
    kc = zr_maxi(1, (int)ZR_FMIN(P->loop_len / T + 0.5f, 1.0e9f));
    T = P->loop_len / (float)kc;
  }
  cf = hit->t / T + zr_rand(hs, ZR_DRAW_SEG_PHASE);
  cfl = ZR_FLOOR(cf);
  c = (int)ZR_FMAX(ZR_FMIN(cfl, 1.0e9f), -1.0e9f);
  J = zr_mini(ZR_MAX_OVERLAP, (int)ZR_FMIN(D / T, (float)ZR_MAX_OVERLAP) + 2);

  /* The youngest drop whose trail covers the cell wins. */
  best_age = 1e30f;
  best_h = 0.0f;
  for (j = 0; j < J; ++j) {
    float tau = (cf - (cfl - (float)j)) * T;
    int cid = P->loop_on ? zr_fmod(c - j, kc) : c - j;
    zr_u32 hc = zr_hash2(hs, (zr_u32)cid ^ ZR_SALT_CYCLE);
    float hpos, age;
    /* a drop waits up to 90 % of its segment's idle time, so it never runs into the next */
    if (T > D) tau -= zr_rand(hc, ZR_DRAW_CYCLE_DELAY) * (T - D) * 0.9f;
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

  /* A smooth head glides up to half a cell either way along its stream. */
  st->glide = head && !stepped && !is_z;
  st->off = st->glide ? (best_h - ((float)q + 0.5f)) * P->pitch_along * P->inv_char_size : 0.0f;

  /* Blank groups in the trail; heads are never blank. Animated blanks are redrawn at a
     quarter event per second plus half the glyph change rate. */
  if (!head && P->empty_cells > 0.0f) {
    int grp = zr_fdiv(fo, zr_maxi(1, P->gap_len));
    zr_u32 hg = zr_hash2(hl ^ ZR_SALT_GAP, (zr_u32)grp);
    int eg = P->gaps_animate ? zr_epoch(P, hit->t, 0.25f + 0.5f * P->change_rate, zr_rand(hg, ZR_DRAW_GAP_PHASE))
                             : 0;
    if (zr_rand(hg, (zr_u32)eg + ZR_DRAW_GAP_EVENT0) < P->empty_cells) return;
  }

  /* Which glyph: a head shows its own, faster-changing sequence. */
  hcell = zr_hash2(hl ^ ZR_SALT_CELL, (zr_u32)fo);
  if (head) {
    int e = zr_epoch(P, hit->t, P->head_rate, zr_rand(hcell, ZR_DRAW_CELL_HEAD_PHASE));
    selector = zr_hash2(hcell ^ ZR_SALT_HEAD_GLYPH, (zr_u32)e);
  } else {
    float rate = P->change_rate * ZR_FMAX(0.0f, 1.0f + P->change_var * zr_rand_pm(hcell, ZR_DRAW_CELL_RATE));
    int e = zr_epoch(P, hit->t, rate, zr_rand(hcell, ZR_DRAW_CELL_PHASE));
    selector = zr_hash2(hcell, (zr_u32)e);
  }
  st->gid = (int)gtab[P->glyph_start + (int)(selector % (zr_u32)P->glyph_count)];
  st->mirror = P->mirror == ZR_MIRROR_ALL ||
               (P->mirror == ZR_MIRROR_RANDOM && zr_rand(hcell, ZR_DRAW_CELL_MIRROR) < 0.5f);

  /* Colour and brightness; one colour variant, hue and brightness per lane. */
  var = 0;
  if (P->n_variants > 1) var = zr_mini(P->n_variants - 1, (int)(zr_rand(hl, ZR_DRAW_LANE_VARIANT) * (float)P->n_variants));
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
  /* up to half a turn either way at full jitter */
  if (P->hue_jitter > 0.0f)
    zr_hue_rotate(&cr, &cg, &cb, (zr_rand(hl, ZR_DRAW_LANE_HUE) - 0.5f) * 6.2831853f * P->hue_jitter);
  st->cr = cr;
  st->cg = cg;
  st->cb = cb;
  st->bright = bright;
  st->bright_int = bright * P->intensity;
  st->jitter = 1.0f;
  if (P->bright_jitter > 0.0f) st->jitter = ZR_FMAX(0.0f, 1.0f + P->bright_jitter * zr_rand_pm(hl, ZR_DRAW_LANE_BRIGHT));
  st->flick = 1.0f;
  if (P->flicker > 0.0f) {
    int ef = zr_epoch(P, hit->t, ZR_FLICKER_RATE, zr_rand(hcell, ZR_DRAW_CELL_FLICKER_PHASE));
    k = zr_rand(hcell ^ ZR_SALT_FLICKER, (zr_u32)ef);
    st->flick = 1.0f - P->flicker * k;
  }
  st->head = head;
  st->live = 1;
}

/* The light of a live cell state at the hit point, added to the accumulator. */
ZR_FN_INNER void zr_cell_light(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, const ZR_Hit* hit,
                         int ci, int cj, float pitch_x, float pitch_y, const ZR_CellState* st, ZR_RGBA* acc) {
  const int dir = P->direction;
  float u, w, k, cov, gl, amt;

  /* Em position of the hit in the cell's glyph box. */
  u = (hit->gx - (float)ci - 0.5f) * pitch_x * P->inv_char_size + 0.5f;
  w = (hit->gy - (float)cj - 0.5f) * pitch_y * P->inv_char_size + 0.5f;
  if (st->glide) {
    if (dir == ZR_DIR_DOWN) w -= st->off;
    else if (dir == ZR_DIR_UP) w += st->off;
    else if (dir == ZR_DIR_RIGHT) u -= st->off;
    else u += st->off;
  }
  if (ZR_FABS(u - 0.5f) > hit->lim_u || ZR_FABS(w - 0.5f) > hit->lim_w) return;
  if (st->mirror) u = 1.0f - u;

  /* The brightness factor, its products in a fixed order so every target rounds alike. */
  k = st->bright_int * hit->fade;
  if (P->bright_jitter > 0.0f) k *= st->jitter;
  if (P->flicker > 0.0f) k *= st->flick;

  zr_coverage(P, atlas, gm, st->gid, u, w, hit, st->head, &cov, &gl);
  amt = (cov + gl) * k;
  if (!(amt > 0.0f)) return;
  if (P->blend == ZR_BLEND_ADD) {
    acc->r += st->cr * amt;
    acc->g += st->cg * amt;
    acc->b += st->cb * amt;
  } else {
    /* only ink occludes, never glow; trail cells dimmer than two thirds occlude partially */
    float vis = 1.0f - acc->a;
    acc->r += vis * st->cr * amt;
    acc->g += vis * st->cg * amt;
    acc->b += vis * st->cb * amt;
    acc->a += vis * zr_sat(cov * ZR_FMIN(1.0f, st->bright * 1.5f) * hit->fade);
  }
}

/* One lattice cell at one hit point: its state, then its light. */
ZR_FN void zr_cell(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, ZR_G const unsigned short* gtab,
                   const ZR_Hit* hit, int ci, int cj, float pitch_x, float pitch_y, ZR_RGBA* acc) {
  ZR_CellState st;
  zr_cell_state(P, gtab, hit, ci, cj, &st);
  if (st.live) zr_cell_light(P, atlas, gm, hit, ci, cj, pitch_x, pitch_y, &st, acc);
}

#endif
