#include "render_command.h"

#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include "cli_common.h"
#include "effect_module.h"
#include "exr_io.h"
#include "file_names.h"
#include "frame_output.h"
#include "host_gpu.h"
#include "image_read.h"
#include "json_io.h"
#include "platform.h"
#include "png_io.h"
#include "progress.h"
#include "scene_file.h"
#include "setting_warnings.h"
#include "value_text.h"
#include "video_out.h"

namespace fs = std::filesystem;

namespace {

const CommandInfo kRender = {
    "render", "render frames or a clip of the effect: PNG, OpenEXR, or video through ffmpeg",
    "vireloom render [OPTIONS]",
    "Renders the effect into a video or a sequence of images. Without options: the default look,\n"
    "one seamless loop (5 seconds) at 640x360 and 24 fps, into out/rain.mp4 when ffmpeg is\n"
    "installed, else into out/rain_%04d.png.",
    "A --set value may also be keyframes: \"Name=[[seconds, value], ...]\".\n"
    "Ctrl-C stops the render: finished image files stay, a video being written is removed.\n"
    "Exit codes: 0 success, 1 a render or write error or an interrupted render, 2 bad usage."};

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 360;
// Clip length when the effect does not loop or its loop length is unusable.
constexpr double kDefaultSeconds = 5;
// Highest frame number. The longest frame step that parse_frame_rate lets through is 1001 units,
// so the last start time is 2000000 x 1001 = 2002000000, which still fits a signed 32-bit time.
constexpr long kMaxFrame = 2000000;

std::atomic<bool> g_interrupted{false};
// A signal handler may use an atomic only if it is lock-free; with a lock it could interrupt the
// holder and wait for itself.
static_assert(std::atomic<bool>::is_always_lock_free);

// Runs in signal context, so it only sets the flag. render_frames reads it between frames, and the
// host's abort callback during one.
void on_interrupt(int) { g_interrupted.store(true); }

// Takes decimal digits with an optional minus. The first-character test shuts out the leading
// spaces and plus sign that strtol would accept, the test of *end catches trailing text as in "8x"
// and a lone "-", and errno catches overflow.
bool parse_long(const std::string& s, long& out) {
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

// strtod also reads "inf" and "nan" and turns overflow into infinity; isfinite refuses all of
// them. out may have been written even when the result is false.
bool parse_double(const std::string& s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

// WxH; `in_range` tells whether both sides are within 1 .. kMaxImageSide.
bool parse_size(const std::string& s, int& w, int& h, bool& in_range) {
  const size_t x = s.find_first_of("xX");
  long a, b;
  if (x == std::string::npos || !parse_long(s.substr(0, x), a) || !parse_long(s.substr(x + 1), b)) return false;
  if (a < 1 || b < 1) return false;  // no picture at all: not a size
  // Too large is told apart from malformed so that plan_values can name the limit. w and h are not
  // written in that case, so the longs are never narrowed to an int that cannot hold them.
  in_range = a <= kMaxImageSide && b <= kMaxImageSide;
  if (!in_range) return true;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

// A-B, or A for one frame.
bool parse_frames(const std::string& value, long& first, long& last) {
  // The search starts at the second character, so a leading minus is read as a sign: "3-7" splits
  // at its dash, while "-5" is parsed as one number and refused below for being negative.
  const size_t dash = value.find('-', 1);
  if (dash == std::string::npos) {
    if (!parse_long(value, first)) return false;
    last = first;
  } else if (!parse_long(value.substr(0, dash), first) || !parse_long(value.substr(dash + 1), last)) {
    return false;
  }
  return first >= 0 && last >= first && last <= kMaxFrame;
}

// The host's time base of an exact rate (see kUnitsPerFrame).
void time_base(long num, long den, A_long& step, A_u_long& scale) {
  // 24/1 becomes a step of 1000 units at 24000 per second, and 25/2 a step of 1000 at 12500. For
  // 30000/1001 the denominator does not divide 1000, so the step is 1001 at 30000 per second.
  // Either way frame n starts at a whole number of units.
  if (kUnitsPerFrame % den == 0) {
    step = kUnitsPerFrame;
    scale = static_cast<A_u_long>(num * (kUnitsPerFrame / den));
  } else {
    step = static_cast<A_long>(den);
    scale = static_cast<A_u_long>(num);
  }
}

// Host times stay within this many units of 0, as A_long allows with room for the shutter.
constexpr double kMaxTimeUnits = 2.0e9;

// The options that take numbers and names; false with the usage error.
bool plan_values(const RenderOptions& o, RenderPlan& p, std::string& error) {
  // An empty string means the option was not given, and the plan then keeps its default. Each test
  // therefore looks at empty() before it parses, and n is read only after a successful parse.
  long n;
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  bool size_in_range = true;
  if (!o.size.empty() && !parse_size(o.size, p.width, p.height, size_in_range))
    return refuse("--size takes WxH, as 1920x1080, not " + o.size);
  if (!size_in_range)
    return refuse("--size " + o.size + " is too large: at most " + std::to_string(kMaxImageSide) + "x" +
                  std::to_string(kMaxImageSide));
  if (!o.fps.empty() && !parse_frame_rate(o.fps, p.fps_num, p.fps_den))
    return refuse("--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not " + o.fps);
  p.fps = static_cast<double>(p.fps_num) / static_cast<double>(p.fps_den);
  // Must come before --time, whose limit depends on the time scale.
  time_base(p.fps_num, p.fps_den, p.time_step, p.time_scale);
  if (!o.frames.empty() && !parse_frames(o.frames, p.first, p.last))
    return refuse("--frames takes A-B or A with 0 <= A <= B <= " + std::to_string(kMaxFrame) + ", not " + o.frames);
  if (!o.duration.empty() && (!parse_double(o.duration, p.seconds) || !(p.seconds > 0)))
    return refuse("--duration takes seconds above 0, not " + o.duration);
  if (!o.time.empty()) {
    // At 24 fps the scale is 24000, so the limit is floor(2.0e9 / 24000) = 83333 seconds either
    // side of 0.
    const long limit = static_cast<long>(std::floor(kMaxTimeUnits / p.time_scale));
    if (!parse_double(o.time, p.seconds) || std::fabs(p.seconds) > limit)
      return refuse("--time takes seconds from -" + std::to_string(limit) + " to " + std::to_string(limit) +
                    " at this frame rate, not " + o.time);
  }
  if (!o.bpc.empty() && (!parse_long(o.bpc, n) || (n != 8 && n != 16 && n != 32)))
    return refuse("--bpc takes 8, 16 or 32, not " + o.bpc);
  // 0 stands for "not given"; plan_output replaces it once the output format is known.
  p.bpc = o.bpc.empty() ? 0 : static_cast<int>(n);
  if (!o.downsample.empty() && (!parse_long(o.downsample, n) || n < 1 || n > 64))
    return refuse("--downsample takes 1 to 64, not " + o.downsample);
  if (!o.downsample.empty()) p.downsample = static_cast<int>(n);
  if (!o.quality.empty() && o.quality != "high" && o.quality != "low")
    return refuse("--quality takes high or low, not " + o.quality);
  p.low_quality = o.quality == "low";
  if (!o.threads.empty() && (!parse_long(o.threads, n) || n < 1 || n > 4096))
    return refuse("--threads takes 1 or more, not " + o.threads);
  if (!o.threads.empty()) p.threads = static_cast<int>(n);
  if (!o.gpu.empty() && o.gpu != "opencl" && o.gpu != "cuda" && o.gpu != "off")
    return refuse("--gpu takes opencl, cuda or off, not " + o.gpu);
  p.gpu = o.gpu == "opencl" ? PF_GPU_Framework_OPENCL : o.gpu == "cuda" ? PF_GPU_Framework_CUDA : PF_GPU_Framework_NONE;
  // --duration and --time share p.seconds, so this refusal also keeps one from silently replacing
  // the other.
  const int spans = !o.frames.empty() + !o.duration.empty() + !o.time.empty();
  if (spans > 1) return refuse("give only one of --frames, --duration and --time");
  p.span = !o.frames.empty() ? FrameSpan::frames : !o.duration.empty() ? FrameSpan::duration
           : !o.time.empty()  ? FrameSpan::time : FrameSpan::loop;
  return true;
}

// --exr, --codec, --crf and --bitrate, each where it fits the output; false with the usage
// error.
bool plan_encoding(const RenderOptions& o, RenderPlan& p, std::string& error) {
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  if (!o.exr.empty()) {
    if (o.exr != "linear" && o.exr != "display") return refuse("--exr takes linear or display, not " + o.exr);
    if (p.format != OutputFormat::exr) return refuse("--exr applies to .exr frames, not ." + p.ext);
    p.exr_linear = o.exr == "linear";
  }
  // Picks the first video option given, to name it in the message below. With none given there is
  // nothing more to check.
  const char* video_option = !o.codec.empty() ? "--codec" : !o.crf.empty() ? "--crf" : !o.bitrate.empty() ? "--bitrate" : nullptr;
  if (!video_option) return true;
  if (p.format != OutputFormat::video)
    return refuse(std::string(video_option) + " applies to video (.mp4, .mov, .webm), not ." + p.ext);
  if (!o.codec.empty()) {
    p.codec = find_video_codec(o.codec);
    if (!p.codec) return refuse("--codec takes " + video_codec_names() + ", not " + o.codec);
    // containers is a list separated by spaces, and the message names its first entry. With a
    // single entry find returns npos and substr keeps it whole.
    if (!codec_fits(*p.codec, p.ext))
      return refuse("--codec " + o.codec + " does not fit ." + p.ext + " (it goes in ." +
                    std::string(p.codec->containers).substr(0, std::string(p.codec->containers).find(' ')) + ")");
  }
  long n;
  // This is the widest range of the codecs; plan_video then applies the codec's own. 60 passes
  // here but is refused for h264, whose range ends at 51.
  if (!o.crf.empty() && (!parse_long(o.crf, n) || n < 0 || n > 63)) return refuse("--crf takes 0 to 63, not " + o.crf);
  if (!o.crf.empty()) p.crf = static_cast<int>(n);
  if (!o.bitrate.empty() && !valid_bitrate(o.bitrate))
    return refuse("--bitrate takes bits per second as 8M or 2500k, not " + o.bitrate);
  if (!o.crf.empty() && !o.bitrate.empty()) return refuse("give only one of --crf and --bitrate");
  p.bitrate = o.bitrate;
  // Where the codec does not wait for the picture's transparency, its rate control is checked
  // now; else when the render knows it.
  VideoSettings ignored;
  // For .mov without --codec the check waits for run_render: an opaque picture gets h264, which
  // takes --crf, and a transparent one prores4444, which does not.
  return (p.codec == nullptr && p.ext == "mov") || plan_video(p, false, ignored, error);
}

// Where the frames go, and in which format; false with the usage error.
bool plan_output(const RenderOptions& o, bool ffmpeg, RenderPlan& p, std::string& error) {
  p.out = !o.out.empty() ? o.out : ffmpeg ? "out/rain.mp4" : "out/rain_%04d.png";
  if (!parse_frame_pattern(p.out, p.pattern, error)) {
    error = "--out " + error;
    return false;
  }
  p.ext = lower_extension(frame_name(p.pattern, 0));
  if (p.ext == "png") {
    p.format = OutputFormat::png;
  } else if (p.ext == "exr") {
    p.format = OutputFormat::exr;
  } else if (p.ext == "mp4" || p.ext == "mov" || p.ext == "webm") {
    p.format = OutputFormat::video;
    if (p.pattern.numbered) {
      error = "--out: a video is one file; leave the frame number out of " + p.out;
      return false;
    }
    // One file, named as the pattern names frame 0: "%%" is a percent sign, as in images.
    p.out = frame_name(p.pattern, 0);
  } else {
    error = "--out " + p.out + ": the name must end in .png, .exr, .mp4, .mov or .webm";
    return false;
  }
  if (p.bpc == 0) p.bpc = p.format == OutputFormat::exr ? 32 : 8;
  p.png_depth = p.bpc >= 16 ? 16 : 8;
  return plan_encoding(o, p, error);
}

// --set with keyframes, "Name=[[seconds, value], ...]", goes the way of a one-entry preset.
bool apply_setting(HostSession& host, const std::string& assignment, std::string& error) {
  // An assignment that cannot be split also goes to apply_assignment, which reports it. A
  // bracketed colour such as [255,0,0] takes the JSON path as well, where an array of three
  // numbers is a colour.
  std::string name, value;
  if (!split_assignment(assignment, name, value, error) || value.empty() || value[0] != '[')
    return apply_assignment(host, assignment, error);
  json::Value keys;
  if (!json::parse(value, keys, error)) {
    error = name + ": " + error;
    return false;
  }
  json::Value preset = json::Value::object();
  preset[name] = std::move(keys);
  return apply_preset(host, preset, error);
}

// Whether the picture may hold transparency: anything but a solid background may.
bool has_transparency(const HostSession& host) {
  const int bg = host_find_param(host, "Background");
  // Without that parameter nothing shows the background to be solid, so transparency is assumed.
  if (bg < 0) return true;
  const HostParam& param = host.params[static_cast<size_t>(bg)];
  // Popup values count from 1, hence the - 1 on the index. Only time 0 is read, so a Background
  // with keyframes counts as transparent even if it starts out solid.
  const double item = host_value_at(host, bg, 0).number;
  return !(item >= 1 && item <= param.items.size() && param.items[static_cast<size_t>(item) - 1] == "Solid Color" &&
           param.keyframes.empty());
}

// Before any work: the outputs' folder can take files, and no output names a folder. Usage
// errors with the system's reason, naming the user's path, never a temporary one.
int check_output_folder(const RenderPlan& plan, const FrameList& frames) {
  std::error_code ec;
  if (plan.out_root) {
    // Beneath --out-dir: every frame's name and the folders it lies in, as they will be opened.
    const ConfinedDir& root = *plan.out_root;
    std::string error;
    for (const std::string& p : frames.paths) {
      ConfinedKind kind = ConfinedKind::none;
      if (root.kind(p, kind, error) != ConfinedStatus::ok) return usage_error(kRender, "--out " + error);
      if (kind == ConfinedKind::folder)
        return usage_error(kRender, "--out " + p + " is a folder; name a file in it, as " +
                                        (fs::path(p) / ("rain." + plan.ext)).string());
    }
    if (root.can_write_in(fs::path(frames.paths.front()).parent_path().string(), error) != ConfinedStatus::ok)
      return usage_error(kRender, error);
    return -1;
  }
  for (const std::string& p : frames.paths) {
    if (fs::is_directory(p, ec))
      return usage_error(kRender, "--out " + p + " is a folder; name a file in it, as " +
                                      (fs::path(p) / ("rain." + plan.ext)).string());
  }
  const fs::path dir = fs::path(frames.paths.front()).parent_path();
  fs::path existing = dir.empty() ? fs::path(".") : dir;
  while (!fs::exists(existing, ec) && existing.has_parent_path() && existing.parent_path() != existing)
    existing = existing.parent_path();
  if (!fs::exists(existing, ec)) existing = ".";
  if (!fs::is_directory(existing, ec))
    return usage_error(kRender, "cannot write " + frames.paths.front() + ": " + existing.string() + " is not a folder");
  // A probe file tells what no permission bits do: a read-only file system, a full quota.
  if (existing == (dir.empty() ? fs::path(".") : dir)) {
    std::string probe = (existing / ".vireloom-probe-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) return usage_error(kRender, "cannot write " + frames.paths.front() + ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
  } else if (access(existing.c_str(), W_OK | X_OK) != 0) {
    return usage_error(kRender, "cannot write " + frames.paths.front() + ": " + std::strerror(errno));
  }
  return -1;
}

// ---- Frames out -------------------------------------------------------------------------------

// Hands frame k of the list to the writer: one image file (encoded on the writer's threads), or
// the next frame of the video (its one thread feeds ffmpeg in order while the next frame renders).
bool write_frame(const RenderPlan& plan, const FrameList& frames, size_t k, const HostWorld& output,
                 WriteQueue& writer, VideoWriter& video, bool video_alpha, std::string& error) {
  if (plan.format != OutputFormat::video) {
    ImageJob job = image_job(frames.paths[k], plan.format == OutputFormat::exr, plan.png_depth, output);
    job.exr_linear = plan.exr_linear;
    job.root = plan.out_root.get();
    job.replace = plan.force;
    return writer.submit(std::move(job), error);
  }
  auto px = std::make_shared<std::vector<uint8_t>>(video_frame(video_alpha, output));
  return writer.submit([px, &video](std::string& e) { return video.write(px->data(), e); }, error);
}

// Processors this process may use.
int usable_processors() {
  int n = logical_processor_count();
  // hardware_concurrency may return 0 when the count is unknown, so the result is raised to at
  // least 1.
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, n);
}

// Threads that encode image files: a quarter of the processors this process may use, one to
// four.
int image_writer_threads() { return std::min(4, std::max(1, usable_processors() / 4)); }

// Keeps the first n processors of the present mask: from 2, 3, 6 and 7 with n = 2 it leaves 2 and
// 3. The mask belongs to the calling thread and is inherited by threads started later, so this has
// to run before the render and writer threads exist. Outside Linux it does nothing.
void limit_processors(int n) {
#if defined(__linux__)
  cpu_set_t mask;
  // If the mask cannot be read, the render goes on with the processors it has.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
  cpu_set_t limited;
  CPU_ZERO(&limited);
  int kept = 0;
  for (int c = 0; c < CPU_SETSIZE && kept < n; ++c) {
    if (CPU_ISSET(c, &mask)) {
      CPU_SET(c, &limited);
      ++kept;
    }
  }
  if (kept > 0) sched_setaffinity(0, sizeof limited, &limited);
#else
  (void)n;
#endif
}

// The effect's loop length when it loops, else 0.
double loop_length(const HostSession& host) {
  const int loop = host_find_param(host, "Loop");
  const int len = host_find_param(host, "Loop Duration (sec)");
  // A result of 0 makes loop_warnings return no notes. Only the values at time 0 count, even for
  // animated parameters.
  if (loop < 0 || len < 0 || host_value_at(host, loop, 0).number == 0) return 0;
  const double d = host_value_at(host, len, 0).number;
  return std::isfinite(d) && d > 0 ? d : 0;
}

// Seconds as a message shows them: "5", "5.125", "5.08333".
std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", s);
  return buf;
}

// The length of the effect's loop when it loops, else the default clip length.
double default_duration(const HostSession& host) {
  const int loop = host_find_param(host, "Loop");
  const int len = host_find_param(host, "Loop Duration (sec)");
  // Unlike loop_length this must give a usable length, because plan_frames counts the frames from
  // it.
  if (loop < 0 || len < 0 || host_value_at(host, loop, 0).number == 0) return kDefaultSeconds;
  const double d = host_value_at(host, len, 0).number;
  return std::isfinite(d) && d > 0 ? d : kDefaultSeconds;
}

// The scene and the layer image of a plan, and the layer size they decide.
struct RenderInputs {
  json::Value scene;
  LoadedImage layer;
  int width = 0, height = 0;
};

// False with an error (a usage error: the files are the user's).
bool load_inputs(const RenderPlan& plan, RenderInputs& in, std::string& error) {
  int comp_w = 0, comp_h = 0;
  if (!plan.scene.empty()) {
    std::string text;
    if (!read_input_file(plan.scene, text, error)) return false;
    if (!json::parse(text, in.scene, error)) {
      error = plan.scene + ": " + error;
      return false;
    }
    scene_comp_size(in.scene, comp_w, comp_h);
  }
  if (!plan.layer.empty() && !read_layer_image(plan.layer, in.layer, error)) return false;
  in.width = plan.width;
  in.height = plan.height;
  if (in.width == 0) {
    const bool comp = comp_w > 0 && comp_h > 0;
    in.width = comp ? comp_w : !plan.layer.empty() ? in.layer.width : kDefaultWidth;
    in.height = comp ? comp_h : !plan.layer.empty() ? in.layer.height : kDefaultHeight;
  }
  return true;
}

// Loads the module and gives it the plan's parameters, scene, layer and host settings; the
// exit code of a failure, else -1.
int open_session(const RenderPlan& plan, RenderInputs& in, HostSession& host) {
  if (!open_effect_module(host, plan.module)) return kExitRenderError;
  // Comes first because presets and assignments find their parameters by name, and no names exist
  // until the module has registered them.
  const PF_Err err = host_params_setup(host);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module's parameter setup failed with error " + std::to_string(err));
  std::string error;
  // Presets first, then --set, so that --set overrides a preset.
  for (const std::string& p : plan.params.presets) {
    if (!apply_preset_file(host, p, error)) return fail(kExitUsage, error);
  }
  for (const std::string& a : plan.params.assignments) {
    if (!apply_setting(host, a, error)) return fail(kExitUsage, error);
  }
  if (!plan.scene.empty() && !scene_from_json(in.scene, in.width, in.height, host.render.scene, error))
    return fail(kExitUsage, plan.scene + ": " + error);
  if (!plan.layer.empty()) {
    host.render.layer.width = in.layer.width;
    host.render.layer.height = in.layer.height;
    // The pixels move into the host, so from here on only the width and height of in.layer may be
    // used.
    host.render.layer.rgba = std::move(in.layer.rgba);
  }
  // Time: frame n starts at n x time_step units of 1 / time_scale seconds.
  host.time_scale = plan.time_scale;
  host.time_step = host.local_time_step = plan.time_step;
  // The host's usual shutter: 180 degrees, opening a quarter frame early. The effect blurs only
  // with its own "Motion Blur" switch on.
  host.shutter_angle = 1 << 15;
  // One frame counts as 65536 here: the 32768 above is the half frame that 180 degrees make, and
  // -16384 is a quarter of a frame before its start.
  host.shutter_phase = -(1 << 14);
  host.layer_width = in.width;
  host.layer_height = in.height;
  // A ratio for each side, so 2 asks for half the width and half the height.
  host.downsample_x = host.downsample_y = PF_RationalScale{1, static_cast<A_u_long>(plan.downsample)};
  host.quality = plan.low_quality ? PF_Quality_LO : PF_Quality_HI;
  host.render.bpc = plan.bpc;
  return -1;
}

// Nothing is overwritten without --force, checked before any work; the folder is made.
int prepare_outputs(const RenderPlan& plan, const FrameList& frames) {
  std::string error;
  if (plan.out_root) {
    for (const std::string& p : frames.paths) {
      ConfinedKind kind = ConfinedKind::none;
      if (plan.out_root->kind(p, kind, error) != ConfinedStatus::ok) return fail(kExitUsage, error);
      if (kind != ConfinedKind::none && !plan.force) return fail(kExitUsage, p + " already exists (use --force to overwrite)");
    }
    const std::string dir = fs::path(frames.paths.front()).parent_path().string();
    if (!dir.empty() && plan.out_root->make_folders(dir, error) != ConfinedStatus::ok) return fail(kExitRenderError, error);
    return -1;
  }
  for (const std::string& p : frames.paths) {
    if (!may_write(p, plan.force, error)) return fail(kExitUsage, error);
  }
  const fs::path dir = fs::path(frames.paths.front()).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(kExitRenderError, "cannot make the folder " + dir.string() + ": " + ec.message());
  }
  return -1;
}

// What an ended render left: its partial files go, and with --skip-existing the frames whose
// files exist are left out. kExitOk when nothing is left to render, else -1.
int resume_outputs(const RenderPlan& plan, FrameList& frames) {
  const size_t removed = remove_stale_partials(frames.paths, plan.out_root.get());
  if (removed && !plan.quiet)
    std::fprintf(stderr, "removed %zu partial file%s left by renders that ended\n", removed, removed == 1 ? "" : "s");
  if (!plan.skip_existing) return -1;
  FrameList left;
  for (const size_t k : missing_files(frames.paths, plan.out_root.get())) {
    if (plan.format != OutputFormat::video) {
      left.times.push_back(frames.times[k]);
      left.numbers.push_back(frames.numbers[k]);
    }
    left.paths.push_back(frames.paths[k]);
  }
  if (left.paths.empty()) {
    if (!plan.quiet) std::fprintf(stderr, "%s: every file exists; nothing to render\n", plan.out.c_str());
    return kExitOk;
  }
  if (plan.format != OutputFormat::video) frames = std::move(left);
  return -1;
}

// The device of --gpu, set up before the first frame and set down when the render ends.
struct GpuSession {
  HostSession& host;
  HostGpuDevice device;
  explicit GpuSession(HostSession& h) : host(h) {}
  // Runs before the HostSession it refers to is destroyed, because run_render declares the session
  // first. The effect is set down while the device is still open.
  ~GpuSession() {
    host_gpu_setdown(host, device);
    host_gpu_close(device);
  }
  bool open(const RenderPlan& plan, std::string& error) {
    if (plan.gpu == PF_GPU_Framework_NONE) return true;
    HostGpuOptions options;
    options.framework = plan.gpu;
    if (!host_gpu_open(device, options, error)) return false;
    host_gpu_setup(host, device);
    // An effect that declines the device is not a failure: open still returns true and the frames
    // render on the CPU.
    if (!device.gpu_data && !plan.quiet)
      std::fprintf(stderr, "the effect did not take the GPU device (see its log); rendering on the CPU\n");
    return true;
  }
};

// Ctrl-C asks the effect to stop through the host's abort callback. Later ones change nothing
// until the render has ended and removed what it had not finished (an unfinished video among
// it); the previous handler is back when this ends.
struct InterruptHandler {
  struct sigaction previous {};
  explicit InterruptHandler(HostSession& host) {
    // Clears a Ctrl-C left over from an earlier render in the same process, which would otherwise
    // stop this one before its first frame.
    g_interrupted.store(false);
    host.render.interrupt = &g_interrupted;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    // Without SA_RESTART a blocking system call may return early with EINTR when Ctrl-C arrives.
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous);
  }
  ~InterruptHandler() { sigaction(SIGINT, &previous, nullptr); }
};

// The video being written, under a temporary name until it is complete.
struct VideoFile {
  VideoWriter writer;
  VideoSettings settings;
  std::string partial;
  // Beneath --out-dir: the temporary file made through the folder's descriptor, which ffmpeg
  // is handed open.
  ConfinedFile confined;
  bool beneath_root = false;
  void drop() {
    if (partial.empty()) return;
    std::string ignored;
    writer.close(ignored);
    if (beneath_root) return confined.abandon();
    std::error_code ec;
    fs::remove(partial, ec);
  }
  // Left by an exception (memory ran out): the unfinished video goes, as on any failure.
  ~VideoFile() {
    if (std::uncaught_exceptions() == 0) return;
    try {
      drop();
    } catch (...) {
    }
  }
};

// Renders and writes every frame; the exit code, with the summary printed.
int render_frames(const RenderPlan& plan, HostSession& host, const FrameList& frames, VideoFile& video) {
  Progress progress(static_cast<int>(frames.numbers.size()), plan.quiet);
  size_t done = 0, on_gpu = 0;
  std::string error;
  // Files are written while the next frames render: image files on a few threads (an encode
  // costs about what a light frame's render does on four processors), a video's frames on one.
  WriteQueue images(plan.format == OutputFormat::video ? 1 : image_writer_threads());
  for (size_t k = 0; k < frames.numbers.size(); ++k) {
    if (g_interrupted.load()) break;
    host.current_time = frames.times[k];
    HostFrame frame;
    PF_Err err;
    {
      // The effect runs a CPU frame on as many threads as the system has processors online.
      FrameWatch watch(host, frame, progress, static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))));
      err = host_render_frame(host, frame);
    }
    if (err == PF_Interrupt_CANCEL) break;
    if (err != PF_Err_NONE ||
        !write_frame(plan, frames, k, frame.output, images, video.writer, video.settings.codec && video.settings.codec->alpha,
                     error)) {
      std::string ignored;
      images.finish(ignored);  // the files already handed over are finished, as files before them
      progress.finish();
      video.drop();
      if (err != PF_Err_NONE)
        error = "frame " + std::to_string(frames.numbers[k]) +
                (err == PF_Err_OUT_OF_MEMORY ? ": out of memory while the effect rendered it"
                                             : ": the effect failed with error " + std::to_string(err));
      return fail(kExitRenderError, error);
    }
    ++done;
    on_gpu += frame.on_gpu;
    progress.step();
  }
  if (!images.finish(error)) {
    progress.finish();
    return fail(kExitRenderError, error);
  }
  progress.finish();
  const size_t total = frames.numbers.size();
  if (done < total) {
    video.drop();
    if (plan.format == OutputFormat::video) return fail(kExitRenderError, "interrupted; " + plan.out + " was not written");
    return fail(kExitRenderError, "interrupted after " + std::to_string(done) + " of " + std::to_string(total) +
                                      " frames" + (done ? "; the finished frames are written" : ""));
  }
  if (plan.format == OutputFormat::video) {
    if (!video.writer.close(error)) {
      video.drop();
      return fail(kExitRenderError, error);
    }
    if (video.beneath_root ? video.confined.commit(plan.force, error) != ConfinedStatus::ok
                           : !finish_file(video.partial, plan.out, error))
      return fail(kExitRenderError, error);
  }
  if (!plan.quiet) {
    const PF_LRect extent = host_layer_extent(host);
    const double secs = progress.elapsed_seconds();
    const std::string what = plan.format == OutputFormat::video || total == 1
                                 ? frames.paths.front()
                                 : frames.paths.front() + " .. " + fs::path(frames.paths.back()).filename().string();
    const std::string gpu_note =
        plan.gpu != PF_GPU_Framework_NONE ? " (" + std::to_string(on_gpu) + " on the GPU)" : std::string();
    std::fprintf(stderr, "wrote %s: %zu frame%s of %dx%d%s in %.1f s (%.2f frames per second)\n", what.c_str(), total,
                 total == 1 ? "" : "s", extent.right, extent.bottom, gpu_note.c_str(), secs,
                 secs > 0 ? total / secs : 0.0);
  }
  return kExitOk;
}

}  // namespace

