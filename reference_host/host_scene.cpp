// The composition behind the AEGP suites: its size, the effect's layer and an optional camera
// layer whose streams may be animated.
#include <algorithm>
#include <cmath>
#include <limits>

#include "host_internal.h"
#include "suite_tables.h"

namespace {

// Kinds start at 1 so that a SceneHandle still at its default kind 0 matches none of the checks in
// the callbacks.
enum HandleKind { kEffectLayer = 1, kCameraLayer, kComp, kItem };

constexpr double kPi = 3.14159265358979323846;

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// The order of the arguments sets the sign: cross(down, view) gives the camera's right axis, and
// swapping them would give left.
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
Vec scaled(const Vec& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Turns u and v by angle (degrees) within their plane, about the axis normal to both.
void turn(Vec& u, Vec& v, double degrees) {
  // Both results are computed before either vector is overwritten, since nv still needs the old u.
  // At 90 degrees u becomes v and v becomes -u, so the order of the arguments decides the
  // direction of the turn. Perpendicular unit vectors stay perpendicular and of unit length.
  const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  const Vec nu = add(scaled(u, c), scaled(v, s));
  const Vec nv = add(scaled(u, -s), scaled(v, c));
  u = nu;
  v = nv;
}

// The AEGP handles are plain addresses of the SceneHandle records inside HostRender, so the cast
// back is valid just for handles this host gave out, and for as long as their session lives.
template <class H>
HostRender::SceneHandle* handle_of(H h) {
  return reinterpret_cast<HostRender::SceneHandle*>(h);
}

// The session and kind behind a handle; null for a null handle.
HostSession* host_of(const HostRender::SceneHandle* h) { return h ? h->host : nullptr; }

// A call of an AEGP function: counted among the AEGP calls and by its switch.
PF_Err counted(HostSession& host, RenderCall which) {
  // The caller must hold the session's lock, because both counters are shared by the threads
  // rendering frames. The callbacks call this before they check their arguments, so a call with
  // bad arguments still counts and an error set on the switch wins over PF_Err_BAD_CALLBACK_PARAM.
  ++host.render.aegp_calls;
  return host.render.calls[which].call();
}

// A scale of 0 is read as 1 to avoid dividing by zero. Value 45 at scale 30 gives 1.5 seconds.
double seconds_of(const A_Time& t) { return static_cast<double>(t.value) / (t.scale ? t.scale : 1); }

// Width and height fall back to the layer's size independently: with a 640 x 480 layer, a scene of
// comp_width 1920 and comp_height 0 is 1920 x 480.
int comp_width(const HostSession& host) {
  return host.render.scene.comp_width > 0 ? host.render.scene.comp_width : host.layer_width;
}
int comp_height(const HostSession& host) {
  return host.render.scene.comp_height > 0 ? host.render.scene.comp_height : host.layer_height;
}

// ---- AEGP PF Interface suite ----

A_Err get_effect_layer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  // The session must be found first, since the lock and the counters live in it. A call without a
  // session therefore returns uncounted.
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::effect_layer);
  if (err != PF_Err_NONE) return err;
  if (!layer) return PF_Err_BAD_CALLBACK_PARAM;
  *layer = reinterpret_cast<AEGP_LayerH>(&host->render.effect_layer_handle);
  return PF_Err_NONE;
}

A_Err convert_to_comp_time(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale, A_Time* comp_time) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::comp_time);
  if (err != PF_Err_NONE) return err;
  if (!comp_time || time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  // The start of the layer is rounded to whole ticks of the caller's time_scale, so the answer can
  // keep that scale. With layer_start 1.5 and time_scale 24 the offset is 36 ticks, and layer time
  // 10 becomes 46/24.
  const double offset = std::round(host->render.scene.layer_start * time_scale);
  comp_time->value = static_cast<A_long>(what_time + offset);
  comp_time->scale = time_scale;
  return PF_Err_NONE;
}

// A composition without a camera layer is no error: the call succeeds and stores a null handle.
// The time must be given but does not affect the answer, as has_camera holds for the whole
// composition.
A_Err get_effect_camera(PF_ProgPtr effect_ref, const A_Time* comp_time, AEGP_LayerH* camera) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::effect_camera);
  if (err != PF_Err_NONE) return err;
  if (!comp_time || !camera) return PF_Err_BAD_CALLBACK_PARAM;
  *camera = host->render.scene.has_camera ? reinterpret_cast<AEGP_LayerH>(&host->render.camera_handle) : nullptr;
  return PF_Err_NONE;
}

