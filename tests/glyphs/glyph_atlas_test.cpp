// The committed glyph atlas: what every tile holds, where its ink sits, how big it is, and
// that the sets never show one picture twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "atlas_probe.h"
#include "KelvaneKernel.h"
#include "glyph_set.h"

namespace {

using atlas_probe::InkBox;
using atlas_probe::kOutline;
using atlas_probe::kTile;
using atlas_probe::texel;
using atlas_probe::tile;

constexpr int kBrailleFirst = 1256;
constexpr int kBrailleLast = 1318;  // the full six-dot cell
constexpr double kCentre = 32.0;    // tile centre, continuous coordinates (texel index 31.5)
// The ink box is measured on a 1/8-texel grid; each edge is known to 1/16 texel.
constexpr double kBoxResolution = 1.0 / 16.0;

bool is_braille(int g) { return g >= kBrailleFirst && g <= kBrailleLast; }

const std::vector<InkBox>& ink_boxes() {
  static const std::vector<InkBox> boxes = [] {
    std::vector<InkBox> b(ZR_GLYPH_COUNT);
    for (int g = 0; g < ZR_GLYPH_COUNT; ++g) b[g] = atlas_probe::ink_box(tile(g));
    return b;
  }();
  return boxes;
}

TEST(GlyphAtlas, EmbeddedAtlasIsTheCommittedFile) {
  std::ifstream in(VL_ATLAS_FILE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << VL_ATLAS_FILE;
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), static_cast<size_t>(ZR_ATLAS_BYTES));
  EXPECT_EQ(std::memcmp(file.data(), glyph_atlas, ZR_ATLAS_BYTES), 0);
}

TEST(GlyphAtlas, EveryTileHasInkAndOutsideTexels) {
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    const int inside = atlas_probe::inside_texels(tile(g));
    EXPECT_GT(inside, 0) << "glyph " << g << " is empty";
    EXPECT_LT(inside, atlas_probe::kTexels) << "glyph " << g << " is all ink";
  }
}

// Values run from 0 (12 texels, 0.3 em, or more outside the ink) towards 255. The
// deepest texels are in the widest solid shapes: the full block is 23 texels across, so its
// middle lies 11.5 texels inside, byte 250. Nothing reaches 255, so no ink is deeper than the
// stored range and the inside distances are never clipped.
TEST(GlyphAtlas, BytesSpanZeroToTheDeepestSolidShape) {
  int lo = 255, hi = 0, hi_glyph = -1;
  for (int i = 0; i < ZR_ATLAS_BYTES; ++i) {
    lo = std::min(lo, static_cast<int>(glyph_atlas[i]));
    if (glyph_atlas[i] > hi) {
      hi = glyph_atlas[i];
      hi_glyph = i / atlas_probe::kTexels;
    }
  }
  std::printf("atlas bytes: smallest %d, largest %d (first in glyph %d)\n", lo, hi, hi_glyph);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 250);
  EXPECT_EQ(hi_glyph, 1364) << "the full block";
}

// The tile stores a Euclidean distance, which changes by at most one texel from one texel to
// the next: 255 / 24 = 10.6 bytes, plus up to one byte from rounding both ends (16 bytes
// between diagonal neighbours). Across the outline the field is steep: wherever the outline
// runs, one of the two axis directions sees at least cos 45 degrees of that step, so every
// glyph has a neighbour pair across its outline at least 7 bytes apart. A field drawn with a
// wrong range, or blurred, breaks one of the two.
TEST(GlyphAtlas, FieldIsAEuclideanDistanceInTheStoredRange) {
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    const unsigned char* t = tile(g);
    int axis = 0, diagonal = 0, across = 0;
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        const int b = texel(t, x, y);
        if (x + 1 < kTile) {
          const int n = texel(t, x + 1, y);
          axis = std::max(axis, std::abs(b - n));
          if ((b > kOutline) != (n > kOutline)) across = std::max(across, std::abs(b - n));
        }
        if (y + 1 < kTile) {
          const int n = texel(t, x, y + 1);
          axis = std::max(axis, std::abs(b - n));
          if ((b > kOutline) != (n > kOutline)) across = std::max(across, std::abs(b - n));
        }
        if (x + 1 < kTile && y + 1 < kTile) diagonal = std::max(diagonal, std::abs(b - texel(t, x + 1, y + 1)));
      }
    }
    SCOPED_TRACE("glyph " + std::to_string(g));
    EXPECT_LE(axis, 11);
    EXPECT_LE(diagonal, 16);
    EXPECT_GE(across, 7);
  }
}

