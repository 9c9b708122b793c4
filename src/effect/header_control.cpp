#include "header_control.h"

// TODO: drawing, hit test and the web link. Until then every event is left to the host.
PF_Err handle_event(PF_InData*, PF_OutData*, PF_EventExtra*) { return PF_Err_NONE; }
