#include "studio_render_job.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// The last "frame D/T" of the progress line in text, if any.
void read_progress(const std::string& text, int& done, int& total) {
  // Searches from the end, since the text holds many redraws of the line. "frame 12/240" gives 12
  // and 240; a line cut before its numbers leaves the earlier counts.
  const size_t at = text.rfind("frame ");
  if (at == std::string::npos) return;
  int d = 0, t = 0;
  if (std::sscanf(text.c_str() + at, "frame %d/%d", &d, &t) == 2 && t > 0) {
    done = d;
    total = t;
  }
}

constexpr size_t kHeadBytes = 16384;  // the start of the output, where a command's error is

// The lines that are not the progress line, without the terminal's carriage returns.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty() && line.rfind("frame ", 0) != 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The last line that is not the progress line (a finished render's summary).
std::string last_words(const std::string& text) {
  const std::vector<std::string> lines = output_lines(text);
  return lines.empty() ? std::string() : lines.back();
}

// Why the command failed: its first error line ("vireloom: ...", warnings aside), without the
// prefix; the usage hint that follows a usage error says nothing about the reason.
std::string first_error(const std::string& text) {
  for (const std::string& line : output_lines(text)) {
    if (line.rfind("vireloom: ", 0) == 0 && line.rfind("vireloom: warning: ", 0) != 0) return line.substr(10);
  }
  return std::string();
}

}  // namespace

StudioRenderJob::~StudioRenderJob() {
  // Signal first, then wait: joining alone would last until the render had finished by itself.
  stop();
  if (watcher_.joinable()) watcher_.join();
}

bool StudioRenderJob::start(const std::string& program, const std::vector<std::string>& args, const std::string& file,
                            std::string& error, int folder) {
  std::lock_guard<std::mutex> guard(lock_);
  if (status_.state == RenderJobStatus::running) {
    error = "a render is already running";
    return false;
  }
  if (watcher_.joinable()) watcher_.join();
  // A terminal of its own, wide enough that the progress line is never wrapped.
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 24;
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0) {
    error = std::string("cannot start vireloom render: ") + std::strerror(errno);
    return false;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  ChildOptions child;
  child.argv = {program};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.in = child.out = child.err = terminal;
  child.new_session = true;
  // The server's sockets stay with the server; the signals its threads leave to one of them
  // reach the render again.
  child.close_others = true;
  child.default_signals = true;
  child.folder = folder;
  std::string reason;
  const pid_t pid = start_child(child, reason);
  close(terminal);
  if (pid < 0) {
    close(master);
    error = "cannot start vireloom render: " + reason;
    return false;
  }
  pid_ = pid;
  status_ = RenderJobStatus{};
  status_.state = RenderJobStatus::running;
  status_.file = file;
  watcher_ = std::thread([this, master] { watch(master); });
  return true;
}

void StudioRenderJob::watch(int fd) {
  std::string head, text;  // the first bytes of the output, and the latest
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the render has exited
    if (head.size() < kHeadBytes) head.append(buffer, std::min(static_cast<size_t>(n), kHeadBytes - head.size()));
    text.append(buffer, static_cast<size_t>(n));
    std::lock_guard<std::mutex> guard(lock_);
    read_progress(text, status_.done_frames, status_.total_frames);
    if (text.size() > 65536) text.erase(0, text.size() - 16384);
  }
  close(fd);
  int wstatus = 0;
  pid_t pid;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pid = pid_;
  }
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> guard(lock_);
  pid_ = -1;
  const bool ok = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  status_.state = ok ? RenderJobStatus::done : RenderJobStatus::failed;
  if (ok) {
    status_.done_frames = status_.total_frames;
    status_.message = last_words(text);
    if (status_.message.rfind("vireloom: ", 0) == 0) status_.message.erase(0, 10);
    return;
  }
  status_.message = first_error(head);
  if (status_.message.empty()) status_.message = first_error(text);
  if (status_.message.empty()) status_.message = last_words(text);
  if (status_.message.empty()) {
    status_.message = WIFSIGNALED(wstatus)
                          ? "vireloom render ended by signal " + std::to_string(WTERMSIG(wstatus))
                          : "vireloom render failed with exit code " + std::to_string(WEXITSTATUS(wstatus));
  }
}

void StudioRenderJob::stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (pid_ > 0 && status_.state == RenderJobStatus::running) kill(pid_, SIGINT);
}

RenderJobStatus StudioRenderJob::status() {
  std::lock_guard<std::mutex> guard(lock_);
  return status_;
}
