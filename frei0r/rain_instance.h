// One instance of either frei0r plug-in: the frame size, the values the host set, and the
// rendering of a frame through the CPU renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frei0r_params.h"
#include "glyph_pack.h"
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

  // The frame at `time` units of the host's time into `out` (width x height RGBA bytes), over `in`
  // for the filter (may be null, or the same buffer as `out`). Uses every core; does not fail:
  // when the render cannot start, the filter passes the frame through and the source gives
  // transparency.
  void update(double time, const uint32_t* in, uint32_t* out);

  // The seconds the frame at the host's `time` renders at: scaled by Time Scale, rounded to the
  // nearest frame of Frame Rate. A time that is no time (not finite, or beyond kMaxSeconds, as a
  // host's missing timestamp scaled is) counts this instance's own frames at Frame Rate instead.
  // Says once on stderr when the time is no time, or looks like milliseconds without Time Scale.
  double frame_seconds(double time);

  // Longer than any clip a host plays; frame numbers of it at any rate stay exact in a double.
  static constexpr double kMaxSeconds = 1e9;

  // The values the next frame renders with: the parameters, the Settings string over them,
  // sanitised.
  Settings frame_settings();

  // The glyph set the next frame draws with: the Glyph Pack's (the parameter, or Settings' over
  // it), or the built-in one.
  const GlyphSet& glyphs();

 private:
  int width_;
  int height_;
  bool filter_;
  FrameRate frame_rate() const;
  void check_time_step(double seconds);
  void refresh();

  Settings base_;
  double frame_rate_param_ = 0;  // the Frame Rate parameter as the host set it
  std::string text_;
  std::string pack_param_;  // the Glyph Pack parameter as the host set it
  // The Settings string is read when a frame needs it, once the host has set every parameter:
  // a Character Set of the pack's can only be read once the pack is.
  bool stale_ = false;
  SettingsText overrides_;
  std::string pack_path_;  // the pack asked for last, and what it gave (null: the built-in set)
  std::shared_ptr<const GlyphPack> pack_;
  std::vector<unsigned char> source_;  // the incoming frame as ARGB bytes (filter only)
  long long own_frames_ = 0;           // frames rendered without a time from the host
  bool said_no_time_ = false;
  bool said_milliseconds_ = false;
  double last_seconds_ = 0;  // the last time and step the host gave, unscaled by Time Scale
  double last_step_ = 0;
  bool has_last_ = false;
};
