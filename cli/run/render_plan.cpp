/*
 * Turns the text options of a render into a checked plan, the plan into a list of frames, and its
 * video options into encoder settings. plan_render runs plan_values, then plan_output, which needs
 * the bit depth and frame rate found there and ends in plan_encoding. plan_frames comes later,
 * once the loop length is known; plan_video and plan_video_size take the transparency and frame
 * size from their caller. The frame rate stays a fraction throughout, so frame times are whole
 * host units. Failures return false with the message in error.
 */
#include "render_plan.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "image_read.h"
#include "file_names.h"

namespace fs = std::filesystem;

namespace {

// Bounds frame times as well as numbers: the largest step parse_frame_rate lets through is 1001
// units, and 2000000 x 1001 = 2002000000 still fits a signed 32-bit A_long. Raising this or the
// step limit needs the product checked again.
constexpr long kMaxFrame = 2000000;

// The whole string must be one finite number: "12abc" stops before its end and "inf" is not
// finite. strtod would skip leading blanks by itself, so they are refused first.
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
  if (x == std::string::npos || !parse_whole(s.substr(0, x), a) || !parse_whole(s.substr(x + 1), b)) return false;
  if (a < 1 || b < 1) return false;  // no picture at all: not a size
  // A size that is well formed but too large returns true with in_range false and leaves w and h
  // alone, so that plan_values can answer it with the limit rather than with the syntax message.
  in_range = a <= kMaxImageSide && b <= kMaxImageSide;
  if (!in_range) return true;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

// A-B, or A for one frame.
bool parse_frames(const std::string& value, long& first, long& last) {
  // The search starts at 1 so that a leading minus belongs to the number: "-5" goes to parse_whole
  // as a whole, and no negative first frame passes the range test below. "10-20" splits at index
  // 2.
  const size_t dash = value.find('-', 1);
  if (dash == std::string::npos) {
    if (!parse_whole(value, first)) return false;
    last = first;
  } else if (!parse_whole(value.substr(0, dash), first) || !parse_whole(value.substr(dash + 1), last)) {
    return false;
  }
  return first >= 0 && last >= first && last <= kMaxFrame;
}

// The host's time base of an exact rate (see kUnitsPerFrame).
void time_base(long num, long den, A_long& step, A_u_long& scale) {
  // Frame n is at n x step / scale seconds. 24/1 gives step 1000 and scale 24000; 25/2 gives 1000
  // and 12500. 1001 does not divide 1000, so 30000/1001 takes step 1001 and scale 30000, which
  // keeps the rate exact in whole numbers.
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

// --exr, --exr-type, --exr-compression, --codec, --crf and --bitrate, each where it fits the
// output; false with the usage error.
bool plan_encoding(const RenderOptions& o, RenderPlan& p, std::string& error) {
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  // An empty string means the option was not given and leaves the plan's default. Each EXR option
  // has its value checked before its fit to the format, so a misspelt value is reported first
  // whatever the output.
  if (!o.exr.empty()) {
    if (o.exr != "linear" && o.exr != "display") return refuse("--exr takes linear or display, not " + o.exr);
    if (p.format != OutputFormat::exr) return refuse("--exr applies to .exr frames, not ." + p.ext);
    p.exr_linear = o.exr == "linear";
  }
  if (!o.exr_type.empty()) {
    if (!parse_exr_type(o.exr_type, p.exr_options.type))
      return refuse("--exr-type takes " + exr_type_names() + ", not " + o.exr_type);
    if (p.format != OutputFormat::exr) return refuse("--exr-type applies to .exr frames, not ." + p.ext);
  }
  if (!o.exr_compression.empty()) {
    if (!parse_exr_compression(o.exr_compression, p.exr_options.compression))
      return refuse("--exr-compression takes " + exr_compression_names() + ", not " + o.exr_compression);
    if (p.format != OutputFormat::exr) return refuse("--exr-compression applies to .exr frames, not ." + p.ext);
  }
  // The first video option given stands for all of them in the refusal below. When none is given
  // there is nothing to check against a codec, and the function ends early.
  const char* video_option = !o.codec.empty()         ? "--codec"
                             : !o.crf.empty()         ? "--crf"
                             : !o.bitrate.empty()     ? "--bitrate"
                             : !o.x264_preset.empty() ? "--x264-preset"
                                                      : nullptr;
  if (!video_option) return true;
  if (p.format != OutputFormat::video)
    return refuse(std::string(video_option) + " applies to video (.mp4, .mov, .webm), not ." + p.ext);
  if (!o.codec.empty()) {
    p.codec = find_video_codec(o.codec);
    if (!p.codec) return refuse("--codec takes " + video_codec_names() + ", not " + o.codec);
    if (!codec_fits(*p.codec, p.ext))
      return refuse("--codec " + o.codec + " does not fit ." + p.ext + " (it goes in ." +
                    std::string(p.codec->containers).substr(0, std::string(p.codec->containers).find(' ')) + ")");
  }
  long n;
  // 0 to 63 is the widest range any codec takes here; plan_video narrows it to the chosen codec's
  // crf_max. n is read only after parse_whole has filled it.
  if (!o.crf.empty() && (!parse_whole(o.crf, n) || n < 0 || n > 63)) return refuse("--crf takes 0 to 63, not " + o.crf);
  if (!o.crf.empty()) p.crf = static_cast<int>(n);
  if (!o.bitrate.empty() && !valid_bitrate(o.bitrate))
    return refuse("--bitrate takes bits per second as 8M or 2500k, not " + o.bitrate);
  if (!o.crf.empty() && !o.bitrate.empty()) return refuse("give only one of --crf and --bitrate");
  p.bitrate = o.bitrate;
  if (!o.x264_preset.empty() && !valid_x264_preset(o.x264_preset))
    return refuse("--x264-preset takes " + x264_preset_names() + ", not " + o.x264_preset);
  p.x264_preset = o.x264_preset;
  // Where the codec does not wait for the picture's transparency, its rate control is checked
  // now; else when the render knows it.
  VideoSettings ignored;
  // For .mov without --codec the default depends on transparency, which is not known yet, so that
  // case passes unchecked here. Any other is tried with transparent false and the settings are
  // thrown away; only the verdict counts.
  return (p.codec == nullptr && p.ext == "mov") || plan_video(p, false, ignored, error);
}

// Where the frames go, and in which format; false with the usage error.
bool plan_output(const RenderOptions& o, bool ffmpeg, RenderPlan& p, std::string& error) {
  // An --out given by the user wins; otherwise the default is a video when ffmpeg is there and a
  // numbered PNG sequence when it is not.
  p.out = !o.out.empty() ? o.out : ffmpeg ? "out/rain.mp4" : "out/rain_%04d.png";
  if (!parse_frame_pattern(p.out, p.pattern, error)) {
    error = "--out " + error;
    return false;
  }
  // The extension is read from the name of frame 0, not from the raw pattern, so the number's
  // format is already expanded: out/rain_%04d.png is looked at as out/rain_0000.png.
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
  // 0 is plan_values' mark for no --bpc. The default waits until here because it depends on the
  // format; an explicit 8 for .exr is kept.
  if (p.bpc == 0) p.bpc = p.format == OutputFormat::exr ? 32 : 8;
  // PNG has no 32-bit depth, so 16 and 32 bits per channel both go out as 16.
  p.png_depth = p.bpc >= 16 ? 16 : 8;
  return plan_encoding(o, p, error);
}

// The options that take numbers and names; false with the usage error.
bool plan_values(const RenderOptions& o, RenderPlan& p, std::string& error) {
  long n;
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  // Starts true so that a missing --size, which never reaches parse_size, passes the range test.
  bool size_in_range = true;
  if (!o.size.empty() && !parse_size(o.size, p.width, p.height, size_in_range))
    return refuse("--size takes WxH, as 1920x1080, not " + o.size);
  if (!size_in_range)
    return refuse("--size " + o.size + " is too large: at most " + std::to_string(kMaxImageSide) + "x" +
                  std::to_string(kMaxImageSide));
  if (!o.fps.empty() && !parse_frame_rate(o.fps, p.fps_num, p.fps_den))
    return refuse("--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not " + o.fps);
  p.fps = static_cast<double>(p.fps_num) / static_cast<double>(p.fps_den);
  // Has to come before --time is read, whose limit depends on the time scale, and after --fps,
  // whose fraction it takes.
  time_base(p.fps_num, p.fps_den, p.time_step, p.time_scale);
  if (!o.frames.empty() && !parse_frames(o.frames, p.first, p.last))
    return refuse("--frames takes A-B or A with 0 <= A <= B <= " + std::to_string(kMaxFrame) + ", not " + o.frames);
  if (!o.duration.empty() && (!parse_double(o.duration, p.seconds) || !(p.seconds > 0)))
    return refuse("--duration takes seconds above 0, not " + o.duration);
  if (!o.time.empty()) {
    // At 24 fps the scale is 24000, so the limit is floor(2000000000 / 24000) = 83333 seconds
    // either side of 0.
    const long limit = static_cast<long>(std::floor(kMaxTimeUnits / p.time_scale));
    if (!parse_double(o.time, p.seconds) || std::fabs(p.seconds) > limit)
      return refuse("--time takes seconds from -" + std::to_string(limit) + " to " + std::to_string(limit) +
                    " at this frame rate, not " + o.time);
  }
  if (!o.bpc.empty() && (!parse_whole(o.bpc, n) || (n != 8 && n != 16 && n != 32)))
    return refuse("--bpc takes 8, 16 or 32, not " + o.bpc);
  // n holds the parsed value only when the option was given, hence the test on the text rather
  // than on n.
  p.bpc = o.bpc.empty() ? 0 : static_cast<int>(n);
  if (!o.downsample.empty() && (!parse_whole(o.downsample, n) || n < 1 || n > 64))
    return refuse("--downsample takes 1 to 64, not " + o.downsample);
  if (!o.downsample.empty()) p.downsample = static_cast<int>(n);
  if (!o.quality.empty() && o.quality != "high" && o.quality != "low")
    return refuse("--quality takes high or low, not " + o.quality);
  p.low_quality = o.quality == "low";
  if (!o.threads.empty() && (!parse_whole(o.threads, n) || n < 1 || n > 4096))
    return refuse("--threads takes 1 to 4096, not " + o.threads);
  if (!o.threads.empty()) p.threads = static_cast<int>(n);
  if (!o.gpu.empty() && o.gpu != "opencl" && o.gpu != "cuda" && o.gpu != "off")
    return refuse("--gpu takes opencl, cuda or off, not " + o.gpu);
  p.gpu = o.gpu == "opencl" ? PF_GPU_Framework_OPENCL : o.gpu == "cuda" ? PF_GPU_Framework_CUDA : PF_GPU_Framework_NONE;
  // Counts how many of the three are given. --duration and --time both write p.seconds, so they
  // could not be told apart later if both were let through.
  const int spans = !o.frames.empty() + !o.duration.empty() + !o.time.empty();
  if (spans > 1) return refuse("give only one of --frames, --duration and --time");
  p.span = !o.frames.empty() ? FrameSpan::frames : !o.duration.empty() ? FrameSpan::duration
           : !o.time.empty()  ? FrameSpan::time : FrameSpan::loop;
  return true;
}

// Seconds as a message shows them: "5", "5.125", "5.08333".
std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", s);
  return buf;
}

}  // namespace

