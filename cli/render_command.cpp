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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "effect_module.h"
#include "exr_io.h"
#include "frame_pattern.h"
#include "host_gpu.h"
#include "image_read.h"
#include "json.h"
#include "param_values.h"
#include "png_io.h"
#include "progress.h"
#include "reference_host.h"
#include "scene_file.h"
#include "value_text.h"
#include "video_out.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: vireloom render [OPTIONS]\n"
    "\n"
    "Renders the effect into a video or a sequence of images. Without options: the default look,\n"
    "one seamless loop (5 seconds) at 640x360 and 24 fps, into out/rain.mp4 when ffmpeg is\n"
    "installed, else into out/rain_%04d.png.\n"
    "\n"
    "  --size WxH          layer size in pixels (default 640x360, or the --scene composition's,\n"
    "                      or the --layer image's)\n"
    "  --fps N             frames per second (default 24)\n"
    "  --frames A-B        frame numbers A to B, both included (frame n is at n / fps seconds)\n"
    "  --duration SECONDS  frames 0 to SECONDS x fps - 1 (default: one loop)\n"
    "  --time SECONDS      one frame at that time\n"
    "  --bpc 8|16|32       bits per channel of the host's pixel worlds (default 8; 32 for .exr)\n"
    "  --downsample N      render at 1/N resolution, as a host's half or quarter preview\n"
    "  --quality high|low  the host's render quality (default high)\n"
    ;
// then the --set and --preset lines, then:
const char kUsageTail[] =
    "                      a --set value may also be keyframes: \"Name=[[seconds, value], ...]\"\n"
    "  --scene FILE.json   composition size, 3D layer switch and camera (see the README)\n"
    "  --layer IMAGE       the effect's input layer, a .png or .exr image (used by\n"
    "                      --set \"Background=Composite on Original\"); default transparent\n"
    "  --out PATTERN       output: .png (8 or 16 bits, RGBA), .exr (32-bit float), or .mp4, .mov,\n"
    "                      .webm through ffmpeg; image sequences need a frame number in the name,\n"
    "                      as out/rain_%04d.png (%% for a percent sign)\n"
    "  --threads N         use at most N processors\n"
    "  --gpu opencl|cuda|off  render on a GPU device of that framework where the effect can\n"
    "                      (default off); frames it cannot render there render on the CPU\n"
    "  --force             overwrite existing files\n"
    "  --quiet             no progress or summary on stderr\n"
    "  --module PATH       the effect module (default: the one next to vireloom, else the built one)\n"
    "\n"
    "Ctrl-C stops the render: finished image files stay, a video being written is removed.\n"
    "Exit codes: 0 success, 1 a render or write error or an interrupted render, 2 bad usage.\n";

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 360;
constexpr double kDefaultFps = 24;
constexpr double kDefaultSeconds = 5;
// Host time units per frame; the time scale is fps x this, so fractional rates stay exact.
constexpr A_long kUnitsPerFrame = 1000;
constexpr long kMaxFrame = 2000000;

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) { g_interrupted.store(true); }

enum class Format { png, exr, video };

struct Options {
  int width = 0, height = 0;
  double fps = kDefaultFps;
  bool frames_given = false;
  long first = 0, last = -1;
  double duration = -1;
  bool time_given = false;
  double time = 0;
  int bpc = 0;
  int downsample = 1;
  bool low_quality = false;
  ParamChoices params;
  std::string scene, layer, out, module;
  int threads = 0;
  PF_GPU_Framework gpu = PF_GPU_Framework_NONE;
  bool force = false, quiet = false;
};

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

