// The reference host: loads an effect module at run time and drives it the way the compositing
// host does, through the module's two exported functions alone. It keeps the registration, the
// parameter definitions and their (possibly animated) values, offers the interaction callbacks
// and the suite broker, and can be told to fail or leave out any of them, so tests reach every
// failure path of the effect.
//
// A HostSession is one applied effect instance in one loaded module. Its fields are plain data:
// tests and the vireloom command set the switches and read the records directly.
#pragma once

#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_api.h"
#include "host_panel.h"
#include "host_render.h"
#include "host_switch.h"

// Application ids for PF_InData::appl_id. The effect tells the editing host ('PrMr') apart; any
// other id stands for the compositing host.
constexpr A_long kHostApplIdCompositing = HOST_FOURCC('C', 'm', 'p', 'H');
constexpr A_long kHostApplIdPrMr = HOST_FOURCC('P', 'r', 'M', 'r');

// What the module passed to the registration callback (the last call's arguments).
struct Registration {
  int calls = 0;
  std::string name;
  std::string match_name;
  std::string category;
  std::string entry_point;
  A_long kind = 0;
  A_long api_version_major = 0;
  A_long api_version_minor = 0;
  A_long reserved_info = 0;
  std::string support_url;
};

// What global setup answered.
struct GlobalSetupResult {
  bool done = false;
  A_u_long my_version = 0;
  PF_OutFlags out_flags = 0;
  PF_OutFlags2 out_flags2 = 0;
};

// A parameter's value. number serves every scalar type: the 1-based item of a popup, 0 or 1 for
// a checkbox, the slider values, degrees for an angle. color serves colour parameters, with
// channels from 0 to 1 that may exceed 1 (the 8-bit value of a checkout is derived from it).
struct ParamValue {
  double number = 0;
  PF_PixelFloat color{};
};

struct Keyframe {
  double seconds = 0;
  ParamValue value;
};

// One entry of the host's parameter list. Position 0 is the input layer, which the host adds
// itself; the effect's add_param calls append the rest.
struct HostParam {
  PF_ParamDef def{};               // as registered (its string pointers are set again on delivery)
  std::string text;                // the host's copy of the popup items or the checkbox label
  std::vector<std::string> items;  // popup items, in order
  ParamValue value;                // the value when there are no keyframes
  // Sorted by time. Between two keys a value moves linearly (popups and checkboxes hold the
  // earlier key's value); before the first and after the last it holds.
  std::vector<Keyframe> keyframes;
};

// The host functions a test can fail or leave out.
enum class HostCallback {
  registration,  // the callback passed to PluginDataEntryFunction2
  add_param,
  checkout_param,
  checkin_param,
  register_ui,
  abort,            // an error here is the host asking the render to stop
  update_param_ui,  // PF_UpdateParamUI of the Param Utils suite
  float_color,      // PF_GetFloatingPointColorFromColorDef of the colour parameter suite
};
constexpr int kHostCallbackCount = 8;

enum class SuiteMode {
  offered,    // acquisition succeeds when the host has the suite
  absent,     // acquisition fails
  null_table  // acquisition reports success but hands out a null table
};

// One PF_UpdateParamUI call.
struct ParamUiUpdate {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};
};

// A definition the effect has checked out and not yet checked in.
struct Checkout {
  int index = 0;
  PF_PixelFloat color{};  // a colour parameter's full-precision value at the checkout's time
};

struct SuiteKey {
  std::string name;
  A_long version = 0;
  bool operator<(const SuiteKey& o) const { return name != o.name ? name < o.name : version < o.version; }
};

struct HostGpuDevice;
struct HostGpuFrame;

// One command in progress: what its PF_InData::effect_ref points at. The callbacks of commands
// running on several threads at once each find their own time, frame and device worlds here,
// and the session they share through it.
struct HostCall {
  HostSession* session = nullptr;
  A_long current_time = 0;
  HostFrame* frame = nullptr;         // the smart render frame of the command, if any
  HostGpuFrame* gpu_frame = nullptr;  // its device worlds when it renders on the GPU
  std::vector<PF_ParamDef> param_array;
  std::vector<PF_ParamDef*> param_pointers;
};