CLI::App& add_render_command(CommandTable& table, RenderOptions& o) {
  CLI::App& cmd = table.add_command(kRender);
  add_render_options(table, cmd, o);
  table.add_value(cmd, "--out-dir", o.out_dir, "DIR",
                  "--out names files inside DIR: a relative name without \"..\", and no\n"
                  "link inside DIR is followed (for a folder that others can write in)");
  return cmd;
}

// Options that take a value are kept as text and checked later by plan_values, plan_output and
// plan_encoding, which word their own errors. An empty string stands for an option that was not
// given, so the defaults in these help texts must match those applied there.
void add_render_options(CommandTable& table, CLI::App& cmd, RenderOptions& o) {
  table.add_value(cmd, "--size", o.size, "WxH",
                  "layer size in pixels (default 640x360, or the --scene composition's,\nor the --layer image's)");
  table.add_value(cmd, "--fps", o.fps, "N", "frames per second (default 24), also N/D as 30000/1001; 23.976,\n29.97 and 59.94 are 24000/1001, 30000/1001 and 60000/1001");
  table.add_value(cmd, "--frames", o.frames, "A-B",
                  "frame numbers A to B, both included (frame n is at n / fps seconds);\nA alone for one frame");
  table.add_value(cmd, "--duration", o.duration, "SECONDS", "frames 0 to SECONDS x fps - 1 (default: one loop)");
  table.add_value(cmd, "--time", o.time, "SECONDS", "one frame at that time");
  table.add_value(cmd, "--bpc", o.bpc, "8|16|32", "bits per channel of the host's pixel worlds (default 8; 32 for .exr)");
  table.add_value(cmd, "--downsample", o.downsample, "N", "render at 1/N resolution, as a host's half or quarter preview");
  table.add_value(cmd, "--quality", o.quality, "high|low", "the host's render quality (default high)");
  add_param_options(table, cmd, o.params);
  table.add_value(cmd, "--scene", o.scene, "FILE.json", "composition size, 3D layer switch and camera (see the README)");
  table.add_value(cmd, "--layer", o.layer, "IMAGE",
                  "the effect's input layer, a .png or .exr image (used by\n"
                  "--set \"Background=Composite on Original\"); default transparent");
  table.add_value(cmd, "--out", o.out, "PATTERN",
                  "output: .png (8 or 16 bits, RGBA), .exr (32-bit float), or .mp4, .mov,\n"
                  ".webm through ffmpeg; image sequences need a frame number in the name,\n"
                  "as out/rain_%04d.png (%% for a percent sign)");
  table.add_value(cmd, "--codec", o.codec, "NAME",
                  "video codec: h264, hevc, prores, prores4444 (.mov), vp9 (.webm), ffv1\n"
                  "(.mov); default h264, for .mov with transparency prores4444, for .webm vp9");
  table.add_value(cmd, "--crf", o.crf, "N", "quality of h264, hevc (0 to 51) or vp9 (0 to 63); lower is better");
  table.add_value(cmd, "--bitrate", o.bitrate, "R", "bits per second of h264, hevc or vp9, as 8M or 2500k");
  table.add_value(cmd, "--exr", o.exr, "linear|display",
                  "EXR colour: scene-linear (default, for compositing) or display-encoded\nas PNG");
  table.add_value(cmd, "--threads", o.threads, "N", "use at most N processors");
  table.add_value(cmd, "--gpu", o.gpu, "opencl|cuda|off",
                  "render on a GPU device of that framework where the effect can\n"
                  "(default off); frames it cannot render there render on the CPU");
  table.add_switch(cmd, "--force", o.force, "overwrite existing files");
  table.add_switch(cmd, "--skip-existing", o.skip_existing,
                   "render only the frames whose files are missing (to resume a\n"
                   "render that was stopped or killed)");
  table.add_switch(cmd, "--quiet", o.quiet, "no progress or summary on stderr");
  table.add_module(cmd, o.module);
}

