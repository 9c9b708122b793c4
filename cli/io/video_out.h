// Video output through the ffmpeg program: raw frames go to its standard input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether an ffmpeg program can be started (looked up on PATH).
bool ffmpeg_available();

// A codec of --codec: ffmpeg's encoder, its samples and what it takes.
struct VideoCodec {
  const char* name;        // as --codec takes it
  const char* encoder;     // ffmpeg's encoder
  const char* pix_fmt;     // the encoder's samples
  const char* profile;     // -profile:v, or null
  const char* containers;  // the extensions it fits, space-separated
  bool alpha;              // keeps the alpha channel (else the picture is shown over black)
  bool even_size;          // chroma subsampling needs an even width and height
  int crf_max;             // --crf 0 .. crf_max; 0: no quality scale
  int default_crf;
  bool bitrate;            // takes --bitrate
  // ProRes: the picture's bits per 16x16 macroblock without --bitrate, near the profile's
  // nominal rate (alpha comes on top); 0: the encoder's own choice.
  int bits_per_mb;
};

// The codec of that name, or null.
const VideoCodec* find_video_codec(const std::string& name);
// "h264, hevc, prores, prores4444, vp9, ffv1"
std::string video_codec_names();
// Whether a codec fits the container of the extension ("mp4", "mov", "webm").
bool codec_fits(const VideoCodec& codec, const std::string& ext);
// The codec of a container without --codec: .mov keeps alpha as ProRes 4444 when the picture
// has transparency, else H.264 as .mp4; .webm is VP9 with alpha.
const VideoCodec& default_video_codec(const std::string& ext, bool transparent);
// Whether the codec takes frames of that size (chroma subsampling needs an even width and height).
bool video_size_fits(const VideoCodec& codec, int width, int height);
// A --bitrate value as ffmpeg takes it: digits with an optional k or M ("8M", "2500k").
bool valid_bitrate(const std::string& rate);

// The x264 presets, fastest first: "ultrafast, superfast, ... or veryslow", and whether a name is one.
std::string x264_preset_names();
bool valid_x264_preset(const std::string& name);
// The bits per second of a valid --bitrate value.
double bitrate_bits(const std::string& rate);
// ProRes's bits per macroblock for a rate of bits per second at that size and frame rate,
// within what the encoder takes (1 to 8192).
int prores_bits_per_mb(double bits_per_second, int width, int height, long fps_num, long fps_den);

// What a clip is encoded with.
struct VideoSettings {
  int width = 0, height = 0;
  long fps_num = 24, fps_den = 1;  // an exact rational rate
  const VideoCodec* codec = nullptr;
  int crf = -1;         // -1: the codec's default (when it has a quality scale)
  std::string bitrate;  // instead of crf
  std::string x264_preset;  // h264's speed against size; empty: medium
};

class VideoWriter {
 public:
  VideoWriter() = default;
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;
  ~VideoWriter();

  // Starts ffmpeg writing `path` (a temporary name; messages say `shown` instead) from 8-bit
  // RGBA frames. Y'CbCr is BT.709 with limited range, and the stream is tagged so. ffmpeg is
  // started directly with its arguments, never through a shell. With out_fd (>= 0), ffmpeg writes
  // that open file instead of opening path. False with a reason when it cannot start.
  bool open(const std::string& path, const std::string& shown, const VideoSettings& settings, std::string& error,
            int out_fd = -1);
  // One frame of straight RGBA bytes, top row first.
  bool write(const uint8_t* rgba, std::string& error);
  // Ends the stream and waits for ffmpeg; false when it failed, with ffmpeg's reason.
  bool close(std::string& error);

 private:
  std::string ffmpeg_reason();
  int pipe_fd_ = -1;
  int log_fd_ = -1;  // ffmpeg's stderr, for the reason of a failure
  int pid_ = -1;
  size_t frame_bytes_ = 0;
  std::string path_, shown_;
};
