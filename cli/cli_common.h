// Shared pieces of the vireloom subcommands: exit codes, messages, output files.
#pragma once

#include <string>
#include <string_view>

#include "input_file.h"

constexpr int kExitOk = 0;
constexpr int kExitRenderError = 1;
constexpr int kExitUsage = 2;

// Prints "vireloom: message" on stderr and returns code.
int fail(int code, const std::string& message);

// False with a reason when path exists and force is off: nothing is overwritten silently.
bool may_write(const std::string& path, bool force, std::string& error);

// Writes bytes to path; false with a reason (and no partial file left behind) on failure.
bool write_file(const std::string& path, const void* data, size_t size, std::string& error);

// Whether the bytes are UTF-8 text (no overlong forms, surrogates or code points above
// U+10FFFF), as a JSON document must hold.
bool is_utf8(std::string_view s);

// Text for a message: UTF-8 as it is, every other byte as \xNN.
std::string printable(std::string_view s);

// Prints a host message, whose lines are separated by carriage returns, one line per line.
void print_host_lines(const std::string& text);
