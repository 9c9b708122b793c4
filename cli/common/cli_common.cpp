/*
 * Prints errors on stderr, returning the exit code for the caller to pass on, and splits host
 * messages into lines on stdout.
 */
#include "cli_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "vireloom: %s\n", message.c_str());
  return code;
}

void print_host_lines(const std::string& text) {
  size_t start = 0;
  while (true) {
    const size_t cr = text.find('\r', start);
    // After the last carriage return cr is npos, and substr takes the rest of the text.
    std::printf("%s\n", text.substr(start, cr - start).c_str());
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
}
