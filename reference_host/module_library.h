// Loading a module file at run time: the only system-specific part of the reference host, one
// source per system.
#pragma once

#include <string>

// Loads the module at path (made absolute first, so no search path is ever consulted). Null with
// a reason in error when it cannot be loaded.
void* open_module_library(const std::string& path, std::string& error);

// The address of an exported function, or null.
void* module_symbol(void* library, const char* name);

void close_module_library(void* library);

// The full path of the running program, or "" when the system cannot tell.
std::string running_executable_path();