std::string lower_extension(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool read_text(const std::string& path, std::string& out, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

bool read_json(const std::string& path, json::Value& doc, std::string& error) {
  std::string text;
  if (!read_text(path, text, error)) return false;
  if (!json::parse(text, doc, error)) {
    error = path + ": " + error;
    return false;
  }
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
  json::Value preset;
  preset.type = json::Type::Object;
  preset.members.emplace_back(name, keys);
  return apply_preset(host, preset, error);
}

// ---- Frames out -------------------------------------------------------------------------------

uint16_t to_u16(float v) {
  if (!(v > 0)) return 0;
  return static_cast<uint16_t>(std::lround(std::min(v, 1.0f) * 65535.0f));
}
uint8_t to_u8(float v) {
  if (!(v > 0)) return 0;
  return static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
}

template <class F>
void for_each_pixel(const HostWorld& w, F f) {
  for (int y = 0; y < w.world.height; ++y)
    for (int x = 0; x < w.world.width; ++x) f(static_cast<size_t>(y) * w.world.width + x, host_world_pixel(w, x, y));
}

// Straight RGBA bytes; with over_black, the picture composited over black and opaque, for
// video formats that carry no alpha (which would otherwise show faint glow at full strength).
std::vector<uint8_t> rgba8_of(const HostWorld& w, bool over_black = false) {
  std::vector<uint8_t> out(static_cast<size_t>(w.world.width) * w.world.height * 4);
  for_each_pixel(w, [&](size_t i, const PF_PixelFloat& p) {
    const float a = over_black ? std::min(std::max(p.alpha, 0.0f), 1.0f) : 1.0f;
    out[4 * i] = to_u8(p.red * a);
    out[4 * i + 1] = to_u8(p.green * a);
    out[4 * i + 2] = to_u8(p.blue * a);
    out[4 * i + 3] = over_black ? 255 : to_u8(p.alpha);
  });
  return out;
}

std::vector<uint16_t> rgba16_of(const HostWorld& w) {
  std::vector<uint16_t> out(static_cast<size_t>(w.world.width) * w.world.height * 4);
  for_each_pixel(w, [&](size_t i, const PF_PixelFloat& p) {
    out[4 * i] = to_u16(p.red);
    out[4 * i + 1] = to_u16(p.green);
    out[4 * i + 2] = to_u16(p.blue);
    out[4 * i + 3] = to_u16(p.alpha);
  });
  return out;
}

std::vector<float> rgba_float_of(const HostWorld& w) {
  std::vector<float> out(static_cast<size_t>(w.world.width) * w.world.height * 4);
  for_each_pixel(w, [&](size_t i, const PF_PixelFloat& p) {
    out[4 * i] = p.red;
    out[4 * i + 1] = p.green;
    out[4 * i + 2] = p.blue;
    out[4 * i + 3] = p.alpha;
  });
  return out;
}

// A name beside the final one for writing, so that nothing incomplete ever carries the final
// name: renamed into place when complete, removed otherwise.
std::string partial_name(const std::string& path) {
  const fs::path p(path);
  std::string ext = p.extension().string();
  return (p.parent_path() / ("." + p.filename().string() + ".partial-" + std::to_string(getpid()) + ext)).string();
}

bool finish_file(const std::string& partial, const std::string& path, std::string& error) {
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    fs::remove(partial, ec);
    error = "cannot write " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool write_image(Format format, int png_depth, const std::string& path, const HostWorld& w, std::string& error) {
  const std::string partial = partial_name(path);
  bool ok;
  if (format == Format::exr) {
    const std::vector<float> px = rgba_float_of(w);
    ok = write_exr(partial, w.world.width, w.world.height, px.data(), error);
  } else {
    ImageRef img;
    img.width = w.world.width;
    img.height = w.world.height;
    img.channels = 4;
    img.bit_depth = png_depth;
    std::vector<uint8_t> p8;
    std::vector<uint16_t> p16;
    if (png_depth == 16) {
      p16 = rgba16_of(w);
      img.pixels = p16.data();
      img.row_bytes = static_cast<size_t>(w.world.width) * 8;
    } else {
      p8 = rgba8_of(w);
      img.pixels = p8.data();
      img.row_bytes = static_cast<size_t>(w.world.width) * 4;
    }
    ok = write_png(partial, img, error);
  }
  if (!ok) {
    if (error.find(partial) != std::string::npos) error = "cannot write " + path;
    return false;
  }
  return finish_file(partial, path, error);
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

int usage_error(const std::string& message) {
  std::fputs("Run vireloom render --help for the options.\n", stderr);
  return fail(kExitUsage, message);
}

}  // namespace

int render_command(int argc, char** argv) {
  Options o;
  bool duration_given = false;
  std::string error;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kParamOptionsUsage, stdout);
      std::fputs(kUsageTail, stdout);
      return kExitOk;
    }
    switch (take_param_option(argc, argv, i, o.params, error)) {
      case ParamOption::taken:
        continue;
      case ParamOption::error:
        return usage_error(error);
      case ParamOption::not_ours:
        break;
    }
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto flag = [&](bool& f) {
      if (has_value) return false;
      f = true;
      return true;
    };
    if (arg == "--force") {
      if (!flag(o.force)) return usage_error("--force takes no value");
      continue;
    }
    if (arg == "--quiet") {
      if (!flag(o.quiet)) return usage_error("--quiet takes no value");
      continue;
    }
    static const char* const kWithValue[] = {"--size",  "--fps",    "--frames", "--duration", "--time",
                                             "--bpc",   "--downsample", "--quality",
                                             "--scene", "--layer",  "--out",    "--threads",  "--module", "--gpu"};
    bool known = false;
    for (const char* k : kWithValue) known = known || arg == k;
    if (!known) return usage_error("unknown option " + arg);
    if (!has_value) {
      if (i + 1 >= argc) return usage_error(arg + " needs a value");
      value = argv[++i];
    }
    long n;
    double x;
    if (arg == "--size") {
      if (!parse_size(value, o.width, o.height)) return usage_error("--size takes WxH, as 1920x1080, not " + value);
    } else if (arg == "--fps") {
      if (!parse_double(value, x) || !(x > 0) || x > 1000)
        return usage_error("--fps takes a number above 0 and up to 1000, not " + value);
      o.fps = x;
    } else if (arg == "--frames") {
      const size_t dash = value.find('-', 1);
      long a, b;
      if (dash == std::string::npos || !parse_long(value.substr(0, dash), a) ||
          !parse_long(value.substr(dash + 1), b) || a < 0 || b < a || b > kMaxFrame)
        return usage_error("--frames takes A-B with 0 <= A <= B <= " + std::to_string(kMaxFrame) + ", not " + value);
      o.frames_given = true;
      o.first = a;
      o.last = b;
    } else if (arg == "--duration") {
      if (!parse_double(value, x) || !(x > 0)) return usage_error("--duration takes seconds above 0, not " + value);
      o.duration = x;
      duration_given = true;
    } else if (arg == "--time") {
      if (!parse_double(value, x)) return usage_error("--time takes seconds, not " + value);
      o.time_given = true;
      o.time = x;
    } else if (arg == "--bpc") {
      if (!parse_long(value, n) || (n != 8 && n != 16 && n != 32))
        return usage_error("--bpc takes 8, 16 or 32, not " + value);
      o.bpc = static_cast<int>(n);
    } else if (arg == "--downsample") {
      if (!parse_long(value, n) || n < 1 || n > 64) return usage_error("--downsample takes 1 to 64, not " + value);
      o.downsample = static_cast<int>(n);
    } else if (arg == "--quality") {
      if (value != "high" && value != "low") return usage_error("--quality takes high or low, not " + value);
      o.low_quality = value == "low";
    } else if (arg == "--threads") {
      if (!parse_long(value, n) || n < 1 || n > 4096) return usage_error("--threads takes 1 or more, not " + value);
      o.threads = static_cast<int>(n);
    } else if (arg == "--gpu") {
      if (value != "opencl" && value != "cuda" && value != "off")
        return usage_error("--gpu takes opencl, cuda or off, not " + value);
      o.gpu = value == "opencl" ? PF_GPU_Framework_OPENCL : value == "cuda" ? PF_GPU_Framework_CUDA
                                                                           : PF_GPU_Framework_NONE;
    } else {
      if (value.empty()) return usage_error(arg + " needs a value");
      (arg == "--scene" ? o.scene : arg == "--layer" ? o.layer : arg == "--out" ? o.out : o.module) = value;
    }
  }
  if ((o.frames_given ? 1 : 0) + (duration_given ? 1 : 0) + (o.time_given ? 1 : 0) > 1)
    return usage_error("give only one of --frames, --duration and --time");

  // Where the frames go.
  const bool default_out = o.out.empty();
  if (default_out) o.out = ffmpeg_available() ? "out/rain.mp4" : "out/rain_%04d.png";
  FramePattern pattern;
  if (!parse_frame_pattern(o.out, pattern, error)) return usage_error("--out " + error);
  const std::string ext = lower_extension(frame_name(pattern, 0));
  Format format;
  if (ext == "png") {
    format = Format::png;
  } else if (ext == "exr") {
    format = Format::exr;
  } else if (ext == "mp4" || ext == "mov" || ext == "webm") {
    format = Format::video;
    if (pattern.numbered) return usage_error("--out: a video is one file; leave the frame number out of " + o.out);
    if (!ffmpeg_available()) return fail(kExitRenderError, "writing ." + ext + " needs ffmpeg, which is not installed");
  } else {
    return usage_error("--out " + o.out + ": the name must end in .png, .exr, .mp4, .mov or .webm");
  }
  if (o.bpc == 0) o.bpc = format == Format::exr ? 32 : 8;
  const int png_depth = o.bpc >= 16 ? 16 : 8;

  // The composition and the input layer.
  json::Value scene_doc;
  int comp_w = 0, comp_h = 0;
  if (!o.scene.empty()) {
    if (!read_json(o.scene, scene_doc, error)) return fail(kExitUsage, error);
    scene_comp_size(scene_doc, comp_w, comp_h);
  }
  LoadedImage layer;
  if (!o.layer.empty() && !read_image(o.layer, layer, error)) return fail(kExitUsage, error);
  if (o.width == 0) {
    if (comp_w > 0 && comp_h > 0) {
      o.width = comp_w;
      o.height = comp_h;
    } else if (!o.layer.empty()) {
      o.width = layer.width;
      o.height = layer.height;
    } else {
      o.width = kDefaultWidth;
      o.height = kDefaultHeight;
    }
  }
  if (!o.layer.empty() && (layer.width != o.width || layer.height != o.height))
    return usage_error("--layer " + o.layer + " is " + std::to_string(layer.width) + "x" +
                       std::to_string(layer.height) + ", the layer is " + std::to_string(o.width) + "x" +
                       std::to_string(o.height));

  HostSession host;
  if (!open_effect_module(host, o.module)) return kExitRenderError;
  PF_Err err = host_params_setup(host);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module's parameter setup failed with error " + std::to_string(err));
  // Presets first, then --set, so that --set overrides a preset.
  for (const std::string& p : o.params.presets) {
    if (!apply_preset_file(host, p, error)) return fail(kExitUsage, error);
  }
  for (const std::string& a : o.params.assignments) {
    if (!apply_setting(host, a, error)) return fail(kExitUsage, error);
  }
  if (!o.scene.empty()) {
    if (!scene_from_json(scene_doc, o.width, o.height, host.render.scene, error))
      return fail(kExitUsage, o.scene + ": " + error);
  }
  if (!o.layer.empty()) {
    host.render.layer.width = layer.width;
    host.render.layer.height = layer.height;
    host.render.layer.rgba = std::move(layer.rgba);
  }

  // Time: frame n starts at n x kUnitsPerFrame units of a time scale of fps x kUnitsPerFrame.
  const double scale = std::round(o.fps * kUnitsPerFrame);
  host.time_scale = static_cast<A_u_long>(scale);
  host.time_step = host.local_time_step = kUnitsPerFrame;
  // The host's usual shutter: 180 degrees, opening a quarter frame early. The effect blurs only
  // with its own "Motion Blur" switch on.
  host.shutter_angle = 1 << 15;
  host.shutter_phase = -(1 << 14);
  host.layer_width = o.width;
  host.layer_height = o.height;
  host.downsample_x = host.downsample_y = PF_RationalScale{1, static_cast<A_u_long>(o.downsample)};
  host.quality = o.low_quality ? PF_Quality_LO : PF_Quality_HI;
  host.render.bpc = o.bpc;

  std::vector<A_long> times;
  std::vector<long> numbers;
  if (o.time_given) {
    const double t = std::round(o.time * scale);
    if (std::fabs(t) > 2.0e9) return usage_error("--time is out of range");
    times.push_back(static_cast<A_long>(t));
    numbers.push_back(std::lround(o.time * o.fps));
  } else {
    if (!o.frames_given) {
      const double seconds = duration_given ? o.duration : default_duration(host);
      const double count = std::round(seconds * o.fps);
      if (count > kMaxFrame + 1) return usage_error("the clip is longer than " + std::to_string(kMaxFrame) + " frames");
      o.first = 0;
      o.last = std::max(1L, static_cast<long>(count)) - 1;
    }
    for (long f = o.first; f <= o.last; ++f) {
      times.push_back(static_cast<A_long>(f * kUnitsPerFrame));
      numbers.push_back(f);
    }
  }
  if (format != Format::video && numbers.size() > 1 && !pattern.numbered)
    return usage_error("--out " + o.out + " names one file for " + std::to_string(numbers.size()) +
                       " frames; put a frame number in it, as rain_%04d." + ext);

  // Nothing is overwritten without --force, checked before any work.
  std::vector<std::string> paths;
  if (format == Format::video) {
    paths.push_back(o.out);
  } else {
    for (long f : numbers) paths.push_back(frame_name(pattern, f));
  }
  for (const std::string& p : paths) {
    if (!may_write(p, o.force, error)) return fail(kExitUsage, error);
  }
  const fs::path dir = fs::path(paths.front()).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(kExitRenderError, "cannot make the folder " + dir.string() + ": " + ec.message());
  }

  if (o.threads > 0) limit_processors(o.threads);

  // The device, set up before the first frame and set down when the command ends.
  HostGpuDevice gpu_device;
  struct GpuSetdown {
    HostSession& host;
    HostGpuDevice& device;
    ~GpuSetdown() {
      host_gpu_setdown(host, device);
      host_gpu_close(device);
    }
  } gpu_setdown{host, gpu_device};
  if (o.gpu != PF_GPU_Framework_NONE) {
    HostGpuOptions options;
    options.framework = o.gpu;
    if (!host_gpu_open(gpu_device, options, error)) return fail(kExitRenderError, "--gpu: " + error);
    host_gpu_setup(host, gpu_device);
    if (!gpu_device.gpu_data && !o.quiet)
      std::fprintf(stderr, "the effect did not take the GPU device (see its log); rendering on the CPU\n");
  }

  const PF_LRect extent = host_layer_extent(host);
  const int out_w = extent.right, out_h = extent.bottom;
  VideoWriter video;
  std::string video_partial;
  const bool video_without_alpha = format == Format::video && ext != "webm";
  if (format == Format::video) {
    video_partial = partial_name(o.out);
    // A broken pipe to ffmpeg is a write error, not the end of this process.
    signal(SIGPIPE, SIG_IGN);
    if (!video.open(video_partial, out_w, out_h, o.fps, true, error)) return fail(kExitRenderError, error);
  }
  auto drop_video = [&]() {
    std::string ignored;
    video.close(ignored);
    std::error_code ec;
    fs::remove(video_partial, ec);
  };

  // Ctrl-C asks the effect to stop through the host's abort callback; a second one ends the
  // process at once.
  g_interrupted.store(false);
  host.render.interrupt = &g_interrupted;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &sa, &previous);
  struct RestoreSignal {
    struct sigaction* previous;
    ~RestoreSignal() { sigaction(SIGINT, previous, nullptr); }
  } restore{&previous};

  Progress progress(static_cast<int>(numbers.size()), o.quiet);
  size_t done = 0;
  size_t on_gpu = 0;
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (g_interrupted.load()) break;
    host.current_time = times[k];
    HostFrame frame;
    err = host_render_frame(host, frame);
    if (err == PF_Interrupt_CANCEL) break;
    if (err != PF_Err_NONE) {
      progress.finish();
      if (format == Format::video) drop_video();
      return fail(kExitRenderError, "frame " + std::to_string(numbers[k]) + ": the effect failed with error " +
                                        std::to_string(err));
    }
    bool ok;
    if (format == Format::video) {
      const std::vector<uint8_t> px = rgba8_of(frame.output, video_without_alpha);
      ok = video.write(px.data(), error);
    } else {
      ok = write_image(format, png_depth, paths[k], frame.output, error);
    }
    if (!ok) {
      progress.finish();
      if (format == Format::video) drop_video();
      return fail(kExitRenderError, error);
    }
    ++done;
    on_gpu += frame.on_gpu;
    progress.step();
  }
  progress.finish();

  if (done < numbers.size()) {
    if (format == Format::video) {
      drop_video();
      return fail(kExitRenderError, "interrupted; " + o.out + " was not written");
    }
    return fail(kExitRenderError, "interrupted after " + std::to_string(done) + " of " +
                                      std::to_string(numbers.size()) + " frames" +
                                      (done ? "; the finished frames are written" : ""));
  }
  if (format == Format::video) {
    if (!video.close(error)) {
      std::error_code ec;
      fs::remove(video_partial, ec);
      return fail(kExitRenderError, error);
    }
    if (!finish_file(video_partial, o.out, error)) return fail(kExitRenderError, error);
  }
  if (!o.quiet) {
    const double secs = progress.elapsed_seconds();
    const std::string what = format == Format::video || numbers.size() == 1
                                 ? paths.front()
                                 : paths.front() + " .. " + fs::path(paths.back()).filename().string();
    const std::string gpu_note =
        o.gpu != PF_GPU_Framework_NONE ? " (" + std::to_string(on_gpu) + " on the GPU)" : std::string();
    std::fprintf(stderr, "wrote %s: %zu frame%s of %dx%d%s in %.1f s (%.2f frames per second)\n", what.c_str(),
                 numbers.size(), numbers.size() == 1 ? "" : "s", out_w, out_h, gpu_note.c_str(), secs,
                 secs > 0 ? numbers.size() / secs : 0.0);
  }
  return kExitOk;
}
