// What the options of vireloom render ask for, every value checked: the render plan that the
// render, the farm and the studio share. Two steps a test can take one by one: the options as
// given, and the plan of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "confined_dir.h"
#include "exr_io.h"
#include "frame_pattern.h"
#include "param_values.h"
#include "reference_host.h"
#include "video_out.h"

// The layer size without --size, a scene or a layer image.
constexpr int kDefaultLayerWidth = 640;
constexpr int kDefaultLayerHeight = 360;

// The options as given on the command line.
struct RenderOptions {
  std::string size, fps, frames, duration, time, bpc, downsample, quality;
  std::string scene, layer, out, threads, gpu, module, glyphs;
  std::string codec, crf, bitrate, x264_preset, exr, exr_type, exr_compression;
  std::string out_dir;  // --out-dir (vireloom render alone)
  ParamChoices params;
  bool force = false, quiet = false, skip_existing = false;
};

// The options of vireloom render on another command (the farm's, which hands them to its tasks).
// Without one_frame_time there is no --time (the farm's --time is a job's time limit).
void add_render_options(CommandTable& table, CLI::App& cmd, RenderOptions& o, bool one_frame_time = true);

enum class OutputFormat { png, exr, video };

// Which frames: one loop of the effect (the default), --frames, --duration or --time.
enum class FrameSpan { loop, frames, duration, time };

// What the options ask for, every value checked.
struct RenderPlan {
  int width = 0, height = 0;  // 0: the scene's composition size, else the layer image's, else 640x360
  double fps = 24;
  // The exact rate, and the host's time base of it: frame n is at n x time_step in units of
  // 1 / time_scale seconds.
  long fps_num = 24, fps_den = 1;
  A_long time_step = 1000;
  A_u_long time_scale = 24000;
  FrameSpan span = FrameSpan::loop;
  long first = 0, last = 0;  // FrameSpan::frames
  double seconds = 0;        // FrameSpan::duration, FrameSpan::time
  int bpc = 8;
  int png_depth = 8;
  int downsample = 1;
  bool low_quality = false;
  std::string scene, layer, out, module;
  std::string glyphs;  // --glyphs: a glyph pack's path, or empty
  // --out-dir: out names files beneath this folder, opened through its descriptor without
  // following links (null: out is an ordinary path).
  std::shared_ptr<const ConfinedDir> out_root;
  FramePattern pattern;
  OutputFormat format = OutputFormat::png;
  std::string ext;  // of the output, lower case
  const VideoCodec* codec = nullptr;  // --codec; null: the container's default
  int crf = -1;                       // --crf; -1: the codec's default
  std::string bitrate;                // --bitrate
  std::string x264_preset;            // --x264-preset; empty: medium
  bool exr_linear = true;             // scene-linear EXR; --exr display keeps the display encoding
  ExrOptions exr_options;             // --exr-type, --exr-compression; default float, zip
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

// Host time units per frame of a rate with a denominator dividing 1000 (any whole or decimal
// rate of up to three decimals): the time scale is fps x this. Other rationals (30000/1001)
// take their denominator as the step and their numerator as the scale.
constexpr A_long kUnitsPerFrame = 1000;

// A --fps value: a whole or decimal number, or N/D; 23.976, 29.97, 47.952, 59.94 and 119.88
// are the rates of N x 1000/1001. False when it is none of these or not above 0 and up to 1000.
bool parse_frame_rate(const std::string& text, long& num, long& den);

// The video settings of a plan: --codec, or the container's default for a picture with or
// without transparency, and the rate control checked against the codec. False with the usage
// error.
bool plan_video(const RenderPlan& plan, bool transparent, VideoSettings& out, std::string& error);

// Whether the video's codec takes frames of width x height (the layer size at the plan's
// downsampling); false with the usage error, which names a --size that fits.
bool plan_video_size(const RenderPlan& plan, bool transparent, const VideoSettings& video, int width, int height,
                     std::string& error);

// The frames of a plan; loop_seconds is the effect's loop length (or the default clip length
// when it does not loop). False with the usage error.
bool plan_frames(const RenderPlan& plan, double loop_seconds, FrameList& frames, std::string& error);

// What a loop of loop_seconds (0: the effect does not loop) means for the frames: a loop of
// no whole number of frames cannot repeat seamlessly (the nearest durations that can are
// named), and a clip longer than the loop repeats. One line each, for warnings.
std::vector<std::string> loop_warnings(const RenderPlan& plan, double loop_seconds, const FrameList& frames);

