#include "about_text.h"

#include <cstdio>

#include "effect_identity.h"

namespace {

constexpr char kDescription[] =
    "3D digital rain generator: character sets, depth layers, comp camera, palettes and seamless loops.";

constexpr std::size_t length(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// "Vireloom v1.0.0" CR description CR (empty) CR "Created by Oxtarn" CR address CR notice.
// The host's message buffer holds 256 bytes; the text must fit uncut, whatever the web address.
constexpr std::size_t kAboutLength = length(kEffectName) + 2 + length(kEffectVersionText) + 1 + length(kDescription) +
                                     1 + 1 + length("Created by ") + length(kMakerName) + 1 + length(kMakerUrl) + 1 +
                                     length("Copyright (C) . All rights reserved.") + length(kMakerName);
static_assert(kAboutLength < sizeof(PF_OutData::return_msg), "the About text does not fit the host's buffer");

}  // namespace

void format_about_text(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  std::snprintf(buffer, size, "%s v%s\r%s\r\rCreated by %s\r%s\rCopyright (C) %s. All rights reserved.", kEffectName,
                kEffectVersionText, kDescription, kMakerName, kMakerUrl, kMakerName);
}

PF_Err about_command(PF_InData*, PF_OutData* out_data) {
  if (out_data) format_about_text(out_data->return_msg, sizeof out_data->return_msg);
  return PF_Err_NONE;
}
