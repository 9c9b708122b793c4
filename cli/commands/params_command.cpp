/*
 * Lists the effect's parameters as a table or as JSON, or exports the changed values as a frei0r
 * Settings string with a command line. run_params opens the module in a HostSession, lets it
 * register its parameters, copies the defaults and UI flags, applies the given values and then has
 * the module update its panel. The order matters, because the last two steps change what the
 * copies preserve. The rows point into the session's parameter list, so that list must not be
 * resized while they are in use.
 */
#include "params_command.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli_common.h"
#include "effect_module.h"
#include "json_io.h"
#include "param_json.h"
#include "param_values.h"
#include "render_plan.h"
#include "render_session.h"
#include "value_text.h"

namespace {

const CommandInfo kParams = {
    "params", "list the effect's parameters and which controls the panel enables for given values",
    "vireloom params [--json | --frei0r ffmpeg|mlt [--size WxH] [--fps N]] [--set \"Name=Value\"]...\n"
    "                [--preset FILE.json] [--module PATH]",
    "Lists the effect's parameters as the module registers them, grouped as the panel groups them,\n"
    "and whether each control is enabled once the effect has updated the panel for the values given.\n"
    "With --frei0r, prints instead the frei0r plug-ins' Settings string of the values that differ from\n"
    "the defaults, in the form that host passes on intact (ffmpeg: between the quotes of\n"
    "filter_params='...', with Time Scale and Frame Rate; mlt: for melt, Kdenlive and Shotcut), and a\n"
    "command line that renders one loop of them there at --size and --fps (default 1920x1080, 24).",
    "Exit codes: 0 success, 1 the module cannot be loaded or refuses its parameters, 2 bad usage\n"
    "(unknown options, parameter names, items or out-of-range values)."};

// One registered parameter as the host keeps it, with the UI flags it was registered with (the
// panel update changes the host's flags afterwards).
struct Row {
  // Position in host.params, also printed as the number in the table; rows start at 1.
  int index;
  // Borrowed from the session, so it shows the values and flags as they stand when the output is
  // written, not as registered.
  const HostParam* param;
  PF_ParamUIFlags registered_ui_flags;
};

bool enabled(const HostParam& p) { return (p.def.ui_flags & PF_PUI_DISABLED) == 0; }

// The empty string also serves as a mark for types without a value of their own, such as group
// starts and ends: changed_values skips a parameter whose text is empty.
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

// Zero, negative values and NaN all fail the first test and give "0". Up to 1 the channel is
// rounded to the nearest step, so 0.5 gives 127.5 + 0.5 = 128. Above 1 it is scaled but neither
// capped nor rounded to a whole number, so 2.0 gives 510.
std::string channel_text(float c) {
  // The 8-bit channel the panel shows; colours above full scale say so.
  if (!(c > 0)) return "0";
  if (c > 1) return json::number(c * 255.0f);
  return std::to_string(static_cast<int>(c * 255.0f + 0.5f));
}

// The current value as the panel shows it.
std::string value_text(const HostSession& host, int index) {
  const HostParam& p = host.params[index];
  // Host time counts units of 1 / time_scale seconds, so 48 at a scale of 24 is 2 seconds. A scale
  // of 0 is read as 1 to avoid a division by zero.
  const double now = static_cast<double>(host.current_time) / (host.time_scale ? host.time_scale : 1);
  const ParamValue v = host_value_at(host, index, now);
  std::string s;
  switch (p.def.param_type) {
    case PF_Param_POPUP: {
      const long item = static_cast<long>(v.number);
      // The stored value counts from 1 and the vector from 0, so value 2 shows items[1]. A value
      // outside the list is printed as "item N" instead of reading past the vector.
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
  // The text holds the value at the current time only, so the mark tells that other times may
  // differ.
  if (!p.keyframes.empty()) s += " (animated)";
  return s;
}

// A popup's range counts from 0, unlike its stored value: four items give "0 to 3" for the stored
// values 1 to 4.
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

// The width is measured from the start of the line, not of the cell. Longer text is left alone, so
// an overlong cell pushes the later columns to the right and is not cut.
void pad(std::string& s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
}

// A popup's items with their numbers, "0 Off, 1 Mirrored, ...", wrapped under the row.
void print_items(const HostParam& p, size_t indent) {
  constexpr size_t kWidth = 106;
  std::string line(indent, ' ');
  for (size_t i = 0; i < p.items.size(); ++i) {
    const std::string item = std::to_string(i) + " " + p.items[i] + (i + 1 < p.items.size() ? "," : "");
    // The + 1 is the space that joins the item to the line. An item too long for any line is still
    // printed whole, because the first test never breaks a line that holds only the indent.
    if (line.size() > indent && line.size() + 1 + item.size() > kWidth) {
      std::printf("%s\n", line.c_str());
      line.assign(indent, ' ');
    }
    line += (line.size() > indent ? " " : "") + item;
  }
  std::printf("%s\n", line.c_str());
}

// Walks the rows in registration order and uses the group rows to track the nesting depth, which
// indents names by two spaces a level. Group starts print a heading without the value columns.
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
      // An end without a start must not take the depth below zero, since the cast to size_t would
      // turn that into a huge indent.
      if (depth > 0) --depth;
      continue;
    }
    char number[8];
    // Two digits and two spaces fill the four characters of the " #  " heading. The buffer has
    // room for an index of five digits.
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
    // The column stops 34, 48, 78 and 100 must stay the same as those of the heading above.
    pad(line, 34);
    line += type_text(d.param_type);
    pad(line, 48);
    line += value_text(host, r.index);
    pad(line, 78);
    line += range_text(p);
    pad(line, 100);
    line += enabled(p) ? "enabled" : "disabled";
    std::printf("%s\n", line.c_str());
    // Six is the four characters of the number column plus two, which sets the items two further
    // in than their popup's name.
    if (d.param_type == PF_Param_POPUP) print_items(p, 6 + static_cast<size_t>(depth) * 2);
  }
}

