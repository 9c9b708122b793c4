/* OpenCL entry: one work item per output pixel of a tile. */
#include "KelvaneKernel.h"

__kernel void KelvaneRender(__global float4* dst, int dst_pitch, __global const float4* src, int src_pitch, int src_dx,
                            int src_dy, int src_w, int src_h, int x0, int y0, int x1, int y1, ZR_PARAMS P,
                            __global const unsigned char* atlas, __global const float* gm,
                            __global const unsigned short* gtab) {
  int x = x0 + (int)get_global_id(0);
  int y = y0 + (int)get_global_id(1);
  ZR_RGBA s, o;
  if (x >= x1 || y >= y1 || x >= P->out_w || y >= P->out_h) return;
  s.r = 0.0f;
  s.g = 0.0f;
  s.b = 0.0f;
  s.a = 0.0f;
  if (P->background == ZR_BG_ORIGINAL && src_w > 0) {
    int sx = x + src_dx, sy = y + src_dy;
    if (sx >= 0 && sx < src_w && sy >= 0 && sy < src_h) {
      float4 p = src[(long)sy * (long)src_pitch + (long)sx];
      s.r = p.z;
      s.g = p.y;
      s.b = p.x;
      s.a = p.w;
    }
  }
  o = zr_render_pixel(P, atlas, gm, gtab, x, y, s);
  dst[(long)y * (long)dst_pitch + (long)x] = (float4)(o.b, o.g, o.r, o.a);
}
