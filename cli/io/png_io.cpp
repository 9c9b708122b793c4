#include "png_io.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// PNG is written here rather than through libpng: the format is four chunks, and a
// whole-buffer deflate encodes a 1080p frame several times faster than zlib's stream at a
// similar size. Every row takes the Paeth filter: on rendered rain (the five looks of the
// benchmark) trying all five filters per row, as libpng does, makes files at most 0.1 %
// smaller at three times the filtering time.

namespace {

void put_u32(std::vector<unsigned char>& out, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t size) {
  put_u32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  put_u32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

inline unsigned char paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int ab = pa <= pb ? a : b;
  const int pab = pa <= pb ? pa : pb;
  return static_cast<unsigned char>(pab <= pc ? ab : c);
}

// One row's Paeth-filtered bytes of bpp-byte pixels. With SSE2, sixteen bytes at a time in
// 16-bit lanes (the predictor's distances reach 510): the same predictor, byte for byte.
void paeth_row(const unsigned char* __restrict row, const unsigned char* __restrict up, size_t n, size_t bpp,
               unsigned char* __restrict f) {
  const size_t lead = bpp < n ? bpp : n;
  for (size_t i = 0; i < lead; ++i) f[i] = static_cast<unsigned char>(row[i] - up[i]);
  size_t i = lead;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const auto predict = [zero](__m128i a, __m128i b, __m128i c) {
    const auto abs16 = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i take_b = _mm_cmpgt_epi16(pa, pb);  // pa <= pb takes a
    const __m128i ab = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, a));
    const __m128i take_c = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
    return _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, ab));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i - bpp));
    const __m128i lo = predict(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = predict(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i), _mm_sub_epi8(x, _mm_packus_epi16(lo, hi)));
  }
#endif
  for (; i < n; ++i) f[i] = static_cast<unsigned char>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp]));
}

// The image as PNG scan lines: the Paeth filter byte and the filtered bytes of each row,
// big-endian samples. Left uninitialised until written: every byte of it is.
std::unique_ptr<unsigned char[]> filtered_rows(const ImageRef& image, size_t& size) {
  const size_t bpp = static_cast<size_t>(image.channels) * (image.bit_depth / 8);
  const size_t n = bpp * static_cast<size_t>(image.width);
  const size_t h = static_cast<size_t>(image.height);
  size = (n + 1) * h;
  std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
  std::vector<unsigned char> prev(n, 0), cur(n);
  const uint16_t probe = 1;
  const bool swap = image.bit_depth == 16 && *reinterpret_cast<const unsigned char*>(&probe) == 1;
  for (size_t y = 0; y < h; ++y) {
    const unsigned char* src = static_cast<const unsigned char*>(image.pixels) + y * image.row_bytes;
    if (swap) {
      for (size_t i = 0; i + 1 < n; i += 2) {
        cur[i] = src[i + 1];
        cur[i + 1] = src[i];
      }
    } else {
      std::memcpy(cur.data(), src, n);
    }
    unsigned char* line = out.get() + y * (n + 1);
    line[0] = 4;  // Paeth
    paeth_row(cur.data(), prev.data(), n, bpp, line + 1);
    prev.swap(cur);
  }
  return out;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The PNG file around the image's zlib stream.
void png_file(const ImageRef& image, const unsigned char* packed, size_t packed_size, std::vector<unsigned char>& out) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.assign(signature, signature + 8);
  std::vector<unsigned char> ihdr;
  put_u32(ihdr, static_cast<uint32_t>(image.width));
  put_u32(ihdr, static_cast<uint32_t>(image.height));
  const unsigned char color_type = image.channels == 1 ? 0 : image.channels == 3 ? 2 : 6;
  const unsigned char rest[5] = {static_cast<unsigned char>(image.bit_depth), color_type, 0, 0, 0};
  ihdr.insert(ihdr.end(), rest, rest + 5);
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  put_chunk(out, "IDAT", packed, packed_size);
  put_chunk(out, "IEND", nullptr, 0);
}

bool valid_image(const ImageRef& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels || (image.bit_depth != 8 && image.bit_depth != 16) ||
      (image.channels != 1 && image.channels != 3 && image.channels != 4)) {
    error = "bad image";
    return false;
  }
  return true;
}

// One strip of scan lines as raw deflate, ended at a byte by an empty stored block (a sync
// flush) so the next strip's stream can follow it, or as the stream's final block.
bool deflate_strip(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, size) + 16);
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0;
  out.resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

}  // namespace

ImageRef packed_image(int width, int height, int channels, const void* pixels) {
  ImageRef image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.pixels = pixels;
  image.row_bytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  return image;
}

bool encode_png(const ImageRef& image, std::vector<unsigned char>& out, std::string& error) {
  return encode_png(image, out, error, kPngDeflateLevel);
}

bool encode_png(const ImageRef& image, std::vector<unsigned char>& out, std::string& error, int level) {
  if (!valid_image(image, error)) return false;
  size_t rows_size = 0;
  const std::unique_ptr<unsigned char[]> rows = filtered_rows(image, rows_size);
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) {
    error = "out of memory";
    return false;
  }
  // Uninitialised: only the pages deflate writes are ever touched.
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rows_size);
  const std::unique_ptr<unsigned char[]> packed(new unsigned char[bound]);
  const size_t packed_size = libdeflate_zlib_compress(compressor.get(), rows.get(), rows_size, packed.get(), bound);
  if (packed_size == 0 || packed_size > 0x7FFFFFFFu) {
    error = "image too large for PNG";
    return false;
  }

  png_file(image, packed.get(), packed_size, out);
  return true;
}

bool write_png(const std::string& path, const ImageRef& image, std::string& error) {
  std::vector<unsigned char> bytes;
  if (!encode_png(image, bytes, error)) {
    error += " for " + path;
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : write_errno);
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool encode_png_strips(const ImageRef& image, int strips, std::vector<unsigned char>& out, std::string& error) {
  if (!valid_image(image, error)) return false;
  size_t rows_size = 0;
  const std::unique_ptr<unsigned char[]> rows = filtered_rows(image, rows_size);
  const size_t height = static_cast<size_t>(image.height), line = rows_size / height;
  const size_t count = std::min(height, static_cast<size_t>(std::max(1, strips)));
  std::vector<std::vector<unsigned char>> packed(count);
  std::vector<char> ok(count, 0);
  const auto strip = [&](size_t k) {
    const size_t first = height * k / count, end = height * (k + 1) / count;
    ok[k] = deflate_strip(rows.get() + first * line, (end - first) * line, k + 1 == count, packed[k]);
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < count; ++k) threads.emplace_back(strip, k);
  strip(0);
  for (std::thread& t : threads) t.join();
  // zlib's header (deflate, 32 KiB window, fastest), the strips, the Adler-32 of every line.
  std::vector<unsigned char> stream = {0x78, 0x01};
  for (size_t k = 0; k < count; ++k) {
    if (!ok[k]) {
      error = "out of memory";
      return false;
    }
    stream.insert(stream.end(), packed[k].begin(), packed[k].end());
  }
  put_u32(stream, libdeflate_adler32(1, rows.get(), rows_size));
  if (stream.size() > 0x7FFFFFFFu) {
    error = "image too large for PNG";
    return false;
  }
  png_file(image, stream.data(), stream.size(), out);
  return true;
}
