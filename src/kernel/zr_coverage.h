/* Glyph coverage: one bilinear sample of the distance field gives antialiased ink at any
   size, stroke weight and glow; a tiny or defocused glyph fades into a Gaussian blob that
   carries the same ink and glow energy. */
#ifndef ZR_COVERAGE_H
#define ZR_COVERAGE_H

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
   brightness factor. wb, lod, sig2 and blur_em come from the plane's hit record. */
ZR_FN void zr_coverage(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, int gid, float u, float w,
                       float wb, float lod, float sig2, float blur_em, int is_head, float* cov_out, float* gl_out) {
  const float pad = (float)ZR_GLYPH_PAD / (float)ZR_GLYPH_INK;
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
      gl = ga * f * f * gnorm * (1.0f - lod);
    }
  }
  if (lod > 0.0f) {
    float area = ZR_FMAX(0.0f, m[0] + m[1] * P->weight);
    float du = u - 0.5f, dv = w - 0.5f;
    float g2 = (0.15915494f / sig2) * ZR_EXP2(-(du * du + dv * dv) * (0.72134752f / sig2)) * lod;
    cov += area * g2;
    if (ga > 0.0f) gl += ga * (area + zr_halo(m, P->glow_radius)) * g2;
  }
  *cov_out = cov;
  *gl_out = gl;
}

#endif
