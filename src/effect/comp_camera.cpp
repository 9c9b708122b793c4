#include "comp_camera.h"

#include <cmath>
#include <limits>

#include "effect_identity.h"
#include "host_suite.h"

namespace {

struct CameraSuites {
  const AEGP_LayerSuite11* layer;
  const AEGP_StreamSuite7* stream;
};

// The first double of a stream's value at a composition time; false when the host has no
// value or the value is not finite.
bool stream_value(const AEGP_StreamSuite7* stream, AEGP_LayerH layer, AEGP_LayerStream which, const A_Time& time,
                  double& out) {
  if (!stream || !stream->AEGP_GetLayerStreamValue) return false;
  AEGP_StreamVal2 value{};
  if (stream->AEGP_GetLayerStreamValue(layer, which, AEGP_LTimeMode_CompTime, &time, false, &value, nullptr) != 0)
    return false;
  if (!std::isfinite(value.one_d)) return false;
  out = value.one_d;
  return true;
}

// A row of the layer-to-world transform as a unit axis; a row too short (or not finite) to
// normalise is taken as it is, and frame setup judges the pose.
void unit_row(const A_Matrix4& m, int row, double out[3]) {
  const double x = m.mat[row][0], y = m.mat[row][1], z = m.mat[row][2];
  const double len = std::sqrt(x * x + y * y + z * z);
  const bool usable = std::isfinite(len) && len > 1e-12;
  out[0] = usable ? x / len : x;
  out[1] = usable ? y / len : y;
  out[2] = usable ? z / len : z;
}

// The camera layer's pose at a composition time: rows 0 to 2 of its transform are its right,
// down and viewing directions, row 3 its position; the zoom stream is the eye's distance to the
// image plane.
bool camera_from_layer(const CameraSuites& s, AEGP_LayerH camera, const A_Time& time, CameraPose& out) {
  if (!s.layer || !s.layer->AEGP_GetLayerToWorldXform || !s.stream || !s.stream->AEGP_GetLayerStreamValue)
    return false;
  A_Matrix4 m{};
  if (s.layer->AEGP_GetLayerToWorldXform(camera, &time, &m) != 0) return false;
  AEGP_StreamVal2 zoom{};
  if (s.stream->AEGP_GetLayerStreamValue(camera, AEGP_LayerStream_ZOOM, AEGP_LTimeMode_CompTime, &time, false, &zoom,
                                         nullptr) != 0)
    return false;
  if (!std::isfinite(zoom.one_d) || !(zoom.one_d > 0.001)) return false;
  CameraPose pose{};
  for (int i = 0; i < 3; ++i) pose.pos[i] = m.mat[3][i];
  unit_row(m, 0, pose.ax);
  unit_row(m, 1, pose.ay);
  unit_row(m, 2, pose.az);
  pose.zoom = zoom.one_d;
  out = pose;
  return true;
}

}  // namespace