// Glyphs are shifted so that their ink box is centred on the tile. The box here is the one the
// renderer draws, from the interpolated field; at sharp corners it lies a little inside the
// font outline the generator centred (the tip of the black triangle is cut by 0.9 texel), so
// the box resolution is allowed on top of the half texel.
TEST(GlyphPlacement, InkBoxIsCentredOnTheTile) {
  constexpr double kTolerance = 0.5 + kBoxResolution;
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    if (is_braille(g)) continue;
    const InkBox& b = ink_boxes()[g];
    ASSERT_FALSE(b.empty) << "glyph " << g;
    EXPECT_NEAR(b.cx(), kCentre, kTolerance) << "glyph " << g << " across";
    EXPECT_NEAR(b.cy(), kCentre, kTolerance) << "glyph " << g << " down";
  }
}

// Braille cells are placed by the full six-dot cell, so a dot keeps its place in the cell
// (centred one by one, the single dots would all look alike): the cell of all six dots is
// centred, every other cell lies inside it, and together they cover it.
TEST(GlyphPlacement, BrailleCellsArePlacedByTheFullCell) {
  constexpr double kTolerance = 0.5 + kBoxResolution;
  const InkBox& full = ink_boxes()[kBrailleLast];
  EXPECT_NEAR(full.cx(), kCentre, kTolerance);
  EXPECT_NEAR(full.cy(), kCentre, kTolerance);
  InkBox all;
  for (int g = kBrailleFirst; g <= kBrailleLast; ++g) {
    const InkBox& b = ink_boxes()[g];
    SCOPED_TRACE("glyph " + std::to_string(g));
    EXPECT_GE(b.x0, full.x0 - kBoxResolution);
    EXPECT_LE(b.x1, full.x1 + kBoxResolution);
    EXPECT_GE(b.y0, full.y0 - kBoxResolution);
    EXPECT_LE(b.y1, full.y1 + kBoxResolution);
    all.merge(b);
  }
  EXPECT_NEAR(all.cx(), kCentre, kTolerance);
  EXPECT_NEAR(all.cy(), kCentre, kTolerance);
  EXPECT_NEAR(all.width(), full.width(), 2 * kBoxResolution);
  EXPECT_NEAR(all.height(), full.height(), 2 * kBoxResolution);
  // Dot 1 alone (the first cell) sits top left, not in the middle.
  EXPECT_LT(ink_boxes()[kBrailleFirst].cx(), kCentre - 4);
  EXPECT_LT(ink_boxes()[kBrailleFirst].cy(), kCentre - 4);
}

// Ink stays inside the em box (continuous 12..52) across and within 4 texels of it down
// (8..56), so the renderer can sample any glyph at any size without reaching the tile border;
// the renderer's cell window reaches half a texel beyond these bounds (ZR_INK_OVER_DOWN and
// ZR_INK_OVER_ACROSS), where the outline of an inside texel on them ends at the latest.
TEST(GlyphPlacement, InkStaysInTheEmBoxAcrossAndWithinFourTexelsOfItDown) {
  constexpr double kSlack = 0.25;  // measurement slack of the interpolated box
  const int over = static_cast<int>(std::lround(ZR_INK_OVER_DOWN * ZR_GLYPH_INK - 0.5f));
  ASSERT_EQ(over, 4);
  ASSERT_EQ(ZR_INK_OVER_ACROSS * ZR_GLYPH_INK, 0.5f);
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    const InkBox& b = ink_boxes()[g];
    SCOPED_TRACE("glyph " + std::to_string(g));
    EXPECT_GE(b.x0, 12.0 - kSlack);
    EXPECT_LE(b.x1, 52.0 + kSlack);
    EXPECT_GE(b.y0, 12.0 - over - kSlack);
    EXPECT_LE(b.y1, 52.0 + over + kSlack);
    // The same rule on the stored texels, exactly: no inside texel left or right of the em
    // box, none in the 8 rows at the top and bottom.
    const unsigned char* t = tile(g);
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        if (x >= 12 && x < 52 && y >= 12 - over && y < 52 + over) continue;
        ASSERT_LE(texel(t, x, y), kOutline) << "inside texel at x " << x << ", y " << y;
      }
    }
  }
}

