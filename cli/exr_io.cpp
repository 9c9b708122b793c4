/*
 * Moves 32-bit float RGBA pictures between memory, where colour is straight, and OpenEXR files,
 * where it is multiplied by alpha. Both write_exr forms pass write_exr_to a callable that opens
 * the output, by path or over a caller's descriptor through FdStream, and share its checks and
 * conversion. read_exr divides the alpha out again. Exceptions from OpenEXR are caught here and
 * become false with a message.
 */
#include "exr_io.h"

#include <ImfChannelList.h>
#include <ImfStandardAttributes.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// An open file descriptor as OpenEXR's output stream (the file was opened by the caller).
class FdStream : public Imf::OStream {
 public:
  FdStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd) {}
  // Writes at pos_, not at the descriptor's own offset, so seekp only changes a number; OpenEXR
  // seeks back to fill in its line offset table after the pixels. A short write continues where it
  // stopped, and a write of 0 bytes is reported as a full disk instead of being retried for ever.
  void write(const char c[], int n) override {
    for (int done = 0; done < n;) {
      const ssize_t w = ::pwrite(fd_, c + done, static_cast<size_t>(n - done), static_cast<off_t>(pos_));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw std::runtime_error(std::strerror(w < 0 ? errno : ENOSPC));
      done += static_cast<int>(w);
      pos_ += static_cast<uint64_t>(w);
    }
  }
  uint64_t tellp() override { return pos_; }
  void seekp(uint64_t pos) override { pos_ = pos; }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

}  // namespace

float linear_of_srgb(float v) {
  // The curve takes the magnitude and the sign is put back, since pow of a negative base would
  // give NaN: 0.5 gives about 0.214 and -0.5 about -0.214.
  const float m = std::fabs(v);
  const float l = m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
  return v < 0 ? -l : l;
}

// The file of width x height pixels, written into the output file `open` makes of a header.
template <typename Open>
bool write_exr_to(const std::string& path, int width, int height, const float* rgba, std::string& error,
                  bool scene_linear, Open open) {
  if (width <= 0 || height <= 0 || !rgba) {
    error = "bad image for " + path;
    return false;
  }
  std::vector<float> pre(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pre.size(); i += 4) {
    const float a = rgba[i + 3];
    // The curve must come before the alpha, as it is not linear: 0.5 at alpha 0.5 gives 0.214 *
    // 0.5 = 0.107, while converting the product 0.25 would give about 0.051.
    for (int c = 0; c < 3; ++c) pre[i + c] = (scene_linear ? linear_of_srgb(rgba[i + c]) : rgba[i + c]) * a;
    pre[i + 3] = a;
  }
  try {
    Imf::Header header(width, height);
    // The default chromaticities are BT.709's primaries with a D65 white, those of sRGB.
    Imf::addChromaticities(header, Imf::Chromaticities());
    const char* names[4] = {"R", "G", "B", "A"};
    for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    std::unique_ptr<Imf::OutputFile> file = open(header);
    Imf::FrameBuffer fb;
    const size_t xs = 4 * sizeof(float), ys = xs * width;
    for (int c = 0; c < 4; ++c) {
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pre.data() + c), xs, ys));
    }
    file->setFrameBuffer(fb);
    file->writePixels(height);
  } catch (const std::exception& e) {
    error = "cannot write " + path + ": " + e.what();
    return false;
  }
  return true;
}

bool write_exr(const std::string& path, int width, int height, const float* rgba, std::string& error,
               bool scene_linear) {
  const bool ok = write_exr_to(path, width, height, rgba, error, scene_linear, [&](const Imf::Header& header) {
    return std::make_unique<Imf::OutputFile>(path.c_str(), header);
  });
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool write_exr(int fd, const std::string& shown, int width, int height, const float* rgba, std::string& error,
               bool scene_linear) {
  // Declared before the output file is made, so it outlives the Imf::OutputFile that writes
  // through it. The descriptor stays open, and on failure the file is left to the caller.
  FdStream stream(fd, shown);
  return write_exr_to(shown, width, height, rgba, error, scene_linear, [&](const Imf::Header& header) {
    return std::make_unique<Imf::OutputFile>(stream, header);
  });
}

bool read_exr(const std::string& path, int& width, int& height, std::vector<float>& rgba, std::string& error,
              int max_side) {
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
    const long long h = static_cast<long long>(dw.max.y) - dw.min.y + 1;
    // The header's size is checked before anything that size is allocated.
    if (w < 1 || h < 1 || w > max_side || h > max_side) {
      error = path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", larger than " +
              std::to_string(max_side) + "x" + std::to_string(max_side);
      return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    std::vector<float> px(static_cast<size_t>(width) * height * 4, 0.0f);
    const char* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer fb;
    const size_t xs = 4 * sizeof(float), ys = xs * width;
    // OpenEXR addresses pixels by data window coordinates, so the base is moved back by the
    // window's corner. For a window starting at (10, 20) and 100 wide it lies 10 * 16 + 20 * 1600
    // = 32160 bytes before px, and pixel (10, 20) lands on px[0].
    char* base = reinterpret_cast<char*>(px.data()) - (static_cast<ptrdiff_t>(dw.min.x) * xs + dw.min.y * ys);
    for (int c = 0; c < 4; ++c) {
      // The last argument fills in for a channel the file lacks: a missing A reads as opaque, a
      // missing colour as 0.
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys, 1, 1, c == 3 ? 1.0 : 0.0));
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    for (size_t i = 0; i < px.size(); i += 4) {
      const float a = px[i + 3];
      if (a > 0.0f) {
        px[i] /= a;
        px[i + 1] /= a;
        px[i + 2] /= a;
      }
    }
    rgba.swap(px);
  } catch (const std::exception& e) {
    error = "cannot read " + path + ": " + e.what();
    return false;
  }
  return true;
}
