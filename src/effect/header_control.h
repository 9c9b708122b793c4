// The header row the effect draws in the effect controls panel, and its events (PF_Cmd_EVENT).
#pragma once

#include "host_api.h"

// What a spot of the header does when clicked.
enum HeaderHit {
  kHeaderHitNone = 0,
  kHeaderHitWebLink = 1,  // the logo and the web domain
  kHeaderHitAbout = 2,
};

// The spot under point, taken relative to the top-left of the event's control frame
// (effect_win.current_frame), in 1x panel pixels whatever the screen's scale.
int header_hit_test(const PF_EventExtra& event, PF_Point point);

// Draws the header and answers its clicks and cursor queries; always answers 0. Events of other
// windows, areas or parameters are left to the host untouched.
PF_Err handle_event(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra);
