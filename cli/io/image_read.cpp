/*
 * Loads an image through the decoder its extension selects. For PNG, read_png owns the file, the
 * libpng structs and the buffers, while decode makes the calls that may jump out through the error
 * handler. The string registered with libpng carries the reason back: a fixed phrase when decode
 * itself refuses the size, libpng's own text otherwise. read_png then turns that reason into a
 * message or an OutOfMemory. Both formats fill a local image and move it out only on success, so a
 * failed read leaves the caller's image alone.
 */
#include "image_read.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "exr_io.h"
#include "file_names.h"
#include "input_file.h"

namespace {

// libpng requires that an error handler does not return, hence the jump to the setjmp in decode.
// The message is copied first because it may sit in a stack frame that the jump discards.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// libpng's own allocations fail with words of its own: "Out of memory", "insufficient memory".
bool libpng_out_of_memory(std::string message) {
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return message.find("out of memory") != std::string::npos || message.find("insufficient memory") != std::string::npos;
}

// Kept apart so that nothing it changes lives across the error jump: the buffers it fills are
// the caller's, so an error jump out of reading the pixels leaves them to their owner.
bool decode(png_structp png, png_infop info, FILE* file, uint64_t max_bytes, LoadedImage* out,
            std::vector<unsigned char>* pixels, std::vector<png_bytep>* row_list) {
  // An error raised further down comes back here with a non-zero value. The jump runs no
  // destructors, so this function's locals must stay plain values and references, never owners of
  // memory.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // The size is checked here, with the image's own numbers in the message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  // Stored before the checks below, so that read_png can name the size in its refusal; the min
  // keeps the value within an int.
  out->width = static_cast<int>(std::min<png_uint_32>(w, 0x7fffffff));
  out->height = static_cast<int>(std::min<png_uint_32>(h, 0x7fffffff));
  // read_png compares this text, and the one below, to choose its message, so both places must
  // change together.
  if (w > kMaxImageSide || h > kMaxImageSide) png_error(png, "too large");
  // A size equal to the budget passes: 8192 x 8192 pixels of 16 bytes are exactly kMaxLayerBytes.
  if (held_pixel_bytes(w, h) > max_bytes) png_error(png, "over the budget");
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  // Every file becomes RGBA of 8 or 16 bits: palettes and low-depth grey expanded, grey made
  // RGB, a missing alpha filled opaque.
  png_set_expand(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // png_set_expand already turns a tRNS chunk into alpha, so the opaque filler is only for files
  // with neither.
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  // PNG stores 16-bit samples high byte first. Where the probe's first byte is 1 the machine is
  // little-endian, and libpng must swap them for the memcpy below to read the right values.
  const uint16_t probe = 1;
  if (depth == 16 && *reinterpret_cast<const unsigned char*>(&probe) == 1) png_set_swap(png);
  // Has to follow the png_set calls: only then does png_get_rowbytes report the converted layout.
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  const int out_depth = depth == 16 ? 16 : 8;
  // The loops below count on four samples a pixel: a row 100 pixels wide must take 400 bytes at 8
  // bits, 800 at 16.
  if (row_bytes != static_cast<size_t>(w) * 4 * (out_depth / 8)) png_error(png, "unexpected pixel layout");
  std::vector<unsigned char>& data = *pixels;
  std::vector<png_bytep>& rows = *row_list;
  // All the memory first: when it runs out, it does so before any time goes into decoding.
  out->rgba.resize(static_cast<size_t>(w) * h * 4);
  // A bad_alloc from these resizes crosses no libpng frame and is caught in read_png, which still
  // destroys the structs and closes the file.
  data.resize(row_bytes * h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = data.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  out->bit_depth = out_depth;
  if (out_depth == 16) {
    for (size_t i = 0; i < out->rgba.size(); ++i) {
      uint16_t v;
      std::memcpy(&v, data.data() + 2 * i, 2);
      out->rgba[i] = v / 65535.0f;
    }
  } else {
    for (size_t i = 0; i < out->rgba.size(); ++i) out->rgba[i] = data[i] / 255.0f;
  }
  return true;
}

}  // namespace

bool read_png(const std::string& path, LoadedImage& out, std::string& error, uint64_t max_bytes) {
  const int fd = open_input_file(path, error);
  // On success the stream owns fd and fclose closes both; when fdopen fails, fd is still ours to
  // close.
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (!file) {
    if (fd >= 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
    }
    return false;
  }
  std::string png_error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  LoadedImage image;
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  bool ok = false;
  // A null from either create call is reported as memory running out.
  bool out_of_memory = !png || !info;
  try {
    ok = png && info && decode(png, info, file, max_bytes, &image, &pixels, &rows);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  // Reached after success, an error jump or a caught bad_alloc alike; null arguments stand for
  // structs that were never made.
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(file);
  if (out_of_memory || (!ok && libpng_out_of_memory(png_error))) {
    // What was allocated goes before the message is made.
    std::vector<float>().swap(image.rgba);
    std::vector<unsigned char>().swap(pixels);
    std::vector<png_bytep>().swap(rows);
    throw OutOfMemory("reading " + path +
                      (image.width > 0 ? " (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")"
                                       : std::string()));
  }
  if (!ok && png_error == "too large") {
    error = path + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", larger than " +
            std::to_string(kMaxImageSide) + "x" + std::to_string(kMaxImageSide);
    return false;
  }
  if (!ok && png_error == "over the budget") {
    error = pixel_budget_refusal(path, image.width, image.height, max_bytes);
    return false;
  }
  if (!ok) {
    error = "cannot read " + path + (png_error.empty() ? "" : ": " + png_error);
    return false;
  }
  out = std::move(image);
  return true;
}

std::string pixel_budget_refusal(const std::string& path, long long width, long long height, uint64_t max_bytes) {
  // max_bytes as the second argument keeps the needed size from reading the same as the budget
  // named beside it.
  return path + " is " + std::to_string(width) + "x" + std::to_string(height) + ": its pixels would need " +
         byte_size_text(held_pixel_bytes(width, height), max_bytes) + ", more than the " + byte_size_text(max_bytes) +
         " a layer may use";
}

bool read_layer_image(const std::string& path, LoadedImage& out, std::string& error) {
  return read_image(path, out, error, kMaxLayerBytes);
}

bool read_image(const std::string& path, LoadedImage& out, std::string& error, uint64_t max_bytes) {
  // The name alone decides: a PNG called "a.dat" is refused without being opened.
  const std::string ext = lower_extension(path);
  if (ext == "png") return read_png(path, out, error, max_bytes);
  if (ext == "exr") {
    LoadedImage image;
    if (!read_exr(path, image.width, image.height, image.rgba, error, kMaxImageSide, max_bytes)) return false;
    image.bit_depth = 32;
    out = std::move(image);
    return true;
  }
  error = path + ": not a .png or .exr image";
  return false;
}