void comp_camera(PF_InData* in_data, const Settings& s, FrameInput& frame) {
  // The editing host offers none of these suites.
  if (!in_data || in_data->appl_id == kApplIdPrMr) return;

  // Acquired in this order, released in the reverse order when the scope ends.
  const SPBasicSuite* basic = in_data->pica_basicP;
  const HostSuite<AEGP_PFInterfaceSuite1> pf(basic, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  const HostSuite<AEGP_LayerSuite11> layer(basic, kAEGPLayerSuite, kAEGPLayerSuiteVersion11);
  const HostSuite<AEGP_StreamSuite7> stream(basic, kAEGPStreamSuite, kAEGPStreamSuiteVersion7);
  const HostSuite<AEGP_CompSuite9> comp(basic, kAEGPCompSuite, kAEGPCompSuiteVersion9);
  const HostSuite<AEGP_ItemSuite10> item(basic, kAEGPItemSuite, kAEGPItemSuiteVersion10);

  if (!pf || !pf->AEGP_ConvertEffectToCompTime || !pf->AEGP_GetEffectLayer || !pf->AEGP_GetEffectCamera) return;
  PF_ProgPtr ref = in_data->effect_ref;

  A_Time comp_time{};
  if (pf->AEGP_ConvertEffectToCompTime(ref, in_data->current_time, in_data->time_scale, &comp_time) != 0) return;

  AEGP_LayerH effect_layer = nullptr;
  if (pf->AEGP_GetEffectLayer(ref, &effect_layer) != 0) effect_layer = nullptr;

  double comp_w = frame.layer_w;
  double comp_h = frame.layer_h;
  if (effect_layer && layer && layer->AEGP_GetLayerParentComp && comp && comp->AEGP_GetItemFromComp && item &&
      item->AEGP_GetItemDimensions) {
    AEGP_CompH comp_handle = nullptr;
    AEGP_ItemH item_h = nullptr;
    A_long w = 0, h = 0;
    if (layer->AEGP_GetLayerParentComp(effect_layer, &comp_handle) == 0 && comp_handle &&
        comp->AEGP_GetItemFromComp(comp_handle, &item_h) == 0 && item_h &&
        item->AEGP_GetItemDimensions(item_h, &w, &h) == 0 && w > 0 && h > 0) {
      comp_w = w;
      comp_h = h;
    }
  }

  AEGP_LayerH camera = nullptr;
  if (pf->AEGP_GetEffectCamera(ref, &comp_time, &camera) != 0) camera = nullptr;

  bool layer_is_3d = false;
  if (effect_layer && layer && layer->AEGP_GetLayerFlags) {
    AEGP_LayerFlags flags = 0;
    layer_is_3d = layer->AEGP_GetLayerFlags(effect_layer, &flags) == 0 && (flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
  }

  const CameraSuites suites{layer.get(), stream.get()};
  CameraPose pose{};
  if (camera && s.use_comp_camera && !layer_is_3d && layer && stream &&
      camera_from_layer(suites, camera, comp_time, pose)) {
    frame.cam0 = frame.cam1 = pose;

    // Motion blur: the camera at shutter open and close, both or neither.
    const A_long step = in_data->time_step != 0 ? in_data->time_step : in_data->local_time_step;
    // The shutter's times in 64 bits; when they do not fit the host's time type (near the top of
    // its range) the frame has no blur poses.
    const long long open64 = static_cast<long long>(in_data->current_time) + std::llround(frame.shutter_phase * step);
    const long long close64 = open64 + std::llround(frame.shutter_angle * step);
    const bool fits = open64 >= std::numeric_limits<A_long>::min() && close64 <= std::numeric_limits<A_long>::max();
    if (s.motion_blur && frame.shutter_angle > 0 && step != 0 && fits) {
      const A_long open = static_cast<A_long>(open64);
      const A_long close = static_cast<A_long>(close64);
      A_Time open_time{}, close_time{};
      CameraPose open_pose{}, close_pose{};
      if (pf->AEGP_ConvertEffectToCompTime(ref, open, in_data->time_scale, &open_time) == 0 &&
          pf->AEGP_ConvertEffectToCompTime(ref, close, in_data->time_scale, &close_time) == 0 &&
          camera_from_layer(suites, camera, open_time, open_pose) &&
          camera_from_layer(suites, camera, close_time, close_pose)) {
        frame.cam0 = open_pose;
        frame.cam1 = close_pose;
      }
    }

    // Depth of field, at the frame's time.
    double v = 0;
    frame.camera_dof = stream_value(stream.get(), camera, AEGP_LayerStream_DEPTH_OF_FIELD, comp_time, v) && v != 0;
    frame.camera_focus =
        stream_value(stream.get(), camera, AEGP_LayerStream_FOCUS_DISTANCE, comp_time, v) ? v : pose.zoom;
    frame.camera_aperture = stream_value(stream.get(), camera, AEGP_LayerStream_APERTURE, comp_time, v) ? v : 0.0;
    frame.camera_blur =
        (stream_value(stream.get(), camera, AEGP_LayerStream_BLUR_LEVEL, comp_time, v) ? v : 100.0) / 100.0;
    return;
  }

  // No usable composition camera: the default camera of the composition, at the host's own
  // default distance when the composition has no camera at all.
  double zoom = comp_w * 50.0 / 36.0;
  if (!camera && pf->AEGP_GetEffectCameraTransform) {
    A_Matrix4 m{};
    A_FpLong distance = 0;
    A_short plane_w = 0, plane_h = 0;
    if (pf->AEGP_GetEffectCameraTransform(ref, &comp_time, &m, &distance, &plane_w, &plane_h) == 0 &&
        std::isfinite(distance) && distance > 1)
      zoom = distance;
  }
  frame.cam0 = frame.cam1 = default_camera(comp_w, comp_h, zoom);
}
