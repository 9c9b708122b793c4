#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "settings_json.h"

// vireloom inspect: prints the render block that frame setup makes of a settings record and
// a frame, and optionally what the CPU renderer gives at some output pixels.
struct InspectOptions {
  std::string settings, frame;
  std::string glyphs;  // --glyphs PACK
  std::vector<std::string> pixels;
};

CLI::App& add_inspect_command(CommandTable& table, InspectOptions& o);
int run_inspect(const InspectOptions& o);