bool plan_render(const RenderOptions& o, bool ffmpeg, RenderPlan& plan, std::string& error) {
  RenderPlan p;
  if (!plan_values(o, p, error) || !plan_output(o, ffmpeg, p, error)) return false;
  if (!o.out_dir.empty()) {
    auto root = std::make_shared<ConfinedDir>();
    std::error_code ec;
    const fs::path canonical = fs::canonical(o.out_dir, ec);
    if (!root->open(o.out_dir, error, "the output folder " + (ec ? o.out_dir : canonical.string()))) {
      error = "--out-dir " + error;
      return false;
    }
    if (!root->valid_name(frame_name(p.pattern, 0), error)) {
      error = "--out " + error;
      return false;
    }
    p.out_root = std::move(root);
  }
  p.scene = o.scene;
  p.layer = o.layer;
  p.module = o.module;
  p.params = o.params;
  p.force = o.force;
  p.quiet = o.quiet;
  p.skip_existing = o.skip_existing;
  if (p.force && p.skip_existing) {
    error = "give only one of --force and --skip-existing";
    return false;
  }
  plan = std::move(p);
  return true;
}

bool plan_frames(const RenderPlan& plan, double loop_seconds, FrameList& frames, std::string& error) {
  FrameList f;
  long first = plan.first, last = plan.last;
  if (plan.span == FrameSpan::time) {
    // The time is rounded to the host's units, not to a frame: at 24 fps 2.5 s is 60000 units, and
    // 2.51 s is 60240.
    const double t = std::round(plan.seconds * plan.time_scale);
    if (std::fabs(t) > kMaxTimeUnits) {
      error = "--time is out of range";
      return false;
    }
    f.times.push_back(static_cast<A_long>(t));
    // The nearest frame number, used for the file name and messages: 2.51 s at 24 fps is 60.24 and
    // gives 60.
    f.numbers.push_back(std::lround(plan.seconds * plan.fps));
  } else {
    if (plan.span != FrameSpan::frames) {
      const double seconds = plan.span == FrameSpan::duration ? plan.seconds : loop_seconds;
      // 5 s at 24 fps gives 120, so frames 0 to 119. The limit is kMaxFrame + 1 because counting
      // starts at 0, and it is tested on the double, before the conversion to long.
      const double count = std::round(seconds * plan.fps);
      if (count > kMaxFrame + 1) {
        error = "the clip is longer than " + std::to_string(kMaxFrame) + " frames";
        return false;
      }
      first = 0;
      // A length that rounds to no frame still gives one: 0.01 s at 24 fps is 0.24 of a frame, and
      // last becomes 0.
      last = std::max(1L, static_cast<long>(count)) - 1;
    }
    for (long n = first; n <= last; ++n) {
      f.times.push_back(static_cast<A_long>(n * plan.time_step));
      f.numbers.push_back(n);
    }
  }
  // Without a number in the name every frame would go to the same file. A single image may do
  // without one.
  if (plan.format != OutputFormat::video && f.numbers.size() > 1 && !plan.pattern.numbered) {
    error = "--out " + plan.out + " names one file for " + std::to_string(f.numbers.size()) +
            " frames; put a frame number in it, as rain_%04d." + plan.ext;
    return false;
  }
  if (plan.format == OutputFormat::video) {
    // A video has one path for all frames, so paths and numbers differ in length here and must not
    // be indexed together.
    f.paths.push_back(plan.out);
  } else {
    for (long n : f.numbers) f.paths.push_back(frame_name(plan.pattern, n));
  }
  frames = std::move(f);
  return true;
}

