// The header row the effect draws in the effect controls panel, and its events (PF_Cmd_EVENT).
#pragma once

#include "host_api.h"

// Draws the header and answers its clicks and cursor queries; always answers 0.
PF_Err handle_event(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra);