// Every value option is stored as plain text and checked later by plan_render, where empty means
// not given; a default named in the help here is applied there or by the render. With
// one_frame_time false the command has no --time, so o.time stays as the caller left it.
void add_render_options(CommandTable& table, CLI::App& cmd, RenderOptions& o, bool one_frame_time) {
  table.add_value(cmd, "--size", o.size, "WxH",
                  "layer size in pixels (default 640x360, or the --scene composition's,\nor the --layer image's)");
  table.add_value(cmd, "--fps", o.fps, "N", "frames per second (default 24), also N/D as 30000/1001; 23.976,\n29.97 and 59.94 are 24000/1001, 30000/1001 and 60000/1001");
  table.add_value(cmd, "--frames", o.frames, "A-B",
                  "frame numbers A to B, both included (frame n is at n / fps seconds);\nA alone for one frame");
  table.add_value(cmd, "--duration", o.duration, "SECONDS", "frames 0 to SECONDS x fps - 1 (default: one loop)");
  if (one_frame_time) table.add_value(cmd, "--time", o.time, "SECONDS", "one frame at that time");
  table.add_value(cmd, "--bpc", o.bpc, "8|16|32", "bits per channel of the host's pixel worlds (default 8; 32 for .exr)");
  table.add_value(cmd, "--downsample", o.downsample, "N", "render at 1/N resolution, as a host's half or quarter preview");
  table.add_value(cmd, "--quality", o.quality, "high|low", "the host's render quality (default high)");
  add_param_options(table, cmd, o.params);
  table.add_value(cmd, "--scene", o.scene, "FILE.json", "composition size, 3D layer switch and camera (see the README)");
  table.add_value(cmd, "--layer", o.layer, "IMAGE",
                  "the effect's input layer, a .png or .exr image (used by\n"
                  "--set \"Background=Composite on Original\"); default transparent");
  table.add_value(cmd, "--out", o.out, "PATTERN",
                  "output: .png (8 or 16 bits, RGBA), .exr (32-bit float or half), or\n"
                  ".mp4, .mov, .webm through ffmpeg; image sequences need a frame number\n"
                  "in the name, as out/rain_%04d.png (%% for a percent sign)");
  table.add_value(cmd, "--codec", o.codec, "NAME",
                  "video codec: h264, hevc, prores, prores4444 (.mov), vp9 (.webm), ffv1\n"
                  "(.mov); default h264, for .mov with transparency prores4444, for .webm vp9");
  table.add_value(cmd, "--crf", o.crf, "N", "quality of h264, hevc (0 to 51) or vp9 (0 to 63); lower is better");
  table.add_value(cmd, "--bitrate", o.bitrate, "R",
                  "bits per second of h264, hevc, vp9 or prores (prores4444: of the\n"
                  "picture, its alpha on top), as 8M or 2500k");
  table.add_value(cmd, "--x264-preset", o.x264_preset, "NAME",
                  "h264's speed against size: ultrafast to veryslow (default medium); a\n"
                  "faster one encodes sooner into a larger file of the same quality");
  table.add_value(cmd, "--exr", o.exr, "linear|display",
                  "EXR colour: scene-linear (default, for compositing) or display-encoded\nas PNG");
  table.add_value(cmd, "--exr-type", o.exr_type, "half|float",
                  "EXR channels: 32-bit float (default) or 16-bit half, half the size");
  table.add_value(cmd, "--exr-compression", o.exr_compression, "NAME",
                  "EXR compression: zip (default), zips (one line a block), piz or none\n"
                  "(lossless), or dwaa (lossy: colour close to the render's, alpha exact)");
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
  table.add_glyphs(cmd, o.glyphs);
}