struct HostSession {
  HostSession();
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The loaded module.
  void* library = nullptr;
  std::string module_path;
  PF_PluginDataEntryFunc register_entry = nullptr;
  PF_EffectMainFunc effect_main = nullptr;

  // What the module reported.
  Registration registration;
  GlobalSetupResult global_setup;
  A_long num_params = 0;
  std::vector<PF_CustomUIInfo> registered_ui;
  std::vector<ParamUiUpdate> ui_updates;

  // What PF_InData reports with every command (current_time: unless a frame has its own).
  A_long appl_id = kHostApplIdCompositing;
  PF_Quality quality = PF_Quality_HI;
  A_long current_time = 0;
  A_long time_step = 1;
  A_long local_time_step = 1;
  A_u_long time_scale = 30;
  PF_Fixed shutter_angle = 0;
  PF_Fixed shutter_phase = 0;
  A_long layer_width = 1920;
  A_long layer_height = 1080;
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};

  // The parameter list (a deque: entries never move, so delivered string pointers stay valid).
  std::deque<HostParam> params;

  // Switches.
  HostSwitchboard<HostCallback, kHostCallbackCount> callbacks;  // counted with the lock held
  std::map<SuiteKey, SuiteMode> suite_modes;  // version 0 stands for every version of a name
  bool no_basic_suite = false;                // pica_basicP is null
  bool null_param_array = false;              // EffectMain's parameter array is null
  std::set<int> missing_param_entries;        // positions whose array entry is null

  // Bookkeeping.
  std::map<const PF_ParamDef*, Checkout> checked_out;  // keyed by the effect's definition
  std::map<SuiteKey, int> suites_held;
  std::vector<SuiteKey> suite_acquisitions;  // every successful acquisition, in order
  int unmatched_releases = 0;
  std::vector<PF_ParamDef> param_array;  // the last command's parameter array, as sent

  // The per-session suite tables the broker hands out.
  SPBasicSuite basic_suite{};
  PF_ParamUtilsSuite3 param_utils_suite{};
  PF_ColorParamSuite1 color_param_suite{};

  // Worlds, the input layer, the scene behind the AEGP suites and the smart render records.
  HostRender render;

  // The GPU device this session's frames may render on (host_gpu.h; not owned) and the GPU
  // device suite's table.
  HostGpuDevice* gpu_device = nullptr;
  PF_GPUDeviceSuite1 gpu_device_suite{};

  // The glyph pack the session offers the effect (host_use_glyph_pack), and its suite's table.
  std::shared_ptr<const std::vector<unsigned char>> glyph_pack;
  uint64_t glyph_pack_serial = 0;
  VireloomGlyphPackSuite1 glyph_pack_suite{};

  // The effect controls panel: the header row's events, the drawing suites and their canvas, the
  // theme colours.
  HostPanel panel;

  // What host_in_data hands out as effect_ref: a call without a frame, at current_time.
  HostCall own_call;

  // Guards the records above against effect callbacks on several render threads.
  mutable std::mutex lock;
};

// ---- The module -------------------------------------------------------------------------------

// Loads the module and finds its two entry points; false with a reason otherwise.
bool host_load(HostSession& host, const std::string& module_path, std::string& error);
void host_unload(HostSession& host);

// Calls PluginDataEntryFunction2 (with a null callback when the registration switch is absent)
// and returns its result.
PF_Err host_register(HostSession& host);

// Sends one command through EffectMain with a fresh PF_InData, the given PF_OutData and extra,
// and the parameter array at the current time.
PF_Err host_send(HostSession& host, PF_Cmd cmd, PF_OutData& out, void* extra = nullptr);
// The same for a call record of the caller's (its time, frame and device worlds); safe on
// several threads at once for one session.
PF_Err host_send_call(HostCall& call, PF_Cmd cmd, PF_OutData& out, void* extra = nullptr);

// The usual commands, recording what the module answered.
PF_Err host_global_setup(HostSession& host);
PF_Err host_params_setup(HostSession& host);  // starts the parameter list afresh
PF_Err host_update_params_ui(HostSession& host);
PF_Err host_about(HostSession& host, std::string& text);

// Load, registration, global setup and parameter setup; false with a reason at the first failure.
bool host_open(HostSession& host, const std::string& module_path, std::string& error);

