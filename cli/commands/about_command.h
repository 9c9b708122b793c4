#pragma once

#include <string>

#include "command_line.h"

// vireloom about: the effect's About text.
struct AboutOptions {
  std::string module;
};

CLI::App& add_about_command(CommandTable& table, AboutOptions& o);
int run_about(const AboutOptions& o);
