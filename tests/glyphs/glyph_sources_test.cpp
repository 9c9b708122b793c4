// Which characters each set shows: the code points that data/glyph_sources.tsv gives each glyph,
// read through every set's glyph table, against what the set is defined to hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glyph_set.h"

namespace {

// Code point of every glyph index, from the generator's record of the atlas.
std::vector<unsigned> glyph_code_points() {
  std::vector<unsigned> cps(ZR_GLYPH_COUNT, 0);
  std::ifstream in(VL_GLYPH_SOURCES);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string glyph, group, cp;
    std::getline(f, glyph, '\t');
    std::getline(f, group, '\t');
    std::getline(f, cp, '\t');
    const long g = std::strtol(glyph.c_str(), nullptr, 10);
    if (g >= 0 && g < ZR_GLYPH_COUNT && cp.rfind("U+", 0) == 0) cps[static_cast<size_t>(g)] = std::strtoul(cp.c_str() + 2, nullptr, 16);
  }
  return cps;
}

// The code points set `index` shows, in table order.
std::vector<unsigned> set_code_points(int index) {
  static const std::vector<unsigned> cps = glyph_code_points();
  const CharsetRange r = charset_range(index);
  std::vector<unsigned> out;
  for (int i = 0; i < r.count; ++i) out.push_back(cps[charset_gtab[r.start + i]]);
  return out;
}

std::vector<unsigned> run(unsigned first, unsigned last, std::vector<unsigned> except = {}) {
  std::vector<unsigned> v;
  for (unsigned c = first; c <= last; ++c) {
    bool skip = false;
    for (unsigned e : except) skip = skip || e == c;
    if (!skip) v.push_back(c);
  }
  return v;
}

std::vector<unsigned> ascii(const std::string& s) { return std::vector<unsigned>(s.begin(), s.end()); }

std::vector<unsigned> cat(std::vector<std::vector<unsigned>> parts) {
  std::vector<unsigned> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Katakana from a to n without the small forms, wi and we; hiragana are the same 0x60 lower.
std::vector<unsigned> kana(unsigned base) {
  return run(base + 0x01, base + 0x53, {base + 0x01, base + 0x03, base + 0x05, base + 0x07, base + 0x09, base + 0x23,
                                        base + 0x43, base + 0x45, base + 0x47, base + 0x4E, base + 0x50, base + 0x51});
}

}  // namespace

TEST(GlyphSources, EachSetHoldsItsCharacters) {
  const std::vector<unsigned> digits = run('0', '9');
  const std::vector<unsigned> capitals = run('A', 'Z');
  const struct {
    const char* name;
    std::vector<unsigned> want;
  } sets[] = {
      {"Kelvane Code", cat({{0xFF66}, run(0xFF67, 0xFF6F), run(0xFF71, 0xFF9D), digits, ascii(":=*+-<>|")})},
      {"Katakana", kana(0x30A0)},
      {"Hiragana", kana(0x3040)},
      {"Binary", ascii("01")},
      {"Hexadecimal", cat({digits, ascii("ABCDEF")})},
      {"Numbers", digits},
      {"Latin", capitals},
      {"Alphanumeric", cat({capitals, run('a', 'z'), digits})},
      {"Code Symbols", cat({ascii("{}[]()<>/\\|;:=+-*&%$#@!?~^"), {0x2014}})},
      {"Greek", cat({run(0x391, 0x3A9, {0x3A2}), run(0x3B1, 0x3C9, {0x3C2})})},
      {"Hebrew", run(0x5D0, 0x5EA)},
      {"Thai", run(0xE01, 0xE2E, {0xE03, 0xE05})},
      {"Runic", run(0x16A0, 0x16EA)},
      {"Braille", run(0x2801, 0x283F)},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.name);
    int index = -1;
    for (int i = 0; i < ZR_CHARSET_COUNT; ++i) index = std::string(charset_name(i)) == s.name ? i : index;
    ASSERT_GE(index, 0);
    EXPECT_EQ(set_code_points(index), s.want);
  }
  // The sets whose tails are digits, and the Cyrillic alphabet before its extra letters.
  const auto tail = [](int index, size_t n) {
    const std::vector<unsigned> v = set_code_points(index);
    return std::vector<unsigned>(v.end() - static_cast<long>(n), v.end());
  };
  EXPECT_EQ(tail(14, 10), run(0x660, 0x669)) << "Arabic-Indic digits";
  EXPECT_EQ(tail(16, 10), run(0x966, 0x96F)) << "Devanagari digits";
  const std::vector<unsigned> cyrillic = set_code_points(12);
  EXPECT_EQ(std::vector<unsigned>(cyrillic.begin(), cyrillic.begin() + 64), run(0x410, 0x44F));
  // "Japanese (Kana + Kanji)" begins with both kana sets; "Mix: All Sets" is every glyph once.
  const std::vector<unsigned> japanese = set_code_points(3);
  EXPECT_EQ(std::vector<unsigned>(japanese.begin(), japanese.begin() + 142), cat({kana(0x30A0), kana(0x3040)}));
  const std::vector<unsigned> all = set_code_points(22);
  EXPECT_EQ(all, glyph_code_points());
}
