// Checks shared by the tests that run the built command.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run_command.h"

// A command line the command refuses: its exit code, a part of its message on stderr, and
// nothing on stdout.
inline void expect_refused(const std::string& command_line, int code, const std::string& says) {
  SCOPED_TRACE(command_line);
  const CommandResult r = run_command(command_line);
  EXPECT_EQ(r.code, code) << r.err;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// vireloom COMMAND --help: the usage line first, on stdout, and exit code 0.
inline void expect_help(const std::string& command) {
  const CommandResult help = run_command(std::string(VIRELOOM_EXE) + " " + command + " --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: vireloom " + command, 0), 0u) << help.out;
}
