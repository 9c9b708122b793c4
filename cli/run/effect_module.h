// Finding and opening the effect module for the commands that drive it.
#pragma once

#include <string>

#include "reference_host.h"

// The module a command uses: the --module path when given, else the module next to the vireloom
// program, else the one this build made.
std::string effect_module_path(const std::string& module_option);

// Loads and registers the module, and answers global setup; false with a message on stderr.
bool open_effect_module(HostSession& host, const std::string& module_option);