// Offers the effect a glyph pack's file bytes through the glyph pack suite (before host_open, so
// that the effect registers the pack's sets in its Character Set popup); empty bytes withdraw
// it. Each call gives the bytes a serial of their own. The effect checks the bytes itself.
void host_use_glyph_pack(HostSession& host, std::vector<unsigned char> bytes);

// ---- The interface the effect sees ------------------------------------------------------------

// The PF_InData of a command: callbacks (null where absent), times, broker (null when switched
// off), effect_ref = the session's own call record at current_time.
PF_InData host_in_data(HostSession& host);
// The same for a call record (its session, time and effect_ref).
PF_InData host_in_data(HostCall& call);

// While one exists on a thread, the suite broker answers for host on that thread. host_send makes
// one; a test that calls the broker itself makes its own.
class HostCallScope {
 public:
  explicit HostCallScope(HostSession& host);
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;

 private:
  HostSession* previous_;
};

// ---- Parameters ---------------------------------------------------------------------------------

// The position of the parameter a name means, or -1. Names are those the panel shows, read as the
// Name=Value language reads them (any case, without a trailing "(...)", a unique prefix).
int host_find_param(const HostSession& host, const std::string& name);
// The same, with the reason when there is none (the nearest names, or the names it could mean).
int host_resolve_param(const HostSession& host, const std::string& name, std::string& error);

// A parameter's value at a time, and its definition as a checkout delivers it then.
ParamValue host_value_at(const HostSession& host, int index, double seconds);
PF_ParamDef host_param_at(const HostSession& host, int index, double seconds);

// The valid values, for messages: "1 to 16", "-100 to 100", or the popup items.
std::string host_param_range(const HostParam& param);

// Setting values by parameter name. Each checks the value against the parameter (type, valid
// range, popup items) and explains a refusal in error, naming the parameter.
bool host_set_value(HostSession& host, const std::string& name, double number, std::string& error);
bool host_set_color(HostSession& host, const std::string& name, const PF_PixelFloat& color, std::string& error);
bool host_set_popup_item(HostSession& host, const std::string& name, const std::string& item, std::string& error);
// From text as a user writes it, in the Name=Value language (value_text.h): a popup item by name
// or number from 0, on/off, a number, "#RRGGBB", "R,G,B" or "[R,G,B]".
bool host_set_text(HostSession& host, const std::string& name, const std::string& text, std::string& error);
// The value that text stands for, checked as host_set_text checks it, without storing it (for
// keyframes).
bool host_parse_text(const HostSession& host, const std::string& name, const std::string& text, ParamValue& value,
                     std::string& error);
// The same for the parameter at index (of host_resolve_param), without looking up its name again.
bool host_parse_param_text(const HostSession& host, int index, const std::string& text, ParamValue& value,
                           std::string& error);
// "Name=Value" or "Name: Value", as host_set_text.
bool host_set_assignment(HostSession& host, const std::string& assignment, std::string& error);
bool host_add_keyframe(HostSession& host, const std::string& name, double seconds, const ParamValue& value,
                       std::string& error);
// The keys added to the parameter at index as host_add_keyframe would add them one after
// another (a key at a time the parameter already has a key for replaces that key's value), in
// n log n for any order of times. Every key is checked first: on a refusal nothing changes.
bool host_add_keyframes(HostSession& host, int index, const std::vector<Keyframe>& keys, std::string& error);
// Stores a value without any check: what a damaged project or an expression may deliver.
void host_set_value_unchecked(HostSession& host, int index, const ParamValue& value);

// Whether the control is enabled (PF_PUI_DISABLED clear) as the host shows it now.
bool host_param_enabled(const HostSession& host, int index);

// ---- Switches and bookkeeping -------------------------------------------------------------------

HostSwitch& host_callback(HostSession& host, HostCallback which);
// Every call after the first succeed_first calls returns error.
void host_fail(HostSession& host, HostCallback which, PF_Err error, int succeed_first = 0);
void host_remove(HostSession& host, HostCallback which);
// version 0: every version of the suite.
void host_set_suite(HostSession& host, const std::string& name, A_long version, SuiteMode mode);

int host_checkouts_held(const HostSession& host);
int host_suites_held(const HostSession& host);
