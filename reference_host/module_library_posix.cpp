/*
 * Implements the module loader with dlopen, dlsym and dlclose, and finds the running program
 * through the /proc/self/exe link.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "module_library.h"

// RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
// the module's symbols from resolving those of libraries loaded later.
void* open_module_library(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || path.empty()) {
    error = "cannot resolve the module path \"" + path + "\"";
    return nullptr;
  }
  // A path with a slash is opened as given; dlopen never searches for it.
  void* library = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    error = reason ? reason : "cannot load " + absolute.string();
  }
  return library;
}

void* module_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void close_module_library(void* library) {
  if (library) dlclose(library);
}

std::string running_executable_path() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}