// With the ink at least 12 texels from the left and right tile edges and 8 from the top and
// bottom, a border texel centre is at least 11.5 or 7.5 texels outside: bytes of at most
// 255 * (0.5 - 11.5 / 24) = 5.3 and 255 * (0.5 - 7.5 / 24) = 47.8.
TEST(GlyphAtlas, BorderTexelsAreFarOutside) {
  int left_right = 0, top_bottom = 0;
  for (int g = 0; g < ZR_GLYPH_COUNT; ++g) {
    const unsigned char* t = tile(g);
    for (int i = 0; i < kTile; ++i) {
      left_right = std::max({left_right, texel(t, 0, i), texel(t, kTile - 1, i)});
      top_bottom = std::max({top_bottom, texel(t, i, 0), texel(t, i, kTile - 1)});
    }
  }
  std::printf("border texels: largest byte %d in the side columns, %d in the top and bottom rows\n",
              left_right, top_bottom);
  EXPECT_LE(left_right, 5);
  EXPECT_LE(top_bottom, 48);
}

// "Same picture": two tiles whose mean absolute byte difference is below 0.1, i.e. equal to
// within a few hundred byte units over 4096 texels. On this atlas the closest distinct shapes
// in one set are 0.23 apart (Devanagari O and AU, which differ only by a small mark above),
// katakana and hiragana HE 0.81, while a glyph listed twice, or two code points that a font
// draws with one outline, are 0.0. The mix set is left out: different scripts share shapes
// there (Latin A, Greek Alpha and Cyrillic A are one picture).
// The Runic block encodes some rune shapes twice under different names (long-branch hagall
// U+16BC and ior U+16E1; short-twig hagall U+16BD and e U+16C2); the set lists every letter,
// so those pairs keep their one shape.
bool same_rune_twice(int a, int b) {
  return (a == 1209 && b == 1246) || (a == 1210 && b == 1215);
}

TEST(GlyphAtlas, NoSetShowsTheSamePictureTwice) {
  constexpr double kSamePicture = 0.1;
  for (int s = 0; s < ZR_CHARSET_COUNT - 1; ++s) {
    const CharsetRange r = charset_ranges[s];
    double nearest = 1e9;
    int na = -1, nb = -1;
    int closest_bytes = 256, ca = -1, cb = -1;
    for (int i = 0; i < r.count; ++i) {
      for (int j = i + 1; j < r.count; ++j) {
        const int a = charset_gtab[r.start + i], b = charset_gtab[r.start + j];
        if (same_rune_twice(a, b)) continue;
        const double d = atlas_probe::picture_distance(tile(a), tile(b));
        if (d < nearest) {
          nearest = d;
          na = a;
          nb = b;
        }
        const int m = atlas_probe::max_byte_difference(tile(a), tile(b));
        if (m < closest_bytes) {
          closest_bytes = m;
          ca = a;
          cb = b;
        }
        EXPECT_GE(d, kSamePicture) << charset_names[s] << ": entries " << i << " and " << j << " (glyphs " << a
                                   << " and " << b << ") show the same picture";
      }
    }
    if (r.count > 1) {
      std::printf("%-24s nearest pair %4d %4d: mean difference %.3f; smallest largest difference %3d (%d %d)\n",
                  charset_names[s], na, nb, nearest, closest_bytes, ca, cb);
    }
  }
}

struct SizeCase {
  const char* what;
  int first, last;
  enum { kEachHeight, kLargestExtent } measure;
  double texels;
  double tolerance;
};

// Glyphs of one design share one scale, so their sizes are the font's own proportions.
// DejaVu Sans Mono's round digits overshoot the flat ones (1, 4, 7 are 28.9 texels when 0 is
// 30), hence the wider band for the digits than for the 0 they are scaled by.
TEST(GlyphSizes, GroupsKeepTheirScale) {
  const SizeCase cases[] = {
      {"digit 0, the digits' reference", 802, 802, SizeCase::kEachHeight, 30.0, 0.25},
      {"digits 0-9", 802, 811, SizeCase::kEachHeight, 30.0, 1.25},
      {"largest CJK or hangul glyph", 73, 801, SizeCase::kLargestExtent, 36.0, 1.0},
      // '-' in the Code Symbols, after { } [ ] ( ) < > / \ | ; : = +
      {"minus of the Code Symbols", 864 + 15, 864 + 15, SizeCase::kEachHeight, 4.0, 1.5},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.measure == SizeCase::kEachHeight) {
      for (int g = c.first; g <= c.last; ++g) {
        EXPECT_NEAR(ink_boxes()[g].height(), c.texels, c.tolerance) << "glyph " << g;
      }
    } else {
      double largest = 0.0;
      for (int g = c.first; g <= c.last; ++g) {
        largest = std::max({largest, ink_boxes()[g].width(), ink_boxes()[g].height()});
      }
      EXPECT_NEAR(largest, c.texels, c.tolerance);
    }
  }
}

