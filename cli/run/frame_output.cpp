#include "frame_output.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "confined_dir.h"
#include "exr_io.h"
#include "input_file.h"
#include "png_io.h"

namespace fs = std::filesystem;

namespace {

// Round half up (as lround does for these non-negative values) into 0..255 and 0..65535.
uint16_t to_u16(float v) {
  if (!(v > 0)) return 0;
  return static_cast<uint16_t>(std::lround(std::min(v, 1.0f) * 65535.0f));
}
uint8_t to_u8(float v) {
  if (!(v > 0)) return 0;
  return static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
}

// An integer world's samples take few values: each conversion is tabulated from the same
// float arithmetic the per-pixel path uses, so the tables give the same bytes, only without a
// float round trip per sample. Each table is built the first time a world needs it.
struct Tables8 {
  uint8_t u8[256];    // sample / 255
  uint16_t u16[256];  // sample / 255
  bool u8_same = true;  // u8 gives every sample back as it is
  Tables8() {
    for (int c = 0; c < 256; ++c) {
      u8[c] = to_u8(c / 255.0f);
      u16[c] = to_u16(c / 255.0f);
      u8_same = u8_same && u8[c] == c;
    }
  }
};
struct OverBlack8 {
  uint8_t of[256][256];  // [alpha][colour]: colour / 255 times clamped alpha / 255
  OverBlack8() {
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c) of[a][c] = to_u8(c / 255.0f * std::min(std::max(a / 255.0f, 0.0f), 1.0f));
  }
};
struct Tables16 {
  std::vector<uint8_t> u8;    // sample / 32768
  std::vector<uint16_t> u16;  // sample / 32768
  Tables16() : u8(65536), u16(65536) {
    for (int c = 0; c < 65536; ++c) {
      u8[static_cast<size_t>(c)] = to_u8(c / 32768.0f);
      u16[static_cast<size_t>(c)] = to_u16(c / 32768.0f);
    }
  }
};

const Tables8& tables8() {
  static const Tables8 t;
  return t;
}
const OverBlack8& over_black8() {
  static const OverBlack8 t;
  return t;
}
const Tables16& tables16() {
  static const Tables16 t;
  return t;
}

const unsigned char* row_of(const HostWorld& w, int y) {
  return w.storage.data() + static_cast<size_t>(y) * static_cast<size_t>(w.world.rowbytes);
}

size_t samples_of(const HostWorld& w) { return static_cast<size_t>(w.world.width) * w.world.height * 4; }

// The samples of a file of the world's size; memory running out says so, with the size.
template <typename T>
std::vector<T> file_samples(const HostWorld& w) {
  try {
    return std::vector<T>(samples_of(w));
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("converting a frame of " + std::to_string(w.world.width) + "x" +
                      std::to_string(w.world.height) + " for writing");
  }
}

// Reads the four ARGB samples of pixel x of a row, in the world's own type.
template <typename T>
void argb(const unsigned char* row, int x, T out[4]) {
  std::memcpy(out, row + static_cast<size_t>(x) * 4 * sizeof(T), 4 * sizeof(T));
}

// One row of 8-bit ARGB pixels as RGBA, for samples that keep their values. Read as a
// little-endian word, a pixel's RGBA is its ARGB turned by one byte.
void argb8_row_as_rgba(const unsigned char* __restrict row, int width, uint8_t* __restrict out) {
  const size_t n = static_cast<size_t>(width) * 4;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
  }
#endif
  for (; i < n; i += 4) {
    out[i] = row[i + 1];
    out[i + 1] = row[i + 2];
    out[i + 2] = row[i + 3];
    out[i + 3] = row[i];
  }
}

}  // namespace

std::vector<uint8_t> rgba8_of(const HostWorld& w, bool over_black) {
  std::vector<uint8_t> out = file_samples<uint8_t>(w);
  uint8_t* o = out.data();
  const Tables8* t8 = w.bpc == 8 ? &tables8() : nullptr;
  const OverBlack8* black = w.bpc == 8 && over_black ? &over_black8() : nullptr;
  const Tables16* t16 = w.bpc == 16 && !over_black ? &tables16() : nullptr;
  for (int y = 0; y < w.world.height; ++y) {
    const unsigned char* row = row_of(w, y);
    if (t8 && !black && t8->u8_same) {
      argb8_row_as_rgba(row, w.world.width, o);
      o += static_cast<size_t>(w.world.width) * 4;
      continue;
    }
    for (int x = 0; x < w.world.width; ++x, o += 4) {
      if (w.bpc == 8) {
        uint8_t c[4];
        argb(row, x, c);
        const uint8_t* tab = black ? black->of[c[0]] : t8->u8;
        o[0] = tab[c[1]];
        o[1] = tab[c[2]];
        o[2] = tab[c[3]];
        o[3] = black ? 255 : t8->u8[c[0]];
        continue;
      }
      float f[4];
      if (w.bpc == 16) {
        uint16_t c[4];
        argb(row, x, c);
        if (!over_black) {
          for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = t16->u8[c[i]];
          continue;
        }
        for (int i = 0; i < 4; ++i) f[i] = c[i] / 32768.0f;
      } else {
        argb(row, x, f);
      }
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
  std::vector<uint16_t> out = file_samples<uint16_t>(w);
  const Tables8* t8 = w.bpc == 8 ? &tables8() : nullptr;
  const Tables16* t16 = w.bpc == 16 ? &tables16() : nullptr;
  uint16_t* o = out.data();
  for (int y = 0; y < w.world.height; ++y) {
    const unsigned char* row = row_of(w, y);
    for (int x = 0; x < w.world.width; ++x, o += 4) {
      if (w.bpc == 8) {
        uint8_t c[4];
        argb(row, x, c);
        for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = t8->u16[c[i]];
      } else if (w.bpc == 16) {
        uint16_t c[4];
        argb(row, x, c);
        for (int i = 0; i < 4; ++i) o[(i + 3) % 4] = t16->u16[c[i]];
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
  std::vector<float> out = file_samples<float>(w);
  size_t i = 0;
  for (int y = 0; y < w.world.height; ++y) {
    for (int x = 0; x < w.world.width; ++x, i += 4) {
      const PF_PixelFloat p = host_world_pixel(w, x, y);
      out[i] = p.red;
      out[i + 1] = p.green;
      out[i + 2] = p.blue;
      out[i + 3] = p.alpha;
    }
  }
  return out;
}

ImageJob image_job(const std::string& path, bool exr, int png_depth, const HostWorld& w) {
  ImageJob job;
  job.path = path;
  job.exr = exr;
  job.width = w.world.width;
  job.height = w.world.height;
  job.png_depth = png_depth;
  if (exr) job.rgba_float = rgba_float_of(w);
  else if (png_depth == 16) job.rgba16 = rgba16_of(w);
  else job.rgba8 = rgba8_of(w);
  return job;
}
