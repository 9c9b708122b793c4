#include "params_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "effect_module.h"
#include "json_io.h"
#include "param_json.h"
#include "param_values.h"

namespace {

const CommandInfo kParams = {
    "params", "list the effect's parameters and which controls the panel enables for given values",
    "vireloom params [--json] [--set \"Name=Value\"]... [--preset FILE.json] [--module PATH]",
    "Lists the effect's parameters as the module registers them, grouped as the panel groups them,\n"
    "and whether each control is enabled once the effect has updated the panel for the values given.",
    "Exit codes: 0 success, 1 the module cannot be loaded or refuses its parameters, 2 bad usage\n"
    "(unknown options, parameter names, items or out-of-range values)."};

// One registered parameter as the host keeps it, with the UI flags it was registered with (the
// panel update changes the host's flags afterwards).
struct Row {
  int index;
  const HostParam* param;
  PF_ParamUIFlags registered_ui_flags;
};

bool enabled(const HostParam& p) { return (p.def.ui_flags & PF_PUI_DISABLED) == 0; }

const char* type_text(PF_ParamType t) {
  switch (t) {
    case PF_Param_NO_DATA: return "header row";
    case PF_Param_POPUP: return "popup";
    case PF_Param_FLOAT_SLIDER: return "float slider";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_COLOR: return "colour";
    case PF_Param_ANGLE: return "angle";
    default: return "";
  }
}


void write_json(const std::vector<Row>& rows) {
  json::Value list = json::Value::array();
  for (const Row& r : rows) list.push_back(param_json(*r.param, r.index, r.registered_ui_flags));
  std::fputs(json::dump(list, 1).c_str(), stdout);
}

std::string channel_text(float c) {
  // The 8-bit channel the panel shows; colours above full scale say so.
  if (!(c > 0)) return "0";
  if (c > 1) return json::number(c * 255.0f);
  return std::to_string(static_cast<int>(c * 255.0f + 0.5f));
}

// The current value as the panel shows it.
std::string value_text(const HostSession& host, int index) {
  const HostParam& p = host.params[index];
  const double now = static_cast<double>(host.current_time) / (host.time_scale ? host.time_scale : 1);
  const ParamValue v = host_value_at(host, index, now);
  std::string s;
  switch (p.def.param_type) {
    case PF_Param_POPUP: {
      const long item = static_cast<long>(v.number);
      s = item >= 1 && static_cast<size_t>(item) <= p.items.size() ? p.items[item - 1] : "item " + json::number(v.number);
      break;
    }
    case PF_Param_CHECKBOX:
      s = std::string(v.number != 0 ? "on" : "off") + " (" + p.text + ")";
      break;
    case PF_Param_FLOAT_SLIDER:
      // Limits and defaults are single-precision: 1.4 rather than the double next to it.
      s = json::number(static_cast<float>(v.number));
      if (p.def.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT) s += "%";
      break;
    case PF_Param_SLIDER:
      s = json::number(v.number);
      break;
    case PF_Param_ANGLE:
      s = json::number(v.number) + " degrees";
      break;
    case PF_Param_COLOR:
      s = channel_text(v.color.red) + "," + channel_text(v.color.green) + "," + channel_text(v.color.blue);
      break;
    default:
      return "";
  }
  if (!p.keyframes.empty()) s += " (animated)";
  return s;
}

std::string range_text(const HostParam& p) {
  switch (p.def.param_type) {
    case PF_Param_POPUP:
      // The numbers that choose an item as well as its name; the items follow on their own lines.
      return p.items.empty() ? "" : "0 to " + std::to_string(p.items.size() - 1);
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_SLIDER:
      return host_param_range(p);
    case PF_Param_COLOR:
      return "R,G,B 0 to 255";
    default:
      return "";
  }
}

void pad(std::string& s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
}

// A popup's items with their numbers, "0 Off, 1 Mirrored, ...", wrapped under the row.
void print_items(const HostParam& p, size_t indent) {
  constexpr size_t kWidth = 106;
  std::string line(indent, ' ');
  for (size_t i = 0; i < p.items.size(); ++i) {
    const std::string item = std::to_string(i) + " " + p.items[i] + (i + 1 < p.items.size() ? "," : "");
    if (line.size() > indent && line.size() + 1 + item.size() > kWidth) {
      std::printf("%s\n", line.c_str());
      line.assign(indent, ' ');
    }
    line += (line.size() > indent ? " " : "") + item;
  }
  std::printf("%s\n", line.c_str());
}

void write_table(const HostSession& host, const std::vector<Row>& rows) {
  std::printf("Vireloom parameters (* marks a control whose value enables or disables others)\n\n");
  std::string head = " #  ";
  head += "Name";
  pad(head, 34);
  head += "Type";
  pad(head, 48);
  head += "Value";
  pad(head, 78);
  head += "Valid range";
  pad(head, 100);
  head += "State";
  std::printf("%s\n", head.c_str());
  int depth = 0;
  for (const Row& r : rows) {
    const HostParam& p = *r.param;
    const PF_ParamDef& d = p.def;
    if (d.param_type == PF_Param_GROUP_END) {
      if (depth > 0) --depth;
      continue;
    }
    char number[8];
    std::snprintf(number, sizeof number, "%2d  ", r.index);
    std::string line = number;
    line.append(static_cast<size_t>(depth) * 2, ' ');
    line += param_name(p);
    if (d.flags & PF_ParamFlag_SUPERVISE) line += "*";
    if (d.param_type == PF_Param_GROUP_START) {
      if (d.flags & PF_ParamFlag_START_COLLAPSED) line += "  (starts collapsed)";
      std::printf("\n%s\n", line.c_str());
      ++depth;
      continue;
    }
    pad(line, 34);
    line += type_text(d.param_type);
    pad(line, 48);
    line += value_text(host, r.index);
    pad(line, 78);
    line += range_text(p);
    pad(line, 100);
    line += enabled(p) ? "enabled" : "disabled";
    std::printf("%s\n", line.c_str());
    if (d.param_type == PF_Param_POPUP) print_items(p, 6 + static_cast<size_t>(depth) * 2);
  }
}

}  // namespace


CLI::App& add_params_command(CommandTable& table, ParamsOptions& o) {
  CLI::App& cmd = table.add_command(kParams);
  table.add_switch(cmd, "--json", o.json, "a JSON array of the registered parameters instead of the table");
  add_param_options(table, cmd, o.choices);
  table.add_module(cmd, o.module);
  return cmd;
}

int run_params(const ParamsOptions& o) {
  const ParamChoices& choices = o.choices;
  HostSession host;
  if (!open_effect_module(host, o.module)) return kExitRenderError;
  PF_Err err = host_params_setup(host);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module's parameter setup failed with error " + std::to_string(err));
  std::vector<Row> rows;
  for (size_t i = 1; i < host.params.size(); ++i)
    rows.push_back(Row{static_cast<int>(i), &host.params[i], host.params[i].def.ui_flags});

  std::string error;
  if (!apply_param_choices(host, choices, error)) return fail(kExitUsage, error);
  err = host_update_params_ui(host);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module's panel update failed with error " + std::to_string(err));

  if (o.json) {
    write_json(rows);
  } else {
    write_table(host, rows);
  }
  return kExitOk;
}

