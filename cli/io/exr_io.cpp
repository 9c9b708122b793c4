/*
 * Converts between straight RGBA float pixels and OpenEXR files, whose colour is stored multiplied
 * by alpha. Both write_exr forms share write_exr_to and differ only in how the output file is
 * opened from the finished header: by path, or through FdStream on a descriptor of the caller's.
 * The reader checks sizes and channel names from the header, then reads the pixels and divides the
 * alpha out again. Compression threads are a process-wide setting, chosen by set_exr_threads or
 * else once by the first write. The library reports errors by exceptions, which are turned into a
 * false return and a message before they leave the read and write functions.
 */
#include "exr_io.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfStandardAttributes.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "image_read.h"
#include "input_file.h"
#include "platform.h"

namespace {

// An open file descriptor as OpenEXR's output stream (the file was opened by the caller).
class FdStream : public Imf::OStream {
 public:
  // The descriptor is borrowed: nothing here closes it, so it must stay open until the output file
  // using this stream is destroyed.
  FdStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd) {}
  void write(const char c[], int n) override {
    for (int done = 0; done < n;) {
      // The stream keeps its own position and pwrite leaves the descriptor's offset alone, so the
      // file must be seekable. One call may write only part of the bytes, hence the loop: of 1000
      // bytes with 600 taken, the next turn writes 400 from c + 600.
      const ssize_t w = ::pwrite(fd_, c + done, static_cast<size_t>(n - done), static_cast<off_t>(pos_));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno and would loop forever, so it is reported as a full disk.
      // The exception passes through OpenEXR and becomes the message of write_exr_to.
      if (w <= 0) throw std::runtime_error(std::strerror(w < 0 ? errno : ENOSPC));
      done += static_cast<int>(w);
      pos_ += static_cast<uint64_t>(w);
    }
  }
  uint64_t tellp() override { return pos_; }
  // OpenEXR goes back to fill in its table of line offsets once the blocks are written, so the
  // position must be able to move backwards.
  void seekp(uint64_t pos) override { pos_ = pos; }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

std::atomic<bool>& exr_threads_chosen() {
  static std::atomic<bool> chosen{false};
  return chosen;
}

// OpenEXR compresses a file's blocks of lines on threads of its own, as many as this process may
// use processors, unless set_exr_threads chose otherwise; the bytes are the same on any number.
void use_exr_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The flag is looked at only once, on the first write. A later set_exr_threads still takes
    // effect, as it sets the count itself.
    if (!exr_threads_chosen().load()) Imf::setGlobalThreadCount(usable_processor_count());
  });
}

struct ExrTypeName {
  const char* name;
  ExrType type;
};
constexpr ExrTypeName kTypes[] = {{"half", ExrType::half}, {"float", ExrType::float32}};

struct ExrCompressionName {
  const char* name;
  ExrCompression compression;
  Imf::Compression imf;
};
// Parsing, the conversion to OpenEXR's value and the list in messages all read this table, so a
// new entry here reaches all three. The order is the order shown: "zip, zips, piz, dwaa or none".
constexpr ExrCompressionName kCompressions[] = {{"zip", ExrCompression::zip, Imf::ZIP_COMPRESSION},
                                                {"zips", ExrCompression::zips, Imf::ZIPS_COMPRESSION},
                                                {"piz", ExrCompression::piz, Imf::PIZ_COMPRESSION},
                                                {"dwaa", ExrCompression::dwaa, Imf::DWAA_COMPRESSION},
                                                {"none", ExrCompression::none, Imf::NO_COMPRESSION}};

// "a, b or c" of the names of a table.
template <typename Table>
std::string name_list(const Table& table) {
  std::string s;
  const size_t n = std::size(table);
  // The first name gets nothing before it, the last " or ", those between ", ". With two names the
  // second is also the last, which gives "half or float".
  for (size_t i = 0; i < n; ++i) s += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + table[i].name;
  return s;
}

Imf::Compression imf_compression(ExrCompression c) {
  for (const ExrCompressionName& e : kCompressions) {
    if (e.compression == c) return e.imf;
  }
  return Imf::ZIP_COMPRESSION;
}

}  // namespace

// On false, type keeps the value it had, so a default set by the caller survives.
bool parse_exr_type(const std::string& name, ExrType& type) {
  for (const ExrTypeName& e : kTypes) {
    if (name == e.name) {
      type = e.type;
      return true;
    }
  }
  return false;
}

bool parse_exr_compression(const std::string& name, ExrCompression& compression) {
  for (const ExrCompressionName& e : kCompressions) {
    if (name == e.name) {
      compression = e.compression;
      return true;
    }
  }
  return false;
}