// A value as --set writes it; an animated one's at 0 seconds.
std::string set_text(const HostSession& host, int index) {
  const HostParam& p = host.params[static_cast<size_t>(index)];
  const ParamValue v = host_value_at(host, index, 0);
  switch (p.def.param_type) {
    case PF_Param_POPUP: {
      // A stored 3 is written as the name items[2]. A value outside the list is written as a
      // number less 1, which is the numbering that the table prints for items.
      const long item = std::lround(v.number);
      return item >= 1 && static_cast<size_t>(item) <= p.items.size() ? p.items[static_cast<size_t>(item - 1)]
                                                                      : json::number(v.number - 1);
    }
    case PF_Param_CHECKBOX:
      return v.number != 0 ? "on" : "off";
    case PF_Param_COLOR:
      return channel_text(v.color.red) + "," + channel_text(v.color.green) + "," + channel_text(v.color.blue);
    case PF_Param_FLOAT_SLIDER:
      // A value that comes through float unchanged is printed as a float, which gives the short
      // form, such as 1.4. Other values keep their double digits so that nothing is lost.
      if (static_cast<double>(static_cast<float>(v.number)) == v.number) return json::number(static_cast<float>(v.number));
      return json::number(v.number);
    default:
      return json::number(v.number);
  }
}

// Exact comparison is enough because the defaults are copies of the same parameters' values, so an
// untouched one matches without a tolerance.
bool same_value(const HostParam& p, const ParamValue& a, const ParamValue& b) {
  if (p.def.param_type == PF_Param_COLOR)
    return a.color.red == b.color.red && a.color.green == b.color.green && a.color.blue == b.color.blue;
  return a.number == b.number;
}

// The pairs of the values that differ from the registered defaults, in panel order.
std::vector<std::pair<std::string, std::string>> changed_values(const HostSession& host,
                                                                const std::vector<ParamValue>& defaults) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 1; i < host.params.size(); ++i) {
    const HostParam& p = host.params[i];
    if (type_text(p.def.param_type)[0] == '\0' || p.def.param_type == PF_Param_NO_DATA) continue;
    // An animated parameter is exported even when its stored value equals the default, since its
    // keyframes can give something else. Its warning goes to stderr, which keeps stdout to the
    // export alone.
    if (p.keyframes.empty() && same_value(p, p.value, defaults[i])) continue;
    if (!p.keyframes.empty())
      std::fprintf(stderr,
                   "vireloom: warning: %s is animated; the Settings string holds its value at 0 seconds (keyframe "
                   "the host's own %s parameter instead)\n",
                   param_name(p).c_str(), param_name(p).c_str());
    pairs.emplace_back(param_name(p), set_text(host, static_cast<int>(i)));
  }
  return pairs;
}

