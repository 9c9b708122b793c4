// Pieces of the reference host shared by its sources; not part of its interface.
#pragma once

#include "reference_host.h"

// The call record behind an effect_ref, and the session it belongs to; null stays null.
inline HostCall* call_of(PF_ProgPtr effect_ref) { return reinterpret_cast<HostCall*>(effect_ref); }
inline HostSession* session_of(PF_ProgPtr effect_ref) {
  HostCall* call = call_of(effect_ref);
  return call ? call->session : nullptr;
}

// Counts a call of a host function and returns the error its switch makes it return (0 when it
// succeeds). Call with host.lock held.
PF_Err switched_result(HostSession& host, HostCallback which);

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

// Fills the session's broker and suite tables.
void init_suite_tables(HostSession& host);

// The AEGP suite tables of the scene (host_scene.cpp), or null.
const void* scene_suite_table(HostSession& host, const std::string& name, A_long version);

// The session the suite broker answers for on this thread (see HostCallScope), or null.
HostSession* host_call_session();

// The input layer at position 0.
HostParam input_layer_param();

// Fills an entry of a suite table the broker hands out. Tables are filled again at every
// acquisition (so switches set later count), while other threads may be calling through them:
// an entry is written only when it changes.
template <class T, class V>
void set_entry(T& slot, V value) {
  const T v = value;
  if (slot != v) slot = v;
}
