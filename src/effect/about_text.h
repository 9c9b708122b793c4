// The About text: PF_Cmd_ABOUT and the About spot of the header control show it.
#pragma once

#include <cstddef>

#include "host_api.h"

// Writes the six lines of the About text, separated by carriage returns, zero-terminated and cut
// to size - 1 characters. Writes nothing when buffer is null or size is 0.
void format_about_text(char* buffer, std::size_t size);

// PF_Cmd_ABOUT: the About text into return_msg.
PF_Err about_command(PF_InData* in_data, PF_OutData* out_data);
