// Progress of long work on stderr: frames done, frames per second and time left. Shown only
// when stderr is a terminal, and never with --quiet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "host_render.h"
#include "reference_host.h"

class Progress {
 public:
  // Shown on stderr when it is a terminal, or on `to` when given (for tests).
  Progress(int total, bool quiet, std::FILE* to = nullptr);
  bool shown() const { return show_; }
  // After each finished item.
  void step();
  // While an item takes long: how far it is (0 to 1, below 0 when not known), and for how
  // many seconds it has been running. Safe on another thread than step's.
  void within(double fraction, double seconds);
  // Clears the line at the end.
  void finish();
  double elapsed_seconds() const;

 private:
  int total_;
  int done_ = 0;
  bool show_;
  std::FILE* to_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// While a frame renders for more than a second, the progress line says how far it is: the
// effect's calling thread asks the host's abort check before each tile it takes, and the host
// records each check with the frame, under its lock. Watches from construction to destruction,
// on a thread of its own, when the progress line is shown.
class FrameWatch {
 public:
  // threads: the CPU threads the effect renders the frame with.
  FrameWatch(HostSession& host, HostFrame& frame, Progress& progress, int threads);
  ~FrameWatch();
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};
