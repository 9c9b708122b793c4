/*
 * Implements the module loader with LoadLibraryExW, GetProcAddress and FreeLibrary, passing file
 * paths to and from the system as wide strings.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <vector>

#include "module_library.h"

void* open_module_library(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || path.empty()) {
    error = "cannot resolve the module path \"" + path + "\"";
    return nullptr;
  }
  // The module's own folder is searched for its dependencies, the current directory never.
  HMODULE library =
      LoadLibraryExW(absolute.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!library) error = "cannot load " + absolute.string() + " (error " + std::to_string(GetLastError()) + ")";
  return library;
}

// A null library gives null, the same answer as a name the module does not export.
void* module_symbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

void close_module_library(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string running_executable_path() {
  // Large enough for the longest extended-length path Windows supports, so no retry with a bigger
  // buffer is needed.
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and reported with the buffer's size, so n >= size counts as
  // unknown.
  if (n == 0 || n >= buffer.size()) return {};
  return std::filesystem::path(std::wstring(buffer.data(), n)).string();
}
