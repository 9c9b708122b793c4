// Runs a command line as a user would and collects what it printed, for the tests of the
// vireloom command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct CommandResult {
  int code = -1;    // exit code; -1 when the command did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

CommandResult run_command(const std::string& command_line);

// Starts a program (argv[0], by path) without waiting for it, its standard error into
// err_file; the process id, or -1.
int start_process(const std::vector<std::string>& argv, const std::filesystem::path& err_file);

// A fresh directory of this test process's own under the temporary directory, removed when
// the process ends; `name` tells the tests of one process apart.
std::filesystem::path scratch_dir(const std::string& name);
