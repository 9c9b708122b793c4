// Parameter values as a user gives them to the commands that drive the effect: "Name=Value" on
// the command line (--set) and JSON preset files (--preset), applied by parameter name to a
// reference host session whose parameters the module has registered.
//
// Values are written as the panel shows them: popups by item name, checkboxes on/off (true/false,
// yes/no, 1/0), numbers within the parameter's valid range, colours as "R,G,B", "[R,G,B]" or
// "#RRGGBB" with channels 0 to 255. A preset is a JSON object of the same pairs; there a value may
// also be a JSON number, true/false, an array [R, G, B], or a list of keyframes
// [[seconds, value], ...] that animates the parameter (linear between keys; popups and checkboxes
// hold each key's value until the next).
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "json_io.h"
#include "reference_host.h"

// The --set and --preset options of one command line, in the order given.
struct ParamChoices {
  std::vector<std::string> presets;      // file paths
  std::vector<std::string> assignments;  // "Name=Value"
};

// The --set and --preset options of a command, in its option table.
void add_param_options(CommandTable& table, CLI::App& cmd, ParamChoices& choices);

// "Name=Value" to the parameter of that name.
bool apply_assignment(HostSession& host, const std::string& assignment, std::string& error);

// "Name=Value", or keyframes "Name=[[seconds, value], ...]" (applied as a one-entry preset).
bool apply_setting(HostSession& host, const std::string& assignment, std::string& error);

// A parsed preset document: an object of "Name": value pairs, applied in document order.
bool apply_preset(HostSession& host, const json::Value& preset, std::string& error);

// Reads, parses and applies a preset file; the error names the file.
bool apply_preset_file(HostSession& host, const std::string& path, std::string& error);

// The preset files first, in order, then the assignments (apply_setting), so --set overrides a
// preset.
bool apply_param_choices(HostSession& host, const ParamChoices& choices, std::string& error);
