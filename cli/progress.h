// Progress of long work on stderr: frames done, frames per second and time left. Shown only
// when stderr is a terminal, and never with --quiet.
#pragma once

#include <chrono>
#include <string>

class Progress {
 public:
  Progress(int total, bool quiet);
  // After each finished item.
  void step();
  // Clears the line at the end.
  void finish();
  double elapsed_seconds() const;

 private:
  int total_;
  int done_ = 0;
  bool show_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};
