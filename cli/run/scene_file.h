// The composition a render runs in, from a JSON file (vireloom render --scene):
//
//   {
//     "composition": {"width": 1920, "height": 1080},
//     "layer": {"3d": false, "start": 0},
//     "camera": {
//       "position": [960, 540, -2666.7],          or keyframes: [[0, [x, y, z]], [5, [x, y, z]]]
//       "point_of_interest": [960, 540, 0],
//       "rotation": [0, 0, 0],                    degrees: tilt, pan, roll
//       "zoom": 2666.7,                           or keyframes: [[0, 2666.7], [5, 2000]]
//       "depth_of_field": false, "focus_distance": 2666.7, "aperture": 0, "blur_level": 100
//     },
//     "default_camera_distance": 2666.7
//   }
//
// Every member is optional; a camera member that is left out takes the value of the
// composition's untransformed camera. Unknown members are refused, so a misspelt name is not
// silently ignored.
#pragma once

#include <string>

#include "host_render.h"
#include "json_io.h"

// From a parsed document. layer_w and layer_h stand in for a composition size the file does
// not give. False with a message naming the member on a bad value.
bool scene_from_json(const json::Value& doc, int layer_w, int layer_h, HostScene& out, std::string& error);

// The composition size a file gives (0 when it gives none), for choosing the render size.
void scene_comp_size(const json::Value& doc, int& width, int& height);
