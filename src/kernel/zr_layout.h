/* Build-time check of the block layout, in every compilation: a field at the wrong offset
   or of the wrong size makes an array of negative size. */
#ifndef ZR_LAYOUT_H
#define ZR_LAYOUT_H

#define ZR_ASSERT(name, cond) typedef char zr_assert_##name[(cond) ? 1 : -1]

#define ZR_FIELD(f, off, size)                                  \
  ZR_ASSERT(offset_##f, ZR_OFFSETOF(ZR_Params, f) == (off));    \
  ZR_ASSERT(size_##f, sizeof(((ZR_Params*)0)->f) == (size));
#include "ZR_ParamsFields.h"
#undef ZR_FIELD

ZR_ASSERT(camera_pos, ZR_OFFSETOF(ZR_Camera, pos) == 0);
ZR_ASSERT(camera_ax, ZR_OFFSETOF(ZR_Camera, ax) == 16);
ZR_ASSERT(camera_ay, ZR_OFFSETOF(ZR_Camera, ay) == 32);
ZR_ASSERT(camera_az, ZR_OFFSETOF(ZR_Camera, az) == 48);
ZR_ASSERT(camera_zoom, ZR_OFFSETOF(ZR_Camera, zoom) == 64);
ZR_ASSERT(camera_pad2, ZR_OFFSETOF(ZR_Camera, pad2) == 76);
ZR_ASSERT(camera_size, sizeof(ZR_Camera) == 80);
ZR_ASSERT(params_size, sizeof(ZR_Params) == 856);
ZR_ASSERT(rgba_size, sizeof(ZR_RGBA) == 16);

#endif
