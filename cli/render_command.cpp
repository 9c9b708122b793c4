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
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_common.h"
#include "effect_module.h"
#include "exr_io.h"
#include "file_names.h"
#include "frame_output.h"
#include "host_gpu.h"
#include "image_read.h"
#include "json_io.h"
#include "png_io.h"
#include "progress.h"
#include "scene_file.h"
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
constexpr double kDefaultSeconds = 5;
constexpr long kMaxFrame = 2000000;

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) { g_interrupted.store(true); }

bool parse_long(const std::string& s, long& out) {
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

bool parse_double(const std::string& s, double& out) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

bool parse_size(const std::string& s, int& w, int& h) {
  const size_t x = s.find_first_of("xX");
  long a, b;
  if (x == std::string::npos || !parse_long(s.substr(0, x), a) || !parse_long(s.substr(x + 1), b)) return false;
  if (a < 1 || b < 1 || a > 30000 || b > 30000) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

bool parse_frames(const std::string& value, long& first, long& last) {
  const size_t dash = value.find('-', 1);
  return dash != std::string::npos && parse_long(value.substr(0, dash), first) &&
         parse_long(value.substr(dash + 1), last) && first >= 0 && last >= first && last <= kMaxFrame;
}

// The options that take numbers and names; false with the usage error.
bool plan_values(const RenderOptions& o, RenderPlan& p, std::string& error) {
  long n;
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  if (!o.size.empty() && !parse_size(o.size, p.width, p.height))
    return refuse("--size takes WxH, as 1920x1080, not " + o.size);
  if (!o.fps.empty() && (!parse_double(o.fps, p.fps) || !(p.fps > 0) || p.fps > 1000))
    return refuse("--fps takes a number above 0 and up to 1000, not " + o.fps);
  if (!o.frames.empty() && !parse_frames(o.frames, p.first, p.last))
    return refuse("--frames takes A-B with 0 <= A <= B <= " + std::to_string(kMaxFrame) + ", not " + o.frames);
  if (!o.duration.empty() && (!parse_double(o.duration, p.seconds) || !(p.seconds > 0)))
    return refuse("--duration takes seconds above 0, not " + o.duration);
  if (!o.time.empty() && !parse_double(o.time, p.seconds)) return refuse("--time takes seconds, not " + o.time);
  if (!o.bpc.empty() && (!parse_long(o.bpc, n) || (n != 8 && n != 16 && n != 32)))
    return refuse("--bpc takes 8, 16 or 32, not " + o.bpc);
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
  const int spans = !o.frames.empty() + !o.duration.empty() + !o.time.empty();
  if (spans > 1) return refuse("give only one of --frames, --duration and --time");
  p.span = !o.frames.empty() ? FrameSpan::frames : !o.duration.empty() ? FrameSpan::duration
           : !o.time.empty()  ? FrameSpan::time : FrameSpan::loop;
  return true;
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
  } else {
    error = "--out " + p.out + ": the name must end in .png, .exr, .mp4, .mov or .webm";
    return false;
  }
  if (p.bpc == 0) p.bpc = p.format == OutputFormat::exr ? 32 : 8;
  p.png_depth = p.bpc >= 16 ? 16 : 8;
  return true;
}

// --set with keyframes, "Name=[[seconds, value], ...]", goes the way of a one-entry preset.
bool apply_setting(HostSession& host, const std::string& assignment, std::string& error) {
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

// ---- Frames out -------------------------------------------------------------------------------

// Hands frame k of the list to the writer: one image file (encoded on the writer's threads), or
// the next frame of the video (its one thread feeds ffmpeg in order while the next frame renders).
bool write_frame(const RenderPlan& plan, const FrameList& frames, size_t k, const HostWorld& output,
                 WriteQueue& writer, VideoWriter& video, std::string& error) {
  if (plan.format != OutputFormat::video)
    return writer.submit(image_job(frames.paths[k], plan.format == OutputFormat::exr, plan.png_depth, output), error);
  auto px = std::make_shared<std::vector<uint8_t>>(video_frame(plan, output));
  return writer.submit([px, &video](std::string& e) { return video.write(px->data(), e); }, error);
}

// Threads that encode image files: a quarter of the processors this process may use, one to
// four.
int image_writer_threads() {
  int n = 0;
#if defined(__linux__)
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) n = CPU_COUNT(&mask);
#endif
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(4, std::max(1, n / 4));
}

void limit_processors(int n) {
#if defined(__linux__)
  cpu_set_t mask;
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

// The length of the effect's loop when it loops, else the default clip length.
double default_duration(const HostSession& host) {
  const int loop = host_find_param(host, "Loop");
  const int len = host_find_param(host, "Loop Duration (sec)");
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
    if (!read_file(plan.scene, text, error)) return false;
    if (!json::parse(text, in.scene, error)) {
      error = plan.scene + ": " + error;
      return false;
    }
    scene_comp_size(in.scene, comp_w, comp_h);
  }
  if (!plan.layer.empty() && !read_image(plan.layer, in.layer, error)) return false;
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
    host.render.layer.rgba = std::move(in.layer.rgba);
  }
  // Time: frame n starts at n x kUnitsPerFrame units of a time scale of fps x kUnitsPerFrame.
  host.time_scale = static_cast<A_u_long>(std::round(plan.fps * kUnitsPerFrame));
  host.time_step = host.local_time_step = kUnitsPerFrame;
  // The host's usual shutter: 180 degrees, opening a quarter frame early. The effect blurs only
  // with its own "Motion Blur" switch on.
  host.shutter_angle = 1 << 15;
  host.shutter_phase = -(1 << 14);
  host.layer_width = in.width;
  host.layer_height = in.height;
  host.downsample_x = host.downsample_y = PF_RationalScale{1, static_cast<A_u_long>(plan.downsample)};
  host.quality = plan.low_quality ? PF_Quality_LO : PF_Quality_HI;
  host.render.bpc = plan.bpc;
  return -1;
}

