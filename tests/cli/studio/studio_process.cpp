/*
 * Runs the studio as a child with its stdout on a pipe, takes the address from the first line, and
 * keeps the pid so the destructor can reap it even when that line was wrong.
 */
#include "studio_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

bool StudioProcess::start(const std::string& program, const std::string& module, const std::string& out_dir,
                          std::string& error) {
  int out[2];
  if (pipe(out) != 0) {
    error = "pipe failed";
    return false;
  }
  pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(program.c_str(), program.c_str(), "studio", "--out-dir", out_dir.c_str(), "--size", "640x360", "--module",
          module.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this write end still open, fgets would wait forever on a child that exits without
  // printing, instead of seeing end of file.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const std::string text = line;
  const std::string head = "Vireloom studio: ";
  if (!got || text.rfind(head, 0) != 0) {
    error = "vireloom studio printed \"" + text + "\"";
    return false;
  }
  address = text.substr(head.size());
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  return true;
}

StudioProcess::~StudioProcess() {
  // Without a child pid is -1, and kill(-1) would signal every process the user may signal.
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}
