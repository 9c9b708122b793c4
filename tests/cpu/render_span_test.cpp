// The span job: which pixels a job covers, where it finds its source pixel, and that every
// layout shows the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define VL_HAVE_GUARD_PAGE 1
#endif

#include "cpu_images.h"

namespace {

TEST(RenderSpan, SpansPerRowRoundsTheWidthUp) {
  const struct {
    int32_t width, spans;
  } cases[] = {{1, 1}, {63, 1}, {64, 1}, {65, 2}, {100, 2}, {128, 2}, {129, 3}, {0, 0}, {-5, 0}, {INT32_MAX, 33554432}};
  for (const auto& c : cases) EXPECT_EQ(spans_per_row(c.width), c.spans) << "width " << c.width;
}

TEST(RenderSpan, EachJobWritesExactlyItsSpan) {
  const struct {
    const char* what;
    int32_t width, height, spans, job;
    int32_t row, x0, x1;  // pixels [x0, x1) of row are written; x0 == x1: none
  } cases[] = {
      {"first span", 100, 1, 2, 0, 0, 0, 64},
      {"short last span of 36 pixels", 100, 1, 2, 1, 0, 64, 100},
      {"second row, second span", 100, 3, 2, 3, 1, 64, 100},
      {"third row, first span", 100, 3, 2, 4, 2, 0, 64},
      {"width 65: one-pixel span", 65, 2, 2, 3, 1, 64, 65},
      {"single pixel", 1, 1, 1, 0, 0, 0, 1},
      {"span starting past the width", 100, 2, 3, 2, 0, 0, 0},
      {"job past the last row", 100, 1, 2, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ZR_Params p = flat_block(c.width, c.height, ZR_BG_COLOR, 0.25f, 0.5f, 0.75f);
    Image out(c.width, c.height, PIXEL_ARGB_FLOAT, 0xA5, 16);
    const SpanJob closure{c.spans, &p, nullptr, &out.view};
    render_span(c.job, closure);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        float f[4];
        out.get(x, y, f);
        const bool inside = y == c.row && x >= c.x0 && x < c.x1;
        if (inside) {
          EXPECT_EQ(f[1], 0.25f) << x << "," << y;
        } else {
          uint32_t bits;
          std::memcpy(&bits, &f[1], sizeof bits);
          EXPECT_EQ(bits, 0xA5A5A5A5u) << "written outside the span at " << x << "," << y;
        }
      }
      // the row's padding after the last pixel
      for (int i = 0; i < 16; ++i) EXPECT_EQ(out.at(c.width, y)[i], 0xA5);
    }
  }
}

TEST(RenderSpan, SourceIsFoundThroughBothOrigins) {
  // Output origin (100, 50); the source's (110, 49) lies 10 pixels right and 1 row up, so
  // output (x, y) reads source (x - 10, y + 1) where that exists.
  Image src(8, 3, PIXEL_ARGB_FLOAT);
  src.view.origin_x = 110;
  src.view.origin_y = 49;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) src.put<float>(x, y, {1.0f, (x + 1) / 64.0f, (y + 1) / 8.0f, 0.5f});
  }
  Image out(24, 3, PIXEL_ARGB_FLOAT);
  out.view.origin_x = 100;
  out.view.origin_y = 50;
  render_spans(flat_block(24, 3, ZR_BG_ORIGINAL), &src.view, out.view);

  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 24; ++x) {
      const int sx = x - 10, sy = y + 1;
      const bool in_source = sx >= 0 && sx < 8 && sy < 3;
      float f[4];
      out.get(x, y, f);
      if (in_source) {
        EXPECT_EQ(f[0], 1.0f) << x << "," << y;
        EXPECT_EQ(f[1], (sx + 1) / 64.0f) << x << "," << y;
        EXPECT_EQ(f[2], (sy + 1) / 8.0f) << x << "," << y;
      } else {
        EXPECT_EQ(f[0], 0.0f) << "expected transparent at " << x << "," << y;
        EXPECT_EQ(f[1], 0.0f) << x << "," << y;
      }
    }
  }
}

