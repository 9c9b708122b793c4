// vireloom studio: the effect's panel and a live preview in the browser, served on this machine.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

struct StudioOptions {
  std::string port, size, fps, scene, listen, out_dir, module, glyphs;
  std::vector<std::string> presets;
  bool open = false;
};

CLI::App& add_studio_command(CommandTable& table, StudioOptions& o);
int run_studio(const StudioOptions& o);
