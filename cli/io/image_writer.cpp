/*
 * Writes an image beneath a confined root or to a plain path, and runs such writes on worker
 * threads. Jobs pass from submit through a shared deque to the workers, and the first failure is
 * stored for submit and finish to return. While workers run, one mutex guards the queue, the
 * closing flag and the failure text, and one condition variable announces their changes to both
 * sides. finish empties the thread list, so a later submit runs its job on the caller's thread.
 */
#include "image_writer.h"

#include <algorithm>

#include "confined_dir.h"
#include "exr_io.h"
#include "output_files.h"
#include "png_io.h"

namespace {

// The job's PNG samples as the encoder takes them.
ImageRef png_image(const ImageJob& job) {
  ImageRef img;
  img.width = job.width;
  img.height = job.height;
  img.channels = 4;
  img.bit_depth = job.png_depth;
  // Points into the job's own vector, so the job must outlive the returned reference.
  img.pixels = job.png_depth == 16 ? static_cast<const void*>(job.rgba16.data()) : job.rgba8.data();
  img.row_bytes = static_cast<size_t>(job.width) * 4 * (job.png_depth == 16 ? 2 : 1);
  return img;
}

}  // namespace

bool write_image_job(const ImageJob& job, std::string& error) {
  if (job.root) {
    // Beneath the root: the module writes the temporary file in the walked folder and renames it.
    if (job.exr) {
      return job.root->write(job.path, job.replace, [&](int fd, std::string& e) {
        return write_exr(fd, job.path, job.width, job.height, job.rgba_float.data(), e, job.exr_linear,
                         job.exr_options);
      }, error) == ConfinedStatus::ok;
    }
    std::vector<unsigned char> bytes;
    // Encoded in memory first, so an encoding failure ends the job before the root is asked to
    // write.
    if (!encode_png(png_image(job), bytes, error)) {
      error += " for " + job.path;
      return false;
    }
    return job.root->write(job.path, bytes.data(), bytes.size(), job.replace, error) == ConfinedStatus::ok;
  }
  const std::string partial = partial_name(job.path);
  bool ok;
  if (job.exr) {
    ok = write_exr(partial, job.width, job.height, job.rgba_float.data(), error, job.exr_linear, job.exr_options);
  } else {
    ok = write_png(partial, png_image(job), error);
  }
  if (!ok) {
    // The message names the user's file, never the temporary name it was written under.
    for (size_t at = 0; (at = error.find(partial, at)) != std::string::npos; at += job.path.size())
      error.replace(at, partial.size(), job.path);
    return false;
  }
  return finish_file(partial, job.path, error);
}

// Waiting jobs are limited to twice the threads: with 4 threads, 8 may wait besides the 4 being
// written.
WriteQueue::WriteQueue(int threads) : room_(static_cast<size_t>(std::max(threads, 1)) * 2) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&WriteQueue::work, this);
    } catch (...) {
      break;  // fewer threads, or none: submit then writes on the caller's thread
    }
  }
}

WriteQueue::~WriteQueue() {
  std::string ignored;
  finish(ignored);
}

bool WriteQueue::submit(ImageJob job, std::string& error) {
  // std::function needs a copyable target; sharing the job lets the lambda be copied without its
  // samples.
  auto image = std::make_shared<ImageJob>(std::move(job));
  return submit([image](std::string& e) { return write_image_job(*image, e); }, error);
}

bool WriteQueue::submit(Job job, std::string& error) {
  if (threads_.empty()) {
    if (failure_.empty() && !job(failure_) && failure_.empty()) failure_ = "a write failed";
    if (!failure_.empty()) {
      error = failure_;
      return false;
    }
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Also wakes on a failure, since a submitter waiting for room should then get the error instead.
  changed_.wait(lock, [&] { return queue_.size() < room_ || !failure_.empty(); });
  if (!failure_.empty()) {
    error = failure_;
    return false;
  }
  queue_.push_back(std::move(job));
  // Submitters and workers wait on the same condition, so waking just one might reach a thread
  // that cannot go on.
  changed_.notify_all();
  return true;
}

bool WriteQueue::finish(std::string& error) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  // The lock is released by now: workers need it to empty the queue and leave.
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  if (failure_.empty()) return true;
  error = failure_;
  return false;
}

void WriteQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    // An empty queue here means closing_ is set; until it is empty, workers keep taking jobs even
    // while closing.
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    const bool dropped = !failure_.empty();
    // The job runs unlocked, so that other workers and submit can use the queue meanwhile.
    lock.unlock();
    std::string error;
    bool ok = dropped;
    if (!ok) {
      // An exception leaving a thread's function would end the program, so it becomes the failure
      // text.
      try {
        ok = job(error);
      } catch (const std::exception& e) {
        error = std::string("a write failed: ") + e.what();
      }
      if (!ok && error.empty()) error = "a write failed";
    }
    lock.lock();
    if (!ok && failure_.empty()) failure_ = error;
    changed_.notify_all();
  }
}
