// vireloom render: frames or a clip of the effect, as PNG, OpenEXR, or video through ffmpeg.
// Three steps a test can take one by one: the options as given (parse), what they ask for with
// every value checked (plan), and the render (run).
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "frame_pattern.h"
#include "reference_host.h"
#include "param_values.h"
#include "video_out.h"

// The options as given on the command line.
struct RenderOptions {
  std::string size, fps, frames, duration, time, bpc, downsample, quality;
  std::string scene, layer, out, threads, gpu, module;
  ParamChoices params;
  bool force = false, quiet = false, skip_existing = false;
};

CLI::App& add_render_command(CommandTable& table, RenderOptions& o);
// The options of vireloom render on another command (the farm's, which hands them to its tasks).
void add_render_options(CommandTable& table, CLI::App& cmd, RenderOptions& o);

enum class OutputFormat { png, exr, video };

// Which frames: one loop of the effect (the default), --frames, --duration or --time.
enum class FrameSpan { loop, frames, duration, time };

// What the options ask for, every value checked.
struct RenderPlan {
  int width = 0, height = 0;  // 0: the scene's composition size, else the layer image's, else 640x360
  double fps = 24;
  FrameSpan span = FrameSpan::loop;
  long first = 0, last = 0;  // FrameSpan::frames
  double seconds = 0;        // FrameSpan::duration, FrameSpan::time
  int bpc = 8;
  int png_depth = 8;
  int downsample = 1;
  bool low_quality = false;
  std::string scene, layer, out, module;
  FramePattern pattern;
  OutputFormat format = OutputFormat::png;
  std::string ext;  // of the output, lower case
  int threads = 0;
  PF_GPU_Framework gpu = PF_GPU_Framework_NONE;
  ParamChoices params;
  bool force = false, quiet = false;
  bool skip_existing = false;  // render only the frames whose files are missing
};

// The plan of the options; false with the usage error. `ffmpeg` tells whether the default
// output is a video.
bool plan_render(const RenderOptions& o, bool ffmpeg, RenderPlan& plan, std::string& error);

// The frames a plan renders: numbers, host times and output files.
struct FrameList {
  std::vector<A_long> times;
  std::vector<long> numbers;
  std::vector<std::string> paths;  // one per frame, or the one video
};

// Host time units per frame; the time scale is fps x this, so fractional rates stay exact.
constexpr A_long kUnitsPerFrame = 1000;

// The frames of a plan; loop_seconds is the effect's loop length (or the default clip length
// when it does not loop). False with the usage error.
bool plan_frames(const RenderPlan& plan, double loop_seconds, FrameList& frames, std::string& error);

// The bytes a video of the plan takes for one frame: formats without an alpha channel show the
// picture over black.
std::vector<uint8_t> video_frame(const RenderPlan& plan, const HostWorld& w);

// Starts the plan's video encoder writing `path` from width x height frames.
bool open_video(const RenderPlan& plan, const std::string& path, int width, int height, VideoWriter& writer,
                std::string& error);

// Renders the plan: loads the scene, the layer and the module, and writes every frame.
int run_render(const RenderPlan& plan);

// The three steps, for the command line.
int render_command(const RenderOptions& o);
