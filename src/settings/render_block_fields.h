// The fields of the render block by name, for whatever lists the block field by field (the
// JSON of vireloom inspect, the tests' checks of the block): the block's fields come from
// ZR_ParamsFields.h, the camera's from the list below, so a field is named once.
#pragma once

#include <cstddef>

#include "KelvaneTypes.h"

#define VL_CAMERA_FIELDS(X) X(pos) X(ax) X(ay) X(az) X(zoom) X(pad0) X(pad1) X(pad2)

// The camera list covers the whole camera.
#define VL_CAMERA_FIELD_BYTES(name) +sizeof(ZR_Camera::name)
static_assert(0 VL_CAMERA_FIELDS(VL_CAMERA_FIELD_BYTES) == sizeof(ZR_Camera), "a camera field is missing from the list");
#undef VL_CAMERA_FIELD_BYTES

// Calls f(name, field) for every field of the block, in block order; Params is ZR_Params or
// const ZR_Params.
template <typename Params, typename F>
void for_each_block_field(Params& p, F&& f) {
#define ZR_FIELD(name, offset, bytes) f(#name, p.name);
#include "ZR_ParamsFields.h"
#undef ZR_FIELD
}

// Likewise for the fields of a camera.
template <typename Camera, typename F>
void for_each_camera_field(Camera& c, F&& f) {
#define VL_CAMERA_FIELD(name) f(#name, c.name);
  VL_CAMERA_FIELDS(VL_CAMERA_FIELD)
#undef VL_CAMERA_FIELD
}