std::vector<uint8_t> video_frame(bool alpha, const HostWorld& w) { return rgba8_of(w, !alpha); }

// Values that would change nothing get one warning each; the render goes on.
void warn_inert_settings(const RenderPlan& plan, HostSession& host) {
  if (plan.quiet) return;
  bool scene_dof = false;
  if (host.render.scene.has_camera) {
    // The camera's depth of field counts as on if its fixed value or the value of any keyframe is
    // not 0.
    const SceneTrack& dof = host.render.scene.camera.depth_of_field;
    scene_dof = dof.value[0] != 0;
    for (const auto& key : dof.keys) scene_dof = scene_dof || key.second[0] != 0;
  }
  const std::vector<std::string> named = named_parameters(plan.params.assignments, plan.params.presets);
  for (const std::string& w : inert_setting_warnings(host, named, !plan.layer.empty(), scene_dof))
    std::fprintf(stderr, "vireloom: warning: %s\n", w.c_str());
}

bool open_video(const RenderPlan& plan, const std::string& path, int width, int height, VideoSettings& settings,
                VideoWriter& writer, std::string& error, int out_fd) {
  settings.width = width;
  settings.height = height;
  return writer.open(path, plan.out, settings, error, out_fd);
}

int run_render(const RenderPlan& plan) {
  if (plan.format == OutputFormat::video && !ffmpeg_available())
    return fail(kExitRenderError, "writing ." + plan.ext + " needs ffmpeg, which is not installed");
  RenderInputs in;
  std::string error;
  if (!load_inputs(plan, in, error)) return fail(kExitUsage, error);
  if (!plan.layer.empty() && (in.layer.width != in.width || in.layer.height != in.height))
    return usage_error(kRender, "--layer " + plan.layer + " is " + std::to_string(in.layer.width) + "x" +
                                    std::to_string(in.layer.height) + ", the layer is " + std::to_string(in.width) +
                                    "x" + std::to_string(in.height));
  HostSession host;
  int code = open_session(plan, in, host);
  if (code >= 0) return code;
  warn_inert_settings(plan, host);
  FrameList frames;
  if (!plan_frames(plan, default_duration(host), frames, error)) return usage_error(kRender, error);
  for (const std::string& note : loop_warnings(plan, loop_length(host), frames)) fail(0, "warning: " + note);
  VideoFile video;
  if (plan.format == OutputFormat::video && !plan_video(plan, has_transparency(host), video.settings, error))
    return usage_error(kRender, error);
  if ((code = check_output_folder(plan, frames)) >= 0) return code;
  if ((code = resume_outputs(plan, frames)) >= 0) return code;
  if ((code = prepare_outputs(plan, frames)) >= 0) return code;
  if (plan.threads > 0) limit_processors(plan.threads);

  GpuSession gpu(host);
  if (!gpu.open(plan, error)) return fail(kExitRenderError, "--gpu: " + error);
  if (plan.format == OutputFormat::video) {
    const PF_LRect extent = host_layer_extent(host);
    video.partial = partial_name(plan.out);
    int out_fd = -1;
    if (plan.out_root) {
      video.beneath_root = true;
      if (plan.out_root->create(plan.out, plan.force, video.confined, error) != ConfinedStatus::ok)
        return fail(kExitRenderError, error);
      out_fd = video.confined.fd();
    }
    // A broken pipe to ffmpeg is a write error, not the end of this process.
    signal(SIGPIPE, SIG_IGN);
    if (!open_video(plan, video.partial, extent.right, extent.bottom, video.settings, video.writer, error, out_fd))
      return fail(kExitRenderError, error);
  }
  InterruptHandler interrupt(host);
  return render_frames(plan, host, frames, video);
}

