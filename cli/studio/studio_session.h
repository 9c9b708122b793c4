// The effect instance behind vireloom studio: one reference host session of the module, its
// values as the panel sets them, and preview frames rendered through the host at the clip's
// frame times. Free of HTTP, so tests and the bench drive it directly too.
//
// Threads: every public function may be called from any thread. Values and frames take turns
// on one lock; a frame being rendered when a newer frame or a value change arrives is stopped
// through the host's abort callback, so a dragged slider never waits behind stale frames. A
// playing page's next frame renders ahead on a thread of the session's own while the caller
// encodes and sends the last one (see render). The host session itself is replaced only under
// that lock (use_glyph_pack), so every use of it, a render ahead too, sees one session whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glyph_pack.h"
#include "host_gpu.h"
#include "json_io.h"
#include "reference_host.h"
#include "render_plan.h"
#include "render_session.h"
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
  bool ahead = false;  // rendered ahead of its request (see StudioSession::render)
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
  //
  // `next`, when not negative, is the frame the caller will most likely ask for after this one
  // (a playing page): once this frame is rendered, that one renders ahead at the same
  // resolution while the caller encodes and sends this one. It is handed out only to a call
  // for exactly that frame and resolution with nothing in between: any value change, another
  // frame asked for, or supersede() drops it (stopping it if it is still rendering). A call for
  // it while it renders waits for it rather than starting again. Only one frame is ever ahead.
  StudioFrame render(long number, int downsample, long next = -1);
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
  // The glyphs the effect draws with: the pack's (its sets after the built-in ones), or the
  // built-in set; `version` changes whenever the pack does. The pack is held for as long as the
  // caller keeps this, whatever the session switches to meanwhile.
  struct Glyphs {
    std::shared_ptr<const GlyphPack> pack;
    uint64_t version = 0;
    const GlyphSet& set() const { return pack ? pack->set() : *glyph_set(); }
  };
  Glyphs glyphs();
  // The pack's path (--glyphs, or the one use_glyph_pack was given); empty: none.
  std::string glyph_pack();

  // Reopens the host session with a glyph pack (the file's bytes, which the effect is handed as
  // they are; `path` is where they were written, for the exports), keeping every value and
  // setting Character Set to `set_name`: the current values are taken as a preset, the module
  // is set up afresh with the pack, so that its popup holds the pack's sets, and the preset is
  // loaded back. A frame in progress is superseded. On failure nothing changes.
  bool use_glyph_pack(std::vector<unsigned char> bytes, const std::string& path, const std::string& set_name,
                      std::string& error);

  // The effect's own header row, drawn by it through the host's panel (twice the panel's
  // density, for sharp screens), as PNG.
  bool header_png(std::vector<unsigned char>& png, std::string& error);

  // OpenCL: whether a device could be opened, and frames on it (false: on the CPU).
  bool gpu_available() const { return gpu_available_; }
  bool set_gpu(bool on, std::string& error);
  bool gpu_on() const { return gpu_on_; }

 private:
  // Bumps the generation, stops the frame in progress and drops the frame ahead; the caller
  // then takes lock_.
  uint64_t claim();
  // The frame rendered ahead for frame `number` at `downsample`, when it is that one and
  // nothing has changed since it was asked for (waiting for it while it renders); else an
  // outcome of failed. `generation`: the one it was valid for.
  StudioFrame take_ahead(long number, int downsample, uint64_t& generation);
  // Asks for frame `number` ahead, valid while the generation is `generation`.
  void render_ahead(long number, int downsample, uint64_t generation);
  void ahead_loop();
  // Under lock_: frame `number` through the host.
  StudioFrame render_locked(long number, int downsample);
  void update_ui();
  // The host records every panel update and suite acquisition for tests to read; a session
  // that runs for hours forgets them after each command.
  void forget_records();
  json::Value preset_locked() const;
  std::string assignment_value(int index) const;  // the value as --set writes it
  bool is_default(int index) const;

  RenderPlan plan_;
  RenderInputs inputs_;  // as open read them (the scene), for a session opened again
  std::string rate_text_;
  int width_ = 0, height_ = 0;
  std::mutex lock_;  // values, host fields, renders and a change of host session take turns
  // Under lock_: the host session, and the pack it offers the effect (as the effect reads it
  // too) with its path. A new pack brings a new host session (use_glyph_pack).
  std::unique_ptr<HostSession> host_ = std::make_unique<HostSession>();
  std::vector<HostParam> registered_;  // the definitions as registered, for the defaults
  // Written under lock_ and pack_lock_, read under either (the sheets take only the latter,
  // never waiting behind a frame).
  std::mutex pack_lock_;
  std::shared_ptr<const GlyphPack> pack_;
  std::string pack_path_;
  uint64_t pack_version_ = 0;
  std::mutex current_lock_;
  HostFrame* current_ = nullptr;  // the frame in progress
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> rendering_{false};
  // Counts the changes of what a frame shows (values, OpenCL), each made under lock_; a frame
  // ahead is handed out only while it is the count it was rendered at. (The generation alone
  // would not do: a change that claimed before the generation began may take lock_ after it.)
  std::atomic<uint64_t> values_{0};
  // The frame ahead: asked for (waiting), rendering on ahead_thread_, or done; valid only while
  // generation_ is still the generation it was asked for at.
  struct Ahead {
    enum State { none, waiting, rendering, done } state = none;
    long number = -1;
    int downsample = 0;
    uint64_t generation = 0;
    uint64_t values = 0;  // values_ when it rendered
    uint64_t ticket = 0;  // which request this is, so a stale render never fills a newer one
    StudioFrame frame;
  };
  std::mutex ahead_lock_;
  std::condition_variable ahead_changed_;
  Ahead ahead_;
  uint64_t tickets_ = 0;
  bool ahead_exit_ = false;
  std::thread ahead_thread_;  // started with the first frame asked for ahead
  std::unique_ptr<HostGpuDevice> gpu_;
  bool gpu_available_ = false;
  bool gpu_on_ = false;
  bool opened_ = false;
};

// The 8-bit RGBA PNG of a frame, at the deflate level that favours speed (a preview frame is
// sent once and thrown away); the pixels are exactly the frame's.
bool studio_frame_png(const StudioFrame& frame, std::vector<unsigned char>& png, std::string& error);
