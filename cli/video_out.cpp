#include "video_out.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_names.h"

extern char** environ;

namespace {

// Starts argv[0] from PATH with stdin from in_fd (when >= 0) and stdout/stderr to /dev/null, in
// a process group of its own (Ctrl-C at the terminal is this program's to handle: it removes an
// unfinished video rather than letting ffmpeg close it as if complete) and with the default
// actions of SIGINT and SIGPIPE, whatever this program does with them.
int spawn(const std::vector<std::string>& args, int in_fd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool ffmpeg_available() {
  const int pid = spawn({"ffmpeg", "-version"}, -1);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

VideoWriter::~VideoWriter() {
  std::string ignored;
  if (pid_ > 0) close(ignored);
}

bool VideoWriter::open(const std::string& path, int width, int height, double fps, bool overwrite,
                       std::string& error) {
  const std::string ext = lower_extension(path);
  std::vector<std::string> codec;
  // The container is named, never guessed by ffmpeg from the file name.
  if (ext == "mp4" || ext == "mov") {
    codec = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "16", "-preset", "medium", "-f", ext};
  } else if (ext == "webm") {
    codec = {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "24", "-f", "webm"};
  } else {
    error = "unknown video format ." + ext + " (use .mp4, .mov or .webm)";
    return false;
  }
  if (width % 2 || height % 2) {
    if (ext != "webm") {
      error = "this video format needs an even width and height, not " + std::to_string(width) + "x" +
              std::to_string(height);
      return false;
    }
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.6g", fps);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", overwrite ? "-y" : "-n",
                                   "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                   std::to_string(width) + "x" + std::to_string(height), "-r", rate, "-i", "-"};
  args.insert(args.end(), codec.begin(), codec.end());
  // The name is the user's: with the file protocol ffmpeg takes it as a plain file name, never
  // as an option ("-..."), another protocol ("pipe:", "http:") or an image-sequence pattern.
  args.push_back("file:" + path);
  pid_ = spawn(args, fds[0]);
  ::close(fds[0]);
  if (pid_ < 0) {
    ::close(fds[1]);
    error = "cannot start ffmpeg (install it, e.g. apt-get install ffmpeg)";
    return false;
  }
  pipe_fd_ = fds[1];
  frame_bytes_ = static_cast<size_t>(width) * height * 4;
  path_ = path;
  return true;
}

bool VideoWriter::write(const uint8_t* rgba, std::string& error) {
  size_t done = 0;
  while (done < frame_bytes_) {
    const ssize_t n = ::write(pipe_fd_, rgba + done, frame_bytes_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "ffmpeg stopped taking frames for " + path_;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool VideoWriter::close(std::string& error) {
  if (pipe_fd_ >= 0) ::close(pipe_fd_);
  pipe_fd_ = -1;
  if (pid_ <= 0) return true;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "ffmpeg could not write " + path_;
    return false;
  }
  return true;
}
