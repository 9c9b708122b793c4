/*
 * Loads an effect module, takes its registration and sends it commands, recording the answers in
 * the HostSession. host_open runs the required sequence: load, register, global setup, parameter
 * setup. Every command ends in host_send_call, which snapshots the parameters under the session's
 * lock, builds a PF_InData whose effect_ref points at the HostCall, and enters EffectMain with the
 * lock released. Callbacks find their way back to the session through that pointer. The switches
 * in host.callbacks decide which callbacks are handed out and when they fail.
 */
#include <algorithm>
#include <cstring>

#include "host_internal.h"
#include "module_library.h"
#include "suite_tables.h"

namespace {

constexpr char kHostName[] = "Vireloom reference host";
constexpr char kHostVersion[] = "1.0";

// host_data is the session pointer that host_register passed in. The arguments are recorded even
// when the switch makes the call fail, so a test can inspect a refused registration; null strings
// are stored as "". Exceptions are turned into an error code here so that none unwinds into the
// module that called.
PF_Err registration_callback(PF_PluginDataPtr host_data, const A_char* name, const A_char* match_name,
                             const A_char* category, const A_char* entry_point, A_long kind, A_long api_major,
                             A_long api_minor, A_long reserved_info, const A_char* support_url) {
  HostSession* host = reinterpret_cast<HostSession*>(host_data);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err result = host->callbacks[HostCallback::registration].call();
    Registration& r = host->registration;
    ++r.calls;
    r.name = name ? name : "";
    r.match_name = match_name ? match_name : "";
    r.category = category ? category : "";
    r.entry_point = entry_point ? entry_point : "";
    r.kind = kind;
    r.api_version_major = api_major;
    r.api_version_minor = api_minor;
    r.reserved_info = reserved_info;
    r.support_url = support_url ? support_url : "";
    return result;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

std::string error_text(const char* what, PF_Err err) {
  return std::string(what) + " failed with error " + std::to_string(err);
}

}  // namespace

// own_call keeps a pointer to this session, which is one reason a session cannot be copied. The
// input layer takes position 0 before any command is sent.
HostSession::HostSession() {
  own_call.session = this;
  params.push_back(input_layer_param());
  init_suite_tables(*this);
  init_render_tables(*this);
}

HostSession::~HostSession() { host_unload(*this); }

bool host_load(HostSession& host, const std::string& module_path, std::string& error) {
  // The previous module goes first, so a session holds at most one, and a failed load leaves it
  // with none.
  host_unload(host);
  void* library = open_module_library(module_path, error);
  if (!library) return false;
  auto* register_entry = reinterpret_cast<PF_PluginDataEntryFunc>(module_symbol(library, "PluginDataEntryFunction2"));
  auto* effect_main = reinterpret_cast<PF_EffectMainFunc>(module_symbol(library, "EffectMain"));
  if (!register_entry || !effect_main) {
    error = module_path + " is not an effect module: it does not export " +
            (register_entry ? "EffectMain" : "PluginDataEntryFunction2");
    // The session does not own the library yet, so host_unload would not close it; it has to be
    // closed here.
    close_module_library(library);
    return false;
  }
  host.library = library;
  host.module_path = module_path;
  host.register_entry = register_entry;
  host.effect_main = effect_main;
  return true;
}

// May be called repeatedly: closing a null library does nothing. With the entry points cleared,
// host_register and host_send_call return PF_Err_INVALID_CALLBACK instead of jumping into an
// unloaded module.
void host_unload(HostSession& host) {
  close_module_library(host.library);
  host.library = nullptr;
  host.register_entry = nullptr;
  host.effect_main = nullptr;
}

PF_Err host_register(HostSession& host) {
  if (!host.register_entry) return PF_Err_INVALID_CALLBACK;
  const PF_PluginDataCallback callback = host.callbacks[HostCallback::registration].offer(registration_callback);
  // The module may ask the suite broker for suites while it registers, and the broker needs to
  // know which session it answers for on this thread.
  HostCallScope scope(host);
  return host.register_entry(reinterpret_cast<PF_PluginDataPtr>(&host), callback,
                             host.no_basic_suite ? nullptr : &host.basic_suite, kHostName, kHostVersion);
}

PF_InData host_in_data(HostSession& host) {
  // own_call is shared by the whole session, so its time is refreshed at each request; host_send
  // uses a record of its own instead.
  host.own_call.current_time = host.current_time;
  return host_in_data(host.own_call);
}

PF_InData host_in_data(HostCall& call) {
  HostSession& host = *call.session;
  PF_InData in{};
  const auto& offered = host.callbacks;
  in.inter.checkout_param = offered[HostCallback::checkout_param].offer(host_checkout_param);
  in.inter.checkin_param = offered[HostCallback::checkin_param].offer(host_checkin_param);
  in.inter.add_param = offered[HostCallback::add_param].offer(host_add_param);
  in.inter.abort = offered[HostCallback::abort].offer(host_abort);
  in.inter.register_ui = offered[HostCallback::register_ui].offer(host_register_ui);
  // The effect gets the address of the call record itself, so the record must outlive every use of
  // this PF_InData.
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(&call);
  in.appl_id = host.appl_id;
  in.quality = host.quality;
  in.current_time = call.current_time;
  in.time_step = host.time_step;
  in.local_time_step = host.local_time_step;
  in.time_scale = host.time_scale;
  in.shutter_angle = host.shutter_angle;
  in.shutter_phase = host.shutter_phase;
  in.width = host.layer_width;
  in.height = host.layer_height;
  in.downsample_x = host.downsample_x;
  in.downsample_y = host.downsample_y;
  in.pica_basicP = host.no_basic_suite ? nullptr : &host.basic_suite;
  return in;
}

PF_Err host_send(HostSession& host, PF_Cmd cmd, PF_OutData& out, void* extra) {
  // A fresh record without frame or device worlds; it lives on the stack until the command has
  // returned.
  HostCall call;
  call.session = &host;
  call.current_time = host.current_time;
  return host_send_call(call, cmd, out, extra);
}

PF_Err host_send_call(HostCall& call, PF_Cmd cmd, PF_OutData& out, void* extra) {
  HostSession& host = *call.session;
  if (!host.effect_main) return PF_Err_INVALID_CALLBACK;
  // Time in seconds: current_time 45 at time_scale 30 gives 1.5. A scale of 0 is treated as 1 to
  // avoid dividing by zero.
  const double now = static_cast<double>(call.current_time) / (host.time_scale ? host.time_scale : 1);
  call.param_array.clear();
  call.param_pointers.clear();
  {
    // Callbacks of other calls may be changing the controls meanwhile.
    std::lock_guard<std::mutex> guard(host.lock);
    // host_param_at runs with the lock held, so it must not take the lock itself. The lock ends
    // with this block, leaving callbacks free to take it while the effect runs.
    for (size_t i = 0; i < host.params.size(); ++i)
      call.param_array.push_back(host_param_at(host, static_cast<int>(i), now));
    host.param_array = call.param_array;
  }
  // Pointers are taken only after param_array is complete, since growing the vector could move its
  // elements and leave earlier pointers dangling.
  for (size_t i = 0; i < call.param_array.size(); ++i) {
    call.param_pointers.push_back(host.missing_param_entries.count(static_cast<int>(i)) ? nullptr
                                                                                        : &call.param_array[i]);
  }
  // The array has the length the effect declared (within reason); positions it never managed to
  // add are null.
  const size_t declared = static_cast<size_t>(std::clamp<A_long>(host.num_params, 0, 1024));
  while (call.param_pointers.size() < declared)
    call.param_pointers.push_back(nullptr);
  PF_InData in = host_in_data(call);
  HostCallScope scope(host);
  return host.effect_main(cmd, &in, &out, host.null_param_array ? nullptr : call.param_pointers.data(), nullptr, extra);
}

PF_Err host_global_setup(HostSession& host) {
  PF_OutData out{};
  const PF_Err err = host_send(host, PF_Cmd_GLOBAL_SETUP, out);
  // The version and flags are stored after a failure too; done tells whether they come from a
  // successful setup.
  host.global_setup.done = err == PF_Err_NONE;
  host.global_setup.my_version = out.my_version;
  host.global_setup.out_flags = out.out_flags;
  host.global_setup.out_flags2 = out.out_flags2;
  return err;
}

PF_Err host_params_setup(HostSession& host) {
  {
    std::lock_guard<std::mutex> guard(host.lock);
    // The list is emptied before the command is sent, because the effect's add_param calls append
    // to it while the command runs.
    host.params.clear();
    host.params.push_back(input_layer_param());
    host.registered_ui.clear();
  }
  PF_OutData out{};
  const PF_Err err = host_send(host, PF_Cmd_PARAMS_SETUP, out);
  // Sizes the pointer array of later commands, see host_send_call.
  host.num_params = out.num_params;
  return err;
}

PF_Err host_update_params_ui(HostSession& host) {
  PF_OutData out{};
  return host_send(host, PF_Cmd_UPDATE_PARAMS_UI, out);
}

PF_Err host_about(HostSession& host, std::string& text) {
  PF_OutData out{};
  const PF_Err err = host_send(host, PF_Cmd_ABOUT, out);
  // strnlen stops at the end of the buffer, so a message that fills it without a terminating zero
  // is still read within bounds.
  text.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  return err;
}

// After a failure past host_load the module stays loaded, with what it reported so far on record,
// until the next host_load, host_unload or the session's end.
bool host_open(HostSession& host, const std::string& module_path, std::string& error) {
  if (!host_load(host, module_path, error)) return false;
  PF_Err err = host_register(host);
  if (err != PF_Err_NONE) {
    error = error_text("registration", err);
    return false;
  }
  err = host_global_setup(host);
  if (err != PF_Err_NONE) {
    error = error_text("global setup", err);
    return false;
  }
  err = host_params_setup(host);
  if (err != PF_Err_NONE) {
    error = error_text("parameter setup", err);
    return false;
  }
  return true;
}

HostSwitch& host_callback(HostSession& host, HostCallback which) { return host.callbacks[which]; }

void host_fail(HostSession& host, HostCallback which, PF_Err error, int succeed_first) {
  host_callback(host, which).fail(error, succeed_first);
}

// For the callbacks in PF_InData this counts from the next host_in_data; a command already running
// keeps the pointers it was given.
void host_remove(HostSession& host, HostCallback which) { host_callback(host, which).absent = true; }

void host_set_suite(HostSession& host, const std::string& name, A_long version, SuiteMode mode) {
  host.suite_modes[SuiteKey{name, version}] = mode;
}

int host_checkouts_held(const HostSession& host) {
  std::lock_guard<std::mutex> guard(host.lock);
  return static_cast<int>(host.checked_out.size());
}

int host_suites_held(const HostSession& host) {
  std::lock_guard<std::mutex> guard(host.lock);
  int n = 0;
  // Counts acquisitions, not distinct suites: one suite held twice and another held once give 3.
  for (const auto& [key, count] : host.suites_held) n += count;
  return n;
}
