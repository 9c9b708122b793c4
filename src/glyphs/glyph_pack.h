// Glyph packs: the built-in glyph set followed by glyphs and character sets of one's own, in
// one file that `vireloom glyphs --make` writes and every renderer takes. The built-in part is
// this build's own, byte for byte, so a pack renders every built-in look as without it.
//
// The file, little-endian throughout:
//   bytes 0..7    "VLGLYPHS"
//   8..11         format version (1)
//   12..15        glyph count G (the built-in glyphs first)
//   16..19        glyph table entries T
//   20..23        character sets C
//   24..27        bytes of the set names N
//   28..31        0
//   32..39        the file's size in bytes
//   40..47        0
//   then seven sections, each at the next multiple of 16 after the last (zero bytes between,
//   and after the last up to the file's size, a multiple of 16):
//     atlas         G tiles of 64 x 64 distance bytes, as the built-in atlas
//     ink areas     G + 1 floats, em squared, the last 0
//     metrics       G rows of ZR_GM_STRIDE floats (build_glyph_metrics of the atlas)
//     code points   G 32-bit code points, the character each glyph draws (0: not recorded)
//     glyph table   T 16-bit glyph indices, set after set
//     set ranges    C pairs of 32-bit start and count within the glyph table
//     set names     C zero-terminated UTF-8 names, one after another, N bytes in all
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "glyph_set.h"

// Limits of what a pack adds to the built-in set, checked when one is made and when one is read.
constexpr int kPackMaxGlyphs = 4096;                        // glyphs of one's own
constexpr int kPackMaxSets = kMaxCharsets - ZR_CHARSET_COUNT;  // sets of one's own
constexpr int kPackMaxEntries = 16384;                      // their glyph table entries
constexpr int kPackMaxNameBytes = 31;                       // a set's name, in UTF-8 bytes
constexpr uint64_t kPackMaxFileBytes = 64ull << 20;         // a pack file
constexpr int kPackFormatVersion = 1;

// One's own glyphs and sets, drawn by the rules of the built-in atlas (the tile size, em box,
// encoding and placement of glyph_set.h).
struct PackSet {
  std::string name;
  std::vector<int32_t> glyphs;  // indices of own glyphs, from 0
};

struct PackGlyphs {
  std::vector<unsigned char> tiles;   // ZR_GLYPH_TILE x ZR_GLYPH_TILE bytes per glyph
  std::vector<float> ink_area;        // per glyph, em squared
  std::vector<uint32_t> code_points;  // per glyph, the character it draws
  std::vector<PackSet> sets;
};

// Whether `own` keeps the limits and the rules of names (not empty, at most kPackMaxNameBytes
// of valid UTF-8 without control characters or '|', unlike any other set's name, case aside);
// false with a message that says what to change.
bool check_pack_glyphs(const PackGlyphs& own, std::string& error);

// The pack file of the built-in set and `own`, the metrics measured from the tiles: the same
// glyphs give the same bytes. Throws std::invalid_argument with check_pack_glyphs's message.
std::vector<unsigned char> glyph_pack_bytes(const PackGlyphs& own);

// A pack read: its tables, held for as long as the pack lives.
class GlyphPack {
 public:
  const GlyphSet& set() const { return set_; }
  // The first set of one's own is charset ZR_CHARSET_COUNT.
  int own_set_count() const { return set_.charset_count - ZR_CHARSET_COUNT; }
  int own_glyph_count() const { return set_.glyph_count - ZR_GLYPH_COUNT; }
  uint32_t code_point(int glyph) const {
    return glyph >= 0 && glyph < set_.glyph_count ? code_points_[static_cast<size_t>(glyph)] : 0;
  }
  const float* ink_area() const { return ink_.data(); }  // glyph_count + 1 entries

 private:
  friend std::shared_ptr<const GlyphPack> read_glyph_pack(const unsigned char*, size_t, std::string&);
  GlyphSet set_{};
  std::vector<unsigned char> atlas_;
  std::vector<float> ink_, metrics_;
  std::vector<uint32_t> code_points_;
  std::vector<uint16_t> gtab_;
  std::vector<CharsetRange> ranges_;
  std::vector<std::string> names_;
  std::vector<const char*> name_pointers_;
  std::vector<LitBox> lit_;
};

// Reads a pack from memory, trusting nothing in it: sizes, counts, offsets, the glyph table's
// indices, the ranges and the names are checked against each other and against the limits
// before anything is read through them, and the built-in part against this build's. Null with
// a message on any fault; std::bad_alloc if memory runs out.
std::shared_ptr<const GlyphPack> read_glyph_pack(const unsigned char* data, size_t size, std::string& error);

// The same from a file (a regular file of at most kPackMaxFileBytes); messages name the path.
std::shared_ptr<const GlyphPack> load_glyph_pack(const std::string& path, std::string& error);