std::string exr_type_names() { return name_list(kTypes); }
std::string exr_compression_names() { return name_list(kCompressions); }

float linear_of_srgb(float v) {
  const float m = std::fabs(v);
  // The curve works on the magnitude and the sign is put back after, as pow of a negative base
  // with this exponent is NaN. 0.5 gives (0.555 / 1.055)^2.4, about 0.214, and -0.5 gives about
  // -0.214.
  const float l = m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
  return v < 0 ? -l : l;
}

// The file of width x height pixels, written into the output file `open` makes of a header.
template <typename Open>
bool write_exr_to(const std::string& path, int width, int height, const float* rgba, std::string& error,
                  bool scene_linear, const ExrOptions& options, Open open) {
  if (width <= 0 || height <= 0 || !rgba) {
    error = "bad image for " + path;
    return false;
  }
  // A copy, so the caller's pixels stay as they are. The cast comes first so that the product is
  // computed in size_t, not int.
  std::vector<float> pre(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pre.size(); i += 4) {
    const float a = rgba[i + 3];
    // The curve is undone before the multiplication, because it is not linear: 0.5 at alpha 0.5
    // becomes 0.214 * 0.5 = 0.107, while the other order would give about 0.051. Alpha itself
    // never goes through the curve.
    for (int c = 0; c < 3; ++c) pre[i + c] = (scene_linear ? linear_of_srgb(rgba[i + c]) : rgba[i + c]) * a;
    pre[i + 3] = a;
  }
  use_exr_threads();
  try {
    Imf::Header header(width, height);
    header.compression() = imf_compression(options.compression);
    // The default chromaticities are BT.709's primaries with a D65 white, those of sRGB.
    Imf::addChromaticities(header, Imf::Chromaticities());
    const char* names[4] = {"R", "G", "B", "A"};
    const bool as_half = options.type == ExrType::half;
    for (const char* n : names) header.channels().insert(n, Imf::Channel(as_half ? Imf::HALF : Imf::FLOAT));
    // Opened inside the try, so a file that cannot be created ends as a message too. The object is
    // destroyed on leaving the block, before either return.
    std::unique_ptr<Imf::OutputFile> file = open(header);
    // Half channels are written from half samples (OpenEXR writes a slice of its channel's type
    // only): each the nearest half of the float.
    std::vector<half> halves;
    if (as_half) halves.assign(pre.begin(), pre.end());
    char* base = as_half ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(pre.data());
    const size_t bytes = as_half ? sizeof(half) : sizeof(float);
    // Strides in bytes between pixels and between rows of the interleaved buffer. At 1920 wide,
    // float gives 16 and 30720, half 8 and 15360.
    const size_t xs = 4 * bytes, ys = xs * width;
    Imf::FrameBuffer fb;
    for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(as_half ? Imf::HALF : Imf::FLOAT, base + c * bytes, xs, ys));
    file->setFrameBuffer(fb);
    file->writePixels(height);
  } catch (const std::exception& e) {
    error = "cannot write " + path + ": " + e.what();
    return false;
  }
  return true;
}

void set_exr_threads(int threads) {
  // Set before the count, so that a first write starting after this call keeps the choice.
  // Negative counts become 0.
  exr_threads_chosen().store(true);
  Imf::setGlobalThreadCount(std::max(0, threads));
}

