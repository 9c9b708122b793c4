#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform_library.h"

void* loaded_library(const char* name) { return reinterpret_cast<void*>(GetModuleHandleA(name)); }

void* load_library(const char* name) {
  // The system directory first, where the drivers install their runtimes; then the safe default
  // directories (the application's own, System32, directories added with AddDllDirectory). The
  // classic search order is never used: it includes the current directory and PATH.
  HMODULE m = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) m = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  return reinterpret_cast<void*>(m);
}

void* find_symbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
