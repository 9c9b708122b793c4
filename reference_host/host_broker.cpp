// The suite broker and the suite tables the reference host offers.
#include <atomic>
#include <cstring>

#include "host_internal.h"
#include "suite_tables.h"

namespace {

// The session the broker answers for on this thread (AcquireSuite carries no effect_ref).
thread_local HostSession* t_host = nullptr;

// Shared by the sessions of the process, each with a lock of its own, hence atomic. It starts at 1
// because 0 means no pack.
std::atomic<uint64_t> next_pack_serial{1};

PF_Err get_glyph_pack(PF_ProgPtr, uint64_t* serial, const void** bytes, uint64_t* size) {
  // The session comes from the thread, not from the effect_ref argument, so this works only inside
  // a HostCallScope.
  HostSession* host = t_host;
  if (!host || !serial || !bytes || !size) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const bool has = host->glyph_pack && !host->glyph_pack->empty();
  *serial = has ? host->glyph_pack_serial : 0;
  *bytes = has ? host->glyph_pack->data() : nullptr;
  *size = has ? host->glyph_pack->size() : 0;
  return PF_Err_NONE;
}

// An entry for the exact version wins over one stored under version 0, which covers the other
// versions of that name. With {X, 0} absent and {X, 2} offered, version 2 is offered and version 3
// is absent.
SuiteMode mode_of(const HostSession& host, const SuiteKey& key) {
  auto it = host.suite_modes.find(key);
  if (it == host.suite_modes.end()) it = host.suite_modes.find(SuiteKey{key.name, 0});
  return it == host.suite_modes.end() ? SuiteMode::offered : it->second;
}

// The table for a name and version, or null when this host has no such suite.
const void* table_of(HostSession& host, const SuiteKey& key) {
  if (key.name == kPFParamUtilsSuite && key.version == kPFParamUtilsSuiteVersion3) {
    // The entry is set again at each acquire, so it follows the callback's present switch and not
    // the one at session start. This writes to the session's shared table, so host.lock must be
    // held.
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
  // A session without a pack has no such suite, as the effect's other hosts have none.
  if (key.name == kVireloomGlyphPackSuite && key.version == kVireloomGlyphPackSuiteVersion1 && host.glyph_pack) {
    set_entry(host.glyph_pack_suite.GetGlyphPack, get_glyph_pack);
    return &host.glyph_pack_suite;
  }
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
    // The mode overrules the lookup both ways: absent hides a table that exists, and null_table
    // succeeds even for a name this host does not know, handing out a null pointer.
    if (mode == SuiteMode::absent || (!table && mode != SuiteMode::null_table)) return kSPSuiteNotFoundError;
    *suite = mode == SuiteMode::null_table ? nullptr : table;
    // A null table counts as held too, so the effect owes a release for it as for a real one.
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
    // A release without a matching acquire is counted and changes no hold.
    if (it == host->suites_held.end() || it->second == 0) {
      ++host->unmatched_releases;
      return kSPSuiteNotFoundError;
    }
    // Entries go at zero, so an empty suites_held means that acquires and releases balance. The
    // suite_acquisitions log keeps its entries.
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

void host_use_glyph_pack(HostSession& host, std::vector<unsigned char> bytes) {
  std::lock_guard<std::mutex> guard(host.lock);
  if (bytes.empty()) {
    host.glyph_pack.reset();
    host.glyph_pack_serial = 0;
    return;
  }
  host.glyph_pack = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
  // Each call with bytes takes a new serial, even for the same contents, so two packs never share
  // one.
  host.glyph_pack_serial = next_pack_serial++;
}

// Keeping the previous session lets scopes nest: an inner scope for session B gives the thread
// back to session A when it ends. Scopes must therefore end in reverse order, on the thread that
// opened them.
HostCallScope::HostCallScope(HostSession& host) : previous_(t_host) { t_host = &host; }

HostCallScope::~HostCallScope() { t_host = previous_; }
