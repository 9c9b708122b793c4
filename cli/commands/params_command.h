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