TEST(RenderSpan, SourceWithoutDataCountsAsTransparent) {
  Image src(4, 1, PIXEL_ARGB_FLOAT);
  src.put<float>(0, 0, {1.0f, 1.0f, 1.0f, 1.0f});
  src.view.data = nullptr;
  Image out(4, 1, PIXEL_ARGB_FLOAT);
  render_spans(flat_block(4, 1, ZR_BG_ORIGINAL), &src.view, out.view);
  float f[4];
  out.get(0, 0, f);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 0.0f);
}

#if VL_HAVE_GUARD_PAGE
// A source whose pixels lie in a page that faults on any access.
struct GuardedSource {
  void* page = MAP_FAILED;
  size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  PixelView view{};
  GuardedSource() {
    page = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    view = PixelView{static_cast<unsigned char*>(page), 8, 8, 8 * 4, PIXEL_ARGB8, 0, 0};
  }
  ~GuardedSource() {
    if (page != MAP_FAILED) munmap(page, size);
  }
};

TEST(RenderSpan, SourceIsNeverReadWithoutOriginalBackground) {
  GuardedSource guarded;
  ASSERT_NE(guarded.page, MAP_FAILED);
  for (int background : {ZR_BG_TRANSPARENT, ZR_BG_COLOR}) {
    SCOPED_TRACE(testing::Message() << "background " << background);
    ZR_Params p = sample_xy_block(8, 8, 0.5f);
    p.background = background;
    Image with_source(8, 8, PIXEL_ARGB_FLOAT), without(8, 8, PIXEL_ARGB_FLOAT);
    render_spans(p, &guarded.view, with_source.view);  // a read would fault here
    render_spans(p, nullptr, without.view);
    EXPECT_EQ(with_source.bytes, without.bytes);
  }
}

// The control for the test above: the same guarded source is read, and faults, once the
// background asks for it.
TEST(RenderSpanDeathTest, GuardedSourceFaultsWhenRead) {
  EXPECT_DEATH(
      {
        GuardedSource guarded;
        ZR_Params p = sample_xy_block(8, 8, 0.5f);
        p.background = ZR_BG_ORIGINAL;
        Image out(8, 8, PIXEL_ARGB_FLOAT);
        render_spans(p, &guarded.view, out.view);
      },
      "");
}
#endif

TEST(RenderSpan, EveryLayoutShowsTheSamePicture) {
  const int w = 96, h = 64;
  ZR_Params p = sample_xy_block(w, h, 1.25f);
  Image f(w, h, PIXEL_ARGB_FLOAT), bgra(w, h, PIXEL_BGRA_FLOAT), q8(w, h, PIXEL_ARGB8), q16(w, h, PIXEL_ARGB16);
  for (Image* img : {&f, &bgra, &q8, &q16}) render_spans(p, nullptr, img->view);

  int lit = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float v[4], g[4];
      uint8_t b[4];
      uint16_t s[4];
      f.get(x, y, v);
      bgra.get(x, y, g);
      q8.get(x, y, b);
      q16.get(x, y, s);
      lit += v[0] > 0.25f;
      // the float layouts hold the same floats, only in another order
      EXPECT_EQ(std::memcmp(&g[0], &v[3], 4), 0);
      EXPECT_EQ(std::memcmp(&g[1], &v[2], 4), 0);
      EXPECT_EQ(std::memcmp(&g[2], &v[1], 4), 0);
      EXPECT_EQ(std::memcmp(&g[3], &v[0], 4), 0);
      for (int i = 0; i < 4; ++i) {
        const float c = std::isnan(v[i]) ? 0.0f : std::clamp(v[i], 0.0f, 1.0f);
        ASSERT_LE(std::fabs(b[i] - c * 255.0f), 0.5f + 1e-3f) << x << "," << y << " channel " << i;
        ASSERT_LE(std::fabs(s[i] - c * 32768.0f), 0.5f + 1e-2f) << x << "," << y << " channel " << i;
      }
    }
  }
  // the comparison means something only if rain was drawn
  EXPECT_GT(lit, w * h / 100);
}

}  // namespace
