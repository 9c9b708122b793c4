#include "video_out.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "file_names.h"

namespace {

// ffmpeg, from PATH: stdin from in_fd (when >= 0), stdout to /dev/null and stderr to err_fd
// (when >= 0, else /dev/null), in a process group of its own (Ctrl-C at the terminal is this
// program's to handle: it removes an unfinished video rather than letting ffmpeg close it as if
// complete) and with the default actions of SIGINT and SIGPIPE, whatever this program does with
// them. out_fd (when >= 0) becomes its descriptor 3.
pid_t spawn(const std::vector<std::string>& args, int in_fd, int err_fd = -1, int out_fd = -1) {
  ChildOptions child;
  child.argv = args;
  child.in = in_fd >= 0 ? in_fd : kChildInherit;
  child.err = err_fd >= 0 ? err_fd : kChildNull;
  child.fd3 = out_fd;
  child.own_group = true;
  child.default_signals = true;
  std::string ignored;
  return start_child(child, ignored);
}

// FFV1 is lossless, with no rate control. ProRes 4444 carries 16-bit alpha; with an alpha plane
// the encoder's own choice of bits per macroblock is its ceiling (3.2 Gbit/s at 1080p 59.94, five
// times the format's nominal 660), so it gets the nominal 1350 bits per macroblock (330 Mbit/s at
// 1080p 29.97). ProRes 422 HQ's own choice is near its nominal rate already.
const VideoCodec kCodecs[] = {
    {"h264", "libx264", "yuv420p", nullptr, "mp4 mov", false, true, 51, 16, true, 0},
    {"hevc", "libx265", "yuv420p", nullptr, "mp4 mov", false, true, 51, 20, true, 0},
    {"prores", "prores_ks", "yuv422p10le", "3", "mov", false, true, 0, 0, true, 0},
    {"prores4444", "prores_ks", "yuva444p10le", "4", "mov", true, false, 0, 0, true, 1350},
    {"vp9", "libvpx-vp9", "yuva420p", nullptr, "webm", true, false, 63, 24, true, 0},
    {"ffv1", "ffv1", "bgra", nullptr, "mov", true, false, 0, 0, false, 0},
};

// The rate-control arguments of a codec: --bitrate, else --crf or the codec's default quality.
void add_rate_control(const VideoCodec& codec, const VideoSettings& s, std::vector<std::string>& args) {
  const bool prores = std::string(codec.encoder) == "prores_ks";
  if (prores) {
    // prores_ks takes no bit rate, only its target per macroblock.
    const int bits = !s.bitrate.empty() ? prores_bits_per_mb(bitrate_bits(s.bitrate), s.width, s.height, s.fps_num, s.fps_den)
                                        : codec.bits_per_mb;
    if (bits > 0) args.insert(args.end(), {"-bits_per_mb", std::to_string(bits)});
  } else if (!s.bitrate.empty()) {
    args.insert(args.end(), {"-b:v", s.bitrate});
  } else if (codec.crf_max > 0) {
    // VP9 takes the quality scale only with its bitrate set to 0.
    if (std::string(codec.encoder) == "libvpx-vp9") args.insert(args.end(), {"-b:v", "0"});
    args.insert(args.end(), {"-crf", std::to_string(s.crf >= 0 ? s.crf : codec.default_crf)});
  }
}

// The part of ffmpeg's message that says what went wrong, with `from` named `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

const VideoCodec* find_video_codec(const std::string& name) {
  for (const VideoCodec& c : kCodecs) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string video_codec_names() {
  std::string names;
  for (const VideoCodec& c : kCodecs) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

bool codec_fits(const VideoCodec& codec, const std::string& ext) {
  const std::string list = std::string(" ") + codec.containers + " ";
  return !ext.empty() && list.find(" " + ext + " ") != std::string::npos;
}

const VideoCodec& default_video_codec(const std::string& ext, bool transparent) {
  if (ext == "webm") return *find_video_codec("vp9");
  if (ext == "mov" && transparent) return *find_video_codec("prores4444");
  return *find_video_codec("h264");
}

namespace {
const char* const kX264Presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                    "medium",    "slow",      "slower",   "veryslow"};
}  // namespace

std::string x264_preset_names() {
  std::string names;
  for (const char* p : kX264Presets) names += std::string(names.empty() ? "" : p == std::string("veryslow") ? " or " : ", ") + p;
  return names;
}

bool valid_x264_preset(const std::string& name) {
  for (const char* p : kX264Presets) {
    if (name == p) return true;
  }
  return false;
}

bool valid_bitrate(const std::string& rate) {
  size_t digits = 0;
  while (digits < rate.size() && std::isdigit(static_cast<unsigned char>(rate[digits]))) ++digits;
  if (digits == 0 || digits > 9) return false;
  const std::string rest = rate.substr(digits);
  if (!(rest.empty() || rest == "k" || rest == "K" || rest == "m" || rest == "M")) return false;
  return std::strtol(rate.substr(0, digits).c_str(), nullptr, 10) > 0;
}

double bitrate_bits(const std::string& rate) {
  const double n = std::strtod(rate.c_str(), nullptr);
  const char unit = rate.empty() ? '\0' : rate.back();
  return unit == 'k' || unit == 'K' ? n * 1e3 : unit == 'm' || unit == 'M' ? n * 1e6 : n;
}

int prores_bits_per_mb(double bits_per_second, int width, int height, long fps_num, long fps_den) {
  const double macroblocks = std::ceil(width / 16.0) * std::ceil(height / 16.0);
  const double per_frame = bits_per_second * static_cast<double>(fps_den) / static_cast<double>(fps_num);
  return static_cast<int>(std::clamp(std::lround(per_frame / std::max(1.0, macroblocks)), 1L, 8192L));
}

bool video_size_fits(const VideoCodec& codec, int width, int height) {
  return !codec.even_size || (width % 2 == 0 && height % 2 == 0);
}

bool ffmpeg_available() {
  const pid_t pid = spawn({"ffmpeg", "-version"}, -1);
  return pid >= 0 && wait_child(pid) == 0;
}

VideoWriter::~VideoWriter() {
  std::string ignored;
  if (pid_ > 0) close(ignored);
  if (log_fd_ >= 0) ::close(log_fd_);
}

bool VideoWriter::open(const std::string& path, const std::string& shown, const VideoSettings& s,
                       std::string& error, int out_fd) {
  const std::string ext = lower_extension(shown);
  const VideoCodec* codec = s.codec ? s.codec : &default_video_codec(ext, false);
  if (!codec_fits(*codec, ext)) {
    error = "--codec " + std::string(codec->name) + " does not fit ." + ext;
    return false;
  }
  if (!video_size_fits(*codec, s.width, s.height)) {
    error = std::string("--codec ") + codec->name + " needs an even width and height, not " + std::to_string(s.width) +
            "x" + std::to_string(s.height);
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  if (FILE* log = std::tmpfile()) {
    log_fd_ = dup(fileno(log));
    std::fclose(log);
    if (log_fd_ >= 0) fcntl(log_fd_, F_SETFD, FD_CLOEXEC);
  }
  const std::string rate = std::to_string(s.fps_num) + "/" + std::to_string(s.fps_den);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                   std::to_string(s.width) + "x" + std::to_string(s.height), "-r", rate, "-i", "-"};
  // RGB to Y'CbCr by the BT.709 matrix into limited range, and the frames and the stream tagged
  // so (players take untagged HD as BT.709, and the conversion's default is BT.601). FFV1 keeps
  // the RGB samples.
  const bool rgb = std::strncmp(codec->pix_fmt, "bgr", 3) == 0;
  const std::string tags = "color_primaries=bt709:color_trc=bt709";
  if (rgb) {
    args.insert(args.end(), {"-vf", "format=" + std::string(codec->pix_fmt) + ",setparams=" + tags});
  } else {
    args.insert(args.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=" + std::string(codec->pix_fmt) +
                                        ",setparams=range=tv:colorspace=bt709:" + tags,
                             "-colorspace", "bt709", "-color_range", "tv"});
  }
  args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", codec->encoder,
                           "-pix_fmt", codec->pix_fmt});
  if (codec->profile) args.insert(args.end(), {"-profile:v", codec->profile});
  if (std::string(codec->name) == "prores4444") args.insert(args.end(), {"-alpha_bits", "16"});
  if (std::string(codec->name) == "hevc") args.insert(args.end(), {"-tag:v", "hvc1", "-x265-params", "log-level=error"});
  add_rate_control(*codec, s, args);
  if (std::string(codec->encoder) == "libx264")
    args.insert(args.end(), {"-preset", s.x264_preset.empty() ? "medium" : s.x264_preset});
  // The container is named, never guessed by ffmpeg from the file name.
  args.insert(args.end(), {"-f", ext});
  // The name is the user's: with the file protocol ffmpeg takes it as a plain file name, never
  // as an option ("-..."), another protocol ("pipe:", "http:") or an image-sequence pattern.
  // A file opened by this program is ffmpeg's descriptor 3, opened again by its /proc name: the
  // same file, whatever has become of the name it was made under.
  const std::string target = out_fd >= 0 ? "/proc/self/fd/3" : path;
  args.push_back("file:" + target);
  // (adddup2 onto its own number would leave the descriptor closing at exec)
  const int out = out_fd == 3 ? fcntl(out_fd, F_DUPFD_CLOEXEC, 10) : out_fd;
  pid_ = spawn(args, fds[0], log_fd_, out);
  if (out != out_fd) ::close(out);
  ::close(fds[0]);
  if (pid_ < 0) {
    ::close(fds[1]);
    error = "cannot start ffmpeg (install it, e.g. apt-get install ffmpeg)";
    return false;
  }
  pipe_fd_ = fds[1];
  frame_bytes_ = static_cast<size_t>(s.width) * s.height * 4;
  path_ = target;
  shown_ = shown;
  return true;
}

std::string VideoWriter::ffmpeg_reason() {
  if (log_fd_ < 0) return "";
  std::string text;
  char buf[4096];
  lseek(log_fd_, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(log_fd_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  // The first line names the fault; later ones are its consequences ("Conversion failed!").
  std::string line;
  for (size_t at = 0; at < text.size() && line.empty();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    line = text.substr(at, end - at);
    at = end + 1;
  }
  line = replace_all(replace_all(line, "file:" + path_, shown_), path_, shown_);
  return line.empty() ? "" : ": " + line;
}

bool VideoWriter::write(const uint8_t* rgba, std::string& error) {
  size_t done = 0;
  while (done < frame_bytes_) {
    const ssize_t n = ::write(pipe_fd_, rgba + done, frame_bytes_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string ignored;
      close(ignored);
      error = "cannot write " + shown_ + ": ffmpeg stopped taking frames" + ffmpeg_reason();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool VideoWriter::close(std::string& error) {
  if (pipe_fd_ >= 0) ::close(pipe_fd_);
  pipe_fd_ = -1;
  if (pid_ <= 0) return true;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "cannot write " + shown_ + ": ffmpeg failed" + ffmpeg_reason();
    return false;
  }
  return true;
}
