// The suite broker and the suite tables the reference host offers.
#include <cstring>

#include "host_internal.h"
#include "suite_tables.h"

namespace {

// The session the broker answers for on this thread (AcquireSuite carries no effect_ref).
thread_local HostSession* t_host = nullptr;

SuiteMode mode_of(const HostSession& host, const SuiteKey& key) {
  auto it = host.suite_modes.find(key);
  if (it == host.suite_modes.end()) it = host.suite_modes.find(SuiteKey{key.name, 0});
  return it == host.suite_modes.end() ? SuiteMode::offered : it->second;
}

// The table for a name and version, or null when this host has no such suite.
const void* table_of(HostSession& host, const SuiteKey& key) {
  if (key.name == kPFParamUtilsSuite && key.version == kPFParamUtilsSuiteVersion3) {
    set_entry(host.param_utils_suite.PF_UpdateParamUI,
              host.callbacks[HostCallback::update_param_ui].offer(host_update_param_ui));
    return &host.param_utils_suite;
  }
  if (key.name == kPFColorParamSuite && key.version == kPFColorParamSuiteVersion1) {
    set_entry(host.color_param_suite.PF_GetFloatingPointColorFromColorDef,
              host.callbacks[HostCallback::float_color].offer(host_float_color));
    return &host.color_param_suite;
  }
  if (const void* panel = panel_suite_table(host, key.name, key.version)) return panel;
  if (const void* gpu = gpu_suite_table(host, key.name, key.version)) return gpu;
  return render_suite_table(host, key.name, key.version);
}

SPErr acquire_suite(const A_char* name, A_long version, const void** suite) {
  HostSession* host = t_host;
  if (!host || !name || !suite) return kSPSuiteNotFoundError;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const SuiteKey key{name, version};
    const SuiteMode mode = mode_of(*host, key);
    const void* table = table_of(*host, key);
    if (mode == SuiteMode::absent || (!table && mode != SuiteMode::null_table)) return kSPSuiteNotFoundError;
    *suite = mode == SuiteMode::null_table ? nullptr : table;
    ++host->suites_held[key];
    host->suite_acquisitions.push_back(key);
    return kSPNoError;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

SPErr release_suite(const A_char* name, A_long version) {
  HostSession* host = t_host;
  if (!host || !name) return kSPSuiteNotFoundError;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    auto it = host->suites_held.find(SuiteKey{name, version});
    if (it == host->suites_held.end() || it->second == 0) {
      ++host->unmatched_releases;
      return kSPSuiteNotFoundError;
    }
    if (--it->second == 0) host->suites_held.erase(it);
    return kSPNoError;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

}  // namespace

void init_suite_tables(HostSession& host) {
  host.basic_suite.AcquireSuite = acquire_suite;
  host.basic_suite.ReleaseSuite = release_suite;
  host.param_utils_suite.PF_UpdateParamUI = host_update_param_ui;
  host.color_param_suite.PF_GetFloatingPointColorFromColorDef = host_float_color;
}

HostSession* host_call_session() { return t_host; }

HostCallScope::HostCallScope(HostSession& host) : previous_(t_host) { t_host = &host; }

HostCallScope::~HostCallScope() { t_host = previous_; }
