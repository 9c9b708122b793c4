// The whole clip rendered to a file by vireloom render itself (this same program, started
// directly with its arguments, never through a shell), so the file follows exactly the output
// rules of that command. It runs on a terminal of its own, where it draws its progress line,
// which is read back for the page's progress bar.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RenderJobStatus {
  enum State { idle, running, done, failed } state = idle;
  int done_frames = 0, total_frames = 0;
  std::string file;     // the output's name inside the folder
  std::string message;  // the command's error when it failed, else its summary
};

class StudioRenderJob {
 public:
  StudioRenderJob() = default;
  StudioRenderJob(const StudioRenderJob&) = delete;
  StudioRenderJob& operator=(const StudioRenderJob&) = delete;
  ~StudioRenderJob();  // stops a render still running

  // Starts `program args...`; file is what the status reports as the output. With folder (a
  // descriptor, >= 0) the program starts in that folder, whatever its name leads to by then.
  // False when a render is already running or the program cannot start.
  bool start(const std::string& program, const std::vector<std::string>& args, const std::string& file,
             std::string& error, int folder = -1);
  // Asks the render to stop as Ctrl-C does (finished image files stay, a video is removed).
  void stop();
  RenderJobStatus status();

 private:
  void watch(int fd);

  std::mutex lock_;
  RenderJobStatus status_;
  int pid_ = -1;
  std::thread watcher_;
};
