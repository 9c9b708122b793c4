// vireloom studio started as a user starts it, for the browser test and bench: 640x360, the
// address read from the first line it prints; stopped with SIGTERM when this ends.
#pragma once

#include <sys/types.h>

#include <string>

// Debian's chromium.
constexpr const char* kBrowser = "/usr/bin/chromium";

struct StudioProcess {
  pid_t pid = -1;
  std::string address;

  bool start(const std::string& program, const std::string& module, const std::string& out_dir, std::string& error);
  ~StudioProcess();
};
