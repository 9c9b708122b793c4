/*
 * Maps a host command number to a call through a table of function pointers. dispatch_command
 * picks the table entry and casts the untyped extra pointer to the type that command uses, then
 * call invokes the entry. The effect's own table is constant, so dispatching itself keeps no state
 * between commands.
 */
#include "command_dispatch.h"

#include <new>

#include "about_text.h"
#include "effect_entry.h"
#include "gpu_commands.h"
#include "header_control.h"
#include "param_ui.h"
#include "params_setup.h"
#include "smart_render.h"

namespace {

template <class Handler, class... Args>
PF_Err call(Handler* handler, Args... args) {
  return handler ? handler(args...) : PF_Err_NONE;
}

// Entries bind to the fields of CommandHandlers by position, so both orders must change together.
// The first three share one signature, and swapping them would still compile.
constexpr CommandHandlers kEffectHandlers = {
    about_command,
    global_setup,
    params_setup,
    update_params_ui,
    handle_event,
    SmartPreRender,
    SmartRender,
    gpu_device_setup_command,
    gpu_device_setdown_command,
};

}  // namespace

const CommandHandlers& effect_command_handlers() { return kEffectHandlers; }

PF_Err dispatch_command(const CommandHandlers& h, PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                        PF_ParamDef* params[], PF_LayerDef*, void* extra) noexcept {
  // The function is noexcept, so an exception that got past these handlers would end the process
  // through std::terminate.
  try {
    switch (cmd) {
      case PF_Cmd_ABOUT:
        return call(h.about, in_data, out_data);
      case PF_Cmd_GLOBAL_SETUP:
        return call(h.global_setup, in_data, out_data);
      case PF_Cmd_PARAMS_SETUP:
        return call(h.params_setup, in_data, out_data);
      case PF_Cmd_UPDATE_PARAMS_UI:
        return call(h.update_params_ui, in_data, params);
      case PF_Cmd_EVENT:
        // The cast is unchecked: only the case label ties extra to its type.
        return call(h.event, in_data, out_data, static_cast<PF_EventExtra*>(extra));
      case PF_Cmd_SMART_PRE_RENDER:
        return call(h.smart_pre_render, in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER:
        return call(h.smart_render, in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra), false);
      case PF_Cmd_SMART_RENDER_GPU:
        return call(h.smart_render, in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra), true);
      case PF_Cmd_GPU_DEVICE_SETUP:
        return call(h.gpu_device_setup, in_data, out_data, static_cast<PF_GPUDeviceSetupExtra*>(extra));
      case PF_Cmd_GPU_DEVICE_SETDOWN:
        return call(h.gpu_device_setdown, in_data, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
      default:
        return PF_Err_NONE;
    }
  } catch (const std::bad_alloc&) {
    // Types derived from std::bad_alloc land here too, such as std::bad_array_new_length.
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
