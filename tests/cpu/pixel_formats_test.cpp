// Pixel layouts as the span job reads and writes them, seen through whole renders of flat
// blocks whose every pixel is a known colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "cpu_images.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity and NaN are the inputs where a conversion through comparisons alone easily goes astray:
// NaN fails every ordered comparison, and converting it or an infinity to an integer is undefined
// in C++.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Bitwise, so that NaN equals NaN and -0 differs from 0.
bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Each case puts one value into red, green and blue of a 3 x 1 frame and renders that frame once
// per layout. Alpha comes from the solid background and must be full whatever the colour is, NaN
// included. As the three colours are equal, a swap among them would pass here; the next test
// covers their order.
TEST(PixelFormats, OutputChannelsAreQuantisedPerLayout) {
  struct Case {
    float v;
    uint8_t q8;
    uint16_t q16;  // float layouts must hold v itself
  };
  // Expected integers are the clamped value times 255 or 32768, rounded with halves going up. For
  // 0.5 that is 127.5, so 128, and exactly 16384. For 2.5 / 32768 the 8-bit product is about 0.02,
  // so 0, while the 16-bit one is 2.5, so 3.
  const Case cases[] = {
      {0.5f, 128, 16384},                    // 127.5 rounds up
      {2.5f / 32768.0f, 0, 3},               // 2.5 rounds up, not to even
      {1.0f, 255, 32768},                    // 16-bit full scale is 32768, not 65535
      {1.7f, 255, 32768},                    // saturates
      {kInf, 255, 32768},
      {0.0f, 0, 0},
      {-0.2f, 0, 0},
      {-kInf, 0, 0},
      {kNaN, 0, 0},
      {0.75f, 191, 24576},                   // 191.25 rounds down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.v);
    const ZR_Params p = flat_block(3, 1, ZR_BG_COLOR, c.v, c.v, c.v);
    Image a8(3, 1, PIXEL_ARGB8), a16(3, 1, PIXEL_ARGB16), af(3, 1, PIXEL_ARGB_FLOAT), bf(3, 1, PIXEL_BGRA_FLOAT);
    // The loop goes over pointers because each render has to land in the image that is read back
    // below; a list of Image objects would hold copies.
    for (Image* img : {&a8, &a16, &af, &bf}) render_spans(p, nullptr, img->view);
    for (int x = 0; x < 3; ++x) {
      uint8_t b[4];
      uint16_t s[4];
      float f[4], g[4];
      a8.get(x, 0, b);
      a16.get(x, 0, s);
      af.get(x, 0, f);
      bf.get(x, 0, g);
      EXPECT_EQ(int{b[0]}, 255);
      EXPECT_EQ(s[0], 32768);
      EXPECT_EQ(f[0], 1.0f);
      EXPECT_EQ(g[3], 1.0f);
      // Colours sit at indices 1 to 3 in the ARGB layouts but at 0 to 2 in BGRA, where alpha comes
      // last, hence g[i - 1] beside f[i].
      for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(int{b[i]}, int{c.q8});
        EXPECT_EQ(s[i], c.q16);
        // Float layouts store the value as it is: no clamp, NaN stays NaN.
        EXPECT_TRUE(same_float(f[i], c.v)) << f[i];
        EXPECT_TRUE(same_float(g[i - 1], c.v)) << g[i - 1];
      }
    }
  }
}

