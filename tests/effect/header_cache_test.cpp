// The process-wide cache of header pictures, from an empty start: this executable composes no
// other picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "header_art.h"
#include "header_image.h"

namespace {

HeaderTheme theme_of(float text, float dim, float accent) {
  HeaderTheme t;
  for (int c = 0; c < 3; ++c) {
    t.text[c] = text;
    t.dim[c] = dim;
    t.accent[c] = accent;
  }
  return t;
}

}  // namespace

// At most 32 pictures are ever composed; then a new theme gets the newest picture of its scale and
// layout, or nothing.
TEST(HeaderImage, StopsComposingAtThirtyTwoPictures) {
  ASSERT_EQ(header_image_count(), 0u);  // alone in its executable
  std::vector<const std::uint8_t*> made;
  auto theme_n = [](int n) { return theme_of((n % 8) / 7.0f, (n / 8) / 7.0f, 0.25f); };
  for (int n = 0; n < 30; ++n) made.push_back(build_header_image(1, false, theme_n(n)));
  const std::uint8_t* newest_bgra = build_header_image(1, true, theme_n(30));
  const std::uint8_t* newest_2x = build_header_image(2, false, theme_n(31));
  EXPECT_EQ(std::set<const std::uint8_t*>(made.begin(), made.end()).size(), 30u);
  ASSERT_EQ(header_image_count(), 32u);

  EXPECT_EQ(build_header_image(1, false, theme_n(35)), made.back());
  EXPECT_EQ(build_header_image(1, true, theme_n(36)), newest_bgra);
  EXPECT_EQ(build_header_image(2, false, theme_n(37)), newest_2x);
  EXPECT_EQ(build_header_image(2, true, theme_n(38)), nullptr);
  // Known themes still find their own picture.
  EXPECT_EQ(build_header_image(1, false, theme_n(3)), made[3]);
  EXPECT_EQ(header_image_count(), 32u);
  // Each picture is its own theme's: a fully covered pixel of the name has the theme's text colour.
  const HeaderArt* art = header_art(1);
  ASSERT_NE(art, nullptr);
  int at = 0;
  while (at < art->width * art->height && (art->title[at] != 255 || art->logo[at * 4 + 3] != 0)) ++at;
  ASSERT_LT(at, art->width * art->height);
  for (int n = 0; n < 30; ++n) {
    EXPECT_EQ(made[n][at * 4 + 0], 255) << n;
    EXPECT_EQ(made[n][at * 4 + 1], static_cast<int>(theme_n(n).text[0] * 255.0f + 0.5f)) << n;
  }
}
