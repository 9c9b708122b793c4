// The distance-field maker on real fonts: the characters of a text, the tiles drawn from the
// first font that has each, their placement, sizes and ink areas, and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "atlas_probe.h"
#include "font_glyphs.h"
#include "glyph_maker.h"

namespace {

using atlas_probe::ink_box;
using atlas_probe::InkBox;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kMonoBold = kDejaVu + "DejaVuSansMono-Bold.ttf";
const std::string kMono = kDejaVu + "DejaVuSansMono.ttf";
const std::string kSans = kDejaVu + "DejaVuSans.ttf";
// Type 1 (PostScript outlines of cubic curves, 1000 units a em, a Unicode map FreeType builds
// from the glyph names) and a colour font of CBDT pictures; scripts/setup.sh installs both.
const std::string kType1 = "/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Bold.t1";
const std::string kColour = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// A font a test draws from, failing the test rather than skipping it when it is absent.
::testing::AssertionResult installed(const std::string& path, const char* package) {
  if (std::filesystem::is_regular_file(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " is missing: scripts/setup.sh installs " << package;
}

std::vector<uint32_t> characters(const std::string& text) {
  std::vector<uint32_t> out;
  std::string error;
  EXPECT_TRUE(text_characters(text, out, error)) << error;
  return out;
}

// Signed distance in texels at a texel, as the renderer decodes the byte.
double distance(const GlyphTile& t, int x, int y) {
  return atlas_probe::decode_em(t.texel[y * kSdfTile + x]) * kSdfInk;
}

double extent(const InkBox& b) { return std::max(b.width(), b.height()); }

}  // namespace

TEST(GlyphText, CharactersAreDistinctInOrderWithoutWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {"VIRELOOM 2027", {'V', 'I', 'R', 'E', 'L', 'O', 'M', '2', '0', '7'}},
      {"a\tb\nc\r\n d\u00A0e\u3000f\u2009a", {'a', 'b', 'c', 'd', 'e', 'f'}},
      {"\u30A2\u30A2\u4E00\U0001F600\u30A2", {0x30A2, 0x4E00, 0x1F600}},
      {" \t\n\u00A0\u3000", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(characters(c.text), c.want) << c.text;
}

TEST(GlyphText, MalformedUtf8AndControlsAreRefused) {
  struct Case {
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {"ab\xFF", "not valid UTF-8 (byte 2)"},
      {"\x80", "not valid UTF-8"},            // a continuation byte alone
      {"\xC0\x80", "not valid UTF-8"},        // overlong NUL
      {"\xE0\x80\xAF", "not valid UTF-8"},    // overlong '/'
      {"\xED\xA0\x80", "not valid UTF-8"},    // a surrogate
      {"\xF4\x90\x80\x80", "not valid UTF-8"},  // beyond U+10FFFF
      {"a\xE3\x81", "not valid UTF-8 (byte 1)"},  // cut short by the end
      {"\xE3\x81" "a", "not valid UTF-8"},    // cut short by a character
      {std::string("a\0b", 3), "control character U+0000"},
      {"a\x1B[31m", "control character U+001B"},
      {"\xC2\x9B", "control character U+009B"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out;
    std::string error;
    EXPECT_FALSE(text_characters(c.text, out, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(GlyphMaker, TilesAreCentredSignedDistanceFields) {
  const std::vector<uint32_t> cps = characters("VIRELOOM 2027");
  ASSERT_EQ(cps.size(), 10u);
  const FontGlyphs made = draw_font_glyphs({kMonoBold}, cps, SizeRule::kKeep);
  ASSERT_EQ(made.tiles.size(), cps.size());
  EXPECT_EQ(made.first_family, "DejaVu Sans Mono Bold");
  double largest = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    SCOPED_TRACE(static_cast<char>(cps[i]));
    const GlyphTile& t = made.tiles[i];
    const InkBox box = ink_box(t.texel);
    ASSERT_FALSE(box.empty);
    EXPECT_NEAR(box.cx(), kSdfCentre, 0.5);
    EXPECT_NEAR(box.cy(), kSdfCentre, 0.5);
    largest = std::max(largest, extent(box));
    // the ink area is the one the tile's own field encloses
    const atlas_probe::AreaEstimate area = atlas_probe::inside_area(t.texel, 8);
    EXPECT_NEAR(t.ink_area_em2 * kSdfInk * kSdfInk, area.area, area.tolerance);
    // the border of the tile is far outside every glyph
    EXPECT_GE(distance(t, 0, 0), kSdfRange - 0.1);
  }
  EXPECT_NEAR(largest, kFontGlyphExtent, 0.25);

  // strokes are negative: the middle of the bold stem of 'I' lies over 2 texels inside; the
  // middle of 'O' is its counter, outside, with the left stroke on the same row inside
  const GlyphTile& i_tile = made.tiles[1];
  EXPECT_LT(distance(i_tile, 31, 31), -2.0);
  EXPECT_LT(distance(i_tile, 32, 32), -2.0);
  const GlyphTile& o_tile = made.tiles[5];
  EXPECT_GT(distance(o_tile, 31, 31), 2.0);
  double row_min = 1e9;
  for (int x = 12; x < 24; ++x) row_min = std::min(row_min, distance(o_tile, x, 31));
  EXPECT_LT(row_min, -2.0);
}

TEST(GlyphMaker, Type1OutlinesDrawAsTheTrueTypeOnesDo) {
  ASSERT_TRUE(installed(kType1, "fonts-urw-base35"));
  // 'é' and '€' are found only through the glyph names; '@' is all curves
  const std::vector<uint32_t> cps = characters("IO@\u00E9\u20AC");
  const FontGlyphs made = draw_font_glyphs({kType1}, cps, SizeRule::kKeep);
  ASSERT_EQ(made.tiles.size(), cps.size());
  EXPECT_EQ(made.first_family, "Nimbus Mono PS Bold");
  double largest = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    SCOPED_TRACE(character_name(cps[i]));
    const GlyphTile& t = made.tiles[i];
    const InkBox box = ink_box(t.texel);
    ASSERT_FALSE(box.empty);
    EXPECT_NEAR(box.cx(), kSdfCentre, 0.5);
    EXPECT_NEAR(box.cy(), kSdfCentre, 0.5);
    // no glyph is a sliver or a box: each is a good part of the size, and inks a fraction of it
    EXPECT_GT(extent(box), 0.5 * kFontGlyphExtent);
    EXPECT_GT(t.ink_area_em2, 0.05);
    EXPECT_LT(t.ink_area_em2, 0.5);
    largest = std::max(largest, extent(box));
    const atlas_probe::AreaEstimate area = atlas_probe::inside_area(t.texel, 8);
    EXPECT_NEAR(t.ink_area_em2 * kSdfInk * kSdfInk, area.area, area.tolerance);
    EXPECT_GE(distance(t, 0, 0), kSdfRange - 0.1);
  }
  EXPECT_NEAR(largest, kFontGlyphExtent, 0.25);

  // the stem of 'I' is ink through the middle; the middle of 'O' is its counter, with the
  // left stroke on the same row inside
  const GlyphTile& i_tile = made.tiles[0];
  EXPECT_LT(distance(i_tile, 31, 31), -1.5);
  EXPECT_LT(distance(i_tile, 32, 32), -1.5);
  const GlyphTile& o_tile = made.tiles[1];
  EXPECT_GT(distance(o_tile, 31, 31), 2.0);
  double row_min = 1e9;
  for (int x = 8; x < 24; ++x) row_min = std::min(row_min, distance(o_tile, x, 31));
  EXPECT_LT(row_min, -1.5);

  // beside a TrueType fallback of 2048 units a em the set is measured in ems: the two glyphs'
  // heights compare as they do in the fonts
  // (the Type 1 font has no Hebrew)
  const FontGlyphs mixed = draw_font_glyphs({kType1, kSans}, characters("I\u05D0"), SizeRule::kKeep);
  EXPECT_EQ(mixed.font_of, (std::vector<int>{0, 1}));
  FontFaces fonts;
  const int type1 = fonts.open(kType1), sans = fonts.open(kSans);
  EXPECT_EQ(fonts.units_per_em(type1), 1000);
  EXPECT_EQ(fonts.units_per_em(sans), 2048);
  const double em_ratio = (fonts.outline(type1, 'I').height() / fonts.units_per_em(type1)) /
                          (fonts.outline(sans, 0x05D0).height() / fonts.units_per_em(sans));
  EXPECT_NEAR(ink_box(mixed.tiles[0].texel).height() / ink_box(mixed.tiles[1].texel).height(), em_ratio, 0.03);
}

TEST(GlyphMaker, KeepHoldsRelativeSizesFillDoesNot) {
  const std::vector<uint32_t> cps = characters(".M-");
  const FontGlyphs keep = draw_font_glyphs({kMono}, cps, SizeRule::kKeep);
  const FontGlyphs fill = draw_font_glyphs({kMono}, cps, SizeRule::kFill);
  const InkBox dot = ink_box(keep.tiles[0].texel), m = ink_box(keep.tiles[1].texel), dash = ink_box(keep.tiles[2].texel);
  EXPECT_NEAR(extent(m), kFontGlyphExtent, 0.25);
  EXPECT_LT(extent(dot), 0.3 * extent(m));
  EXPECT_LT(dash.height(), 0.3 * m.height());
  EXPECT_LT(keep.tiles[0].ink_area_em2, 0.1 * keep.tiles[1].ink_area_em2);
  for (const GlyphTile& t : fill.tiles) {
    const InkBox b = ink_box(t.texel);
    EXPECT_NEAR(extent(b), kFontGlyphExtent, 0.25);
    EXPECT_NEAR(b.cx(), kSdfCentre, 0.5);
    EXPECT_NEAR(b.cy(), kSdfCentre, 0.5);
  }
  // the largest glyph is drawn alike by both rules
  EXPECT_EQ(std::vector<unsigned char>(keep.tiles[1].texel, keep.tiles[1].texel + sizeof keep.tiles[1].texel),
            std::vector<unsigned char>(fill.tiles[1].texel, fill.tiles[1].texel + sizeof fill.tiles[1].texel));
}

TEST(GlyphMaker, EachCharacterComesFromTheFirstFontThatHasIt) {
  // DejaVu Sans Mono has no contour integral; DejaVu Sans has, and both have 'a'
  const std::vector<uint32_t> cps = characters("a\u222E");
  const FontGlyphs both = draw_font_glyphs({kMono, kSans}, cps, SizeRule::kFill);
  EXPECT_EQ(both.font_of, (std::vector<int>{0, 1}));
  const FontGlyphs mono = draw_font_glyphs({kMono}, characters("a"), SizeRule::kFill);
  const FontGlyphs sans = draw_font_glyphs({kSans}, characters("a\u222E"), SizeRule::kFill);
  auto bytes = [](const GlyphTile& t) { return std::vector<unsigned char>(t.texel, t.texel + sizeof t.texel); };
  EXPECT_EQ(bytes(both.tiles[0]), bytes(mono.tiles[0]));
  EXPECT_EQ(bytes(both.tiles[1]), bytes(sans.tiles[1]));
  EXPECT_NE(bytes(both.tiles[0]), bytes(sans.tiles[0]));  // the two fonts' 'a' differ
}

TEST(GlyphMaker, SameBytesOnAnyNumberOfThreads) {
  const std::vector<uint32_t> cps = characters("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@#%&");
  const FontGlyphs one = draw_font_glyphs({kSans}, cps, SizeRule::kKeep, 1);
  const FontGlyphs four = draw_font_glyphs({kSans}, cps, SizeRule::kKeep, 4);
  ASSERT_EQ(one.tiles.size(), four.tiles.size());
  for (size_t i = 0; i < one.tiles.size(); ++i) {
    EXPECT_EQ(std::memcmp(one.tiles[i].texel, four.tiles[i].texel, sizeof one.tiles[i].texel), 0) << i;
    EXPECT_EQ(one.tiles[i].ink_area_em2, four.tiles[i].ink_area_em2) << i;
  }
}

TEST(GlyphMaker, FontsThatCannotServeAreRefusedByName) {
  ASSERT_TRUE(installed(kType1, "fonts-urw-base35"));
  ASSERT_TRUE(installed(kColour, "fonts-noto-color-emoji"));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("glyph_maker_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string text_file = (dir / "notes.ttf").string();
  std::ofstream(text_file) << "not a font\n";
  // a bitmap font FreeType reads: one 8 x 8 'A' and nothing to take an outline from
  const std::string bitmap = (dir / "bitmap.bdf").string();
  std::ofstream(bitmap) << "STARTFONT 2.1\nFONT -misc-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                           "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\nFONT_ASCENT 8\n"
                           "FONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 1000 0\n"
                           "DWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\nENDFONT\n";
  struct Case {
    std::vector<std::string> fonts;
    std::string text;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{kMono}, "a\u222E\u4E00", {"the font has no U+222E '\u222E', U+4E00 '\u4E00'", "DejaVuSansMono.ttf"}},
      {{kMono, kMonoBold}, "\u222E", {"none of the fonts has U+222E", "DejaVuSansMono.ttf, DejaVuSansMono-Bold.ttf"}},
      {{kSans}, "\u2060", {"U+2060 has no ink"}},  // a character the font draws as nothing
      {{text_file}, "a", {text_file, "not a font file"}},
      {{kMono, text_file}, "a", {text_file, "not a font file"}},  // a fallback is checked before it is needed
      {{bitmap}, "A", {bitmap, "a bitmap font"}},
      // pictures at one fixed size, no outlines: named a colour font, not just a bitmap one
      {{kColour}, "\U0001F600", {kColour + " is a colour font"}},
      {{kMono, kColour}, "a", {kColour + " is a colour font"}},
      {{kType1}, "I\u05D0", {"the font has no U+05D0 '\u05D0' (NimbusMonoPS-Bold.t1)"}},
      {{(dir / "absent.ttf").string()}, "a", {"absent.ttf", "cannot open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      draw_font_glyphs(c.fonts, characters(c.text), SizeRule::kKeep);
      ADD_FAILURE() << "drawn";
    } catch (const std::runtime_error& e) {
      for (const std::string& part : c.says) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}
