/*
 * Starts programs with posix_spawnp and reduces how they end to one number. start_child turns a
 * ChildOptions into file actions and attributes that the child applies before its program runs,
 * and the pid it returns is for wait_child to collect. run_program joins the two with a pair of
 * pipes: it writes the input, closes that pipe, reads the output to its end, and then waits.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// The descriptor `to` of the child from `from` (kChildNull, kChildInherit or a descriptor).
void child_descriptor(posix_spawn_file_actions_t& fa, int from, int to, int flags) {
  // kChildInherit matches neither branch, so no action is added and the child keeps our
  // descriptor. The dup2 copy is not close-on-exec, which lets a pipe end made with O_CLOEXEC
  // reach the program.
  if (from == kChildNull) posix_spawn_file_actions_addopen(&fa, to, "/dev/null", flags, 0);
  else if (from >= 0) posix_spawn_file_actions_adddup2(&fa, from, to);
}

void child_attributes(const ChildOptions& child, posix_spawnattr_t& attr) {
  short flags = 0;
  if (child.default_signals) {
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A signal mask outlives exec, so signals blocked in the calling thread would stay blocked in
    // the child without this.
    posix_spawnattr_setsigmask(&attr, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  }
  if (child.own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (child.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
}

}  // namespace

pid_t start_child(const ChildOptions& child, std::string& error) {
  if (child.argv.empty()) {
    error = "no program to start";
    return -1;
  }
  std::vector<char*> argv;
  // The pointers borrow from child.argv, which must stay unchanged until the spawn; the null entry
  // ends the list.
  for (const std::string& a : child.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  child_descriptor(fa, child.in, 0, O_RDONLY);
  child_descriptor(fa, child.out, 1, O_WRONLY);
  child_descriptor(fa, child.err, 2, O_WRONLY);
  if (child.fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, child.fd3, 3);
  // (in this order: the folder's descriptor is among those closed)
  if (child.folder >= 0) posix_spawn_file_actions_addfchdir_np(&fa, child.folder);
  if (child.close_others) posix_spawn_file_actions_addclosefrom_np(&fa, child.fd3 >= 0 ? 4 : 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  child_attributes(child, attr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so the message comes from rc and not from errno.
  if (rc != 0) {
    error = std::strerror(rc);
    return -1;
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  // Exit code 3 gives 3; a child ended by SIGKILL gives 128, without the signal's number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

namespace {

// Writes all of `input` (the reader may end early: a program that does not read its input
// fails on its own, not by our SIGPIPE).
void feed(int fd, const std::string& input) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

void collect(int fd, std::string& output) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int run_program(const std::vector<std::string>& args, const std::string& input, std::string& output) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  ChildOptions child;
  child.argv = args;
  child.in = in[0];
  child.out = out[1];
  child.err = kChildInherit;
  std::string error;
  const pid_t pid = start_child(child, error);
  // Our copies of the child's ends must go: while out[1] stayed open here, collect would never see
  // the end of the output.
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  feed(in[1], input);
  // Closing the pipe is what tells the child that its input has ended.
  close(in[1]);
  collect(out[0], output);
  close(out[0]);
  return wait_child(pid);
}