// Answers for the default camera from the composition size alone, whether or not the scene has a
// camera layer. comp_time must not be null, but its value plays no part.
A_Err default_camera_transform(PF_ProgPtr effect_ref, const A_Time* comp_time, A_Matrix4* transform,
                               A_FpLong* distance, A_short* plane_w, A_short* plane_h) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::camera_transform_query);
  if (err != PF_Err_NONE) return err;
  if (!comp_time || !transform || !distance || !plane_w || !plane_h) return PF_Err_BAD_CALLBACK_PARAM;
  const double w = comp_width(*host), h = comp_height(*host);
  // For a composition 1800 wide without a distance of its own, this is 1800 x 50 / 36 = 2500.
  const double d =
      host->render.scene.default_camera_distance > 0 ? host->render.scene.default_camera_distance : w * 50.0 / 36.0;
  HostCamera c = host_comp_camera(w, h);
  // Moves the camera along its viewing line only. The point of interest stays at the centre of the
  // composition at z 0, so the view remains straight ahead at every positive distance. The tracks
  // have no keys, which is why the transform can be taken at time 0.
  c.position = SceneTrack::constant(w / 2, h / 2, -d);
  *transform = host_camera_transform(c, 0);
  *distance = d;
  *plane_w = static_cast<A_short>(std::min(w, 32767.0));
  *plane_h = static_cast<A_short>(std::min(h, 32767.0));
  return PF_Err_NONE;
}

// ---- AEGP Layer suite ----

A_Err layer_parent_comp(AEGP_LayerH layer, AEGP_CompH* comp) {
  HostRender::SceneHandle* h = handle_of(layer);
  HostSession* host = host_of(h);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::layer_parent_comp);
  if (err != PF_Err_NONE) return err;
  // The effect's layer and the camera share the one composition handle. Handles of a composition
  // or an item are refused.
  if (!comp || (h->kind != kEffectLayer && h->kind != kCameraLayer)) return PF_Err_BAD_CALLBACK_PARAM;
  *comp = reinterpret_cast<AEGP_CompH>(&host->render.comp_handle);
  return PF_Err_NONE;
}

A_Err layer_flags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
  HostRender::SceneHandle* h = handle_of(layer);
  HostSession* host = host_of(h);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::layer_flags);
  if (err != PF_Err_NONE) return err;
  if (!flags || (h->kind != kEffectLayer && h->kind != kCameraLayer)) return PF_Err_BAD_CALLBACK_PARAM;
  // A camera is always a 3D layer.
  const bool is_3d = h->kind == kCameraLayer || host->render.scene.layer_is_3d;
  *flags = is_3d ? AEGP_LayerFlag_LAYER_IS_3D : 0;
  return PF_Err_NONE;
}

