// Glyph packs: what a pack holds, the same bytes for the same glyphs, and a reader that refuses
// every damaged or hostile file with a message instead of reading through it.
#include "glyph_pack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "sample_pack.h"

namespace {

// Overwrites four bytes in place, least significant first, so 0x110000 is stored as 00 00 11 00.
// It neither grows the vector nor checks bounds, so at + 3 must lie within it.
void put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
// The inverse of put32. Each byte is widened to uint32_t before shifting, because a plain int
// shifted by 24 could reach the sign bit.
uint32_t get32(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Where each section of a pack file of these counts begins (the layout glyph_pack.h gives).
struct Layout {
  // Byte offsets from the start of the file, in file order: 0 tiles, 1 ink areas, 2 metrics, 3
  // code points, 4 glyph table, 5 set ranges, 6 names. The tests below index it by these numbers.
  size_t at[7];
};
// Recomputes the offsets from the header counts, so it needs an intact header. The tests call it
// on the good file before they change any byte.
Layout layout_of(const std::vector<unsigned char>& b) {
  // Header fields: glyphs, table entries, sets and bytes of names. They are held in 64 bits so
  // that the products below cannot wrap as 32-bit ones would, for instance g * 4096 from g =
  // 1048576 on.
  const uint64_t g = get32(b, 12), t = get32(b, 16), c = get32(b, 20), n = get32(b, 24);
  const uint64_t size[7] = {g * 4096, (g + 1) * 4, g * ZR_GM_STRIDE * 4, g * 4, t * 2, c * 8, n};
  Layout l{};
  // The sections start after the 48-byte header.
  uint64_t end = 48;
  for (int k = 0; k < 7; ++k) {
    // Rounds up to the next multiple of 16: 48 stays 48, while 50 becomes 64. The gap this may
    // leave belongs to no section.
    l.at[k] = static_cast<size_t>((end + 15) & ~uint64_t{15});
    end = l.at[k] + size[k];
  }
  return l;
}

std::shared_ptr<const GlyphPack> read(const std::vector<unsigned char>& b, std::string& error) {
  return read_glyph_pack(b.data(), b.size(), error);
}

TEST(GlyphPack, HoldsTheBuiltInSetThenItsOwn) {
  const PackGlyphs own = copied_pack_glyphs(latin_glyphs());
  const std::vector<unsigned char> bytes = glyph_pack_bytes(own);
  std::string error;
  const auto pack = read(bytes, error);
  // Stops the test here, since the next line dereferences the pack.
  ASSERT_TRUE(pack) << error;
  const GlyphSet& s = pack->set();
  const GlyphSet* b = glyph_set();
  // The built-in glyphs keep their indices and the pack's own are numbered after them, which is
  // why the counts add up and the built-in part can be compared as a prefix.
  ASSERT_EQ(s.glyph_count, ZR_GLYPH_COUNT + 26);
  ASSERT_EQ(s.charset_count, ZR_CHARSET_COUNT + 1);
  ASSERT_EQ(s.table_size, ZR_CHARSET_TABLE_SIZE + 26);
  EXPECT_EQ(pack->own_set_count(), 1);
  EXPECT_STREQ(s.names[ZR_CHARSET_COUNT], "Title");
  EXPECT_EQ(std::memcmp(s.atlas, b->atlas, ZR_ATLAS_BYTES), 0);
  EXPECT_EQ(std::memcmp(s.gtab, b->gtab, sizeof(uint16_t) * ZR_CHARSET_TABLE_SIZE), 0);
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) {
    EXPECT_STREQ(s.names[i], b->names[i]);
    EXPECT_EQ(s.ranges[i].start, b->ranges[i].start);
    EXPECT_EQ(s.ranges[i].count, b->ranges[i].count);
  }
  // the own set lists the own glyphs, whose tiles, metrics and lit boxes are their originals'
  const CharsetRange r = s.ranges[ZR_CHARSET_COUNT];
  // Both range checks are ASSERTs because the loop below indexes the glyph table with this start
  // and count.
  ASSERT_EQ(r.start, ZR_CHARSET_TABLE_SIZE);
  ASSERT_EQ(r.count, 26);
  const std::vector<int> latin = latin_glyphs();
  for (int i = 0; i < 26; ++i) {
    // g is the copy's index in the pack, o the index of the built-in glyph it was copied from;
    // tile, metrics and lit boxes are compared between the two.
    const int g = s.gtab[r.start + i], o = latin[static_cast<size_t>(i)];
    ASSERT_EQ(g, ZR_GLYPH_COUNT + i);
    EXPECT_EQ(std::memcmp(s.atlas + size_t(g) * 4096, b->atlas + size_t(o) * 4096, 4096), 0);
    EXPECT_EQ(std::memcmp(s.metrics + size_t(g) * ZR_GM_STRIDE, b->metrics + size_t(o) * ZR_GM_STRIDE,
                          sizeof(float) * ZR_GM_STRIDE),
              0)
        << "glyph " << i;
    EXPECT_EQ(std::memcmp(s.lit + size_t(g) * kLitLevels, b->lit + size_t(o) * kLitLevels, sizeof(LitBox) * kLitLevels),
              0);
    // The copies carry consecutive private use code points, U+E000 for the first and U+E019 for
    // the 26th.
    EXPECT_EQ(pack->code_point(g), 0xE000u + static_cast<uint32_t>(i));
  }
  // the padding after the last tile that the CPU's 32-bit texel loads reach
  for (int k = 0; k < kAtlasPadding; ++k) EXPECT_EQ(s.atlas[size_t(s.glyph_count) * 4096 + size_t(k)], 0);
  EXPECT_NE(s.serial, b->serial);
  EXPECT_EQ(glyph_pack_bytes(own), bytes) << "the same glyphs make the same bytes";
}

TEST(GlyphPack, MakingRefusesWhatNoPackMayHold) {
  struct Case {
    const char* what;
    std::function<void(PackGlyphs&)> change;
    // A fragment the message must contain, which ties each refusal to its own reason.
    const char* says;
  };
  const Case cases[] = {
      {"no glyphs", [](PackGlyphs& p) { p = PackGlyphs{}; }, "at least one glyph"},
      {"a built-in set's name", [](PackGlyphs& p) { p.sets[0].name = "latin"; }, "taken by a built-in set"},
      {"two sets of one name", [](PackGlyphs& p) { p.sets.push_back(p.sets[0]); }, "another set of the pack"},
      {"a '|' in a name", [](PackGlyphs& p) { p.sets[0].name = "A|B"; }, "'|'"},
      {"a control character", [](PackGlyphs& p) { p.sets[0].name = "A\nB"; }, "control characters"},
      {"invalid UTF-8", [](PackGlyphs& p) { p.sets[0].name = "A\xC3"; }, "UTF-8"},
      {"a long name", [](PackGlyphs& p) { p.sets[0].name = std::string(32, 'x'); }, "longer than 31 bytes"},
      {"an empty name", [](PackGlyphs& p) { p.sets[0].name.clear(); }, "needs a name"},
      {"an empty set", [](PackGlyphs& p) { p.sets[0].glyphs.clear(); }, "has no glyphs"},
      {"a glyph it lacks", [](PackGlyphs& p) { p.sets[0].glyphs.push_back(3); }, "lists a glyph it lacks"},
      {"17 sets",
       [](PackGlyphs& p) {
         // Added to the set already there, these make one more than the limit. Distinct names and
         // a valid glyph in each keep the other rules from refusing first.
         for (int i = 1; i <= kPackMaxSets; ++i) p.sets.push_back(PackSet{"S" + std::to_string(i), {0}});
       },
       "more than a pack takes"},
      {"too many glyphs",
       [](PackGlyphs& p) {
         // One glyph over the limit. Tiles, ink areas and code points all grow together, otherwise
         // the refusal would be for arrays that differ in number.
         const size_t n = kPackMaxGlyphs + 1;
         p.tiles.assign(n * 4096, 0);
         p.ink_area.assign(n, 0.1f);
         p.code_points.assign(n, 65);
       },
       "more than a pack takes"},
      {"tiles short", [](PackGlyphs& p) { p.tiles.pop_back(); }, "differ in number"},
      {"a NaN ink area", [](PackGlyphs& p) { p.ink_area[0] = std::nanf(""); }, "no area"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not pile up.
    PackGlyphs own = copied_pack_glyphs({812, 813, 814});
    c.change(own);
    std::string error;
    EXPECT_FALSE(check_pack_glyphs(own, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    // The writer must refuse the same glyphs by throwing, not only the check that reports through
    // a string.
    EXPECT_THROW(glyph_pack_bytes(own), std::invalid_argument) << c.what;
  }
  // Names are not limited to ASCII: this one is valid UTF-8 of 15 bytes, well under the 31
  // allowed.
  PackGlyphs accented = copied_pack_glyphs({812});
  accented.sets[0].name = "Títulos 日本";
  std::string error;
  EXPECT_TRUE(check_pack_glyphs(accented, error)) << error;
}

TEST(GlyphPack, TheReaderRefusesDamagedFiles) {
  const std::vector<unsigned char> good = glyph_pack_bytes(copied_pack_glyphs({812, 813, 814}));
  // Captured by value in the cases that aim at a section, so the offsets stay those of the good
  // file.
  const Layout l = layout_of(good);
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"empty", [](std::vector<unsigned char>& b) { b.clear(); }, "does not begin"},
      {"another file", [](std::vector<unsigned char>& b) { b[0] = 'P'; }, "does not begin"},
      {"cut short", [](std::vector<unsigned char>& b) { b.resize(b.size() - 16); }, "size is not the one"},
      {"cut in the header", [](std::vector<unsigned char>& b) { b.resize(40); }, "does not begin"},
      {"grown", [](std::vector<unsigned char>& b) { b.resize(b.size() + 16); }, "size is not the one"},
      {"a later version", [](std::vector<unsigned char>& b) { put32(b, 8, 2); }, "format version 2"},
      {"a huge glyph count", [](std::vector<unsigned char>& b) { put32(b, 12, 0xFFFFFFFFu); }, "glyphs"},
      {"no glyphs of its own", [](std::vector<unsigned char>& b) { put32(b, 12, ZR_GLYPH_COUNT); }, "glyphs"},
      {"a count that does not fit the sections",
       [](std::vector<unsigned char>& b) { put32(b, 12, ZR_GLYPH_COUNT + 4); }, "sections"},
      {"a huge table", [](std::vector<unsigned char>& b) { put32(b, 16, 0x7FFFFFFFu); }, "entries"},
      {"too many sets", [](std::vector<unsigned char>& b) { put32(b, 20, 1000); }, "sets"},
      {"a glyph index beyond the glyphs",
       [l](std::vector<unsigned char>& b) {
         // Table entries are two bytes each, so this is the first entry after the built-in ones.
         // Both bytes set to 0xFF give index 65535.
         b[l.at[4] + 2 * ZR_CHARSET_TABLE_SIZE] = 0xFF;
         b[l.at[4] + 2 * ZR_CHARSET_TABLE_SIZE + 1] = 0xFF;
       },
       "names glyph 65535"},
      {"a range beyond the table", [l](std::vector<unsigned char>& b) { put32(b, l.at[5] + 8 * 23 + 4, 4); },
       "outside its glyph table"},
      {"a negative range", [l](std::vector<unsigned char>& b) { put32(b, l.at[5] + 8 * 23, 0xFFFFFFF0u); },
       "outside its glyph table"},
      {"an empty range", [l](std::vector<unsigned char>& b) { put32(b, l.at[5] + 8 * 23 + 4, 0); },
       "outside its glyph table"},
      {"names not closed", [](std::vector<unsigned char>& b) { b[b.size() - 1] = 'x', b[b.size() - 2] = 'x'; },
       "not closed"},
      {"a name with '|'",
       [l](std::vector<unsigned char>& b) {
         // The length of the names comes from the header. Three bytes before their end lies inside
         // the pack's own set name, so the name rule is tested and not the comparison with the
         // built-in names.
         const size_t n = get32(b, 24);
         b[l.at[6] + n - 3] = '|';
       },
       "'|'"},
      {"a changed built-in glyph", [l](std::vector<unsigned char>& b) { b[l.at[0] + 2000] ^= 1; },
       "other built-in glyphs"},
      {"a changed built-in range", [l](std::vector<unsigned char>& b) { put32(b, l.at[5] + 8 * 5 + 4, 7); },
       "other built-in glyphs"},
      {"a changed built-in name", [l](std::vector<unsigned char>& b) { b[l.at[6]] = 'k'; }, "other built-in sets"},
      {"a NaN ink area",
       [l](std::vector<unsigned char>& b) { put32(b, l.at[1] + 4 * (ZR_GLYPH_COUNT + 1), 0x7FC00000u); }, "no area"},
      {"infinite metrics",
       [l](std::vector<unsigned char>& b) {
         // Entry 1 of the first own glyph's row, set to positive infinity. A built-in row would be
         // caught by the comparison with the built-in glyphs instead.
         put32(b, l.at[2] + 4 * (size_t(ZR_GLYPH_COUNT) * ZR_GM_STRIDE + 1), 0x7F800000u);
       },
       "metrics"},
      {"a code point beyond Unicode",
       [l](std::vector<unsigned char>& b) { put32(b, l.at[3] + 4 * ZR_GLYPH_COUNT, 0x110000u); }, "beyond Unicode"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = good;
    c.damage(bytes);
    std::string error;
    EXPECT_FALSE(read(bytes, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
  std::string error;
  // The control: the undamaged bytes are accepted, so the refusals above come from the damage.
  EXPECT_TRUE(read(good, error)) << error;
}

// Every single-byte change of the header and of a strip of each section, and every length cut
// short: refused or read, never read out of bounds (the sanitizer builds watch this one).
TEST(GlyphPack, NoChangedByteLeadsTheReaderAstray) {
  const std::vector<unsigned char> good = glyph_pack_bytes(copied_pack_glyphs({812, 813}));
  const Layout l = layout_of(good);
  std::vector<size_t> spots;
  for (size_t i = 0; i < 48; ++i) spots.push_back(i);
  for (size_t a : l.at) {
    // The bound matters for the names, the last section, where twelve bytes may run past the end
    // of the file.
    for (size_t i = 0; i < 12 && a + i < good.size(); ++i) spots.push_back(a + i);
  }
  // the pack's own table entries, its own range and the end of the names
  for (size_t i = 0; i < 4; ++i) spots.push_back(l.at[4] + 2 * ZR_CHARSET_TABLE_SIZE + i);
  // The own set's range, a 4-byte start and a 4-byte count, follows the built-in ranges of 8 bytes
  // each.
  for (size_t i = 0; i < 8; ++i) spots.push_back(l.at[5] + 8 * ZR_CHARSET_COUNT + i);
  // Counts back from one past the last name byte, hence i starts at 1.
  for (size_t i = 1; i <= 8; ++i) spots.push_back(l.at[6] + get32(good, 24) - i);
  for (size_t at : spots) {
    for (unsigned char v : {0x00, 0x80, 0xFF}) {
      std::vector<unsigned char> bytes = good;
      bytes[at] = v;
      std::string error;
      const auto pack = read(bytes, error);
      // Either outcome is allowed, because the new value may equal the old byte or still be valid.
      // An accepted pack must keep its table entries below the glyph count and its ranges within
      // the table.
      if (pack) {
        const GlyphSet& s = pack->set();
        for (int i = 0; i < s.table_size; ++i) ASSERT_LT(s.gtab[i], s.glyph_count);
        for (int c = 0; c < s.charset_count; ++c) ASSERT_LE(s.ranges[c].start + s.ranges[c].count, s.table_size);
      } else {
        EXPECT_FALSE(error.empty());
      }
    }
  }
  // Steps of 4093 fall 3 bytes further behind the multiples of 4096 each time, so the cuts land at
  // varying places within tiles. The first length is 0.
  for (size_t n = 0; n < good.size(); n += 4093) {
    std::string error;
    EXPECT_FALSE(read_glyph_pack(good.data(), n, error)) << n;
  }
}

TEST(GlyphPack, LoadingAFileSaysWhichFileFailed) {
  std::string error;
  EXPECT_FALSE(load_glyph_pack("/nonexistent/pack.vlg", error));
  EXPECT_NE(error.find("/nonexistent/pack.vlg: "), std::string::npos) << error;
  // A path that exists but is a directory gets its own message.
  EXPECT_FALSE(load_glyph_pack("/tmp", error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace
