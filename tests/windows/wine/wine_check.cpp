// Runs under wine: loads Vireloom.aex with the Windows loader through the reference host, prints
// what the module answered and writes the rendered frame, for the native test to compare with
// the native module. Also reports whether the system's "OpenCL.dll" reaches an OpenCL platform.
//
//   vl_wine_check <module.aex> <frame output file>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

#include "module_facts.h"

namespace {

// The number of OpenCL platforms the system's runtime lists, or a reason why there is none.
std::string opencl_platforms() {
  HMODULE cl = LoadLibraryExA("OpenCL.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!cl) return "no OpenCL.dll (error " + std::to_string(GetLastError()) + ")";
  using GetPlatformIds = int(__stdcall*)(unsigned, void**, unsigned*);
  auto get = reinterpret_cast<GetPlatformIds>(reinterpret_cast<void*>(GetProcAddress(cl, "clGetPlatformIDs")));
  if (!get) return "OpenCL.dll without clGetPlatformIDs";
  unsigned count = 0;
  const int err = get(0, nullptr, &count);
  if (err != 0) return "clGetPlatformIDs error " + std::to_string(err);
  return std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vl_wine_check <module.aex> <frame output file>\n");
    return 2;
  }
  ModuleFacts facts;
  std::string error;
  if (!collect_module_facts(argv[1], facts, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::fputs(facts_text(facts).c_str(), stdout);
  std::printf("opencl.platforms=%s\n", opencl_platforms().c_str());
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(facts.frame.data(), 1, facts.frame.size(), out) != facts.frame.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
