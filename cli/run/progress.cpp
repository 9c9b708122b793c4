/*
 * Draws one progress line that rewrites itself with carriage returns. Progress counts finished
 * items under a mutex and derives speed and time left; FrameWatch runs a thread beside one frame's
 * render, counts the abort checks the host has recorded and passes the resulting fraction to
 * Progress::within. The watch holds references to host, frame and progress, so all three must
 * outlive it.
 */
#include "progress.h"

#include "render_tile.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>
#include <system_error>

Progress::Progress(int total, bool quiet, std::FILE* to)
    : total_(total),
      show_(!quiet && (to || isatty(2))),
      to_(to ? to : stderr),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

void Progress::within(double fraction, double seconds) {
  if (!show_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const int s = static_cast<int>(seconds);
  if (fraction >= 0) {
    std::fprintf(to_, "\r  frame %d/%d  %2.0f%% of this frame  %d:%02d in it   ", done_ + 1, total_, fraction * 100,
                 s / 60, s % 60);
  } else {
    std::fprintf(to_, "\r  frame %d/%d  %d:%02d in this frame   ", done_ + 1, total_, s / 60, s % 60);
  }
  std::fflush(to_);
}

double Progress::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::step() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (!show_) return;
  const auto now = std::chrono::steady_clock::now();
  // Draws at most every 100 ms, except for the last item, which is drawn regardless.
  if (done_ < total_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double secs = elapsed_seconds();
  const double fps = secs > 0 ? done_ / secs : 0.0;
  // 30 of 120 items in 10 s give 3 fps, and the 90 left take 30 s, shown as 0:30.
  const double left = fps > 0 ? (total_ - done_) / fps : 0.0;
  std::fprintf(to_, "\r  frame %d/%d  %.2f fps  %d:%02d left   ", done_, total_, fps, static_cast<int>(left) / 60,
               static_cast<int>(left) % 60);
  std::fflush(to_);
}

void Progress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (show_) std::fprintf(to_, "\r%60s\r", "");
}

FrameWatch::FrameWatch(HostSession& host, HostFrame& frame, Progress& progress, int threads) {
  if (!progress.shown()) return;
  try {
    thread_ = std::thread([this, &host, &frame, &progress, threads] {
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(mutex_);
      // Wakes every 250 ms to report, or early when the destructor sets done_, which ends the
      // loop.
      while (!ended_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (secs < 1.0) continue;
        long checks = 0;
        int w = 0, h = 0;
        {
          // The host's lock covers only the reading; it is released before the line is printed.
          std::lock_guard<std::mutex> guard(host.lock);
          for (FrameEvent e : frame.events) checks += e == FrameEvent::abort_checked;
          w = frame.output.world.width;
          h = frame.output.world.height;
        }
        progress.within(frame_fraction(checks, w, h, threads), secs);
      }
    });
  } catch (const std::system_error&) {
    // no thread: no progress within the frame
  }
}

FrameWatch::~FrameWatch() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex the wait uses, so the watching thread cannot miss the change between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  thread_.join();
}