TEST(PixelFormats, ChannelsLieInTheLayoutsMemoryOrder) {
  // red 0.25, green 0.5, blue 0.75, alpha 1: four different values in every layout
  const ZR_Params p = flat_block(2, 2, ZR_BG_COLOR, 0.25f, 0.5f, 0.75f);
  // Compares raw memory and not decoded channels, so a matching mistake in reading and writing
  // cannot hide a wrong order. The size passed in must be that of one pixel, as memcmp looks at
  // nothing beyond it.
  auto stored_as = [&](PixelLayout layout, const void* expected, size_t size) {
    SCOPED_TRACE(testing::Message() << "layout " << layout);
    Image img(2, 2, layout);
    render_spans(p, nullptr, img.view);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) EXPECT_EQ(std::memcmp(img.at(x, y), expected, size), 0) << x << "," << y;
    }
  };
  // 0.25 gives 63.75, so 64; 0.5 gives 127.5, so 128; 0.75 gives 191.25, so 191.
  const uint8_t argb8[4] = {255, 64, 128, 191};
  // Full scale is 32768 here, so the quarters are exact: 8192, 16384 and 24576.
  const uint16_t argb16[4] = {32768, 8192, 16384, 24576};
  const float argbf[4] = {1.0f, 0.25f, 0.5f, 0.75f};
  const float bgraf[4] = {0.75f, 0.5f, 0.25f, 1.0f};
  stored_as(PIXEL_ARGB8, argb8, sizeof argb8);
  stored_as(PIXEL_ARGB16, argb16, sizeof argb16);
  stored_as(PIXEL_ARGB_FLOAT, argbf, sizeof argbf);
  stored_as(PIXEL_BGRA_FLOAT, bgraf, sizeof bgraf);
}

TEST(PixelFormats, UnknownOutputLayoutIsNeverWritten) {
  // A width of 70 needs two spans per row, 64 pixels and then 6, so the short last span has to
  // refuse the layout as well.
  const ZR_Params p = flat_block(70, 2, ZR_BG_COLOR, 0.5f, 0.5f, 0.5f);
  for (uint32_t code : {4u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "layout " << code);
    Image img(70, 2, static_cast<PixelLayout>(code), 0x5A);
    render_spans(p, nullptr, img.view);
    // Goes through the whole buffer, not just the pixels. The first changed byte ends the test, so
    // later codes are then not tried.
    for (unsigned char c : img.bytes) ASSERT_EQ(c, 0x5A);
  }
}

