/* CUDA entry, compiled to PTX without CUDA headers: one thread per output pixel of a tile.
   The parameter block arrives by value. */
#include "KelvaneKernel.h"

typedef struct ZR_Pixel4 {
  float b, g, r, a;
} ZR_Pixel4;

static __attribute__((device)) __attribute__((always_inline)) inline int zr_cuda_x() {
  int v;
  asm("{ .reg .u32 a, b, c; mov.u32 a, %%ctaid.x; mov.u32 b, %%ntid.x; mov.u32 c, %%tid.x; mad.lo.u32 %0, a, b, c; }"
      : "=r"(v));
  return v;
}
static __attribute__((device)) __attribute__((always_inline)) inline int zr_cuda_y() {
  int v;
  asm("{ .reg .u32 a, b, c; mov.u32 a, %%ctaid.y; mov.u32 b, %%ntid.y; mov.u32 c, %%tid.y; mad.lo.u32 %0, a, b, c; }"
      : "=r"(v));
  return v;
}

ZR_KERNEL void KelvaneRender(ZR_Pixel4* dst, int dst_pitch, const ZR_Pixel4* src, int src_pitch, int src_dx, int src_dy,
                             int src_w, int src_h, int x0, int y0, int x1, int y1, ZR_Params P,
                             const unsigned char* atlas, const float* gm, const unsigned short* gtab) {
  int x = x0 + zr_cuda_x();
  int y = y0 + zr_cuda_y();
  ZR_RGBA s, o;
  if (x >= x1 || y >= y1 || x >= P.out_w || y >= P.out_h) return;
  s.r = 0.0f;
  s.g = 0.0f;
  s.b = 0.0f;
  s.a = 0.0f;
  if (P.background == ZR_BG_ORIGINAL && src) {
    int sx = x + src_dx, sy = y + src_dy;
    if (sx >= 0 && sx < src_w && sy >= 0 && sy < src_h) {
      ZR_Pixel4 p = src[(long long)sy * src_pitch + sx];
      s.r = p.r;
      s.g = p.g;
      s.b = p.b;
      s.a = p.a;
    }
  }
  o = zr_render_pixel(&P, atlas, gm, gtab, x, y, s);
  ZR_Pixel4 out;
  out.b = o.b;
  out.g = o.g;
  out.r = o.r;
  out.a = o.a;
  dst[(long long)y * dst_pitch + x] = out;
}
