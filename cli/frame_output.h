// Frames out of the host's worlds: the pixel conversions to the files' sample layouts, the
// temporary names under which files are written, and a writer that encodes image files on
// threads of its own while the next frames render.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_render.h"

class ConfinedDir;

// Straight RGBA bytes; with over_black, the picture composited over black and opaque, for
// video formats that carry no alpha (which would otherwise show faint glow at full strength).
std::vector<uint8_t> rgba8_of(const HostWorld& w, bool over_black = false);
// Straight RGBA, 16 bits (65535 = 1.0), native byte order.
std::vector<uint16_t> rgba16_of(const HostWorld& w);
// Straight RGBA floats.
std::vector<float> rgba_float_of(const HostWorld& w);

// The name beside `path` under which it is written, so that nothing incomplete ever carries
// the final name: renamed into place when complete, removed otherwise. The name carries the
// writer's host and process (".rain_0001.png.partial-HOST-PID.png"), so that a later render can
// tell the files of ended processes from those still being written, also on a folder that
// several machines share.
std::string partial_name(const std::string& path);
// Renames the partial file into place (removing it when that fails).
bool finish_file(const std::string& partial, const std::string& path, std::string& error);

// This machine's name as partial names carry it: the host name with any character other than
// letters, digits, '.', '_' and '-' replaced by '_'.
std::string partial_host();

// Whether file_name (a name without folder) is a partial name of the file `final_name`; then
// host and pid are its writer's.
bool parse_partial_name(const std::string& file_name, const std::string& final_name, std::string& host, long& pid);

// Removes the partial files of `paths` that a process of this host left when it ended without
// finishing them (killed, or its machine lost); those of running processes and of other hosts
// stay. Returns how many were removed; a file that cannot be removed is left as it is (it never
// carries a final name). With a root, the paths are names beneath it.
size_t remove_stale_partials(const std::vector<std::string>& paths, const ConfinedDir* root = nullptr);

// The indices of the paths that do not exist yet (a file exists under its final name only when
// it is complete). With a root, the paths are names beneath it.
std::vector<size_t> missing_files(const std::vector<std::string>& paths, const ConfinedDir* root = nullptr);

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
  // With a root, path is a name beneath it (opened without following links), and an existing
  // file is replaced only with `replace`.
  const ConfinedDir* root = nullptr;
  bool replace = true;
};

// The samples of a world for a PNG of png_depth bits or an OpenEXR file.
ImageJob image_job(const std::string& path, bool exr, int png_depth, const HostWorld& w);

// Encodes and writes one file under its temporary name, then renames it into place.
bool write_image_job(const ImageJob& job, std::string& error);

// Writes files on up to `threads` threads (none: on the caller's, in submit): each job is a
// function that writes one thing and says why it failed. With one thread the jobs run in the
// order they were handed over (the frames of a video); with more, in any order. At most a few
// jobs wait, so that memory stays bounded (submit waits for room). The first failure is kept and
// reported by submit and finish; later jobs are then dropped. finish (also run by the
// destructor) waits for every job handed over.
class WriteQueue {
 public:
  using Job = std::function<bool(std::string& error)>;

  explicit WriteQueue(int threads);
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  bool submit(Job job, std::string& error);
  // An image file, encoded and written by write_image_job.
  bool submit(ImageJob job, std::string& error);
  bool finish(std::string& error);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  size_t room_;
  bool closing_ = false;
  std::string failure_;
  std::vector<std::thread> threads_;
};