int render_command(const RenderOptions& o) {
  RenderPlan plan;
  std::string error;
  // ffmpeg is asked only when the default output depends on it: starting it costs more than
  // rendering a small frame.
  if (!plan_render(o, o.out.empty() && ffmpeg_available(), plan, error)) return usage_error(kRender, error);
  return run_render(plan);
}

bool parse_frame_rate(const std::string& text, long& num, long& den) {
  // These decimals are short for a rate over 1001. Read as thousandths, 23.976 would be 2997/125
  // and not 24000/1001. Only the exact text matches: "29.970" is taken as 2997/100.
  static const struct {
    const char* text;
    long num;
  } kNtsc[] = {{"23.976", 24000}, {"29.97", 30000}, {"47.952", 48000}, {"59.94", 60000}, {"119.88", 120000}};
  long n = 0, d = 1;
  const size_t slash = text.find('/');
  bool named = false;
  for (const auto& r : kNtsc) {
    if (text == r.text) {
      n = r.num;
      d = 1001;
      named = true;
    }
  }
  if (!named && slash != std::string::npos) {
    // Both sides must be whole numbers of at least 1, so "24/0" is refused here and never reaches
    // a division.
    if (!parse_long(text.substr(0, slash), n) || !parse_long(text.substr(slash + 1), d) || n < 1 || d < 1) return false;
  } else if (!named) {
    double f;
    if (!parse_double(text, f) || !(f > 0) || f > 1000) return false;
    // Thousandths, as rates have always been taken: exact for up to three decimals.
    n = std::lround(f * kUnitsPerFrame);
    d = kUnitsPerFrame;
  }
  // A decimal below 0.0005 rounds to 0 thousandths and ends here.
  if (n < 1) return false;
  // Reduced before the limits are tested, so that equal rates are treated alike: 60000/2002
  // becomes 30000/1001 and passes, though 2002 itself is over the limit for a denominator.
  const long g = std::gcd(n, d);
  n /= g;
  d /= g;
  // Above 0 and up to 1000 fps; a denominator that does not divide 1000 is the frame step, so
  // it stays small enough for the last frame's time to fit.
  if (n > 1000 * d || (kUnitsPerFrame % d != 0 && d > 1001)) return false;
  num = n;
  den = d;
  return true;
}

