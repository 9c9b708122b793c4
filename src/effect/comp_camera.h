// The composition camera for frame setup.
#pragma once

#include "frame_setup.h"
#include "host_api.h"
#include "settings.h"

// Fills the camera fields of `frame` (cam0, cam1, camera_dof, camera_focus, camera_aperture,
// camera_blur) from the host's composition camera. The caller has set them to the layer's
// default camera first; every early exit leaves them so.
void comp_camera(PF_InData* in_data, const Settings& s, FrameInput& frame);
