/*
 * Runs a command line through the shell, or spawns a program directly, with scratch files in a
 * directory named after the process id. That directory is made at first use and removed at normal
 * exit. run_command waits and collects both streams, while start_process returns at once and
 * leaves the waiting to its caller.
 */
#include "run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct ProcessScratch {
  fs::path root = fs::temp_directory_path() / ("vireloom-test-" + std::to_string(getpid()));
  ProcessScratch() {
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~ProcessScratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& process_scratch() {
  static const ProcessScratch s;
  return s.root;
}

}  // namespace

fs::path scratch_dir(const std::string& name) {
  const fs::path dir = process_scratch() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

CommandResult run_command(const std::string& command_line) {
  static int runs = 0;
  // popen carries one stream only, so standard error goes to a file, numbered to keep runs apart.
  const fs::path err_file = process_scratch() / ("stderr-" + std::to_string(++runs) + ".txt");
  CommandResult r;
  FILE* p = popen((command_line + " 2>" + err_file.string()).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream e(err_file);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

int start_process(const std::vector<std::string>& argv, const fs::path& err_file) {
  std::vector<std::string> args = argv;
  std::vector<char*> ptrs;
  // These pointers lead into args, which must stay unchanged until posix_spawn returns.
  for (std::string& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, ptrs[0], &fa, nullptr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}
