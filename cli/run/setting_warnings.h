// Settings that would do nothing: a value given for a control that the effect's own panel rules
// leave disabled under the other values, a layer image while the background does not composite
// on it, a scene camera that the effect cannot take (on a 3D layer, or with "Use Comp Camera"
// off), a scene camera's depth of field while the effect does not take the camera's.
#pragma once

#include <string>
#include <vector>

#include "reference_host.h"

// One line per such value, naming the value that makes it count (found by asking the effect's
// panel update itself, so the rules are the effect's). `named` are the parameter names the
// user gave (--set, presets); the scene is the host's. The host's values stay as they were.
std::vector<std::string> inert_setting_warnings(HostSession& host, const std::vector<std::string>& named,
                                                bool layer_given);

// The parameter names of --set assignments and of preset files' members, as given.
std::vector<std::string> named_parameters(const std::vector<std::string>& assignments,
                                          const std::vector<std::string>& presets);
