/*
 * Counts finished items and redraws a single stderr line over itself, with rate and time left
 * taken from the average since construction.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

Progress::Progress(int total, bool quiet)
    : total_(total), show_(!quiet && isatty(2)), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

double Progress::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::step() {
  ++done_;
  if (!show_) return;
  const auto now = std::chrono::steady_clock::now();
  // Draws at most every 100 ms, except that the last item is always shown.
  if (done_ < total_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double secs = elapsed_seconds();
  const double fps = secs > 0 ? done_ / secs : 0.0;
  // 30 of 120 frames in 15 s is 2 fps, leaving 45 s.
  const double left = fps > 0 ? (total_ - done_) / fps : 0.0;
  std::fprintf(stderr, "\r  frame %d/%d  %.2f fps  %d:%02d left   ", done_, total_, fps, static_cast<int>(left) / 60,
               static_cast<int>(left) % 60);
  std::fflush(stderr);
}

void Progress::finish() {
  if (show_) std::fprintf(stderr, "\r%60s\r", "");
}
