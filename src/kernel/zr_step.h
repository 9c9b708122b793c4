/* One output pixel of a frame as every target takes it: which source pixel it reads, then
   for the GPUs' 4-float blue, green, red, alpha buffers the whole step (read, render, write),
   so that each entry only maps its launch indices and pointers. */
#ifndef ZR_STEP_H
#define ZR_STEP_H

/* Whether output pixel (x, y) reads a source pixel, and which one: (x + dx, y + dy), when
   the background composites on the original, a source is there (has_src) and the position
   lies inside its w x h pixels. Outside it the source counts as transparent black. */
ZR_FN int zr_source_pixel(ZR_PARAMS P, int has_src, ZR_I64 x, ZR_I64 y, ZR_I64 dx, ZR_I64 dy, ZR_I64 w, ZR_I64 h,
                          ZR_I64* sx, ZR_I64* sy) {
  if (P->background != ZR_BG_ORIGINAL || !has_src) return 0;
  *sx = x + dx;
  *sy = y + dy;
  return *sx >= 0 && *sx < w && *sy >= 0 && *sy < h;
}

/* Whether a launch that covers columns up to x1 and rows up to y1 renders output pixel (x, y):
   nothing beyond those or beyond the output. */
ZR_FN int zr_step_covers(ZR_PARAMS P, int x, int y, int x1, int y1) {
  return x < x1 && y < y1 && x < P->out_w && y < P->out_h;
}

/* The straight source pixel that output pixel (x, y) composites on, from src (pitch in pixels). */
ZR_FN ZR_RGBA zr_step_source(ZR_PARAMS P, ZR_G const float* src, int has_src, int src_pitch, int src_dx, int src_dy,
                             int src_w, int src_h, int x, int y) {
  ZR_RGBA s;
  ZR_I64 sx, sy, i;
  s.r = 0.0f;
  s.g = 0.0f;
  s.b = 0.0f;
  s.a = 0.0f;
  if (zr_source_pixel(P, has_src, x, y, src_dx, src_dy, src_w, src_h, &sx, &sy)) {
    i = (sy * (ZR_I64)src_pitch + sx) * 4;
    s.b = src[i];
    s.g = src[i + 1];
    s.r = src[i + 2];
    s.a = src[i + 3];
  }
  return s;
}

ZR_FN void zr_step_store(ZR_G float* dst, int dst_pitch, int x, int y, ZR_RGBA o) {
  const ZR_I64 i = ((ZR_I64)y * (ZR_I64)dst_pitch + (ZR_I64)x) * 4;
  dst[i] = o.b;
  dst[i + 1] = o.g;
  dst[i + 2] = o.r;
  dst[i + 3] = o.a;
}

/* Output pixel (x, y) of a launch that covers columns up to x1 and rows up to y1, every cell
   state and plane value computed where it is met: its source pixel from src, the rendered pixel
   into dst. */
ZR_FN void zr_bgra_step(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm, ZR_G const unsigned short* gtab,
                        ZR_G float* dst, int dst_pitch, ZR_G const float* src, int has_src, int src_pitch, int src_dx,
                        int src_dy, int src_w, int src_h, int x, int y, int x1, int y1) {
  ZR_RGBA s;
  if (!zr_step_covers(P, x, y, x1, y1)) return;
  s = zr_step_source(P, src, has_src, src_pitch, src_dx, src_dy, src_w, src_h, x, y);
  zr_step_store(dst, dst_pitch, x, y, zr_render_pixel(P, atlas, gm, gtab, x, y, s));
}

/* The same with the frame's tables, which the prepass has made. */
ZR_FN void zr_bgra_step_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                            ZR_G const unsigned short* gtab, ZR_G const int* tab, ZR_G float* dst, int dst_pitch,
                            ZR_G const float* src, int has_src, int src_pitch, int src_dx, int src_dy, int src_w,
                            int src_h, int x, int y, int x1, int y1) {
  ZR_RGBA s;
  if (!zr_step_covers(P, x, y, x1, y1)) return;
  s = zr_step_source(P, src, has_src, src_pitch, src_dx, src_dy, src_w, src_h, x, y);
  zr_step_store(dst, dst_pitch, x, y, zr_render_pixel_tab(P, atlas, gm, gtab, tab, x, y, s));
}

/* The pixels of one row that a work item of the row entry renders with the tables: from (x, y)
   up to ZR_ROW_PIXELS of them, as far as the launch covers; each reads its own source pixel and
   gets the bits zr_bgra_step_tab gives it. */
ZR_FN void zr_bgra_row_step_tab(ZR_PARAMS P, ZR_G const unsigned char* atlas, ZR_G const float* gm,
                                ZR_G const unsigned short* gtab, ZR_G const int* tab, ZR_G float* dst, int dst_pitch,
                                ZR_G const float* src, int has_src, int src_pitch, int src_dx, int src_dy, int src_w,
                                int src_h, int x, int y, int x1, int y1) {
  ZR_RGBA s[ZR_ROW_PIXELS], o[ZR_ROW_PIXELS];
  int n = 0, p;
  while (n < ZR_ROW_PIXELS && zr_step_covers(P, x + n, y, x1, y1)) {
    s[n] = zr_step_source(P, src, has_src, src_pitch, src_dx, src_dy, src_w, src_h, x + n, y);
    ++n;
  }
  if (n == 0) return;
  zr_render_row_tab(P, atlas, gm, gtab, tab, x, y, n, s, o);
  for (p = 0; p < n; ++p) zr_step_store(dst, dst_pitch, x + p, y, o[p]);
}

#endif
