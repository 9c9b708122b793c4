// Programs started as child processes: argv[0] from PATH (or a path), never through a shell.
// The one place this program starts others: ffmpeg, a farm's commands, the studio's renders.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What a child's standard descriptors are: /dev/null, this process's own, or one of this
// process's descriptors (any number >= 0).
constexpr int kChildNull = -1;
constexpr int kChildInherit = -2;

struct ChildOptions {
  std::vector<std::string> argv;
  int in = kChildInherit, out = kChildNull, err = kChildNull;
  int fd3 = -1;                  // >= 0: becomes the child's descriptor 3 (never 3 itself)
  bool own_group = false;        // a process group of its own: Ctrl-C at the terminal is ours
  bool new_session = false;      // a session of its own, as a terminal's program is
  bool default_signals = false;  // SIGINT and SIGPIPE at their default actions, none blocked
  bool close_others = false;     // every other descriptor (from 3, or above fd3) closed
  int folder = -1;               // >= 0: starts in that folder, whatever its name leads to
};

// The child's process id, or -1 with the system's reason in `error`.
pid_t start_child(const ChildOptions& child, std::string& error);

// Waits for the child to end (through interruptions): its exit code, or 128 when a signal
// ended it.
int wait_child(pid_t pid);

// Runs argv with `input` on its standard input; its standard output comes back in `output`,
// its standard error goes to ours. The exit code, or -1 when it could not start.
int run_program(const std::vector<std::string>& args, const std::string& input, std::string& output);
