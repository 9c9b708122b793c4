// The committed charset tables: ranges, glyph lists, sharing between sets, names, ink areas
// and the glyph constants.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "atlas_probe.h"
#include "glyph_set.h"

namespace {

// A run of consecutive glyph indices, both ends included.
struct GlyphRun {
  int first;
  int last;
};

struct SetRow {
  const char* name;
  int start;
  int count;
  std::vector<GlyphRun> glyphs;  // the set's glyph table, in table order
};

// Popup order. Indices, counts and contents are stored in projects and must not move.
const std::vector<SetRow>& expected_sets() {
  static const std::vector<SetRow> rows = {
      {"Kelvane Code", 0, 73, {{0, 72}}},
      {"Katakana", 73, 71, {{73, 143}}},
      {"Hiragana", 144, 71, {{144, 214}}},
      {"Japanese (Kana + Kanji)", 215, 293, {{73, 365}}},
      {"Chinese (Hanzi)", 508, 304, {{366, 669}}},
      {"Korean (Hangul)", 812, 132, {{670, 801}}},
      {"Binary", 944, 2, {{802, 803}}},
      {"Hexadecimal", 946, 16, {{802, 817}}},
      {"Numbers", 962, 10, {{802, 811}}},
      {"Latin", 972, 26, {{812, 837}}},
      {"Alphanumeric", 998, 62, {{812, 863}, {802, 811}}},
      {"Code Symbols", 1060, 27, {{864, 890}}},
      {"Cyrillic", 1087, 76, {{891, 966}}},
      {"Greek", 1163, 48, {{967, 1014}}},
      {"Arabic", 1211, 40, {{1015, 1054}}},
      {"Hebrew", 1251, 27, {{1055, 1081}}},
      {"Devanagari", 1278, 55, {{1082, 1136}}},
      {"Thai", 1333, 44, {{1137, 1180}}},
      {"Runic", 1377, 75, {{1181, 1255}}},
      {"Braille", 1452, 63, {{1256, 1318}}},
      {"Math Symbols", 1515, 45, {{1319, 1363}}},
      {"Blocks and Lines", 1560, 43, {{1364, 1406}}},
      {"Mix: All Sets", 1603, 1407, {{0, 1406}}},
  };
  return rows;
}

constexpr int kMixSet = ZR_CHARSET_COUNT - 1;

std::vector<int> expand(const std::vector<GlyphRun>& runs) {
  std::vector<int> out;
  for (const GlyphRun& r : runs) {
    for (int g = r.first; g <= r.last; ++g) out.push_back(g);
  }
  return out;
}

std::vector<int> table_slice(int set) {
  const CharsetRange r = charset_ranges[set];
  return std::vector<int>(charset_gtab + r.start, charset_gtab + r.start + r.count);
}

TEST(CharsetTables, RangesAndNamesAreTheFixedPopupOrder) {
  ASSERT_EQ(expected_sets().size(), static_cast<size_t>(ZR_CHARSET_COUNT));
  for (int s = 0; s < ZR_CHARSET_COUNT; ++s) {
    const SetRow& row = expected_sets()[s];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(charset_ranges[s].start, row.start);
    EXPECT_EQ(charset_ranges[s].count, row.count);
    EXPECT_STREQ(charset_names[s], row.name);
    EXPECT_STREQ(charset_name(s), row.name);
    EXPECT_EQ(charset_range(s).start, row.start);
    EXPECT_EQ(charset_range(s).count, row.count);
  }
}

TEST(CharsetTables, SetsFollowEachOtherWithoutGapsAndFillTheTable) {
  int next = 0;
  for (int s = 0; s < ZR_CHARSET_COUNT; ++s) {
    SCOPED_TRACE(charset_names[s]);
    EXPECT_EQ(charset_ranges[s].start, next);
    EXPECT_GE(charset_ranges[s].count, 1);
    next += charset_ranges[s].count;
    if (s == kMixSet - 1) {
      EXPECT_EQ(next, 1603) << "sets 0..21 end where the mix set starts";
    }
  }
  EXPECT_EQ(next, 3010);
  EXPECT_EQ(next, ZR_CHARSET_TABLE_SIZE);
}

TEST(CharsetTables, EverySetListsExactlyItsGlyphs) {
  for (int s = 0; s < ZR_CHARSET_COUNT; ++s) {
    SCOPED_TRACE(charset_names[s]);
    EXPECT_EQ(table_slice(s), expand(expected_sets()[s].glyphs));
  }
}

TEST(CharsetTables, MixSetIsEveryGlyphOnceInIndexOrder) {
  ASSERT_EQ(charset_ranges[kMixSet].start, 1603);
  ASSERT_EQ(charset_ranges[kMixSet].count, ZR_GLYPH_COUNT);
  for (int i = 0; i < ZR_GLYPH_COUNT; ++i) {
    ASSERT_EQ(charset_gtab[1603 + i], i) << "table entry " << 1603 + i;
  }
}

// Which of the sets 0..21 each glyph belongs to, as a bit mask.
std::vector<unsigned> membership() {
  std::vector<unsigned> mask(ZR_GLYPH_COUNT, 0u);
  for (int s = 0; s < kMixSet; ++s) {
    for (int g : table_slice(s)) {
      if (g >= 0 && g < ZR_GLYPH_COUNT) mask[g] |= 1u << s;
    }
  }
  return mask;
}

TEST(CharsetTables, OnlyKanaDigitsAndLatinCapitalsAreShared) {
  const std::vector<unsigned> mask = membership();
  auto bits = [](std::initializer_list<int> sets) {
    unsigned m = 0;
    for (int s : sets) m |= 1u << s;
    return m;
  };
  // Expected membership of the shared glyphs; every other glyph is in exactly one set.
  struct Shared {
    GlyphRun glyphs;
    unsigned sets;
  };
  const Shared shared[] = {
      {{73, 143}, bits({1, 3})},            // katakana, also in the Japanese set
      {{144, 214}, bits({2, 3})},           // hiragana, also in the Japanese set
      {{802, 803}, bits({6, 7, 8, 10})},    // 0 and 1: Binary, Hexadecimal, Numbers, Alphanumeric
      {{804, 811}, bits({7, 8, 10})},       // 2..9
      {{812, 817}, bits({7, 9, 10})},       // A..F: Hexadecimal, Latin, Alphanumeric
      {{818, 837}, bits({9, 10})},          // G..Z
  };
  std::vector<unsigned> expected(ZR_GLYPH_COUNT, 0u);
  for (const Shared& s : shared) {
    for (int g = s.glyphs.first; g <= s.glyphs.last; ++g) expected[g] = s.sets;
  }
  int in_several = 0;
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    SCOPED_TRACE("glyph " + std::to_string(g));
    const int n = std::popcount(mask[g]);
    EXPECT_GE(n, 1) << "every glyph belongs to one of the sets 0..21";
    if (n > 1) ++in_several;
    if (expected[g] != 0u) {
      EXPECT_EQ(mask[g], expected[g]);
    } else {
      EXPECT_EQ(n, 1);
    }
  }
  EXPECT_EQ(in_several, 178);
}

