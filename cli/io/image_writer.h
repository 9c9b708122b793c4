// Image files written from samples ready to encode, and a writer that encodes them on threads
// of its own while the next frames render.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exr_io.h"

class ConfinedDir;

// One image file's samples, ready to encode.
struct ImageJob {
  std::string path;
  bool exr = false;
  bool exr_linear = false;  // scene-linear colour (else display-encoded, as the world holds it)
  ExrOptions exr_options;   // the channels' type and the compression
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
