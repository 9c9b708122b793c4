/*
 * Drives one host session from opening to unloading and stores each answer as text under a key, so
 * that two runs can be compared line by line. The order counts: parameters change before the UI
 * update and the render, and the pre-render prepares the frame that the render call then takes.
 * Only a failed open returns false; the result codes of later calls are recorded as answers and
 * the session goes on. facts_text then writes the answers out.
 */
#include "module_facts.h"

#include <cstdio>
#include <sstream>

#include "reference_host.h"

namespace {

// Pads to at least eight digits, so 26 gives 0x0000001A; a larger value prints in full.
std::string hex(unsigned long long v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%08llX", v);
  return buffer;
}

}  // namespace

bool collect_module_facts(const std::string& module_path, ModuleFacts& facts, std::string& error) {
  HostSession host;
  if (!host_open(host, module_path, error)) return false;
  auto& a = facts.answers;
  const Registration& r = host.registration;
  a["registration.calls"] = std::to_string(r.calls);
  a["registration.name"] = r.name;
  a["registration.match_name"] = r.match_name;
  a["registration.category"] = r.category;
  a["registration.entry_point"] = r.entry_point;
  a["registration.kind"] = hex(static_cast<unsigned long>(r.kind));
  a["registration.api_version"] = std::to_string(r.api_version_major) + "." + std::to_string(r.api_version_minor);
  a["registration.reserved_info"] = std::to_string(r.reserved_info);
  a["registration.support_url"] = r.support_url;
  a["global_setup.my_version"] = hex(host.global_setup.my_version);
  a["global_setup.out_flags"] = hex(static_cast<unsigned long>(host.global_setup.out_flags));
  a["global_setup.out_flags2"] = hex(static_cast<unsigned long>(host.global_setup.out_flags2));
  a["params.num_params"] = std::to_string(host.num_params);
  // Entry 0 is left out here and in the enabled string below, so keys start at params.1.
  for (std::size_t i = 1; i < host.params.size(); ++i) {
    const HostParam& p = host.params[i];
    a["params." + std::to_string(i)] = std::string(p.def.name) + " type " + std::to_string(p.def.param_type) +
                                       " value " + std::to_string(p.value.number);
  }

  std::string about;
  a["about.result"] = std::to_string(host_about(host, about));
  a["about.text"] = about;

  // A frame away from the defaults, so more of the renderer takes part.
  for (const char* assignment : {"Density=70", "Glow=120"}) {
    // A refused assignment is an answer too: its message is stored in place of "ok".
    std::string refusal;
    a[std::string("set.") + assignment] = host_set_assignment(host, assignment, refusal) ? "ok" : refusal;
  }
  a["update_params_ui.result"] = std::to_string(host_update_params_ui(host));
  std::string enabled;
  // One digit for each parameter, in order: the first character stands for parameter 1.
  for (std::size_t i = 1; i < host.params.size(); ++i) enabled += host_param_enabled(host, static_cast<int>(i)) ? '1' : '0';
  a["update_params_ui.enabled"] = enabled;

  host.layer_width = 256;
  host.layer_height = 144;
  host.current_time = 47;  // 47/30 s
  host.render.bpc = 32;
  HostFrame frame;
  a["pre_render.result"] = std::to_string(host_smart_pre_render(host, host_layer_extent(host), frame));
  a["render.result"] = std::to_string(host_smart_render(host, frame, false));
  // Size and pixels are taken out before release() gives up the frame.
  facts.frame_width = frame.output.world.width;
  facts.frame_height = frame.output.world.height;
  facts.frame = frame.output.storage;
  frame.release();
  host_unload(host);
  return true;
}

std::string facts_text(const ModuleFacts& facts) {
  std::ostringstream out;
  // The map yields its keys in text order, so params.10 comes before params.2, the same way on
  // each run.
  for (const auto& [key, value] : facts.answers) {
    // Line breaks would split an entry, so they are replaced in a copy: "a", CR, LF, "b" becomes
    // "a |b".
    std::string flat = value;
    for (char& c : flat) {
      if (c == '\n') c = '|';
      if (c == '\r') c = ' ';
    }
    out << key << '=' << flat << '\n';
  }
  out << "frame.size=" << facts.frame_width << 'x' << facts.frame_height << '\n';
  return out.str();
}
