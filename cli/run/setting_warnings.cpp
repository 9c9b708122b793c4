/*
 * Finds settings the user gave that change nothing in the render and words a warning for each,
 * where possible with the assignment that would make it count. Names come from the presets and
 * assignments; the host resolves them and says which parameters are disabled. To find a remedy,
 * the code tries other values on the live host session and then restores it, so the session must
 * not be used for anything else meanwhile. Layer and scene camera warnings follow from the current
 * text of a few parameters looked up by name.
 */
#include "setting_warnings.h"

#include "cli_common.h"
#include "json_io.h"
#include "value_text.h"
#include "input_file.h"

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The text of a popup or checkbox value as a user writes it.
std::string value_text(const HostParam& p, double v) {
  // Popup values count from 1: with items A, B and C, value 2 gives "B". A value outside the list
  // gives "?" instead of reading past its end.
  if (p.def.param_type == PF_Param_POPUP) {
    const int item = static_cast<int>(v) - 1;
    return item >= 0 && item < static_cast<int>(p.items.size()) ? p.items[static_cast<size_t>(item)] : "?";
  }
  return v != 0 ? "on" : "off";
}

// A supervising popup or checkbox and a value of it under which parameter `index` is enabled;
// false when no single change enables it.
bool enabling_choice(HostSession& host, int index, int& control, double& value) {
  // Starts at 1 because parameter 0 of an effect is its input layer. The return value relies on
  // this too: a control above 0 means one was found.
  for (int q = 1; q < static_cast<int>(host.params.size()); ++q) {
    HostParam& p = host.params[static_cast<size_t>(q)];
    const bool popup = p.def.param_type == PF_Param_POPUP, box = p.def.param_type == PF_Param_CHECKBOX;
    // A keyframed control is passed over, since it has no single value to replace.
    if (q == index || !(p.def.flags & PF_ParamFlag_SUPERVISE) || !(popup || box) || !p.keyframes.empty()) continue;
    const ParamValue was = p.value;
    const int last = popup ? static_cast<int>(p.items.size()) : 1;
    bool found = false;
    for (int v = popup ? 1 : 0; v <= last && !found; ++v) {
      // The current value is already known to leave the parameter disabled. A popup of three items
      // now at 2 is tried at 1 and then 3.
      if (v == static_cast<int>(was.number)) continue;
      ParamValue trial = was;
      trial.number = v;
      host_set_value_unchecked(host, q, trial);
      // The enabled state is read after the effect has updated its parameters for the trial value;
      // read earlier, it would still reflect the previous one.
      found = host_update_params_ui(host) == PF_Err_NONE && host_param_enabled(host, index);
      if (found) {
        control = q;
        value = v;
      }
    }
    // Restored whether or not the trial succeeded, and before the next control is tried, so each
    // trial differs from the user's settings in one value.
    host_set_value_unchecked(host, q, was);
    if (found) break;
  }
  // The values are back, but the enabled states still belong to the last trial. Without this
  // update the caller would judge its next name by them.
  host_update_params_ui(host);
  return control > 0;
}

// The current value's text of the parameter called `name`, or "" when it has none.
std::string current_text(const HostSession& host, const char* name) {
  const int i = host_find_param(host, name);
  // The empty text lets callers skip their warning for an effect without this parameter.
  if (i < 0) return "";
  return value_text(host.params[static_cast<size_t>(i)], host_value_at(host, i, 0).number);
}

}  // namespace

std::vector<std::string> named_parameters(const std::vector<std::string>& assignments,
                                          const std::vector<std::string>& presets) {
  std::vector<std::string> names;
  for (const std::string& p : presets) {
    std::string text, error;
    json::Value doc;
    // Files that cannot be read or parsed, or hold no object, are skipped without a message, as
    // are malformed assignments below. Repeated names are kept; inert_setting_warnings drops them
    // by index.
    if (!read_input_file(p, text, error) || !json::parse(text, doc, error) || !doc.is_object()) continue;
    for (const auto& member : doc.items()) names.push_back(member.key());
  }
  for (const std::string& a : assignments) {
    std::string name, value, error;
    if (split_assignment(a, name, value, error)) names.push_back(name);
  }
  return names;
}

namespace {

// The scene's camera, when it has one that the effect cannot take: on a 3D layer (which the
// host moves itself) or with "Use Comp Camera" off the frames are those of no camera at all.
// Else its depth of field while the effect does not take the camera's.
void scene_camera_warnings(const HostSession& host, std::vector<std::string>& out) {
  const HostScene& scene = host.render.scene;
  if (!scene.has_camera) return;
  if (scene.layer_is_3d) {
    out.push_back("the scene's camera has no effect on a 3D layer (\"layer\": {\"3d\": true}); it counts with "
                  "\"3d\": false");
    return;
  }
  const int use = host_find_param(host, "Use Comp Camera");
  // With keyframes the checkbox may turn on later, so its value at 0 proves nothing and no warning
  // is given.
  if (use >= 0 && host.params[static_cast<size_t>(use)].keyframes.empty() && current_text(host, "Use Comp Camera") == "off") {
    out.push_back("the scene's camera has no effect while \"Use Comp Camera\" is \"off\"; it counts with "
                  "\"Use Comp Camera=on\"");
    return;
  }
  const SceneTrack& dof = scene.camera.depth_of_field;
  bool scene_dof = dof.value[0] != 0;
  // One nonzero key is enough: [[0, 0], [5, 1]] starts without depth of field but uses it later.
  for (const auto& key : dof.keys) scene_dof = scene_dof || key.second[0] != 0;
  const std::string mode = current_text(host, "Depth of Field");
  if (scene_dof && !mode.empty() && mode != "From Comp Camera")
    out.push_back("the scene camera's depth of field has no effect while \"Depth of Field\" is " + quoted(mode) +
                  "; it counts with \"Depth of Field=From Comp Camera\"");
}

}  // namespace

std::vector<std::string> inert_setting_warnings(HostSession& host, const std::vector<std::string>& named,
                                                bool layer_given) {
  std::vector<std::string> out;
  // If the update fails, the enabled states cannot be relied on, so no warnings are given at all.
  if (host_update_params_ui(host) != PF_Err_NONE) return out;
  std::vector<int> seen;
  for (const std::string& name : named) {
    std::string error;
    const int index = host_resolve_param(host, name, error);
    if (index < 0 || host_param_enabled(host, index)) continue;
    bool repeated = false;
    // Compared by index, not by name, so a parameter set in both a preset and an assignment is
    // reported once.
    for (int s : seen) repeated = repeated || s == index;
    if (repeated) continue;
    seen.push_back(index);
    const HostParam& p = host.params[static_cast<size_t>(index)];
    // Must start at 0, as enabling_choice leaves it alone when it finds nothing and tests it for
    // its result. The general wording below then stands.
    int control = 0;
    double value = 0;
    std::string line = quoted(p.def.name) + " has no effect with the other values given";
    if (enabling_choice(host, index, control, value)) {
      const HostParam& c = host.params[static_cast<size_t>(control)];
      line = quoted(p.def.name) + " has no effect while " + quoted(c.def.name) + " is " +
             quoted(value_text(c, host_value_at(host, control, 0).number)) + "; it counts with " +
             quoted(std::string(c.def.name) + "=" + value_text(c, value));
    }
    out.push_back(line);
  }
  const std::string background = current_text(host, "Background");
  if (layer_given && !background.empty() && background != "Composite on Original")
    out.push_back("--layer has no effect while \"Background\" is " + quoted(background) +
                  "; it counts with \"Background=Composite on Original\"");
  scene_camera_warnings(host, out);
  return out;
}
