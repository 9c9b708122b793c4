// Registration and global setup: what the host learns about the effect before anything else.
#pragma once

#include "host_api.h"

// What PluginDataEntryFunction2 returns when the host passes no registration callback.
constexpr PF_Err kRegistrationWithoutCallback = 3;

// The registration entry: names the effect through the host's callback and returns the
// callback's result; kRegistrationWithoutCallback, calling nothing, without a callback.
PF_Err register_effect(PF_PluginDataPtr host_data, PF_PluginDataCallback callback);

// PF_Cmd_GLOBAL_SETUP: writes my_version, out_flags and out_flags2 and nothing else.
PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data);
