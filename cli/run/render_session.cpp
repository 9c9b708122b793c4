#include "render_session.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "effect_module.h"
#include "frame_output.h"
#include "host_gpu.h"
#include "input_file.h"
#include "platform.h"
#include "progress.h"
#include "scene_file.h"
#include "setting_warnings.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultSeconds = 5;

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_interrupt(int signal) {
  g_signal.store(signal);
  g_interrupted.store(true);
}

// The signals that stop a render as Ctrl-C does: a terminal's, a hang-up, and SIGTERM, which
// Slurm sends on scancel and at a job's time limit.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::size(kStopSignals) == 3, "Interruption keeps one previous handler per signal");

}  // namespace

int check_output_folder(const RenderPlan& plan, const std::vector<std::string>& paths, const CommandInfo& info) {
  std::error_code ec;
  if (plan.out_root) {
    // Beneath --out-dir: every frame's name and the folders it lies in, as they will be opened.
    const ConfinedDir& root = *plan.out_root;
    std::string error;
    for (const std::string& p : paths) {
      ConfinedKind kind = ConfinedKind::none;
      if (root.kind(p, kind, error) != ConfinedStatus::ok) return usage_error(info, "--out " + error);
      if (kind == ConfinedKind::folder)
        return usage_error(info, "--out " + p + " is a folder; name a file in it, as " +
                                        (fs::path(p) / ("rain." + plan.ext)).string());
    }
    if (root.can_write_in(fs::path(paths.front()).parent_path().string(), error) != ConfinedStatus::ok)
      return usage_error(info, error);
    return -1;
  }
  for (const std::string& p : paths) {
    if (fs::is_directory(p, ec))
      return usage_error(info, "--out " + p + " is a folder; name a file in it, as " +
                                      (fs::path(p) / ("rain." + plan.ext)).string());
  }
  const fs::path dir = fs::path(paths.front()).parent_path();
  fs::path existing = dir.empty() ? fs::path(".") : dir;
  while (!fs::exists(existing, ec) && existing.has_parent_path() && existing.parent_path() != existing)
    existing = existing.parent_path();
  if (!fs::exists(existing, ec)) existing = ".";
  if (!fs::is_directory(existing, ec))
    return usage_error(info, "cannot write " + paths.front() + ": " + existing.string() + " is not a folder");
  // A probe file tells what no permission bits do: a read-only file system, a full quota.
  if (existing == (dir.empty() ? fs::path(".") : dir)) {
    std::string probe = (existing / ".vireloom-probe-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) return usage_error(info, "cannot write " + paths.front() + ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
  } else if (access(existing.c_str(), W_OK | X_OK) != 0) {
    return usage_error(info, "cannot write " + paths.front() + ": " + std::strerror(errno));
  }
  return -1;
}

namespace {

// ---- Frames out -------------------------------------------------------------------------------

// Hands frame k of the list to the writer: one image file (encoded on the writer's threads), or
// the next frame of the video (its one thread feeds ffmpeg in order while the next frame renders).
bool write_frame(const RenderPlan& plan, const FrameList& frames, size_t k, const HostWorld& output,
                 WriteQueue& writer, VideoWriter& video, bool video_alpha, std::string& error) {
  if (plan.format != OutputFormat::video) {
    ImageJob job = image_job(frames.paths[k], plan.format == OutputFormat::exr, plan.png_depth, output);
    job.exr_linear = plan.exr_linear;
    job.exr_options = plan.exr_options;
    job.root = plan.out_root.get();
    job.replace = plan.force;
    return writer.submit(std::move(job), error);
  }
  auto px = std::make_shared<std::vector<uint8_t>>(video_frame(video_alpha, output));
  return writer.submit([px, &video](std::string& e) { return video.write(px->data(), e); }, error);
}

// Threads that encode image files: a quarter of the processors this process may use, one to
// four.
int image_writer_threads() { return std::min(4, std::max(1, usable_processor_count() / 4)); }

// The effect's loop length when it loops, else 0.
double loop_length(const HostSession& host) {
  const int loop = host_find_param(host, "Loop");
  const int len = host_find_param(host, "Loop Duration (sec)");
  if (loop < 0 || len < 0 || host_value_at(host, loop, 0).number == 0) return 0;
  const double d = host_value_at(host, len, 0).number;
  return std::isfinite(d) && d > 0 ? d : 0;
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

// A render stopped by a signal: its message, the exit code of Ctrl-C.
int stopped(const RenderPlan& plan, const Interruption& interruption, size_t done, size_t total) {
  if (plan.format == OutputFormat::video) return fail(kExitRenderError, interruption.what() + "; " + plan.out + " was not written");
  return fail(kExitRenderError, interruption.what() + " after " + std::to_string(done) + " of " + std::to_string(total) +
                                    " frames" + (done ? "; the finished frames are written" : ""));
}

void print_summary(const RenderPlan& plan, const HostSession& host, const FrameList& frames, double secs, size_t on_gpu) {
  const size_t total = frames.numbers.size();
  const PF_LRect extent = host_layer_extent(host);
  const std::string what = plan.format == OutputFormat::video || total == 1
                               ? frames.paths.front()
                               : frames.paths.front() + " .. " + fs::path(frames.paths.back()).filename().string();
  const std::string gpu_note =
      plan.gpu != PF_GPU_Framework_NONE ? " (" + std::to_string(on_gpu) + " on the GPU)" : std::string();
  std::fprintf(stderr, "wrote %s: %zu frame%s of %dx%d%s in %.1f s (%.2f frames per second)\n", what.c_str(), total,
               total == 1 ? "" : "s", extent.right, extent.bottom, gpu_note.c_str(), secs, secs > 0 ? total / secs : 0.0);
}

// Renders and writes every frame; the exit code, with the summary printed. A stop signal ends
// it as Ctrl-C does: the frames handed over are finished, an unfinished video goes.
int render_frames(const RenderPlan& plan, HostSession& host, const FrameList& frames, VideoFile& video,
                  const Interruption& interruption) {
  Progress progress(static_cast<int>(frames.numbers.size()), plan.quiet);
  size_t done = 0, on_gpu = 0;
  std::string error;
  // Files are written while the next frames render: image files on a few threads (an encode
  // costs about what a light frame's render does on four processors), a video's frames on one.
  WriteQueue images(plan.format == OutputFormat::video ? 1 : image_writer_threads());
  for (size_t k = 0; k < frames.numbers.size(); ++k) {
    if (interruption.requested()) break;
    host.current_time = frames.times[k];
    HostFrame frame;
    PF_Err err;
    {
      // The effect runs a CPU frame on as many threads as this process may use processors.
      FrameWatch watch(host, frame, progress, usable_processor_count());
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
      // A signal to the whole job (Slurm's scancel) may have stopped ffmpeg first.
      if (interruption.requested()) return stopped(plan, interruption, done, frames.numbers.size());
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
  const bool written = images.finish(error);
  progress.finish();
  if (!written) return fail(kExitRenderError, error);
  if (done < frames.numbers.size()) {
    video.drop();
    return stopped(plan, interruption, done, frames.numbers.size());
  }
  if (plan.format == OutputFormat::video && !video.finish(plan, error)) return fail(kExitRenderError, error);
  if (!plan.quiet) print_summary(plan, host, frames, progress.elapsed_seconds(), on_gpu);
  return kExitOk;
}

// Values that would change nothing get one warning each; the render goes on.
void warn_inert_settings(const RenderPlan& plan, HostSession& host) {
  if (plan.quiet) return;
  const std::vector<std::string> named = named_parameters(plan.params.assignments, plan.params.presets);
  for (const std::string& w : inert_setting_warnings(host, named, !plan.layer.empty()))
    std::fprintf(stderr, "vireloom: warning: %s\n", w.c_str());
}

}  // namespace

Interruption::Interruption() {
  g_interrupted.store(false);
  g_signal.store(0);
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_flags = 0;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &sa, &previous_[i]);
}

Interruption::~Interruption() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &previous_[i], nullptr);
}

bool Interruption::requested() const { return g_interrupted.load(); }

const std::atomic<bool>* Interruption::flag() const { return &g_interrupted; }

std::string Interruption::what() const {
  const int signal = g_signal.load();
  return signal == SIGTERM ? "stopped by SIGTERM" : signal == SIGHUP ? "stopped by SIGHUP" : "interrupted";
}

// Whether the picture may hold transparency: anything but a solid background may.
bool has_transparency(const HostSession& host) {
  const int bg = host_find_param(host, "Background");
  if (bg < 0) return true;
  const HostParam& param = host.params[static_cast<size_t>(bg)];
  const double item = host_value_at(host, bg, 0).number;
  return !(item >= 1 && item <= param.items.size() && param.items[static_cast<size_t>(item) - 1] == "Solid Color" &&
           param.keyframes.empty());
}

// The length of the effect's loop when it loops, else the default clip length.
double default_duration(const HostSession& host) {
  const double loop = loop_length(host);
  return loop > 0 ? loop : kDefaultSeconds;
}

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
  if (!plan.glyphs.empty() && !read_glyph_pack_file(plan.glyphs, in.glyphs, error)) return false;
  in.width = plan.width;
  in.height = plan.height;
  if (in.width == 0) {
    const bool comp = comp_w > 0 && comp_h > 0;
    in.width = comp ? comp_w : !plan.layer.empty() ? in.layer.width : kDefaultLayerWidth;
    in.height = comp ? comp_h : !plan.layer.empty() ? in.layer.height : kDefaultLayerHeight;
  }
  return true;
}