// Matrices here follow the row convention: axes in rows 0 to 2, translation in row 3.
A_Err layer_to_world(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* transform) {
  HostRender::SceneHandle* h = handle_of(layer);
  HostSession* host = host_of(h);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  // Recording the time may allocate, and an exception must not leave a callback that the effect
  // calls through a suite table. The guard sits inside the try block, so unwinding releases the
  // lock before the error is returned.
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = counted(*host, RenderCall::layer_to_world);
    if (err != PF_Err_NONE) return err;
    if (!comp_time || !transform) return PF_Err_BAD_CALLBACK_PARAM;
    if (h->kind == kCameraLayer) {
      // Only the camera's queries are recorded; those for the effect's layer are merely counted.
      host->render.camera_transform_times.push_back(*comp_time);
      *transform = host_camera_transform(host->render.scene.camera, seconds_of(*comp_time));
      return PF_Err_NONE;
    }
    if (h->kind != kEffectLayer) return PF_Err_BAD_CALLBACK_PARAM;
    // The effect's layer sits untransformed in the composition.
    A_Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.mat[i][i] = 1;
    *transform = m;
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

// ---- AEGP Stream suite ----

A_Err layer_stream_value(AEGP_LayerH layer, AEGP_LayerStream stream, AEGP_LTimeMode time_mode, const A_Time* time,
                         A_Boolean, AEGP_StreamVal2* value, AEGP_StreamType* stream_type) {
  HostRender::SceneHandle* h = handle_of(layer);
  HostSession* host = host_of(h);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = counted(*host, RenderCall::stream_value);
    if (err != PF_Err_NONE) return err;
    if (!time || !value || h->kind != kCameraLayer) return PF_Err_BAD_CALLBACK_PARAM;
    // Recorded before the error lookup and the switch below, so reads that fail or name an
    // unsupported stream appear in the list too. The time is stored as the caller gave it, before
    // any shift to composition time.
    host->render.stream_reads.emplace_back(stream, *time);
    const auto failing = host->render.stream_errors.find(stream);
    if (failing != host->render.stream_errors.end()) return failing->second;
    double seconds = seconds_of(*time);
    // Tracks are keyed in composition seconds. With layer_start 2, layer time 0.5 reads the track
    // at 2.5; every other mode is taken as composition time already.
    if (time_mode == AEGP_LTimeMode_LayerTime) seconds += host->render.scene.layer_start;
    const HostCamera& c = host->render.scene.camera;
    const SceneTrack* track = nullptr;
    switch (stream) {
      case AEGP_LayerStream_ZOOM:
        track = &c.zoom;
        break;
      case AEGP_LayerStream_DEPTH_OF_FIELD:
        track = &c.depth_of_field;
        break;
      case AEGP_LayerStream_FOCUS_DISTANCE:
        track = &c.focus_distance;
        break;
      case AEGP_LayerStream_APERTURE:
        track = &c.aperture;
        break;
      case AEGP_LayerStream_BLUR_LEVEL:
        track = &c.blur_level;
        break;
      default:
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *value = AEGP_StreamVal2{};
    // These streams have one dimension, so just the first of the track's three numbers counts.
    value->one_d = track->at(seconds)[0];
    if (stream_type) *stream_type = AEGP_StreamType_OneD;
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

// ---- AEGP Comp and Item suites ----

A_Err item_from_comp(AEGP_CompH comp, AEGP_ItemH* item) {
  HostRender::SceneHandle* h = handle_of(comp);
  HostSession* host = host_of(h);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::item_from_comp);
  if (err != PF_Err_NONE) return err;
  if (!item || h->kind != kComp) return PF_Err_BAD_CALLBACK_PARAM;
  *item = reinterpret_cast<AEGP_ItemH>(&host->render.item_handle);
  return PF_Err_NONE;
}

// Reports the size after the fallback to the layer, the same numbers that the default camera is
// built from.
A_Err item_dimensions(AEGP_ItemH item, A_long* width, A_long* height) {
  HostRender::SceneHandle* h = handle_of(item);
  HostSession* host = host_of(h);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = counted(*host, RenderCall::item_dimensions);
  if (err != PF_Err_NONE) return err;
  if (!width || !height || h->kind != kItem) return PF_Err_BAD_CALLBACK_PARAM;
  *width = comp_width(*host);
  *height = comp_height(*host);
  return PF_Err_NONE;
}

}  // namespace

// ---- Tracks and cameras -------------------------------------------------------------------------

SceneTrack SceneTrack::constant(double a, double b, double c) {
  SceneTrack t;
  t.value = {a, b, c};
  return t;
}

// Keys must be sorted by time, which add_key ensures; code filling keys directly has to do the
// same.
std::array<double, 3> SceneTrack::at(double seconds) const {
  if (keys.empty()) return value;
  // Written as a negated comparison so that a NaN time also ends here, with the first key's value,
  // and never reaches the search.
  if (!(seconds > keys.front().first)) return keys.front().second;
  if (seconds >= keys.back().first) return keys.back().second;
  // The time now lies strictly between the first and the last key, so the search stops inside the
  // vector and keys[k - 1] exists. With first numbers 10 at 0 s and 20 at 2 s, time 0.5 gives u =
  // 0.25 and the value 12.5.
  size_t k = 1;
  while (keys[k].first < seconds) ++k;
  const auto& [t0, a] = keys[k - 1];
  const auto& [t1, b] = keys[k];
  if (t1 == t0) return a;
  const double u = (seconds - t0) / (t1 - t0);
  return {a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u};
}

void SceneTrack::add_key(double seconds, const std::array<double, 3>& v) {
  // Finds the first key that is not earlier. An equal time replaces that key's value, so no time
  // appears twice; otherwise the new key goes in front of it, or at the end when all keys are
  // earlier. Adding 1 s to keys at 0 s and 2 s inserts it between them.
  auto at = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first >= seconds; });
  if (at != keys.end() && at->first == seconds) {
    at->second = v;
  } else {
    keys.insert(at, {seconds, v});
  }
}

HostCamera host_comp_camera(double comp_w, double comp_h) {
  const double zoom = comp_w * 50.0 / 36.0;
  HostCamera c;
  c.position = SceneTrack::constant(comp_w / 2, comp_h / 2, -zoom);
  c.point_of_interest = SceneTrack::constant(comp_w / 2, comp_h / 2, 0);
  c.rotation = SceneTrack::constant(0, 0, 0);
  c.zoom = SceneTrack::constant(zoom);
  c.depth_of_field = SceneTrack::constant(0);
  c.focus_distance = SceneTrack::constant(zoom);
  c.aperture = SceneTrack::constant(0);
  c.blur_level = SceneTrack::constant(100);
  return c;
}

