// The effect instance behind vireloom studio: one reference host session of the module, its
// values as the panel sets them, and preview frames rendered through the host at the clip's
// frame times. Free of HTTP, so tests and the bench drive it directly too.
//
// Threads: every public function may be called from any thread. Values and frames take turns
// on one lock; a frame being rendered when a newer frame or a value change arrives is stopped
// through the host's abort callback, so a dragged slider never waits behind stale frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_gpu.h"
#include "json_io.h"
#include "reference_host.h"
#include "render_plan.h"
#include "value_text.h"

// The clip as vireloom render's options name it (--size, --fps, --scene, --preset, --module),
// planned as that command plans them: the studio's frame n is the render's frame n.
struct StudioSetup {
  RenderOptions render;
};

// One preview frame: 8-bit straight RGBA, top row first.
struct StudioFrame {
  enum Outcome { rendered, superseded, failed } outcome = failed;
  PF_Err effect_result = PF_Err_NONE;  // what the effect answered (517 when it was stopped)
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool on_gpu = false;
  double render_ms = 0;
};

class StudioSession {
 public:
  StudioSession() = default;
  StudioSession(const StudioSession&) = delete;
  StudioSession& operator=(const StudioSession&) = delete;
  ~StudioSession();

  // Plans the clip and opens the render session of that plan (the module, its parameters, the
  // presets, the scene, the host's time base and shutter); false with a message.
  bool open(const StudioSetup& setup, std::string& error);

  // The parameter table as vireloom params --json lists it, each entry also with its "value"
  // and "default_text" as --set writes them (at frame 0) and whether it is "animated"; and the
  // clip's facts.
  json::Value state();

  // "Name=Value" lines, through the host's own parser of --set values; the panel is then
  // updated by the effect. All of them or none: at a bad line nothing is applied, and its
  // message is kept in error.
  bool set(const std::string& lines, std::string& error);

  // Back to the registered defaults, then the preset document, which is parsed and prepared
  // before the session's lock is taken; on failure nothing changes.
  bool load_preset(const json::Value& preset, std::string& error);
  // Every parameter that has a value, as a preset (the format of --preset): popups by item
  // name, checkboxes true/false, numbers as the effect reads them (a float slider's float by its
  // shortest text, 1.4; others exactly), colours [R, G, B], keyframe lists as given. Loaded
  // again, it gives the same values.
  json::Value preset();

  // The vireloom render command line of the current values (those that differ from the
  // defaults, as the effect reads them), and the frei0r Settings string of the same pairs for a
  // host, with the command line that renders the clip there.
  std::string render_command_line();
  Frei0rExport frei0r_settings(Frei0rHost host);

  // Frame `number` of the clip at 1 / downsample of the composition size: vireloom render's
  // frame `number` at the same rate. A call that is superseded (by a later frame or value
  // change) comes back with that outcome.
  StudioFrame render(long number, int downsample);
  // Stops the frame in progress, if any (for a client that went away).
  void supersede();
  // Whether a preview frame is being rendered now.
  bool rendering() const { return rendering_.load(); }

  // Frames of the clip: one loop when "Loop" is on, else 5 seconds.
  long frame_count();
  // The clip (once open): its rate, the --fps that names it as given (the plan's rate exactly),
  // the composition size, and the --scene file, if any.
  double fps() const { return plan_.fps; }
  const std::string& rate_text() const { return rate_text_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& scene() const { return plan_.scene; }

  // The effect's own header row, drawn by it through the host's panel (twice the panel's
  // density, for sharp screens), as PNG.
  bool header_png(std::vector<unsigned char>& png, std::string& error);

  // OpenCL: whether a device could be opened, and frames on it (false: on the CPU).
  bool gpu_available() const { return gpu_available_; }
  bool set_gpu(bool on, std::string& error);
  bool gpu_on() const { return gpu_on_; }

 private:
  // Bumps the generation and stops the frame in progress; the caller then takes lock_.
  uint64_t claim();
  void update_ui();
  // The host records every panel update and suite acquisition for tests to read; a session
  // that runs for hours forgets them after each command.
  void forget_records();
  std::string assignment_value(int index) const;  // the value as --set writes it
  bool is_default(int index) const;

  RenderPlan plan_;
  std::string rate_text_;
  int width_ = 0, height_ = 0;
  HostSession host_;
  std::vector<HostParam> registered_;  // the definitions as registered, for the defaults
  std::mutex lock_;                    // values, host fields and renders take turns
  std::mutex current_lock_;
  HostFrame* current_ = nullptr;  // the frame in progress
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> rendering_{false};
  std::unique_ptr<HostGpuDevice> gpu_;
  bool gpu_available_ = false;
  bool gpu_on_ = false;
  bool opened_ = false;
};

// The 8-bit RGBA PNG of a frame, at the deflate level that favours speed (a preview frame is
// sent once and thrown away); the pixels are exactly the frame's.
bool studio_frame_png(const StudioFrame& frame, std::vector<unsigned char>& png, std::string& error);
