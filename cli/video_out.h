// Video output through the ffmpeg program: raw frames go to its standard input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether an ffmpeg program can be started (looked up on PATH).
bool ffmpeg_available();

class VideoWriter {
 public:
  VideoWriter() = default;
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;
  ~VideoWriter();

  // Starts ffmpeg writing `path` (the container from its extension: .mp4, .mov, .webm) from
  // width x height 8-bit RGBA frames at fps. ffmpeg is started directly with its arguments,
  // never through a shell. False with a reason when it cannot start.
  bool open(const std::string& path, int width, int height, double fps, bool overwrite, std::string& error);
  // One frame of straight RGBA bytes, top row first.
  bool write(const uint8_t* rgba, std::string& error);
  // Ends the stream and waits for ffmpeg; false when it failed.
  bool close(std::string& error);

 private:
  int pipe_fd_ = -1;
  int pid_ = -1;
  size_t frame_bytes_ = 0;
  std::string path_;
};
