#include "comp_camera.h"

void comp_camera(PF_InData*, const Settings&, FrameInput&) {}
