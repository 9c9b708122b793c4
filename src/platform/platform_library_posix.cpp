#include <dlfcn.h>

#include "platform_library.h"

void* loaded_library(const char* name) {
  // Matches an object loaded under that name or soname; takes a reference that is never dropped.
  return dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void* load_library(const char* name) {
  // A bare name: the dynamic linker's own search (its cache and the system directories).
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }
