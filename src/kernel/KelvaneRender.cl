/* OpenCL entries: the prepass that makes a frame's tables, one work item per table item; then
   one work item per ZR_ROW_PIXELS output pixels of a tile's row, which walk the planes together
   (a processor running work items one by one shares their plane and cell work that way). */
#include "KelvaneKernel.h"

__kernel void KelvanePrepare(__global int* tab, int first, ZR_PARAMS P, __global const unsigned short* gtab) {
  zr_prepare_item(P, gtab, tab, first + (int)get_global_id(0));
}

__kernel void KelvaneRender(__global float4* dst, int dst_pitch, __global const float4* src, int src_pitch, int src_dx,
                            int src_dy, int src_w, int src_h, int x0, int y0, int x1, int y1, ZR_PARAMS P,
                            __global const unsigned char* atlas, __global const float* gm,
                            __global const unsigned short* gtab, __global const int* tab) {
  zr_bgra_row_step_tab(P, atlas, gm, gtab, tab, (__global float*)dst, dst_pitch, (__global const float*)src, src_w > 0,
                       src_pitch, src_dx, src_dy, src_w, src_h, x0 + (int)get_global_id(0) * ZR_ROW_PIXELS,
                       y0 + (int)get_global_id(1), x1, y1);
}
