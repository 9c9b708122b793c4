// Run-time loading of the system's GPU runtimes: one source file per system.
#pragma once

// The library of that name when it is already loaded into the process, else null. Loads nothing.
void* loaded_library(const char* name);

// Loads a system library by its bare file name from the system's library directories. Never
// searches the current directory or PATH, where a planted copy could be picked up. Null when it
// cannot be loaded. Libraries are never unloaded.
void* load_library(const char* name);

// The address of an exported symbol, or null when the library does not export it.
void* find_symbol(void* library, const char* name);