TEST(CharsetTables, LookupsClampTheIndex) {
  struct Case {
    int index;
    int set;
  };
  const Case cases[] = {
      {-5, 0}, {-1, 0}, {INT_MIN, 0}, {0, 0}, {21, 21}, {22, 22}, {23, 22}, {99, 22}, {INT_MAX, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    EXPECT_STREQ(charset_name(c.index), expected_sets()[c.set].name);
    EXPECT_EQ(charset_range(c.index).start, expected_sets()[c.set].start);
    EXPECT_EQ(charset_range(c.index).count, expected_sets()[c.set].count);
  }
  EXPECT_STREQ(charset_name(-5), "Kelvane Code");
  EXPECT_STREQ(charset_name(99), "Mix: All Sets");
}

TEST(GlyphConstants, HaveTheirFixedValues) {
  EXPECT_EQ(ZR_GLYPH_TILE, 64);
  EXPECT_EQ(ZR_GLYPH_INK, 40);
  EXPECT_EQ(ZR_GLYPH_PAD, 12);
  EXPECT_EQ(ZR_GLYPH_RANGE, 12.0f);
  EXPECT_EQ(ZR_GLYPH_COUNT, 1407);
  EXPECT_EQ(ZR_CHARSET_COUNT, 23);
  EXPECT_EQ(ZR_CHARSET_TABLE_SIZE, 3010);
  EXPECT_EQ(ZR_ATLAS_BYTES, 5763072);
  // The em box is centred in the tile.
  EXPECT_EQ(2 * ZR_GLYPH_PAD + ZR_GLYPH_INK, ZR_GLYPH_TILE);
}

TEST(InkAreaTable, HoldsOnePlausibleFourDecimalAreaPerGlyphAndATrailingZero) {
  ASSERT_EQ(std::size(glyph_ink_area), static_cast<size_t>(1408));
  EXPECT_EQ(glyph_ink_area[ZR_GLYPH_COUNT], 0.0f);
  // Ink stays within the em box across (1.0 em) and leaves it by at most 0.1 em above and
  // below (1.2 em down), so no glyph can hold 1.2 em^2 of ink.
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    SCOPED_TRACE("glyph " + std::to_string(g));
    const float a = glyph_ink_area[g];
    EXPECT_GT(a, 0.0f);
    EXPECT_LT(a, 1.2f);
    // Four decimals: a float near 1 is within 6e-8 of the decimal, 6e-4 after scaling.
    const double scaled = static_cast<double>(a) * 10000.0;
    EXPECT_NEAR(scaled, std::round(scaled), 1e-3);
  }
}

// The ink area table must describe this atlas: the area inside the decoded outline, sampled
// 4 x 4 times per texel, matches each entry within the sampling and rounding bound of
// inside_area (on this atlas the worst glyph uses about 70% of it). A table that is off by one
// glyph, or 10% too large, fails for hundreds of glyphs. Counting whole texels would be too
// coarse: a 2.7-texel horizontal bar whose edges fall just inside two texel rows counts as 2
// rows, 25% short.
TEST(InkAreaTable, MatchesTheAreaInsideTheAtlasOutlines) {
  constexpr double kTexelsPerEm2 = ZR_GLYPH_INK * ZR_GLYPH_INK;
  double worst = 0.0;
  int worst_glyph = -1;
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    const atlas_probe::AreaEstimate m = atlas_probe::inside_area(atlas_probe::tile(g), 4);
    const double table = glyph_ink_area[g] * kTexelsPerEm2;
    EXPECT_NEAR(m.area, table, m.tolerance)
        << "glyph " << g << ": table " << glyph_ink_area[g] << " em^2, atlas " << m.area / kTexelsPerEm2;
    if (m.tolerance > 0 && std::fabs(m.area - table) / m.tolerance > worst) {
      worst = std::fabs(m.area - table) / m.tolerance;
      worst_glyph = g;
    }
  }
  std::printf("ink area: worst glyph %d uses %.2f of its bound\n", worst_glyph, worst);
}

}  // namespace
