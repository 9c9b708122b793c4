#pragma once

#include <string>

#include "command_line.h"
#include "json_io.h"
#include "param_values.h"

// vireloom params: the effect's parameters and the controls the panel enables for given values.
struct ParamsOptions {
  bool json = false;
  ParamChoices choices;
  std::string module;
};

CLI::App& add_params_command(CommandTable& table, ParamsOptions& o);
int run_params(const ParamsOptions& o);

// One parameter as params --json lists it: index, id, name, type, the keys of its type (ranges,
// default, precision, items, label), its flags, whether it was registered disabled and whether
// it is enabled now. The studio's panel is built from the same entries.
json::Value param_json(const HostParam& param, int index, PF_ParamUIFlags registered_ui_flags);
