/*
 * Turns a parsed JSON scene into a HostScene, refusing unknown members and bad values with a
 * message that names the place. Small readers check one value each and build on one another: whole
 * numbers, vectors and camera tracks all go through the same number check. The composition is read
 * before the camera, because the camera starts from defaults computed for that size. The result is
 * built in a local scene and copied out at the end, so a failure leaves the caller's scene
 * untouched. A separate, lenient reader takes just the composition size and reports no errors.
 */
#include "scene_file.h"

#include <cmath>
#include <initializer_list>

#include "keyframe_order.h"

namespace {

// Stops at the first unknown member. A value that is not an object is refused here too, so callers
// can look up members afterwards without checking the type again.
bool only_members(const json::Value& v, const std::string& where, std::initializer_list<const char*> names,
                  std::string& error) {
  if (!v.is_object()) {
    error = where + " must be an object";
    return false;
  }
  for (const auto& [key, value] : v.items()) {
    bool known = false;
    for (const char* n : names) known = known || key == n;
    if (!known) {
      error = where + " has no member \"" + key + "\"";
      return false;
    }
  }
  return true;
}

// Booleans count as 1 and 0, which lets "depth_of_field": false go through the same track reader
// as the numeric camera members. Infinite and NaN values are refused, so later comparisons and
// arithmetic see finite numbers.
bool number_of(const json::Value& v, const std::string& where, double& out, std::string& error) {
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return true;
  }
  if (!v.is_number() || !std::isfinite(v.get<double>())) {
    error = where + " must be a number";
    return false;
  }
  out = v.get<double>();
  return true;
}

bool vector_of(const json::Value& v, const std::string& where, std::array<double, 3>& out, std::string& error) {
  if (!v.is_array() || v.size() != 3) {
    error = where + " must be three numbers [x, y, z]";
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!number_of(v[i], where, out[i], error)) return false;
  }
  return true;
}

// A value, or keyframes: a list of [seconds, value] pairs.
bool track_of(const json::Value& v, const std::string& where, bool vector, SceneTrack& out, std::string& error) {
  // A vector value is itself a list, of numbers; keyframes are a list of lists.
  const bool keyed = v.is_array() && (!vector || (!v.empty() && v[0].is_array()));
  // Filled locally and copied to out on success, so a bad keyframe halfway through the list leaves
  // the track as it was.
  SceneTrack t;
  if (!keyed) {
    if (vector) {
      if (!vector_of(v, where, t.value, error)) return false;
    } else if (!number_of(v, where, t.value[0], error)) {
      return false;
    }
    out = t;
    return true;
  }
  // Must come before the front() call below, which needs at least one key. Only a scalar track
  // gets here with an empty list; for a vector, [] is not taken as keyframes and fails as a
  // wrong-sized vector.
  if (v.empty()) {
    error = where + " has an empty list of keyframes";
    return false;
  }
  t.keys.reserve(v.size());
  for (const json::Value& key : v) {
    double seconds;
    std::array<double, 3> value{};
    if (!key.is_array() || key.size() != 2) {
      error = where + ": a keyframe is a pair [seconds, value]";
      return false;
    }
    if (!number_of(key[0], where + " keyframe time", seconds, error)) return false;
    // A scalar uses the first of the three slots and leaves the others 0.
    if (vector ? !vector_of(key[1], where, value, error) : !number_of(key[1], where, value[0], error))
      return false;
    t.keys.emplace_back(seconds, value);
  }
  // As add_key of each in turn would leave them, without its linear search per key.
  order_keyframes(t.keys, [](auto& k) -> auto& { return k.first; });
  // Taken after ordering, so it is the value of the first key in order, not of the first one
  // written in the file.
  t.value = t.keys.front().second;
  out = t;
  return true;
}

// The range is tested on the double before the cast, since converting a double that does not fit
// an int is undefined. With 1 to 30000, 1920.0 passes, while 1920.5 and 30001 are refused.
bool int_of(const json::Value& v, const std::string& where, int lo, int hi, int& out, std::string& error) {
  double x;
  if (!number_of(v, where, x, error)) return false;
  if (std::floor(x) != x || x < lo || x > hi) {
    error = where + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  out = static_cast<int>(x);
  return true;
}

}  // namespace

