/*
 * Composes the header picture from masks, logo and theme colours and caches it. build_header_image
 * reduces the theme to a key, searches the cache under its lock and calls compose only on a miss.
 * Pictures are never removed or changed, so the returned pointers stay usable after the lock is
 * released.
 */
#include "header_image.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "header_art.h"

namespace {

constexpr std::size_t kMaxPictures = 32;

struct Picture {
  int scale;
  bool bgra;
  std::uint64_t key;
  std::vector<std::uint8_t> pixels;
};

struct Cache {
  std::mutex lock;
  std::vector<std::unique_ptr<Picture>> pictures;  // oldest first; never changed once added
};

Cache& cache() {
  static Cache c;
  return c;
}

// Rounds to nearest, so 0.5 gives 128. v must lie within 0 to 1 to fit a byte.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(v * 255.0f + 0.5f); }

void compose(const HeaderArt& art, bool bgra, const HeaderTheme& theme, std::uint8_t* out) {
  const std::uint8_t* masks[3] = {art.title, art.secondary, art.link};
  const float* colours[3] = {theme.text, theme.dim, theme.accent};
  const std::size_t count = static_cast<std::size_t>(art.width) * art.height;
  for (std::size_t i = 0; i < count; ++i) {
    float c[3] = {0, 0, 0};  // premultiplied
    float a = 0;
    for (int m = 0; m < 3; ++m) {
      const float k = masks[m][i] / 255.0f;
      if (k <= 0) continue;
      // Each mask is laid over the ones before it: two coverages of 0.5 leave a at 0.5, then 0.75.
      for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * (1 - k) + colours[m][ch] * k;
      a = a * (1 - k) + k;
    }
    const std::uint8_t* logo = art.logo + i * 4;
    const float o = logo[3] / 255.0f;
    const float q = a * (1 - o) + o;
    std::uint8_t rgb[3] = {0, 0, 0};
    // Dividing by q turns the premultiplied sum back into straight colour; a fully transparent
    // pixel stays black, which avoids dividing by zero.
    if (q > 0) {
      for (int ch = 0; ch < 3; ++ch) rgb[ch] = to_byte(std::min(1.0f, (c[ch] * (1 - o) + logo[ch] / 255.0f * o) / q));
    }
    const std::uint8_t alpha = to_byte(q);
    std::uint8_t* p = out + i * 4;
    if (bgra) {
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
      p[3] = alpha;
    } else {
      p[0] = alpha;
      p[1] = rgb[0];
      p[2] = rgb[1];
      p[3] = rgb[2];
    }
  }
}

}  // namespace

std::uint64_t header_theme_key(const HeaderTheme& theme) {
  std::uint64_t key = 0;
  for (const float* colour : {theme.text, theme.dim, theme.accent}) {
    for (int ch = 0; ch < 3; ++ch) {
      const float v = std::clamp(colour[ch], 0.0f, 1.0f);
      const std::uint64_t q = v >= 0 ? static_cast<std::uint64_t>(v * 31.0f + 0.5f) : 0;  // a NaN channel counts as 0
      // Nine channels of 5 bits fill 45 bits, so none is shifted out. A channel of 0.8 is stored
      // as 25.
      key = (key << 5) | q;
    }
  }
  return key;
}

const std::uint8_t* build_header_image(int scale, bool bgra, const HeaderTheme& theme) {
  const std::uint64_t key = header_theme_key(theme);
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  for (const auto& p : c.pictures) {
    if (p->scale == scale && p->bgra == bgra && p->key == key) return p->pixels.data();
  }
  if (c.pictures.size() >= kMaxPictures) {
    // Searched from the back, where the newest pictures are.
    for (auto it = c.pictures.rbegin(); it != c.pictures.rend(); ++it) {
      if ((*it)->scale == scale && (*it)->bgra == bgra) return (*it)->pixels.data();
    }
    return nullptr;
  }
  const HeaderArt* art = header_art(scale);
  if (!art) return nullptr;
  auto picture = std::make_unique<Picture>();
  picture->scale = scale;
  picture->bgra = bgra;
  picture->key = key;
  picture->pixels.resize(static_cast<std::size_t>(art->width) * art->height * 4);
  compose(*art, bgra, theme, picture->pixels.data());
  // Reserving the full limit up front means later additions do not reallocate the list.
  c.pictures.reserve(kMaxPictures);
  c.pictures.push_back(std::move(picture));
  return c.pictures.back()->pixels.data();
}

std::size_t header_image_count() {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.pictures.size();
}