// Builds the axes from the line of sight first and applies the rotation afterwards. All tracks are
// sampled at the same time, so an animated position and point of interest stay in step.
A_Matrix4 host_camera_transform(const HostCamera& camera, double seconds) {
  const Vec pos = camera.position.at(seconds);
  Vec z = sub(camera.point_of_interest.at(seconds), pos);
  const double zl = length(z);
  // When the point of interest coincides with the position there is no direction to normalise, and
  // the camera looks along +z instead.
  z = zl > 1e-9 ? scaled(z, 1 / zl) : Vec{0, 0, 1};
  // The right axis is horizontal: perpendicular to the world's down axis and the view.
  Vec x = cross(Vec{0, 1, 0}, z);
  const double xl = length(x);
  // Looking straight up or down leaves the cross product without length, so world x serves as the
  // right axis. For a view of (0, 1, 0) the down axis then becomes (0, 0, -1).
  x = xl > 1e-9 ? scaled(x, 1 / xl) : Vec{1, 0, 0};
  Vec y = cross(z, x);
  const Vec r = camera.rotation.at(seconds);
  // Each turn works on axes the previous ones already moved, so the order matters: pan goes about
  // the tilted y axis. With world y pointing down, a positive tilt raises the view and a positive
  // pan swings it to the right.
  turn(y, z, r[0]);  // tilt about x
  turn(z, x, r[1]);  // pan about y
  turn(x, y, r[2]);  // roll about z
  A_Matrix4 m{};
  const Vec* rows[3] = {&x, &y, &z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.mat[i][j] = (*rows[i])[j] * camera.scale;
  // The position is not multiplied by scale, so a scaled camera keeps its place while its axis
  // rows change length.
  for (int j = 0; j < 3; ++j) m.mat[3][j] = pos[j];
  m.mat[3][3] = 1;
  return m;
}

// ---- Suite tables -------------------------------------------------------------------------------

void init_render_tables(HostSession& host) {
  // Must run before any handle is given out: until then the records hold a null host, and the
  // callbacks would refuse them. Each record keeps the session's address, so the session must stay
  // where it is.
  HostRender& r = host.render;
  r.effect_layer_handle = {&host, kEffectLayer};
  r.camera_handle = {&host, kCameraLayer};
  r.comp_handle = {&host, kComp};
  r.item_handle = {&host, kItem};
}

// Name and version must both match, otherwise the answer is null. The entries are written anew at
// every request, so each one reflects its switch at that moment. The tables belong to the session,
// so a new request also changes a table the effect obtained earlier.
const void* scene_suite_table(HostSession& host, const std::string& name, A_long version) {
  HostRender& r = host.render;
  if (name == kAEGPPFInterfaceSuite && version == kAEGPPFInterfaceSuiteVersion1) {
    set_entry(r.pf_interface_suite.AEGP_GetEffectLayer, r.calls[RenderCall::effect_layer].offer(get_effect_layer));
    set_entry(r.pf_interface_suite.AEGP_ConvertEffectToCompTime,
              r.calls[RenderCall::comp_time].offer(convert_to_comp_time));
    set_entry(r.pf_interface_suite.AEGP_GetEffectCamera, r.calls[RenderCall::effect_camera].offer(get_effect_camera));
    // Set to null on purpose: this host has no function for that entry.
    set_entry(r.pf_interface_suite.reserved_fourth, nullptr);
    set_entry(r.pf_interface_suite.AEGP_GetEffectCameraTransform,
              r.calls[RenderCall::camera_transform_query].offer(default_camera_transform));
    return &r.pf_interface_suite;
  }
  if (name == kAEGPLayerSuite && version == kAEGPLayerSuiteVersion11) {
    set_entry(r.layer_suite.AEGP_GetLayerParentComp, r.calls[RenderCall::layer_parent_comp].offer(layer_parent_comp));
    set_entry(r.layer_suite.AEGP_GetLayerFlags, r.calls[RenderCall::layer_flags].offer(layer_flags));
    set_entry(r.layer_suite.AEGP_GetLayerToWorldXform, r.calls[RenderCall::layer_to_world].offer(layer_to_world));
    return &r.layer_suite;
  }
  if (name == kAEGPStreamSuite && version == kAEGPStreamSuiteVersion7) {
    set_entry(r.stream_suite.AEGP_GetLayerStreamValue, r.calls[RenderCall::stream_value].offer(layer_stream_value));
    return &r.stream_suite;
  }
  if (name == kAEGPCompSuite && version == kAEGPCompSuiteVersion9) {
    set_entry(r.comp_suite.AEGP_GetItemFromComp, r.calls[RenderCall::item_from_comp].offer(item_from_comp));
    return &r.comp_suite;
  }
  if (name == kAEGPItemSuite && version == kAEGPItemSuiteVersion10) {
    set_entry(r.item_suite.AEGP_GetItemDimensions, r.calls[RenderCall::item_dimensions].offer(item_dimensions));
    return &r.item_suite;
  }
  return nullptr;
}
