/*
 * Loads a PNG or OpenEXR file into float RGBA, choosing the reader by the file's extension.
 * read_png owns the file, the libpng structures and the buffers, while decode does the libpng work
 * inside them. A libpng error travels from on_png_error by a long jump back into decode, which
 * returns false, and the message waits in a string that read_png turns into the caller's error.
 * Both formats fill a local image first, so the caller's image changes only on success.
 */
#include "image_read.h"

#include <png.h>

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

namespace {

// libpng requires that an error handler does not return. The message is copied into read_png's
// string before the jump.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

// Empty on purpose of silence: with no handler given, libpng would print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// Kept apart so that nothing it changes lives across the error jump: the buffers it fills are
// the caller's, so an error jump out of reading the pixels leaves them to their owner.
bool decode(png_structp png, png_infop info, FILE* file, LoadedImage* out, std::vector<unsigned char>* pixels,
            std::vector<png_bytep>* row_list) {
  // Errors raised by the libpng calls below come back here, so this has to run before the first of
  // them.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // The size is checked here, with the image's own numbers in the message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  // The size goes into out before the error is raised, because read_png quotes it in its message.
  // It recognises this case by the exact text "too large", so the two strings must stay the same.
  if (w > kMaxImageSide || h > kMaxImageSide) {
    out->width = static_cast<int>(std::min<png_uint_32>(w, 0x7fffffff));
    out->height = static_cast<int>(std::min<png_uint_32>(h, 0x7fffffff));
    png_error(png, "too large");
  }
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  // Every file becomes RGBA of 8 or 16 bits: palettes and low-depth grey expanded, grey made
  // RGB, a missing alpha filled opaque.
  png_set_expand(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // png_set_expand already turns a tRNS chunk into alpha, so an opaque alpha is added only when
  // the file has neither an alpha channel nor tRNS.
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  // PNG stores 16-bit samples high byte first. On a host whose low byte comes first they are
  // swapped, so that the memcpy below reads native values.
  const uint16_t probe = 1;
  if (depth == 16 && *reinterpret_cast<const unsigned char*>(&probe) == 1) png_set_swap(png);
  // Applies the transformations requested above to info; the row size read next would otherwise
  // describe the file's own layout.
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  const int out_depth = depth == 16 ? 16 : 8;
  // The loops below rely on four samples per pixel: a row 100 pixels wide must be 400 bytes at 8
  // bits or 800 at 16.
  if (row_bytes != static_cast<size_t>(w) * 4 * (out_depth / 8)) png_error(png, "unexpected pixel layout");
  std::vector<unsigned char>& data = *pixels;
  std::vector<png_bytep>& rows = *row_list;
  data.resize(row_bytes * h);
  rows.resize(h);
  // The row pointers point into data, which must not be resized from here on.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = data.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->bit_depth = out_depth;
  out->rgba.resize(static_cast<size_t>(w) * h * 4);
  // 65535 becomes 1.0 and 0 stays 0.0. memcpy reads each sample without assuming that the byte
  // buffer is aligned for it.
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

bool read_png(const std::string& path, LoadedImage& out, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string png_error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  LoadedImage image;
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  bool ok = false;
  // The buffers in decode can be large enough for an allocation to fail; catching that here lets
  // the cleanup below run.
  try {
    ok = png && info && decode(png, info, file, &image, &pixels, &rows);
  } catch (const std::bad_alloc&) {
    png_error = "not enough memory";
  }
  // Success and failure both pass through this cleanup, including the cases where png or info
  // could not be created.
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(file);
  if (!ok && png_error == "too large") {
    error = path + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", larger than " +
            std::to_string(kMaxImageSide) + "x" + std::to_string(kMaxImageSide);
    return false;
  }
  if (!ok) {
    error = "cannot read " + path + (png_error.empty() ? "" : ": " + png_error);
    return false;
  }
  out = std::move(image);
  return true;
}

// The EXR reader gets the same side limit as PNG. The depth is set here, since read_exr is not
// handed that field.
bool read_image(const std::string& path, LoadedImage& out, std::string& error) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return read_png(path, out, error);
  if (ext == "exr") {
    LoadedImage image;
    if (!read_exr(path, image.width, image.height, image.rgba, error, kMaxImageSide)) return false;
    image.bit_depth = 32;
    out = std::move(image);
    return true;
  }
  error = path + ": not a .png or .exr image";
  return false;
}
