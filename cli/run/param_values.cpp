/*
 * Applies the user's parameter values to a host session, presets first and then assignments.
 * Preset values are turned into the text a --set would carry, so both routes end in the host's own
 * text parsing; keyframe lists are parsed key by key and added as animation. A keyframe assignment
 * goes the other way, wrapped as a one-entry preset. Work stops at the first error, and what was
 * applied before it stays in the session.
 */
#include "param_values.h"

#include <cmath>
#include <map>

#include "cli_common.h"
#include "input_file.h"
#include "value_text.h"

namespace {

// A preset value as the text a user would write after "Name=".
bool value_text(const std::string& name, const json::Value& v, std::string& text, std::string& error) {
  if (v.is_string()) {
    text = v.get<std::string>();
    return true;
  }
  if (v.is_number()) {
    text = json::number_text(v);
    return true;
  }
  if (v.is_boolean()) {
    text = v.get<bool>() ? "on" : "off";
    return true;
  }
  // Three plain numbers are a colour, written as "[255,0,0]"; the size test comes first so that
  // v[0] to v[2] exist.
  if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number()) {
    text = "[" + json::number_text(v[0]) + "," + json::number_text(v[1]) + "," + json::number_text(v[2]) + "]";
    return true;
  }
  error = name + ": a value is a string, a number, true or false, or [R, G, B]; not " + json::type_name(v);
  return false;
}

// Tells [[0,10],[2,50]], whose entries are all arrays, from the colour [255,0,0]. An empty list is
// no keyframe list, so it goes on to value_text, which refuses it.
bool is_keyframe_list(const json::Value& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const json::Value& k : v) {
    if (!k.is_array()) return false;
  }
  return true;
}

// A keyframe list replaces the parameter's value and any animation it had.
bool apply_keyframes(HostSession& host, int index, const std::string& name, const json::Value& list,
                     std::string& error) {
  // All keys are parsed into this list before the first call that sets a value, so a bad key in
  // the middle does not leave half an animation.
  std::vector<Keyframe> keys;
  keys.reserve(list.size());
  for (const json::Value& k : list) {
    if (k.size() != 2 || !k[0].is_number() || !std::isfinite(k[0].get<double>())) {
      error = name + ": a keyframe is [seconds, value]";
      return false;
    }
    std::string text;
    Keyframe key;
    key.seconds = k[0].get<double>();
    if (!value_text(name, k[1], text, error) || !host_parse_param_text(host, index, text, key.value, error))
      return false;
    keys.push_back(key);
  }
  // front() needs a non-empty list, which is_keyframe_list has made sure of.
  host_set_value_unchecked(host, index, keys.front().value);
  return host_add_keyframes(host, index, keys, error);
}

}  // namespace

void add_param_options(CommandTable& table, CLI::App& cmd, ParamChoices& choices) {
  table.add_repeated(cmd, "--set", choices.assignments, "\"Name=Value\"",
                     "set a parameter by the name the panel shows (repeatable; any case or a\n"
                     "unique prefix): popups by item name or number from 0, checkboxes on/off,\n"
                     "colours R,G,B or [R,G,B] (0 to 255) or #RRGGBB",
                     "\"Name=Value\"");
  table.add_repeated(cmd, "--preset", choices.presets, "FILE.json",
                     "an object of \"Name\": value pairs; a value may also be a list of\n"
                     "[seconds, value] keyframes. Presets are applied before every --set.",
                     "a file");
}

bool apply_assignment(HostSession& host, const std::string& assignment, std::string& error) {
  return host_set_assignment(host, assignment, error);
}

bool apply_preset(HostSession& host, const json::Value& preset, std::string& error) {
  if (!preset.is_object()) {
    error = "a preset is a JSON object of \"Name\": value pairs, not " + std::string(json::type_name(preset));
    return false;
  }
  // Names are read in any case and by prefix: two keys that name one parameter are refused as
  // duplicate keys are, or the later would silently win.
  std::map<int, std::string> named;
  for (const auto& [name, v] : preset.items()) {
    const int index = host_resolve_param(host, name, error);
    if (index < 0) return false;
    // emplace keeps the first entry for an index, so earlier->second is still the first key's
    // spelling when a second key resolves to the same parameter.
    const auto [earlier, first] = named.emplace(index, name);
    if (!first) {
      error = "duplicate key " + json::Value(name).dump() + " (" + json::Value(earlier->second).dump() +
              " names the same parameter)";
      return false;
    }
    if (is_keyframe_list(v)) {
      if (!apply_keyframes(host, index, name, v, error)) return false;
      continue;
    }
    std::string text;
    if (!value_text(name, v, text, error) || !host_set_text(host, name, text, error)) return false;
  }
  return true;
}

bool apply_preset_file(HostSession& host, const std::string& path, std::string& error) {
  std::string text;
  if (!read_input_file(path, text, error)) {
    // Cuts the length of "cannot read " off the front of read_input_file's message, so the words
    // do not appear twice; a change to that wording has to be matched here.
    error = "cannot read the preset " + error.substr(std::string("cannot read ").size());
    return false;
  }
  json::Document doc;
  try {
    if (!json::parse(text, doc.value, error, json::Keys::names) || !apply_preset(host, doc.value, error)) {
      error = path + ": " + error;
      return false;
    }
  } catch (const OutOfMemory&) {
    // Passed on unchanged, ahead of the bad_alloc handler, so that its own message is kept.
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("reading the preset " + path);
  }
  return true;
}

bool apply_setting(HostSession& host, const std::string& assignment, std::string& error) {
  std::string name, value;
  // Keyframes are a list of lists; "[R,G,B]" and every other value is the text form's.
  size_t second = 0;
  // Keyframes need a bracket at the start and another as the next character after blanks: "[
  // [0,1]]" is a list, "[255,0,0]" is not. The empty test has to come before value[0]. An
  // assignment that does not split also goes to apply_assignment.
  if (!split_assignment(assignment, name, value, error) || value.empty() || value[0] != '[' ||
      (second = value.find_first_not_of(" \t", 1)) == std::string::npos || value[second] != '[')
    return apply_assignment(host, assignment, error);
  json::Value keys;
  if (!json::parse(value, keys, error)) {
    error = name + ": " + error;
    return false;
  }
  json::Value preset = json::Value::object();
  preset[name] = std::move(keys);
  return apply_preset(host, preset, error);
}

bool apply_param_choices(HostSession& host, const ParamChoices& choices, std::string& error) {
  for (const std::string& path : choices.presets) {
    if (!apply_preset_file(host, path, error)) return false;
  }
  for (const std::string& assignment : choices.assignments) {
    if (!apply_setting(host, assignment, error)) return false;
  }
  return true;
}
