/* Glyph coverage: one bilinear sample of the distance field gives antialiased ink at any
   size, stroke weight and glow; a tiny or defocused glyph fades into a Gaussian blob that
   carries the same ink and glow energy. */
#ifndef ZR_COVERAGE_H
#define ZR_COVERAGE_H

/* How far a glyph's ink may leave its em box, em. The atlas keeps every inside texel within
   the em box across and within 4 texel rows of it down and up (descenders, the vertical bar;
   the glyph tests hold it to that), and the outline lies at most half a texel beyond the last
   inside texel centre. */
#define ZR_INK_OVER_ACROSS (0.5f / (float)ZR_GLYPH_INK)
#define ZR_INK_OVER_DOWN (4.5f / (float)ZR_GLYPH_INK)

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
  float lim_u;    /* farthest |u - 0.5| at which a glyph still adds light, em */
  float lim_w;    /* farthest |w - 0.5| at which a glyph still adds light, em */
  float gfade_u, gfade_ku; /* |u - 0.5| from which the glow fades out (1e30: never), 1 / the fade's width */
  float gfade_w, gfade_kw; /* the same in w */
  float bfade_r2, bfade_k; /* squared distance from the centre where the blob starts to fade out,
                              1 / the squared distances it fades over */
} ZR_Hit;

/* Signed distance in em (positive outside) at em coordinates (u, v) of glyph gid. */
ZR_FN float zr_sdf(ZR_G const unsigned char* atlas, int gid, float u, float v) {
  ZR_G const unsigned char* tile = atlas + gid * (ZR_GLYPH_TILE * ZR_GLYPH_TILE);
  float tx = u * (float)ZR_GLYPH_INK + ((float)ZR_GLYPH_PAD - 0.5f);
  float ty = v * (float)ZR_GLYPH_INK + ((float)ZR_GLYPH_PAD - 0.5f);
  int x0, y0, x1, y1;
  float fx, fy, a, b, c, d, val;
  tx = ZR_FMIN(ZR_FMAX(tx, 0.0f), (float)(ZR_GLYPH_TILE - 1));
  ty = ZR_FMIN(ZR_FMAX(ty, 0.0f), (float)(ZR_GLYPH_TILE - 1));
  x0 = (int)tx;
  y0 = (int)ty;
  fx = tx - (float)x0;
  fy = ty - (float)y0;
  x1 = zr_mini(x0 + 1, ZR_GLYPH_TILE - 1);
  y1 = zr_mini(y0 + 1, ZR_GLYPH_TILE - 1);
  a = (float)tile[y0 * ZR_GLYPH_TILE + x0];
  b = (float)tile[y0 * ZR_GLYPH_TILE + x1];
  c = (float)tile[y1 * ZR_GLYPH_TILE + x0];
  d = (float)tile[y1 * ZR_GLYPH_TILE + x1];
  val = zr_lerp(zr_lerp(a, b, fx), zr_lerp(c, d, fx), fy) / 255.0f;
  return (0.5f - val) * (2.0f * ZR_GLYPH_RANGE / (float)ZR_GLYPH_INK);
}

/* Glow energy of a glyph at glow radius r em, interpolated between the tabulated radii. */
ZR_FN float zr_halo(ZR_G const float* m, float r) {
  float fk = ZR_FMIN(ZR_FMAX(r, 0.0f) * (1.0f / ZR_GM_HALO_STEP), (float)ZR_GM_HALO_STEPS - 0.001f);
  int k0 = (int)fk;
  return zr_lerp(m[2 + k0], m[3 + k0], fk - (float)k0);
}

/* Ink coverage and glow of glyph gid at em position (u, w), both multipliers of the cell's
   brightness factor. The edge softness, blob shape, blur and the fades at the window's edge
   come from the plane's hit record. */
ZR_FN void zr_coverage(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, int gid, float u, float w,
                       const ZR_Hit* hit, int is_head, float* cov_out, float* gl_out) {
  const float pad = (float)ZR_GLYPH_PAD / (float)ZR_GLYPH_INK;
  const float wb = hit->wb, lod = hit->lod, sig2 = hit->sig2, blur_em = hit->blur_em;
  ZR_G const float* m = gm + gid * ZR_GM_STRIDE;
  float ga = 0.0f, cov = 0.0f, gl = 0.0f;
  if (P->glow_radius > 0.0f) ga = P->glow + (is_head ? P->head_glow : 0.0f);

  if (lod < 1.0f && u >= -pad && u <= 1.0f + pad && w >= -pad && w <= 1.0f + pad) {
    float d = zr_sdf(atlas, gid, u, w) - P->weight;
    cov = zr_sat(0.5f - d / wb) * (1.0f - lod);
    if (ga > 0.0f) {
      float gr = P->glow_radius + 0.5f * blur_em;
      float f = zr_sat(1.0f - ZR_FMAX(d, 0.0f) / gr);
      float gnorm = 1.0f;
      if (blur_em > 0.0f) {
        float area = ZR_FMAX(0.0f, m[0] + m[1] * P->weight);
        gnorm = (area + zr_halo(m, P->glow_radius)) / ZR_FMAX(area + zr_halo(m, gr), 1e-6f);
      }
      float eu = ZR_FABS(u - 0.5f), ew = ZR_FABS(w - 0.5f);
      gl = ga * f * f * gnorm * (1.0f - lod);
      if (eu > hit->gfade_u) gl *= 1.0f - zr_smooth((eu - hit->gfade_u) * hit->gfade_ku);
      if (ew > hit->gfade_w) gl *= 1.0f - zr_smooth((ew - hit->gfade_w) * hit->gfade_kw);
    }
  }
  if (lod > 0.0f) {
    float area = ZR_FMAX(0.0f, m[0] + m[1] * P->weight);
    float du = u - 0.5f, dv = w - 0.5f;
    float r2 = du * du + dv * dv;
    float g2 = (0.15915494f / sig2) * ZR_EXP2(-r2 * (0.72134752f / sig2)) * lod;
    if (r2 > hit->bfade_r2) g2 *= 1.0f - zr_smooth((r2 - hit->bfade_r2) * hit->bfade_k);
    cov += area * g2;
    if (ga > 0.0f) gl += ga * (area + zr_halo(m, P->glow_radius)) * g2;
  }
  *cov_out = cov;
  *gl_out = gl;
}

#endif