bool write_exr(const std::string& path, int width, int height, const float* rgba, std::string& error,
               bool scene_linear, const ExrOptions& options) {
  const bool ok = write_exr_to(path, width, height, rgba, error, scene_linear, options, [&](const Imf::Header& header) {
    return std::make_unique<Imf::OutputFile>(path.c_str(), header);
  });
  // The output file object is already gone here, so the file is closed when it is removed.
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool write_exr(int fd, const std::string& shown, int width, int height, const float* rgba, std::string& error,
               bool scene_linear, const ExrOptions& options) {
  // Declared before the call because the output file holds a reference to it. Writing starts at
  // byte 0 whatever the descriptor's offset, and nothing is truncated.
  FdStream stream(fd, shown);
  return write_exr_to(shown, width, height, rgba, error, scene_linear, options, [&](const Imf::Header& header) {
    return std::make_unique<Imf::OutputFile>(stream, header);
  });
}

namespace {

// The channels of a layer file: R, G, B and A, or the grey Y and A; false with the names of any
// others, which would otherwise read as nothing at all.
bool layer_channels(const std::string& path, const Imf::ChannelList& channels, bool& grey, std::string& error) {
  // Names are compared whole, so "diffuse.R" counts as unknown. A file with A alone passes and
  // reads as black with that alpha.
  std::vector<std::string> unknown;
  bool colour = false, any = false;
  grey = false;
  for (auto it = channels.begin(); it != channels.end(); ++it) {
    const std::string name = it.name();
    any = true;
    if (name == "R" || name == "G" || name == "B") colour = true;
    else if (name == "Y") grey = true;
    else if (name != "A") unknown.push_back(name);
  }
  if (!unknown.empty()) {
    std::string names;
    // At most eight names are listed: ten unknown ones give eight and " and 2 more".
    const size_t shown = std::min<size_t>(unknown.size(), 8);
    for (size_t i = 0; i < shown; ++i) names += (i ? ", \"" : "\"") + unknown[i] + "\"";
    if (unknown.size() > shown) names += " and " + std::to_string(unknown.size() - shown) + " more";
    error = path + " has channel" + (unknown.size() > 1 ? "s " : " ") + names +
            (unknown.size() > 1 ? ", which are" : ", which is") + " not read: a layer has R, G, B and A, or Y (grey) and A";
    return false;
  }
  if (grey && colour) {
    error = path + " has both grey (Y) and colour (R, G, B) channels: a layer has one or the other";
    return false;
  }
  if (!any) {
    error = path + " has no channels";
    return false;
  }
  return true;
}

}  // namespace

bool read_exr(const std::string& path, int& width, int& height, std::vector<float>& rgba, std::string& error,
              int max_side, uint64_t max_bytes) {
  const int fd = open_input_file(path, error);
  if (fd < 0) return false;
  ::close(fd);
  // Sides far beyond any accepted one are refused by the library before it allocates by them
  // (the table of line offsets alone takes 8 bytes a line); the sizes between get the message
  // below.
  static const bool limited = [] {
    // These limits hold for the whole process, and the static makes them be set once even with
    // several threads reading. A max_side above 1048576 therefore has no effect beyond that size.
    Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
    Imf::Header::setMaxTileSize(1 << 20, 1 << 20);
    return true;
  }();
  (void)limited;
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    // Both ends of the data window belong to it, hence the + 1: 0 to 1919 is 1920. The subtraction
    // is done in long long because corners far apart would overflow int.
    const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
    const long long h = static_cast<long long>(dw.max.y) - dw.min.y + 1;
    // The header's size is checked before anything that size is allocated.
    if (w < 1 || h < 1 || w > max_side || h > max_side) {
      error = path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", larger than " +
              std::to_string(max_side) + "x" + std::to_string(max_side);
      return false;
    }
    if (held_pixel_bytes(w, h) > max_bytes) {
      error = pixel_budget_refusal(path, w, h, max_bytes);
      return false;
    }
    bool grey = false;
    if (!layer_channels(path, file.header().channels(), grey, error)) return false;
    // Set only after every header check has passed. If reading the pixels then fails, these two
    // are already changed while rgba still holds its old contents.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    std::vector<float> px(static_cast<size_t>(width) * height * 4, 0.0f);
    const char* names[4] = {grey ? "Y" : "R", "G", "B", "A"};
    Imf::FrameBuffer fb;
    const size_t xs = 4 * sizeof(float), ys = xs * width;
    // OpenEXR finds a pixel at base + x * xs + y * ys with the file's own coordinates, so base is
    // moved back by the window's corner. For a window 100 wide starting at (10, 5) that is 160 +
    // 8000 = 8160 bytes, and the first pixel lands at the start of px.
    char* base = reinterpret_cast<char*>(px.data()) - (static_cast<ptrdiff_t>(dw.min.x) * xs + dw.min.y * ys);
    for (int c = 0; c < 4; ++c) {
      if (grey && (c == 1 || c == 2)) continue;
      // The last argument fills a channel the file lacks: opaque alpha, black colour. Half
      // channels are converted to float by the library, as the slice asks for it.
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys, 1, 1, c == 3 ? 1.0 : 0.0));
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    for (size_t i = 0; i < px.size(); i += 4) {
      // Y was read into the red place. It is copied before the division, so all three are divided
      // by alpha alike.
      if (grey) px[i + 1] = px[i + 2] = px[i];
      const float a = px[i + 3];
      // Where alpha is 0 the colour stays as stored, which avoids infinities and NaN. No transfer
      // curve is applied: 0.107 at alpha 0.5 returns as 0.214, still linear.
      if (a > 0.0f) {
        px[i] /= a;
        px[i + 1] /= a;
        px[i + 2] /= a;
      }
    }
    rgba.swap(px);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise turn running out of
    // memory into an ordinary read error.
    throw OutOfMemory("reading " + path);
  } catch (const std::exception& e) {
    error = "cannot read " + path + ": " + e.what();
    return false;
  }
  return true;
}