// Tiles are stored upright and unmirrored, row 0 at the top: the ink of lopsided shapes
// weighs towards their heavy side.
TEST(GlyphAtlas, TilesAreUprightAndUnmirrored) {
  struct Case {
    const char* what;
    int glyph;
    int right;  // +1: the ink's centroid lies right of the ink box centre, -1 left, 0 either
    int down;   // +1: below the centre (rows grow downwards), -1 above, 0 either
  };
  const Case cases[] = {
      {"Latin L", 812 + 11, -1, +1},   {"Greek Gamma", 967 + 2, -1, -1},
      {"black lower right triangle", 1364 + 26, +1, +1}, {"black upper left triangle", 1364 + 28, -1, -1},
      {"black up-pointing triangle", 1364 + 15, 0, +1},  {"black down-pointing triangle", 1364 + 17, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned char* t = tile(c.glyph);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        if (texel(t, x, y) > kOutline) {
          sx += x + 0.5;
          sy += y + 0.5;
          ++n;
        }
      }
    }
    ASSERT_GT(n, 0);
    const InkBox& b = ink_boxes()[c.glyph];
    const double dx = sx / n - b.cx(), dy = sy / n - b.cy();
    if (c.right != 0) {
      EXPECT_GT(dx * c.right, 1.0) << "centroid " << dx << " across";
    }
    if (c.down != 0) {
      EXPECT_GT(dy * c.down, 1.0) << "centroid " << dy << " down";
    }
  }
}

// Runs of equal sign along a texel row: '+' outside (positive distance), '-' inside.
struct SignRuns {
  std::string signs;
  std::vector<int> first;  // first column of each run
  std::vector<int> last;
};

SignRuns row_signs(const unsigned char* t, int y) {
  SignRuns r;
  for (int x = 0; x < kTile; ++x) {
    const char s = atlas_probe::decode_em(texel(t, x, y)) < 0.0 ? '-' : '+';
    if (r.signs.empty() || r.signs.back() != s) {
      r.signs += s;
      r.first.push_back(x);
      r.last.push_back(x);
    } else {
      r.last.back() = x;
    }
  }
  return r;
}

// The zero of DejaVu Sans Mono carries an oval dot in its counter. The two centre rows cross
// both strokes, the counter on each side of the dot, and the dot; a few rows above and below,
// past the dot, the counter is open from stroke to stroke.
TEST(GlyphAtlas, CentreRowsOfDigitZeroCrossBothStrokesAndTheDotInItsCounter) {
  constexpr int kZero = 802;
  const unsigned char* t = tile(kZero);
  for (int y : {31, 32}) {
    SCOPED_TRACE("row " + std::to_string(y));
    const SignRuns r = row_signs(t, y);
    ASSERT_EQ(r.signs, "+-+-+-+") << "outside, stroke, counter, dot, counter, stroke, outside";
    EXPECT_LT(r.last[1], 31) << "left stroke left of the centre";
    EXPECT_GT(r.first[5], 32) << "right stroke right of the centre";
    EXPECT_NEAR(0.5 * (r.first[3] + r.last[3] + 1), kCentre, 1.0) << "dot in the middle";
    // The counter is a few texels wide on each side of the dot, well away from the ink.
    for (int run : {2, 4}) {
      const int mid = (r.first[run] + r.last[run]) / 2;
      EXPECT_GT(atlas_probe::decode_em(texel(t, mid, y)), 0.0);
    }
  }
  for (int step : {-1, 1}) {
    SCOPED_TRACE(step < 0 ? "above the dot" : "below the dot");
    int y = step < 0 ? 31 : 32;
    while (row_signs(t, y).signs == "+-+-+-+" && std::abs(y - 31.5) < 8) y += step;
    EXPECT_LT(std::abs(y - 31.5), 6) << "the dot is small";
    const SignRuns r = row_signs(t, y);
    ASSERT_EQ(r.signs, "+-+-+") << "outside, stroke, open counter, stroke, outside at row " << y;
    EXPECT_LT(r.last[1], 31);
    EXPECT_GT(r.first[3], 32);
    EXPECT_LT(r.first[2], 31) << "the counter spans the centre";
    EXPECT_GT(r.last[2], 32);
  }
}

}  // namespace
