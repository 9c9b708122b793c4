/*
 * Checks an image, opens the file and encodes the rows through libpng. An error inside encode
 * travels by long jump: on_png_error stores the message in write_png's string and jumps back into
 * encode, which returns false. write_png then releases everything on one path and removes the file
 * if encoding or closing failed.
 */
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <vector>

namespace {

// libpng requires that an error handler does not return, so the message is copied first and the
// jump comes last.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Kept apart so that nothing it changes lives across the error jump.
bool encode(png_structp png, png_infop info, FILE* file, const ImageRef& image, int color_type,
            png_const_bytep* rows) {
  // Returns 0 at first and nonzero after a jump. The jump runs no destructors, so no object that
  // needs one may be created below this line.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  const uint16_t probe = 1;
  const bool little_endian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  // PNG stores 16-bit samples high byte first: 0x1234 lies in little-endian memory as 34 12 and
  // must be swapped. The swap is set after png_write_info and before any row.
  if (image.bit_depth == 16 && little_endian) png_set_swap(png);
  png_write_rows(png, const_cast<png_bytepp>(rows), static_cast<png_uint_32>(image.height));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool write_png(const std::string& path, const ImageRef& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels ||
      (image.bit_depth != 8 && image.bit_depth != 16)) {
    error = "bad image for " + path;
    return false;
  }
  int color_type = PNG_COLOR_TYPE_RGB;
  if (image.channels == 1) color_type = PNG_COLOR_TYPE_GRAY;
  else if (image.channels == 4) color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  else if (image.channels != 3) {
    error = "bad channel count for " + path;
    return false;
  }

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string png_error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_error, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_const_bytep> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // row_bytes is the distance between rows and may include padding: with 2048, row 2 starts 4096
    // bytes in.
    rows[static_cast<size_t>(y)] = static_cast<const unsigned char*>(image.pixels) + y * image.row_bytes;
  }
  const bool ok = png && info && encode(png, info, file, image, color_type, rows.data());
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close
  // after a successful encode.
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) {
    error = "cannot write " + path + (png_error.empty() ? "" : ": " + png_error);
    std::remove(path.c_str());
    return false;
  }
  return true;
}