// Called up to twice for a video: plan_encoding uses it only for its errors, with transparency
// taken as off, and run_render keeps the settings once the background is known.
bool plan_video(const RenderPlan& plan, bool transparent, VideoSettings& out, std::string& error) {
  VideoSettings v;
  v.codec = plan.codec ? plan.codec : &default_video_codec(plan.ext, transparent);
  v.fps_num = plan.fps_num;
  v.fps_den = plan.fps_den;
  v.crf = plan.crf;
  v.bitrate = plan.bitrate;
  // Tells the user where the codec came from, since a complaint about a codec nobody asked for
  // would be puzzling.
  const std::string which = plan.codec ? std::string(v.codec->name) : std::string(v.codec->name) + ", the default of ." + plan.ext + (plan.ext == "mov" && transparent ? " with transparency" : "");
  // A crf_max of 0 marks a codec without that control, and a negative crf means none was given.
  // This test must precede the next one, which would let --crf 0 through for such a codec.
  if (plan.crf >= 0 && v.codec->crf_max == 0) {
    error = "--crf does not apply to " + which + " (give --codec h264, hevc or vp9)";
    return false;
  }
  if (plan.crf > v.codec->crf_max) {
    error = "--crf takes 0 to " + std::to_string(v.codec->crf_max) + " for " + v.codec->name + ", not " +
            std::to_string(plan.crf);
    return false;
  }
  if (!plan.bitrate.empty() && !v.codec->bitrate) {
    error = "--bitrate does not apply to " + which + " (give --codec h264, hevc or vp9)";
    return false;
  }
  out = v;
  return true;
}

