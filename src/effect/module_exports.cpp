// The effect module's two exported entry points, and the PiPL it carries. Only the module
// compiles this file; everything else lives in vl_effect, which the tests link directly.
#include <type_traits>

#include "command_dispatch.h"
#include "effect_entry.h"
#include "pipl.h"

#if defined(_WIN32)
#define VL_EXPORT __declspec(dllexport)
#else
#define VL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VL_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr host_data, PF_PluginDataCallback callback,
                                                     SPBasicSuite*, const A_char*, const A_char*) {
  return register_effect(host_data, callback);
}

extern "C" VL_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                       PF_LayerDef* output, void* extra) {
  return dispatch_command(effect_command_handlers(), cmd, in_data, out_data, params, output, extra);
}

static_assert(std::is_same_v<decltype(&PluginDataEntryFunction2), PF_PluginDataEntryFunc>);
static_assert(std::is_same_v<decltype(&EffectMain), PF_EffectMainFunc>);

#if !defined(_WIN32)
// Where a host (or a test) on this system finds the PiPL without running the module: a section of
// its own. A Windows build is to carry the same bytes as its "PIPL" resource, id kPiplResourceId.
__attribute__((section(".pipl"), used)) static const std::array<unsigned char, kPipl.size()> pipl_section = kPipl;
#endif
