#pragma once

#include <string>

#include "command_line.h"
#include "json_io.h"
#include "param_values.h"

// vireloom params: the effect's parameters and the controls the panel enables for given values;
// with --frei0r HOST, the frei0r plug-ins' Settings string of the values given, for that host,
// and a command line that renders them there.
struct ParamsOptions {
  bool json = false;
  ParamChoices choices;
  std::string module;
  std::string glyphs;  // --glyphs PACK
  std::string frei0r;  // ffmpeg or mlt
  std::string size;    // the command line's clip
  std::string fps;
};

CLI::App& add_params_command(CommandTable& table, ParamsOptions& o);
int run_params(const ParamsOptions& o);
