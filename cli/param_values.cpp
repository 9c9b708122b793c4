/*
 * Collects --set and --preset from the command line and applies them to a HostSession.
 * take_param_option only stores the texts in ParamChoices; apply_param_choices later applies the
 * presets, then the assignments. Preset values are turned back into the text a user would type, so
 * the host's text parsing handles both sources. Failures return false with a reason in `error` and
 * stop the work, but settings applied before the failure stay in the session.
 */
#include "param_values.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

const char kParamOptionsUsage[] =
    "  --set \"Name=Value\"  set a parameter by the name the panel shows (repeatable; any case or a\n"
    "                      unique prefix): popups by item name or number from 0, checkboxes on/off,\n"
    "                      colours R,G,B or [R,G,B] (0 to 255) or #RRGGBB\n"
    "  --preset FILE.json  an object of \"Name\": value pairs; a value may also be a list of\n"
    "                      [seconds, value] keyframes. Presets are applied before every --set.\n";

namespace {

// A preset value as the text a user would write after "Name=".
bool value_text(const std::string& name, const json::Value& v, std::string& text, std::string& error) {
  switch (v.type) {
    case json::Type::String:
      text = v.text;
      return true;
    case json::Type::Number:
      text = v.text;
      return true;
    case json::Type::Bool:
      text = v.boolean ? "on" : "off";
      return true;
    case json::Type::Array:
      // Three numbers become one colour text: items 255, 0 and 10 give "[255,0,10]". An item that
      // is not a number leaves the loop, then the switch, and ends in the error below with `text`
      // half filled, so callers must not use it after false.
      if (v.items.size() == 3) {
        text = "[";
        for (size_t i = 0; i < 3; ++i) {
          if (v.items[i].type != json::Type::Number) break;
          text += (i ? "," : "") + v.items[i].text;
          if (i == 2) {
            text += "]";
            return true;
          }
        }
      }
      break;
    default:
      break;
  }
  error = name + ": a value is a string, a number, true or false, or [R, G, B]; not " + json::type_name(v.type);
  return false;
}

// Tells [[0, 10], [2, 20]] from a colour such as [255, 0, 0], whose items are not arrays. An empty
// array is refused here, which is what lets apply_keyframes call front().
bool is_keyframe_list(const json::Value& v) {
  if (v.type != json::Type::Array || v.items.empty()) return false;
  for (const json::Value& k : v.items) {
    if (k.type != json::Type::Array) return false;
  }
  return true;
}

// A keyframe list replaces the parameter's value and any animation it had.
bool apply_keyframes(HostSession& host, const std::string& name, const json::Value& list, std::string& error) {
  // Every key is parsed before the host is changed, so a malformed keyframe leaves the parameter
  // as it was.
  std::vector<Keyframe> keys;
  for (const json::Value& k : list.items) {
    // The size is tested first because items[0] and, further down, items[1] are read without
    // another check.
    if (k.items.size() != 2 || k.items[0].type != json::Type::Number || !std::isfinite(k.items[0].number)) {
      error = name + ": a keyframe is [seconds, value]";
      return false;
    }
    std::string text;
    Keyframe key;
    key.seconds = k.items[0].number;
    if (!value_text(name, k.items[1], text, error) || !host_parse_text(host, name, text, key.value, error))
      return false;
    keys.push_back(key);
  }
  host_set_value_unchecked(host, host_find_param(host, name), keys.front().value);
  for (const Keyframe& key : keys) {
    if (!host_add_keyframe(host, name, key.seconds, key.value, error)) return false;
  }
  return true;
}

}  // namespace

// Looks at argv[i] and leaves i on the last argument used: "--set" "Loop=on" moves it by one,
// "--set=Loop=on" does not move it. `choices` changes only when the result is taken.
ParamOption take_param_option(int argc, char** argv, int& i, ParamChoices& choices, std::string& error) {
  const std::string arg = argv[i];
  for (const char* option : {"--set", "--preset"}) {
    const std::string joined_prefix = std::string(option) + "=";
    std::string value;
    if (arg == option) {
      // With no argument left the value stays empty and gets the same error as a bare "--set=".
      if (i + 1 < argc) value = argv[++i];
    } else if (arg.rfind(joined_prefix, 0) == 0) {
      // Only the option's own equals sign is cut off, so "--set=Loop=on" yields "Loop=on".
      value = arg.substr(joined_prefix.size());
    } else {
      continue;
    }
    const bool set = std::strcmp(option, "--set") == 0;
    if (value.empty()) {
      error = set ? "--set needs \"Name=Value\"" : "--preset needs a file";
      return ParamOption::error;
    }
    (set ? choices.assignments : choices.presets).push_back(value);
    return ParamOption::taken;
  }
  return ParamOption::not_ours;
}

bool apply_assignment(HostSession& host, const std::string& assignment, std::string& error) {
  return host_set_assignment(host, assignment, error);
}

bool apply_preset(HostSession& host, const json::Value& preset, std::string& error) {
  if (preset.type != json::Type::Object) {
    error = "a preset is a JSON object of \"Name\": value pairs, not " + std::string(json::type_name(preset.type));
    return false;
  }
  for (const auto& [name, v] : preset.members) {
    if (host_resolve_param(host, name, error) < 0) return false;
    // Asked before value_text, which would refuse a list of arrays.
    if (is_keyframe_list(v)) {
      if (!apply_keyframes(host, name, v, error)) return false;
      continue;
    }
    std::string text;
    if (!value_text(name, v, text, error) || !host_set_text(host, name, text, error)) return false;
  }
  return true;
}

bool apply_preset_file(HostSession& host, const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // An empty file passes this test, since copying no characters marks `text` as failed and not
  // `in`; its empty text goes on to the JSON parser.
  if (!in || in.bad()) {
    error = "cannot read the preset " + path;
    return false;
  }
  json::Value doc;
  if (!json::parse(text.str(), doc, error) || !apply_preset(host, doc, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// The order is by kind, not by place on the command line: with "--set Loop=off --preset a.json"
// the preset still goes first and Loop ends off. The render command's open_session has its own
// loops in the same order, so a change here does not reach it.
bool apply_param_choices(HostSession& host, const ParamChoices& choices, std::string& error) {
  for (const std::string& path : choices.presets) {
    if (!apply_preset_file(host, path, error)) return false;
  }
  for (const std::string& assignment : choices.assignments) {
    if (!apply_assignment(host, assignment, error)) return false;
  }
  return true;
}
