// Pieces of the reference host shared by its sources; not part of its interface.
#pragma once

#include "reference_host.h"

// The session behind an effect_ref (or the registration's host data); null stays null.
inline HostSession* session_of(PF_ProgPtr effect_ref) { return reinterpret_cast<HostSession*>(effect_ref); }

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
