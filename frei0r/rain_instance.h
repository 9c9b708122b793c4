// One instance of either frei0r plug-in: the frame size, the values the host set, and the
// rendering of a frame through the CPU renderer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frei0r_params.h"
#include "settings.h"

class RainInstance {
 public:
  // Frames of 1 to kMaxSide pixels a side, as the effect's host allows.
  static constexpr unsigned kMaxSide = 30000;

  // Throws std::bad_alloc when the filter's frame copy cannot be had.
  RainInstance(int width, int height, bool filter);

  // `value` points at the frei0r type of parameter `index` (for the string a char*); an unknown
  // index or a null pointer is ignored.
  void set_param(int index, const void* value);
  void get_param(int index, void* value) const;

  // The frame at `time` seconds into `out` (width x height RGBA bytes), over `in` for the filter
  // (may be null, or the same buffer as `out`). Uses every core; does not fail: when the render
  // cannot start, the filter passes the frame through and the source gives transparency.
  void update(double time, const uint32_t* in, uint32_t* out);

  // The values the next frame renders with: the parameters, the Settings string over them,
  // sanitised.
  Settings frame_settings() const;

 private:
  int width_;
  int height_;
  bool filter_;
  Settings base_;
  std::string text_;
  SettingsText overrides_;
  std::vector<unsigned char> source_;  // the incoming frame as ARGB bytes (filter only)
};
