// Shared pieces of the vireloom subcommands: exit codes and messages.
#pragma once

#include <string>

constexpr int kExitOk = 0;
constexpr int kExitRenderError = 1;
constexpr int kExitUsage = 2;

// Prints "vireloom: message" on stderr and returns code.
int fail(int code, const std::string& message);

// Prints a host message, whose lines are separated by carriage returns, one line per line.
void print_host_lines(const std::string& text);
