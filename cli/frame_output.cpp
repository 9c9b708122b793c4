/*
 * Turns rendered worlds, stored as ARGB in 8-bit, 16-bit or float samples, into RGBA buffers and
 * writes them as PNG or OpenEXR files. image_job copies the samples out of a world, and
 * write_image_job encodes them under a partial name and renames the result. ImageWriter runs that
 * step on its threads, fed through a bounded queue. The queue, the closing flag and the first
 * failure are shared under one mutex, and one condition variable signals their changes.
 */
#include "frame_output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "exr_io.h"
#include "png_io.h"

namespace fs = std::filesystem;

namespace {

// Round half up (as lround does for these non-negative values) into 0..255 and 0..65535.
uint16_t to_u16(float v) {
  // Written as a negated test so that NaN gives 0 too, along with zero and negative values. 0.5
  // gives 32767.5, which rounds to 32768.
  if (!(v > 0)) return 0;
  return static_cast<uint16_t>(std::lround(std::min(v, 1.0f) * 65535.0f));
}
uint8_t to_u8(float v) {
  if (!(v > 0)) return 0;
  return static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
}

// An integer world's samples take few values: each conversion is tabulated once from the
// same float arithmetic the per-pixel path uses, so the table gives the same bytes, only
// without a float round trip per sample.
struct Tables {
  uint8_t u8_of_8[256];              // sample / 255
  uint8_t over_black_8[256][256];    // [alpha][colour]: colour / 255 times clamped alpha / 255
  std::vector<uint8_t> u8_of_16;     // sample / 32768
  std::vector<uint16_t> u16_of_16;   // sample / 32768
  std::vector<uint16_t> u16_of_8;    // sample / 255
  // The 16-bit tables have an entry for every uint16_t value, so no sample can index past the end.
  // Samples above 32768, which stands for 1.0, come out at full scale. For example 16384 is 0.5
  // and gives 128 in u8_of_16 and 32768 in u16_of_16.
  Tables() : u8_of_16(65536), u16_of_16(65536), u16_of_8(256) {
    for (int c = 0; c < 256; ++c) {
      u8_of_8[c] = to_u8(c / 255.0f);
      u16_of_8[static_cast<size_t>(c)] = to_u16(c / 255.0f);
      for (int a = 0; a < 256; ++a) over_black_8[a][c] = to_u8(c / 255.0f * std::min(std::max(a / 255.0f, 0.0f), 1.0f));
    }
    for (int c = 0; c < 65536; ++c) {
      u8_of_16[static_cast<size_t>(c)] = to_u8(c / 32768.0f);
      u16_of_16[static_cast<size_t>(c)] = to_u16(c / 32768.0f);
    }
  }
};

const Tables& tables() {
  // Built on the first call; C++ makes this initialisation happen once even when several threads
  // arrive together.
  static const Tables t;
  return t;
}

const unsigned char* row_of(const HostWorld& w, int y) {
  // Rows are rowbytes apart, which need not equal the width times the pixel size, so a row is
  // always found through this.
  return w.storage.data() + static_cast<size_t>(y) * static_cast<size_t>(w.world.rowbytes);
}

size_t samples_of(const HostWorld& w) { return static_cast<size_t>(w.world.width) * w.world.height * 4; }

// Reads the four ARGB samples of pixel x of a row, in the world's own type.
template <typename T>
void argb(const unsigned char* row, int x, T out[4]) {
  // Copied with memcpy because the storage is plain bytes, which sets no alignment for T.
  std::memcpy(out, row + static_cast<size_t>(x) * 4 * sizeof(T), 4 * sizeof(T));
}

}  // namespace

std::vector<uint8_t> rgba8_of(const HostWorld& w, bool over_black) {
  std::vector<uint8_t> out(samples_of(w));
  const Tables& t = tables();
  uint8_t* o = out.data();
  for (int y = 0; y < w.world.height; ++y) {
    const unsigned char* row = row_of(w, y);
    for (int x = 0; x < w.world.width; ++x, o += 4) {
      if (w.bpc == 8) {
        uint8_t c[4];
        argb(row, x, c);
        // The row for this pixel's alpha already holds the products: colour 200 at alpha 128 gives
        // 200 * 128 / 255 = 100.4, so 100.
        const uint8_t* tab = over_black ? t.over_black_8[c[0]] : t.u8_of_8;
        o[0] = tab[c[1]];
        o[1] = tab[c[2]];
        o[2] = tab[c[3]];
        o[3] = over_black ? 255 : t.u8_of_8[c[0]];
        continue;
      }
      float f[4];
      if (w.bpc == 16) {
        uint16_t c[4];
        argb(row, x, c);
        if (!over_black) {
          // (i + 3) % 4 turns ARGB into RGBA: alpha at 0 goes to 3, and red, green and blue at 1
          // to 3 go to 0 to 2.
          for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = t.u8_of_16[c[i]];
          continue;
        }
        for (int i = 0; i < 4; ++i) f[i] = c[i] / 32768.0f;
      } else {
        argb(row, x, f);
      }
      // Alpha is clamped before it multiplies, so an alpha above 1 cannot brighten the colour.
      // Without over_black the factor is 1 and the colour stays straight.
      const float a = over_black ? std::min(std::max(f[0], 0.0f), 1.0f) : 1.0f;
      o[0] = to_u8(f[1] * a);
      o[1] = to_u8(f[2] * a);
      o[2] = to_u8(f[3] * a);
      o[3] = over_black ? 255 : to_u8(f[0]);
    }
  }
  return out;
}