std::vector<std::string> loop_warnings(const RenderPlan& plan, double loop_seconds, const FrameList& frames) {
  std::vector<std::string> notes;
  // The negated comparison also turns away NaN. The second test protects front and back below.
  if (!(loop_seconds > 0) || frames.numbers.empty()) return notes;
  const double rate = static_cast<double>(plan.fps_num) / static_cast<double>(plan.fps_den);
  const double loop_frames = loop_seconds * plan.fps_num / plan.fps_den;
  const double whole = std::round(loop_frames);
  // The tolerance absorbs rounding in the division. A loop of 5.1 s at 24 fps is 122.4 frames, 0.4
  // from a whole number, and so gets a note that offers 5.08333 s (122 frames) or 5.125 s (123
  // frames).
  if (std::fabs(loop_frames - whole) > 1e-6 * std::max(1.0, loop_frames)) {
    const double below = std::floor(loop_frames), above = std::ceil(loop_frames);
    std::string nearest;
    // A loop shorter than one frame has no shorter whole length to offer, so only the longer one
    // is named.
    if (below >= 1)
      nearest = seconds_text(below / rate) + " s (" + std::to_string(static_cast<long>(below)) + " frames) or ";
    nearest += seconds_text(above / rate) + " s (" + std::to_string(static_cast<long>(above)) + " frames)";
    notes.push_back("Loop Duration (sec) " + seconds_text(loop_seconds) + " is " + seconds_text(loop_frames) +
                    " frames at " + seconds_text(rate) + " fps, so the clip cannot loop seamlessly; the nearest durations of whole frames are " + nearest);
  }
  if (plan.span != FrameSpan::time) {
    // Both ends count: frames 10 to 20 are 11. Taking 1e-6 off the loop keeps a rounding error
    // such as 120.0000001 from being raised to 121, which would hide a clip one frame too long.
    const double clip_frames = static_cast<double>(frames.numbers.back() - frames.numbers.front() + 1);
    // A loop of no whole number of frames already has its own warning; its default clip of
    // the nearest whole number of frames is not a repeat.
    if (clip_frames > std::ceil(loop_frames - 1e-6))
      notes.push_back("the clip (" + seconds_text(clip_frames / rate) + " s) is longer than the loop (" +
                      seconds_text(loop_seconds) + " s): the rain repeats every " + seconds_text(loop_seconds) + " s");
  }
  return notes;
}
