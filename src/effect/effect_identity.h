// Who the effect is: the names, codes, versions and global flags that the registration entry,
// global setup, the PiPL and the About text all report. One place, so they cannot disagree.
#pragma once

#include <cstddef>

#include "effect_build_config.h"
#include "host_api.h"

constexpr char kEffectName[] = "Vireloom";            // menu and panel title
constexpr char kEffectMatchName[] = "VRLM Vireloom";  // stable identity stored in projects
constexpr char kEffectCategory[] = "Generate";
constexpr char kEffectEntryPoint[] = "EffectMain";
constexpr A_long kEffectKind = HOST_FOURCC('e', 'F', 'K', 'T');  // an effect
constexpr A_long kEffectApiVersionMajor = 13;
constexpr A_long kEffectApiVersionMinor = 28;
constexpr A_long kEffectReservedInfo = 8;
constexpr A_short kPiplVersionMajor = 2;
constexpr A_short kPiplVersionMinor = 0;
constexpr A_long kPiplResourceId = 16000;  // Windows resource of type "PIPL"

constexpr char kMakerName[] = "Oxtarn";
constexpr char kMakerUrl[] = VL_MAKER_URL;
constexpr char kEffectVersionText[] = "1.0.0";

// The host's packed version word: major, minor, fix version, stage and build in fields of
// 13, 4, 4, 2 and 9 bits from the top.
constexpr A_u_long pack_effect_version(A_u_long major, A_u_long minor, A_u_long fix, A_u_long stage, A_u_long build) {
  return (major << 19) | (minor << 15) | (fix << 11) | (stage << 9) | build;
}
constexpr A_u_long kStageRelease = 3;
constexpr A_u_long kEffectVersion = pack_effect_version(1, 0, 0, kStageRelease, 1);
static_assert(kEffectVersion == 0x00080601);

constexpr PF_OutFlags kGlobalOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                                        PF_OutFlag_I_USE_SHUTTER_ANGLE | PF_OutFlag_DEEP_COLOR_AWARE |
                                        PF_OutFlag_SEND_UPDATE_PARAMS_UI;
constexpr PF_OutFlags2 kGlobalOutFlags2 = PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG |
                                          PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                                          PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
// The editing host ('PrMr') is not offered 32-bit float GPU rendering.
constexpr A_long kApplIdPrMr = HOST_FOURCC('P', 'r', 'M', 'r');
constexpr PF_OutFlags2 kGlobalOutFlags2PrMr = kGlobalOutFlags2 & ~PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
static_assert(kGlobalOutFlags == 0x06088004);
static_assert(kGlobalOutFlags2 == 0x0A00140A);
static_assert(kGlobalOutFlags2PrMr == 0x0800140A);

// The web address is a length-prefixed string in the PiPL, and the header control opens only
// http and https addresses.
namespace identity_detail {
constexpr bool starts_with(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}
}  // namespace identity_detail
static_assert(sizeof kMakerUrl - 1 <= 255, "VIRELOOM_MAKER_URL is longer than 255 characters");
static_assert(identity_detail::starts_with(kMakerUrl, "https://") || identity_detail::starts_with(kMakerUrl, "http://"),
              "VIRELOOM_MAKER_URL must begin with https:// or http://");
