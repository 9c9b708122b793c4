// Reading the effect's parameters from the host into a Settings record.
#pragma once

#include "host_api.h"
#include "settings.h"

// Fills every parameter field of `s` with its default, then checks each parameter out at the
// current time (a failed checkout keeps the default), converts it by type, checks it in,
// and sanitises the record. Never fails; the render fields of `s` are left alone.
void read_settings(PF_InData* in_data, Settings& s);

// One colour parameter: the 8-bit colour / 255, replaced by the floating-point colour when the
// host's colour parameter suite gives one. A failed checkout leaves `out` unchanged.
void read_color_param(PF_InData* in_data, int index, Rgb& out);
