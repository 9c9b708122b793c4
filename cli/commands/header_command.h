#pragma once

#include <string>

#include "command_line.h"

// vireloom header: draws the effect's header row, or tells what a click on it does.
struct HeaderOptions {
  std::string out, module, click;
  std::string scale = "1", theme = "dark";
  bool force = false;
};

CLI::App& add_header_command(CommandTable& table, HeaderOptions& o);
int run_header(const HeaderOptions& o);
