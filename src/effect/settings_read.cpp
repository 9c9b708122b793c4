#include "settings_read.h"

void read_settings(PF_InData*, Settings& s) { s = Settings{}; }

void read_color_param(PF_InData*, int, Rgb&) {}