// With ZR_BG_ORIGINAL and no glyphs an opaque source pixel comes out unchanged, so a float
// output shows exactly what the job read.
TEST(PixelFormats, SourcePixelsAreReadByTheirLayout) {
  // raw holds one pixel as it lies in memory, with room for the largest, four floats. read is the
  // expected colour by channel name, whatever the order in raw.
  struct Case {
    const char* what;
    PixelLayout layout;
    unsigned char raw[16];
    ZR_RGBA read;
  };
  // The byte helpers fill only the front of raw; Case c{} zeroes the rest and leaves the other
  // fields for with() to set.
  auto raw8 = [](uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    Case c{};
    const uint8_t v[4] = {a, r, g, b};
    std::memcpy(c.raw, v, sizeof v);
    return c;
  };
  auto raw16 = [](uint16_t a, uint16_t r, uint16_t g, uint16_t b) {
    Case c{};
    const uint16_t v[4] = {a, r, g, b};
    std::memcpy(c.raw, v, sizeof v);
    return c;
  };
  // Takes the floats by memory position, not by channel, because ARGB and BGRA cases share it.
  auto rawf = [](float m0, float m1, float m2, float m3) {
    Case c{};
    const float v[4] = {m0, m1, m2, m3};
    std::memcpy(c.raw, v, sizeof v);
    return c;
  };
  auto with = [](Case c, const char* what, PixelLayout layout, ZR_RGBA read) {
    c.what = what;
    c.layout = layout;
    c.read = read;
    return c;
  };
  const Case cases[] = {
      with(raw8(255, 51, 102, 204), "8-bit ARGB", PIXEL_ARGB8, {51 / 255.0f, 102 / 255.0f, 204 / 255.0f, 1.0f}),
      with(raw16(32768, 16384, 40000, 0), "16-bit ARGB, above full scale kept", PIXEL_ARGB16,
           {0.5f, 40000.0f / 32768.0f, 0.0f, 1.0f}),
      with(raw16(65535, 8192, 0, 1), "16-bit alpha above full scale", PIXEL_ARGB16,
           {0.25f, 0.0f, 1.0f / 32768.0f, 1.0f}),
      with(rawf(1.0f, 0.1f, 0.2f, 0.3f), "float ARGB", PIXEL_ARGB_FLOAT, {0.1f, 0.2f, 0.3f, 1.0f}),
      with(rawf(0.3f, 0.2f, 0.1f, 1.0f), "float BGRA", PIXEL_BGRA_FLOAT, {0.1f, 0.2f, 0.3f, 1.0f}),
      with(rawf(1.0f, 1.5f, -0.25f, 0.5f), "float beyond 0..1 kept", PIXEL_ARGB_FLOAT, {1.5f, -0.25f, 0.5f, 1.0f}),
      with(rawf(1.0f, kNaN, kInf, -kInf), "non-finite colour reads 0", PIXEL_ARGB_FLOAT, {0.0f, 0.0f, 0.0f, 1.0f}),
      with(rawf(kNaN, 0.5f, kInf, kNaN), "NaN alpha: transparent", PIXEL_BGRA_FLOAT, {0.0f, 0.0f, 0.0f, 0.0f}),
      with(rawf(kInf, 0.2f, 0.4f, 0.6f), "infinite alpha reads 0, not 1", PIXEL_ARGB_FLOAT, {0.0f, 0.0f, 0.0f, 0.0f}),
      with(rawf(1.0f, 0.1f, 0.2f, 0.3f), "unknown layout: transparent", static_cast<PixelLayout>(7),
           {0.0f, 0.0f, 0.0f, 0.0f}),
  };
  const ZR_Params p = flat_block(2, 1, ZR_BG_ORIGINAL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image src(2, 1, c.layout);
    // Copies just the bytes that a pixel of this layout has. A layout whose size is reported as 0
    // gets all 16 bytes of raw, so there is visible data that must be ignored.
    for (int x = 0; x < 2; ++x) std::memcpy(src.at(x, 0), c.raw, bytes_per_pixel(c.layout) ? bytes_per_pixel(c.layout) : 16);
    Image out(2, 1, PIXEL_ARGB_FLOAT);
    render_spans(p, &src.view, out.view);
    for (int x = 0; x < 2; ++x) {
      float f[4];
      out.get(x, 0, f);
      // The output is ARGB float, so alpha is compared at index 0 and the colours follow. The
      // comparison is bitwise: a result of -0 where 0 is expected fails.
      EXPECT_TRUE(same_float(f[0], c.read.a)) << f[0];
      EXPECT_TRUE(same_float(f[1], c.read.r)) << f[1];
      EXPECT_TRUE(same_float(f[2], c.read.g)) << f[2];
      EXPECT_TRUE(same_float(f[3], c.read.b)) << f[3];
    }
  }
}

TEST(PixelFormats, EveryEightBitSourceValueReadsAsItsQuotient) {
  // A true division: a product with a rounded 1/255 misses some bytes by one unit.
  Image src(256, 1, PIXEL_ARGB8);
  // Red rises while blue falls, so every byte value is read in both channels: x = 51 stores red 51
  // and blue 204. Alpha stays 255, since only an opaque source pixel passes through unchanged.
  for (int x = 0; x < 256; ++x) src.put<uint8_t>(x, 0, {255, static_cast<uint8_t>(x), 0, static_cast<uint8_t>(255 - x)});
  Image out(256, 1, PIXEL_ARGB_FLOAT);
  render_spans(flat_block(256, 1, ZR_BG_ORIGINAL), &src.view, out.view);
  for (int x = 0; x < 256; ++x) {
    float f[4];
    out.get(x, 0, f);
    // Exact equality is intended; a tolerance would let the one-unit error through.
    EXPECT_EQ(f[1], static_cast<float>(x) / 255.0f) << x;
    EXPECT_EQ(f[3], static_cast<float>(255 - x) / 255.0f) << x;
  }
}

}  // namespace