// Loads the module and gives it the plan's parameters, scene, layer and host settings; the
// exit code of a failure, else -1.
bool load_effect(const RenderPlan& plan, const RenderInputs& in, HostSession& host, std::string& error) {
  error.clear();
  if (in.glyphs.pack) host_use_glyph_pack(host, in.glyphs.bytes);
  if (!open_effect_module(host, plan.module)) return false;  // which says why
  const PF_Err err = host_params_setup(host);
  if (err != PF_Err_NONE) {
    error = "the module's parameter setup failed with error " + std::to_string(err);
    return false;
  }
  return true;
}

bool set_up_session(const RenderPlan& plan, RenderInputs& in, HostSession& host, std::string& error) {
  // Presets first, then --set, so that --set overrides a preset.
  if (!apply_param_choices(host, plan.params, error)) return false;
  if (!plan.scene.empty() && !scene_from_json(in.scene, in.width, in.height, host.render.scene, error)) {
    error = plan.scene + ": " + error;
    return false;
  }
  if (!plan.layer.empty()) {
    host.render.layer.width = in.layer.width;
    host.render.layer.height = in.layer.height;
    host.render.layer.rgba = std::move(in.layer.rgba);
  }
  // Time: frame n starts at n x time_step units of 1 / time_scale seconds.
  host.time_scale = plan.time_scale;
  host.time_step = host.local_time_step = plan.time_step;
  // The host's usual shutter: 180 degrees, opening a quarter frame early. The effect blurs only
  // with its own "Motion Blur" switch on.
  host.shutter_angle = 1 << 15;
  host.shutter_phase = -(1 << 14);
  host.layer_width = in.width;
  host.layer_height = in.height;
  host.downsample_x = host.downsample_y = PF_RationalScale{1, static_cast<A_u_long>(plan.downsample)};
  host.quality = plan.low_quality ? PF_Quality_LO : PF_Quality_HI;
  host.render.bpc = plan.bpc;
  return true;
}