void scene_comp_size(const json::Value& doc, int& width, int& height) {
  width = height = 0;
  const json::Value* comp = json::find(doc, "composition");
  if (!comp) return;
  std::string ignored;
  // Each dimension is read on its own and a bad one stays 0, because int_of writes its output only
  // on success. The message is dropped here; scene_from_json applies the same limits and reports
  // it.
  if (const json::Value* w = json::find(*comp, "width")) int_of(*w, "", 1, 30000, width, ignored);
  if (const json::Value* h = json::find(*comp, "height")) int_of(*h, "", 1, 30000, height, ignored);
}

bool scene_from_json(const json::Value& doc, int layer_w, int layer_h, HostScene& out, std::string& error) {
  if (!only_members(doc, "the scene", {"composition", "layer", "camera", "default_camera_distance"}, error))
    return false;
  HostScene scene;
  if (const json::Value* comp = json::find(doc, "composition")) {
    if (!only_members(*comp, "\"composition\"", {"width", "height"}, error)) return false;
    if (const json::Value* w = json::find(*comp, "width"))
      if (!int_of(*w, "composition width", 1, 30000, scene.comp_width, error)) return false;
    if (const json::Value* h = json::find(*comp, "height"))
      if (!int_of(*h, "composition height", 1, 30000, scene.comp_height, error)) return false;
  }
  if (const json::Value* layer = json::find(doc, "layer")) {
    if (!only_members(*layer, "\"layer\"", {"3d", "start"}, error)) return false;
    if (const json::Value* d = json::find(*layer, "3d")) {
      if (!d->is_boolean()) {
        error = "layer 3d must be true or false";
        return false;
      }
      scene.layer_is_3d = d->get<bool>();
    }
    if (const json::Value* s = json::find(*layer, "start"))
      if (!number_of(*s, "layer start", scene.layer_start, error)) return false;
  }
  if (const json::Value* d = json::find(doc, "default_camera_distance"))
    if (!number_of(*d, "default_camera_distance", scene.default_camera_distance, error)) return false;
  if (const json::Value* cam = json::find(doc, "camera")) {
    if (!only_members(*cam, "\"camera\"",
                      {"position", "point_of_interest", "rotation", "zoom", "depth_of_field", "focus_distance",
                       "aperture", "blur_level"},
                      error))
      return false;
    // Each dimension falls back separately: a composition that sets only width 1920, with a 1280 x
    // 720 layer, gives a camera for 1920 x 720.
    const double w = scene.comp_width > 0 ? scene.comp_width : layer_w;
    const double h = scene.comp_height > 0 ? scene.comp_height : layer_h;
    HostCamera c = host_comp_camera(w, h);
    // The table points into the local camera c, so it has to be built anew on each call. Members
    // missing from the file keep the values host_comp_camera gave them.
    const struct {
      const char* name;
      bool vector;
      SceneTrack* track;
    } tracks[] = {
        {"position", true, &c.position},        {"point_of_interest", true, &c.point_of_interest},
        {"rotation", true, &c.rotation},        {"zoom", false, &c.zoom},
        {"depth_of_field", false, &c.depth_of_field}, {"focus_distance", false, &c.focus_distance},
        {"aperture", false, &c.aperture},       {"blur_level", false, &c.blur_level},
    };
    for (const auto& t : tracks) {
      if (const json::Value* v = json::find(*cam, t.name))
        if (!track_of(*v, std::string("camera ") + t.name, t.vector, *t.track, error)) return false;
    }
    // A zoom of 0 or below has no view to give: the host would fall back to its default camera.
    bool zoom_ok = c.zoom.value[0] > 0;
    // The keys are checked as well as the value, since the value holds just the first key: [[0,
    // 2000], [5, 0]] would otherwise pass.
    for (const auto& key : c.zoom.keys) zoom_ok = zoom_ok && key.second[0] > 0;
    if (!zoom_ok) {
      error = "camera zoom must be above 0";
      return false;
    }
    // Set even for an empty "camera": {}, which yields the untransformed composition camera.
    scene.has_camera = true;
    scene.camera = c;
  }
  out = scene;
  return true;
}
