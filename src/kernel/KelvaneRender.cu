/* CUDA entries, compiled to PTX without CUDA headers: the prepass that makes a frame's tables,
   one thread per table item; then one thread per output pixel of a tile. The parameter block
   arrives by value. */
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

ZR_KERNEL void KelvanePrepare(int* tab, int first, ZR_Params P, const unsigned short* gtab) {
  zr_prepare_item(&P, gtab, tab, first + zr_cuda_x());
}

ZR_KERNEL void KelvaneRender(ZR_Pixel4* dst, int dst_pitch, const ZR_Pixel4* src, int src_pitch, int src_dx, int src_dy,
                             int src_w, int src_h, int x0, int y0, int x1, int y1, ZR_Params P,
                             const unsigned char* atlas, const float* gm, const unsigned short* gtab, const int* tab) {
  zr_bgra_step_tab(&P, atlas, gm, gtab, tab, (float*)dst, dst_pitch, (const float*)src, src != 0, src_pitch, src_dx,
                   src_dy, src_w, src_h, x0 + zr_cuda_x(), y0 + zr_cuda_y(), x1, y1);
}