int open_session(const RenderPlan& plan, RenderInputs& in, HostSession& host) {
  std::string error;
  if (!load_effect(plan, in, host, error)) return error.empty() ? kExitRenderError : fail(kExitRenderError, error);
  if (!set_up_session(plan, in, host, error)) return fail(kExitUsage, error);
  return -1;
}

bool VideoFile::open(const RenderPlan& plan, int width, int height, std::string& error) {
  partial = partial_name(plan.out);
  int out_fd = -1;
  if (plan.out_root) {
    beneath_root = true;
    if (plan.out_root->create(plan.out, plan.force, confined, error) != ConfinedStatus::ok) return false;
    out_fd = confined.fd();
  }
  // A broken pipe to ffmpeg is a write error, not the end of this process.
  signal(SIGPIPE, SIG_IGN);
  return open_video(plan, partial, width, height, settings, writer, error, out_fd);
}

bool VideoFile::finish(const RenderPlan& plan, std::string& error) {
  if (!writer.close(error)) {
    drop();
    return false;
  }
  if (beneath_root) return confined.commit(plan.force, error) == ConfinedStatus::ok;
  return finish_file(partial, plan.out, error);
}

void VideoFile::drop() {
  if (partial.empty()) return;
  std::string ignored;
  writer.close(ignored);
  if (beneath_root) return confined.abandon();
  std::error_code ec;
  fs::remove(partial, ec);
}

