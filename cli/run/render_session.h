// One render session: the plan's inputs (scene, layer), the module loaded into a host session
// with the plan's presets and --set values (keyframes too) and its time base, the GPU device,
// the video file under its temporary name, and the frame loop that writes every frame. Used by
// vireloom render, the farm's join and the studio.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "confined_dir.h"
#include "effect_module.h"
#include "json_io.h"
#include "image_read.h"
#include "reference_host.h"
#include "render_plan.h"
#include "video_out.h"

// The scene, the layer image and the glyph pack of a plan, and the layer size they decide.
struct RenderInputs {
  json::Value scene;
  LoadedImage layer;
  GlyphPackFile glyphs;  // --glyphs; no pack without it
  int width = 0, height = 0;
};

// Reads the plan's scene, layer image and glyph pack; false with an error (a usage error: the
// files are the user's).
bool load_inputs(const RenderPlan& plan, RenderInputs& in, std::string& error);

// The render session in two steps. Loads the plan's module into the host, offering it the
// inputs' glyph pack, and registers its parameters; false with the error (empty when the
// module's loader has printed it).
bool load_effect(const RenderPlan& plan, const RenderInputs& in, HostSession& host, std::string& error);
// Gives the loaded effect the plan's parameters (presets, then --set), scene and layer, and the
// host the plan's settings: frame n is at n x time_step units of 1 / time_scale seconds, with
// the host's usual 180 degree shutter, at the layer size of `in`. False with the error (the
// user's files and values: a usage error).
bool set_up_session(const RenderPlan& plan, RenderInputs& in, HostSession& host, std::string& error);
// Both steps; the exit code of a failure (its message printed), else -1.
int open_session(const RenderPlan& plan, RenderInputs& in, HostSession& host);

// Whether the picture may hold transparency: anything but a solid background may.
bool has_transparency(const HostSession& host);

// The length of the effect's loop when it loops, else the default clip length.
double default_duration(const HostSession& host);

// The video being written, under a temporary name until it is complete.
struct VideoFile {
  VideoWriter writer;
  VideoSettings settings;
  std::string partial;
  // Beneath --out-dir: the temporary file made through the folder's descriptor, which ffmpeg
  // is handed open.
  ConfinedFile confined;
  bool beneath_root = false;
  // Starts the encoder of `settings` (plan_video's) on the temporary file of the plan's output,
  // width x height frames; false with the error.
  bool open(const RenderPlan& plan, int width, int height, std::string& error);
  // Ends the encoding and moves the file into place under its final name; on failure nothing
  // is left under either name.
  bool finish(const RenderPlan& plan, std::string& error);
  // Closes the encoder and removes the unfinished file.
  void drop();
  // Left by an exception (memory ran out): the unfinished video goes, as on any failure.
  ~VideoFile();
};

// The bytes a video takes for one frame: codecs without an alpha channel show the picture over
// black.
std::vector<uint8_t> video_frame(bool alpha, const HostWorld& w);

// Starts the video encoder of `settings` (plan_video's) writing `path` from width x height frames,
// messages naming the plan's output.
// With out_fd (>= 0) ffmpeg writes that open file (see VideoWriter::open).
bool open_video(const RenderPlan& plan, const std::string& path, int width, int height, VideoSettings& settings,
                VideoWriter& writer, std::string& error, int out_fd = -1);

// What a render has read, set up and checked before it writes anything: its inputs, the host
// session with the plan's settings, the frames, and for a video the encoder's settings.
struct CheckedRender {
  RenderInputs in;
  HostSession host;
  FrameList frames;
  VideoSettings video;
};

// Every check vireloom render makes before it writes anything, in its order: the scene and
// layer files, the layer image's size, the module, the settings (presets, --set, the scene),
// the frames, the video codec for the picture and its size, the output folder; with warnings
// for values that change nothing and for the loop (none with --quiet). The farm runs it before
// it plans or submits. The exit code of a failure with its message printed (usage errors name
// the command of `info`), else -1.
int check_render(const RenderPlan& plan, const CommandInfo& info, CheckedRender& out);

// The folder of paths (all in one) can take files and none of them is a folder; usage errors
// with the system's reason, naming the user's path. The exit code, else -1.
int check_output_folder(const RenderPlan& plan, const std::vector<std::string>& paths, const CommandInfo& info);

// While it lives, Ctrl-C, SIGTERM (Slurm's scancel and time limit) and SIGHUP ask the work to
// stop: requested() turns true (the host's abort callback reads flag()), later signals change
// nothing until the work has removed what it had not finished, and the previous handlers are
// back when it ends. One at a time.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;
  bool requested() const;
  const std::atomic<bool>* flag() const;
  // "interrupted" (Ctrl-C), "stopped by SIGTERM", "stopped by SIGHUP".
  std::string what() const;

 private:
  struct sigaction previous_[3] {};
};

// Renders the plan: loads the scene, the layer and the module, and writes every frame. Usage
// errors name the command of `info`.
int run_render(const RenderPlan& plan, const CommandInfo& info);