// Works on a local plan and moves it out at the end, so the caller's plan is unchanged on failure.
// plan_values has to run before plan_output, which resolves the bit depth it left at 0 and checks
// the encoder settings with its frame rate.
bool plan_render(const RenderOptions& o, bool ffmpeg, RenderPlan& plan, std::string& error) {
  RenderPlan p;
  if (!plan_values(o, p, error) || !plan_output(o, ffmpeg, p, error)) return false;
  if (!o.out_dir.empty()) {
    auto root = std::make_shared<ConfinedDir>();
    std::error_code ec;
    // The resolved path serves only the error text; the folder is opened by the path as given,
    // which is also what the message shows when resolving fails.
    const fs::path canonical = fs::canonical(o.out_dir, ec);
    if (!root->open(o.out_dir, error, "the output folder " + (ec ? o.out_dir : canonical.string()))) {
      error = "--out-dir " + error;
      return false;
    }
    // Tries the pattern through the name of frame 0, so a name the folder does not accept is
    // refused before anything is rendered.
    if (!root->valid_name(frame_name(p.pattern, 0), error)) {
      error = "--out " + error;
      return false;
    }
    p.out_root = std::move(root);
  }
  p.scene = o.scene;
  p.layer = o.layer;
  p.module = o.module;
  p.glyphs = o.glyphs;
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

// loop_seconds is used for FrameSpan::loop alone. times and numbers get one entry per frame in the
// same order, and frames is written only on success. Times are n x time_step, computed afresh for
// each frame, so no rounding builds up along a clip.
bool plan_frames(const RenderPlan& plan, double loop_seconds, FrameList& frames, std::string& error) {
  FrameList f;
  long first = plan.first, last = plan.last;
  if (plan.span == FrameSpan::time) {
    // The time is kept to the nearest host unit and not moved to a frame, while the number is
    // rounded to the nearest frame: 0.51 s at 24 fps is 12240 units and frame 12, from 12.24.
    const double t = std::round(plan.seconds * plan.time_scale);
    if (std::fabs(t) > kMaxTimeUnits) {
      error = "--time is out of range";
      return false;
    }
    f.times.push_back(static_cast<A_long>(t));
    f.numbers.push_back(std::lround(plan.seconds * plan.fps));
  } else {
    if (plan.span != FrameSpan::frames) {
      const double seconds = plan.span == FrameSpan::duration ? plan.seconds : loop_seconds;
      const double count = std::round(seconds * plan.fps);
      // The limit is on the last number, and numbering starts at 0, so kMaxFrame + 1 frames are
      // allowed. Testing the double first keeps an oversized value out of the conversion to long.
      if (count > kMaxFrame + 1) {
        error = "the clip is longer than " + std::to_string(kMaxFrame) + " frames";
        return false;
      }
      first = 0;
      // 5 s at 24 fps is 120 frames, 0 to 119. A clip shorter than half a frame rounds to 0 and
      // still gives one frame: 0.01 s is 0.24 frames, so last is 0.
      last = std::max(1L, static_cast<long>(count)) - 1;
    }
    for (long n = first; n <= last; ++n) {
      f.times.push_back(static_cast<A_long>(n * plan.time_step));
      f.numbers.push_back(n);
    }
  }
  // A single frame may have a plain name; several would overwrite one another in it.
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

// Takes three forms: a listed decimal, N/D, or any other decimal. The listed ones match by exact
// text and mean the rate over 1001, so "23.976" is 24000/1001, while "23.9760" is read as
// thousandths and becomes 2997/125.
bool parse_frame_rate(const std::string& text, long& num, long& den) {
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
    if (!parse_whole(text.substr(0, slash), n) || !parse_whole(text.substr(slash + 1), d) || n < 1 || d < 1) return false;
  } else if (!named) {
    double f;
    if (!parse_double(text, f) || !(f > 0) || f > 1000) return false;
    // Thousandths, as rates have always been taken: exact for up to three decimals.
    n = std::lround(f * kUnitsPerFrame);
    d = kUnitsPerFrame;
  }
  // A positive decimal can still round to no thousandths at all: 0.0001 x 1000 gives 0, which is
  // no rate.
  if (n < 1) return false;
  // Lowest terms come before the limits below, so that a rate is judged by its value and not its
  // spelling: 12.5 is 12500/1000 and becomes 25/2, whose denominator divides 1000.
  const long g = std::gcd(n, d);
  n /= g;
  d /= g;
  // Above 0 and up to 1000 fps; a denominator that does not divide 1000 is the frame step, so
  // it stays small enough for the last frame's time to fit.
  if (n > 1000 * d || (kUnitsPerFrame % d != 0 && d > 1001)) return false;
  // Written only once everything has passed, so a refused text leaves the caller's rate as it was.
  num = n;
  den = d;
  return true;
}

namespace {

// The codec as messages name it: "prores4444", or "h264, the default of .mp4".
std::string codec_text(const RenderPlan& plan, const VideoCodec& codec, bool transparent) {
  if (plan.codec) return codec.name;
  return std::string(codec.name) + ", the default of ." + plan.ext + (plan.ext == "mov" && transparent ? " with transparency" : "");
}

}  // namespace

// Settles the codec, the plan's own or else the default for the extension and transparency, and
// refuses rate-control options it does not take. With a default codec, transparent can therefore
// change the verdict, not only the settings. out is written only on success.
bool plan_video(const RenderPlan& plan, bool transparent, VideoSettings& out, std::string& error) {
  VideoSettings v;
  v.codec = plan.codec ? plan.codec : &default_video_codec(plan.ext, transparent);
  v.fps_num = plan.fps_num;
  v.fps_den = plan.fps_den;
  v.crf = plan.crf;
  v.bitrate = plan.bitrate;
  v.x264_preset = plan.x264_preset;
  const std::string which = codec_text(plan, *v.codec, transparent);
  if (!plan.x264_preset.empty() && std::string(v.codec->name) != "h264") {
    error = "--x264-preset does not apply to " + which + " (give --codec h264)";
    return false;
  }
  // A negative plan.crf means none was given and passes both tests; a crf_max of 0 marks a codec
  // without this option.
  if (plan.crf >= 0 && v.codec->crf_max == 0) {
    error = "--crf does not apply to " + which + " (give --codec h264, hevc or vp9)";
    return false;
  }
  // With a crf_max of 51, 60 passes plan_encoding's range of 0 to 63 and is refused here.
  if (plan.crf > v.codec->crf_max) {
    error = "--crf takes 0 to " + std::to_string(v.codec->crf_max) + " for " + v.codec->name + ", not " +
            std::to_string(plan.crf);
    return false;
  }
  if (!plan.bitrate.empty() && !v.codec->bitrate) {
    error = "--bitrate does not apply to " + which + " (give --codec h264, hevc, vp9, prores or prores4444)";
    return false;
  }
  out = v;
  return true;
}

bool plan_video_size(const RenderPlan& plan, bool transparent, const VideoSettings& video, int width, int height,
                     std::string& error) {
  // Without a codec in the settings there is no size rule to check. The size suggested below is
  // multiplied by downsample because --size is the full layer size: 641 wide at --downsample 2
  // suggests 640 x 2 = 1280.
  if (!video.codec || video_size_fits(*video.codec, width, height)) return true;
  // The layer size whose frames are the nearest even size below (above, for a side of 1).
  auto even = [&](int side) { return (side % 2 == 0 ? side : side > 1 ? side - 1 : side + 1) * plan.downsample; };
  error = "the frames are " + std::to_string(width) + "x" + std::to_string(height) + ", and " +
          codec_text(plan, *video.codec, transparent) + (plan.codec ? "" : ",") + " needs an even width and height: give --size " +
          std::to_string(even(width)) + "x" + std::to_string(even(height)) +
          ", or a codec that takes any size (--codec prores4444 or ffv1 in .mov, vp9 in .webm)";
  return false;
}

// Returns notes for the user and refuses nothing. The test is written as !(x > 0) so that a loop
// length that is not a number ends here too, along with 0 for no loop.
std::vector<std::string> loop_warnings(const RenderPlan& plan, double loop_seconds, const FrameList& frames) {
  std::vector<std::string> notes;
  if (!(loop_seconds > 0) || frames.numbers.empty()) return notes;
  const double rate = static_cast<double>(plan.fps_num) / static_cast<double>(plan.fps_den);
  const double loop_frames = loop_seconds * plan.fps_num / plan.fps_den;
  const double whole = std::round(loop_frames);
  // The tolerance grows with the loop, since the product is rounded: 5.005 s at 30000/1001 is 150
  // frames and must not count as broken by a last-digit error.
  if (std::fabs(loop_frames - whole) > 1e-6 * std::max(1.0, loop_frames)) {
    const double below = std::floor(loop_frames), above = std::ceil(loop_frames);
    std::string nearest;
    // 5.1 s at 24 fps is 122.4 frames, so the notes offer 5.08333 s (122) or 5.125 s (123). Below
    // one frame the lower choice would be a loop of 0 s and is left out.
    if (below >= 1)
      nearest = seconds_text(below / rate) + " s (" + std::to_string(static_cast<long>(below)) + " frames) or ";
    nearest += seconds_text(above / rate) + " s (" + std::to_string(static_cast<long>(above)) + " frames)";
    notes.push_back("Loop Duration (sec) " + seconds_text(loop_seconds) + " is " + seconds_text(loop_frames) +
                    " frames at " + seconds_text(rate) + " fps, so the clip cannot loop seamlessly; the nearest durations of whole frames are " + nearest);
  }
  if (plan.span != FrameSpan::time) {
    // Counted from the numbers, so --frames 100-339 is 240 frames wherever it starts, and against
    // a loop of 120 it is reported as repeating. The 1e-6 taken off the loop below keeps
    // 120.0000001 from rounding up to 121.
    const double clip_frames = static_cast<double>(frames.numbers.back() - frames.numbers.front() + 1);
    // A loop of no whole number of frames already has its own warning; its default clip of
    // the nearest whole number of frames is not a repeat.
    if (clip_frames > std::ceil(loop_frames - 1e-6))
      notes.push_back("the clip (" + seconds_text(clip_frames / rate) + " s) is longer than the loop (" +
                      seconds_text(loop_seconds) + " s): the rain repeats every " + seconds_text(loop_seconds) + " s");
  }
  return notes;
}