std::vector<uint16_t> rgba16_of(const HostWorld& w) {
  std::vector<uint16_t> out(samples_of(w));
  const Tables& t = tables();
  uint16_t* o = out.data();
  for (int y = 0; y < w.world.height; ++y) {
    const unsigned char* row = row_of(w, y);
    for (int x = 0; x < w.world.width; ++x, o += 4) {
      if (w.bpc == 8) {
        uint8_t c[4];
        argb(row, x, c);
        for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = t.u16_of_8[c[i]];
      } else if (w.bpc == 16) {
        uint16_t c[4];
        argb(row, x, c);
        for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = t.u16_of_16[c[i]];
      } else {
        float f[4];
        argb(row, x, f);
        for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = to_u16(f[i]);
      }
    }
  }
  return out;
}

std::vector<float> rgba_float_of(const HostWorld& w) {
  std::vector<float> out(samples_of(w));
  size_t i = 0;
  for (int y = 0; y < w.world.height; ++y) {
    for (int x = 0; x < w.world.width; ++x, i += 4) {
      // No clamping here: values below 0 or above 1 go on to the float output as they are.
      const PF_PixelFloat p = host_world_pixel(w, x, y);
      out[i] = p.red;
      out[i + 1] = p.green;
      out[i + 2] = p.blue;
      out[i + 3] = p.alpha;
    }
  }
  return out;
}

std::string partial_name(const std::string& path) {
  const fs::path p(path);
  std::string ext = p.extension().string();
  // With process id 4242, "out/rain_0001.png" becomes "out/.rain_0001.png.partial-4242.png".
  // Staying in the same folder lets the rename work within one file system. The name differs only
  // by path and process, so within a process a path needs one writer at a time.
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

ImageJob image_job(const std::string& path, bool exr, int png_depth, const HostWorld& w) {
  ImageJob job;
  job.path = path;
  job.exr = exr;
  job.width = w.world.width;
  job.height = w.world.height;
  job.png_depth = png_depth;
  // One of the three buffers is filled, and exr takes precedence over png_depth. The samples are
  // copies, so the world may be reused once this returns.
  if (exr) job.rgba_float = rgba_float_of(w);
  else if (png_depth == 16) job.rgba16 = rgba16_of(w);
  else job.rgba8 = rgba8_of(w);
  return job;
}

bool write_image_job(const ImageJob& job, std::string& error) {
  const std::string partial = partial_name(job.path);
  bool ok;
  if (job.exr) {
    ok = write_exr(partial, job.width, job.height, job.rgba_float.data(), error, job.exr_linear);
  } else {
    ImageRef img;
    img.width = job.width;
    img.height = job.height;
    img.channels = 4;
    img.bit_depth = job.png_depth;
    // Points into the job's own buffer, so the job has to live until write_png returns. A row of
    // 1920 pixels is 7680 bytes at 8 bits and 15360 at 16.
    img.pixels = job.png_depth == 16 ? static_cast<const void*>(job.rgba16.data()) : job.rgba8.data();
    img.row_bytes = static_cast<size_t>(job.width) * 4 * (job.png_depth == 16 ? 2 : 1);
    ok = write_png(partial, img, error);
  }
  if (!ok) {
    // The message names the user's file, never the temporary name it was written under.
    for (size_t at = 0; (at = error.find(partial, at)) != std::string::npos; at += job.path.size())
      error.replace(at, partial.size(), job.path);
    return false;
  }
  return finish_file(partial, job.path, error);
}

// The queue holds two waiting jobs per requested thread, so 4 threads give room for 8.
ImageWriter::ImageWriter(int threads) : room_(static_cast<size_t>(std::max(threads, 1)) * 2) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&ImageWriter::work, this);
    } catch (...) {
      break;  // fewer threads, or none: submit then writes on the caller's thread
    }
  }
}

ImageWriter::~ImageWriter() {
  // Joins the threads before they are destroyed, since destroying a joinable std::thread ends the
  // program.
  std::string ignored;
  finish(ignored);
}

bool ImageWriter::submit(ImageJob job, std::string& error) {
  // Without threads, which is also the state after finish, the file is written right here. A
  // non-empty failure_ is what marks a failure, so every failed write must give a reason.
  if (threads_.empty()) {
    if (!failure_.empty()) {
      error = failure_;
      return false;
    }
    if (!write_image_job(job, failure_)) {
      error = failure_;
      return false;
    }
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Workers signal when they take a job and when they end one. A failure also ends the wait, as
  // the job would not be written anyway.
  changed_.wait(lock, [&] { return queue_.size() < room_ || !failure_.empty(); });
  if (!failure_.empty()) {
    error = failure_;
    return false;
  }
  queue_.push_back(std::move(job));
  changed_.notify_all();
  return true;
}

bool ImageWriter::finish(std::string& error) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  // Workers empty the queue before they return, so joining waits for all jobs. After the joins
  // failure_ can be read without the lock, and a second call finds no threads and just reports
  // again.
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  if (failure_.empty()) return true;
  error = failure_;
  return false;
}

void ImageWriter::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    // Checked after the wait, so closing ends a worker only once nothing is queued.
    if (queue_.empty()) return;
    ImageJob job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    changed_.notify_all();
    // After a failure the remaining jobs are still taken off the queue but not written, which lets
    // finish come to an end and keeps the first message.
    const bool dropped = !failure_.empty();
    // Encoding runs unlocked, so that other workers and submit can go on meanwhile.
    lock.unlock();
    std::string error;
    bool ok = dropped;
    if (!ok) {
      try {
        ok = write_image_job(job, error);
      } catch (const std::exception& e) {
        error = "cannot write " + job.path + ": " + e.what();
      }
    }
    lock.lock();
    --busy_;
    if (!ok && failure_.empty()) failure_ = error;
    changed_.notify_all();
  }
}
