// Frames out of the host's worlds: the pixel conversions to the files' sample layouts, the
// temporary names under which files are written, and a writer that encodes image files on
// threads of its own while the next frames render.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_render.h"

// Straight RGBA bytes; with over_black, the picture composited over black and opaque, for
// video formats that carry no alpha (which would otherwise show faint glow at full strength).
std::vector<uint8_t> rgba8_of(const HostWorld& w, bool over_black = false);
// Straight RGBA, 16 bits (65535 = 1.0), native byte order.
std::vector<uint16_t> rgba16_of(const HostWorld& w);
// Straight RGBA floats.
std::vector<float> rgba_float_of(const HostWorld& w);

// The name beside `path` under which it is written, so that nothing incomplete ever carries
// the final name: renamed into place when complete, removed otherwise.
std::string partial_name(const std::string& path);
// Renames the partial file into place (removing it when that fails).
bool finish_file(const std::string& partial, const std::string& path, std::string& error);

// One image file's samples, ready to encode.
struct ImageJob {
  std::string path;
  bool exr = false;
  bool exr_linear = false;  // scene-linear colour (else display-encoded, as the world holds it)
  int width = 0, height = 0;
  int png_depth = 8;
  std::vector<uint8_t> rgba8;
  std::vector<uint16_t> rgba16;
  std::vector<float> rgba_float;
};

// The samples of a world for a PNG of png_depth bits or an OpenEXR file.
ImageJob image_job(const std::string& path, bool exr, int png_depth, const HostWorld& w);

// Encodes and writes one file under its temporary name, then renames it into place.
bool write_image_job(const ImageJob& job, std::string& error);

// Writes image files on up to `threads` threads (none: on the caller's, in submit), in any order, keeping at most a few jobs
// waiting so that memory stays bounded (submit waits for room). The first failure is kept
// and reported by submit and finish; later jobs are then dropped. finish (also run by the
// destructor) waits for every file handed over.
class ImageWriter {
 public:
  explicit ImageWriter(int threads);
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  bool submit(ImageJob job, std::string& error);
  bool finish(std::string& error);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ImageJob> queue_;
  size_t busy_ = 0;
  size_t room_;
  bool closing_ = false;
  std::string failure_;
  std::vector<std::thread> threads_;
};
