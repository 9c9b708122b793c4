// The session-side pieces the reference host's sources share (the call records, the callbacks,
// the broker's thread); not part of its interface.
#pragma once

#include "reference_host.h"

// The call record behind an effect_ref, and the session it belongs to; null stays null.
inline HostCall* call_of(PF_ProgPtr effect_ref) { return reinterpret_cast<HostCall*>(effect_ref); }
inline HostSession* session_of(PF_ProgPtr effect_ref) {
  HostCall* call = call_of(effect_ref);
  return call ? call->session : nullptr;
}

// The interaction callbacks.
PF_Err host_checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_ParamDef* param);
PF_Err host_checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param);
PF_Err host_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
PF_Err host_abort(PF_ProgPtr effect_ref);
PF_Err host_register_ui(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);

// The suite functions.
PF_Err host_update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def);
PF_Err host_float_color(PF_ProgPtr effect_ref, const PF_ParamDef* color_def, PF_PixelFloat* color);

// The session the suite broker answers for on this thread (see HostCallScope), or null.
HostSession* host_call_session();

// The input layer at position 0.
HostParam input_layer_param();