// The clip of the command line; false with the usage error.
bool frei0r_clip(const ParamsOptions& o, const HostSession& host, Frei0rClip& clip, std::string& error) {
  // An option that was not given leaves the clip's own size or rate in place.
  if (!o.size.empty()) {
    const size_t x = o.size.find('x');
    long w = 0, h = 0;
    // "1920x1080" splits at the first x into 1920 and 1080. "1920x" fails because an empty half is
    // not a number, and a side of 0 fails on the lower limit.
    if (x == std::string::npos || !parse_whole(o.size.substr(0, x), 1, 30000, w) ||
        !parse_whole(o.size.substr(x + 1), 1, 30000, h)) {
      error = "--size takes WxH, as 1920x1080, each side 1 to 30000, not " + o.size;
      return false;
    }
    clip.width = static_cast<int>(w);
    clip.height = static_cast<int>(h);
  }
  if (!o.fps.empty() && !parse_frame_rate(o.fps, clip.fps_num, clip.fps_den)) {
    error = "--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not " + o.fps;
    return false;
  }
  const double rate = static_cast<double>(clip.fps_num) / static_cast<double>(clip.fps_den);
  // The length is rounded to the nearest frame and is at least one: a default duration of 5
  // seconds at 30000/1001 is 149.85, so 150 frames.
  clip.frames = std::max(1L, std::lround(default_duration(host) * rate));
  return true;
}

int write_frei0r(const ParamsOptions& o, const HostSession& host, const std::vector<ParamValue>& defaults) {
  Frei0rClip clip;
  std::string error;
  if (!frei0r_clip(o, host, clip, error)) return fail(kExitUsage, error);
  // run_params lets only ffmpeg and mlt through, so whatever is not ffmpeg here is mlt.
  const bool ffmpeg = o.frei0r == "ffmpeg";
  const Frei0rExport e = frei0r_export(ffmpeg ? Frei0rHost::ffmpeg : Frei0rHost::mlt, changed_values(host, defaults), clip);
  std::printf("# Settings for %s\n%s\n# Command line\n%s\n",
              ffmpeg ? "ffmpeg, between the quotes of filter_params='...'" : "melt, Kdenlive and Shotcut",
              e.settings.c_str(), e.command.c_str());
  return kExitOk;
}

}  // namespace


// The host name, size and rate are stored as plain text; run_params and frei0r_clip check them,
// not the parser.
CLI::App& add_params_command(CommandTable& table, ParamsOptions& o) {
  CLI::App& cmd = table.add_command(kParams);
  table.add_switch(cmd, "--json", o.json, "a JSON array of the registered parameters instead of the table");
  table.add_value(cmd, "--frei0r", o.frei0r, "HOST",
                  "the frei0r plug-ins' Settings string of the values given and a command line, for ffmpeg or\n"
                  "mlt (melt, Kdenlive, Shotcut), instead of the table");
  table.add_value(cmd, "--size", o.size, "WxH", "with --frei0r: the command line's frame size (default 1920x1080)");
  table.add_value(cmd, "--fps", o.fps, "N", "with --frei0r: its rate (default 24), also N/D as 30000/1001");
  add_param_options(table, cmd, o.choices);
  table.add_module(cmd, o.module);
  table.add_glyphs(cmd, o.glyphs);
  return cmd;
}

int run_params(const ParamsOptions& o) {
  const ParamChoices& choices = o.choices;
  // Conflicts between options are settled before the module is opened, so they are reported as bad
  // usage even where no module can be loaded.
  if (!o.frei0r.empty() && o.frei0r != "ffmpeg" && o.frei0r != "mlt")
    return fail(kExitUsage, "--frei0r takes ffmpeg or mlt (for melt, Kdenlive and Shotcut), not " + o.frei0r);
  if (!o.frei0r.empty() && o.json) return fail(kExitUsage, "--json and --frei0r print different things: give one");
  if (o.frei0r.empty() && (!o.size.empty() || !o.fps.empty()))
    return fail(kExitUsage, "--size and --fps are the frei0r command line's: give them with --frei0r ffmpeg|mlt");
  HostSession host;
  if (!open_effect_module(host, o.module, o.glyphs)) return kExitRenderError;
  PF_Err err = host_params_setup(host);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module's parameter setup failed with error " + std::to_string(err));
  std::vector<Row> rows;
  // Sized like host.params so that one index serves both; entry 0 is only a filler.
  std::vector<ParamValue> defaults(host.params.size());
  // Both copies have to be taken before the choices are applied. Taken afterwards, the defaults
  // would equal the given values and changed_values would find nothing to export.
  for (size_t i = 1; i < host.params.size(); ++i) {
    rows.push_back(Row{static_cast<int>(i), &host.params[i], host.params[i].def.ui_flags});
    defaults[i] = host.params[i].value;
  }

  std::string error;
  // The values go in before the panel update, because the module decides from them which controls
  // to enable.
  if (!apply_param_choices(host, choices, error)) return fail(kExitUsage, error);
  err = host_update_params_ui(host);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module's panel update failed with error " + std::to_string(err));

  if (!o.frei0r.empty()) return write_frei0r(o, host, defaults);
  if (o.json) {
    write_json(rows);
  } else {
    write_table(host, rows);
  }
  return kExitOk;
}

