// Holds the calling thread, and the threads it starts while held, to one processor of those it
// may use, until the holder goes out of scope. A CPU frame started there counts one processor
// and runs on the calling thread alone. Linux only.
#pragma once

#if defined(__linux__)
#include <sched.h>

class OneProcessor {
 public:
  OneProcessor() {
    held_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
    if (!held_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    held_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (held_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool held() const { return held_; }

 private:
  cpu_set_t before_;
  bool held_ = false;
};
#endif