// Nothing is overwritten without --force, checked before any work; the folder is made.
int prepare_outputs(const RenderPlan& plan, const FrameList& frames) {
  std::string error;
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
  const size_t removed = remove_stale_partials(frames.paths);
  if (removed && !plan.quiet)
    std::fprintf(stderr, "removed %zu partial file%s left by renders that ended\n", removed, removed == 1 ? "" : "s");
  if (!plan.skip_existing) return -1;
  FrameList left;
  for (const size_t k : missing_files(frames.paths)) {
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
    if (!device.gpu_data && !plan.quiet)
      std::fprintf(stderr, "the effect did not take the GPU device (see its log); rendering on the CPU\n");
    return true;
  }
};

// Ctrl-C asks the effect to stop through the host's abort callback; a second one ends the
// process at once. The previous handler is back when this ends.
struct InterruptHandler {
  struct sigaction previous {};
  explicit InterruptHandler(HostSession& host) {
    g_interrupted.store(false);
    host.render.interrupt = &g_interrupted;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous);
  }
  ~InterruptHandler() { sigaction(SIGINT, &previous, nullptr); }
};

// The video being written, under a temporary name until it is complete.
struct VideoFile {
  VideoWriter writer;
  std::string partial;
  void drop() {
    if (partial.empty()) return;
    std::string ignored;
    writer.close(ignored);
    std::error_code ec;
    fs::remove(partial, ec);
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
    const PF_Err err = host_render_frame(host, frame);
    if (err == PF_Interrupt_CANCEL) break;
    if (err != PF_Err_NONE || !write_frame(plan, frames, k, frame.output, images, video.writer, error)) {
      std::string ignored;
      images.finish(ignored);  // the files already handed over are finished, as files before them
      progress.finish();
      video.drop();
      if (err != PF_Err_NONE)
        error = "frame " + std::to_string(frames.numbers[k]) + ": the effect failed with error " + std::to_string(err);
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
    if (!finish_file(video.partial, plan.out, error)) return fail(kExitRenderError, error);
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
  return cmd;
}

void add_render_options(CommandTable& table, CLI::App& cmd, RenderOptions& o) {
  table.add_value(cmd, "--size", o.size, "WxH",
                  "layer size in pixels (default 640x360, or the --scene composition's,\nor the --layer image's)");
  table.add_value(cmd, "--fps", o.fps, "N", "frames per second (default 24)");
  table.add_value(cmd, "--frames", o.frames, "A-B",
                  "frame numbers A to B, both included (frame n is at n / fps seconds)");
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
  const double scale = std::round(plan.fps * kUnitsPerFrame);
  long first = plan.first, last = plan.last;
  if (plan.span == FrameSpan::time) {
    const double t = std::round(plan.seconds * scale);
    if (std::fabs(t) > 2.0e9) {
      error = "--time is out of range";
      return false;
    }
    f.times.push_back(static_cast<A_long>(t));
    f.numbers.push_back(std::lround(plan.seconds * plan.fps));
  } else {
    if (plan.span != FrameSpan::frames) {
      const double seconds = plan.span == FrameSpan::duration ? plan.seconds : loop_seconds;
      const double count = std::round(seconds * plan.fps);
      if (count > kMaxFrame + 1) {
        error = "the clip is longer than " + std::to_string(kMaxFrame) + " frames";
        return false;
      }
      first = 0;
      last = std::max(1L, static_cast<long>(count)) - 1;
    }
    for (long n = first; n <= last; ++n) {
      f.times.push_back(static_cast<A_long>(n * kUnitsPerFrame));
      f.numbers.push_back(n);
    }
  }
  if (plan.format != OutputFormat::video && f.numbers.size() > 1 && !plan.pattern.numbered) {
    error = "--out " + plan.out + " names one file for " + std::to_string(f.numbers.size()) +
            " frames; put a frame number in it, as rain_%04d." + plan.ext;
    return false;
  }
  if (plan.format == OutputFormat::video) {
    f.paths.push_back(plan.out);
  } else {
    for (long n : f.numbers) f.paths.push_back(frame_name(plan.pattern, n));
  }
  frames = std::move(f);
  return true;
}

std::vector<uint8_t> video_frame(const RenderPlan& plan, const HostWorld& w) {
  return rgba8_of(w, plan.ext != "webm");
}

bool open_video(const RenderPlan& plan, const std::string& path, int width, int height, VideoWriter& writer,
                std::string& error) {
  return writer.open(path, width, height, plan.fps, true, error);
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
  FrameList frames;
  if (!plan_frames(plan, default_duration(host), frames, error)) return usage_error(kRender, error);
  if ((code = resume_outputs(plan, frames)) >= 0) return code;
  if ((code = prepare_outputs(plan, frames)) >= 0) return code;
  if (plan.threads > 0) limit_processors(plan.threads);

  GpuSession gpu(host);
  if (!gpu.open(plan, error)) return fail(kExitRenderError, "--gpu: " + error);
  VideoFile video;
  if (plan.format == OutputFormat::video) {
    const PF_LRect extent = host_layer_extent(host);
    video.partial = partial_name(plan.out);
    // A broken pipe to ffmpeg is a write error, not the end of this process.
    signal(SIGPIPE, SIG_IGN);
    if (!open_video(plan, video.partial, extent.right, extent.bottom, video.writer, error))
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