VideoFile::~VideoFile() {
  if (std::uncaught_exceptions() == 0) return;
  try {
    drop();
  } catch (...) {
  }
}

std::vector<uint8_t> video_frame(bool alpha, const HostWorld& w) { return rgba8_of(w, !alpha); }

bool open_video(const RenderPlan& plan, const std::string& path, int width, int height, VideoSettings& settings,
                VideoWriter& writer, std::string& error, int out_fd) {
  settings.width = width;
  settings.height = height;
  return writer.open(path, plan.out, settings, error, out_fd);
}

int check_render(const RenderPlan& plan, const CommandInfo& info, CheckedRender& out) {
  RenderInputs& in = out.in;
  HostSession& host = out.host;
  std::string error;
  if (!load_inputs(plan, in, error)) return fail(kExitUsage, error);
  if (!plan.layer.empty() && (in.layer.width != in.width || in.layer.height != in.height))
    return usage_error(info, "--layer " + plan.layer + " is " + std::to_string(in.layer.width) + "x" +
                                    std::to_string(in.layer.height) + ", the layer is " + std::to_string(in.width) +
                                    "x" + std::to_string(in.height));
  const int code = open_session(plan, in, host);
  if (code >= 0) return code;
  warn_inert_settings(plan, host);
  if (!plan_frames(plan, default_duration(host), out.frames, error)) return usage_error(info, error);
  if (!plan.quiet) {
    for (const std::string& note : loop_warnings(plan, loop_length(host), out.frames)) fail(0, "warning: " + note);
  }
  if (plan.format == OutputFormat::video) {
    const bool transparent = has_transparency(host);
    const PF_LRect extent = host_layer_extent(host);
    if (!plan_video(plan, transparent, out.video, error) ||
        !plan_video_size(plan, transparent, out.video, extent.right, extent.bottom, error))
      return usage_error(info, error);
  }
  return check_output_folder(plan, out.frames.paths, info);
}

int run_render(const RenderPlan& plan, const CommandInfo& info) {
  if (plan.format == OutputFormat::video && !ffmpeg_available())
    return fail(kExitRenderError, "writing ." + plan.ext + " needs ffmpeg, which is not installed");
  CheckedRender checked;
  int code = check_render(plan, info, checked);
  if (code >= 0) return code;
  HostSession& host = checked.host;
  FrameList& frames = checked.frames;
  // From here files are made: a stop signal ends the render as Ctrl-C does, whatever it has
  // begun, and leaves nothing unfinished.
  Interruption interruption;
  host.render.interrupt = interruption.flag();
  if ((code = resume_outputs(plan, frames)) >= 0) return code;
  if ((code = prepare_outputs(plan, frames)) >= 0) return code;
  if (plan.threads > 0) limit_processors(plan.threads);

  GpuSession gpu(host);
  std::string error;
  if (!gpu.open(plan, error)) return fail(kExitRenderError, "--gpu: " + error);
  VideoFile video;
  video.settings = checked.video;
  if (plan.format == OutputFormat::video) {
    const PF_LRect extent = host_layer_extent(host);
    if (!video.open(plan, extent.right, extent.bottom, error)) return fail(kExitRenderError, error);
  }
  return render_frames(plan, host, frames, video, interruption);
}
