/*
 * Turns one's own glyphs and sets, joined to the built-in set, into the bytes of a pack, and turns
 * such bytes back into tables a renderer can use. Writing goes through check_pack_glyphs first and
 * then fills one zeroed buffer section by section. Reading takes the reverse path: header, counts,
 * layout, comparison with the built-in tables, then a checked copy of each section into a
 * GlyphPack. Both sides get their offsets from pack_layout and their name rules from check_name,
 * so a change to either affects writer and reader together. Refusals travel as a message in
 * `error` beside false or null.
 */
#include "glyph_pack.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Eight characters without a terminating zero, so sizeof gives exactly the bytes to copy and
// compare.
constexpr char kMagic[8] = {'V', 'L', 'G', 'L', 'Y', 'P', 'H', 'S'};
// A multiple of 16 already, so the first section starts at byte 48 with no gap before it.
constexpr size_t kHeaderBytes = 48;
constexpr size_t kTileBytes = static_cast<size_t>(ZR_GLYPH_TILE) * ZR_GLYPH_TILE;
constexpr int kSections = 7;

// Rounds up to a multiple of 16 and leaves one as it is: 48 stays 48, while 49 becomes 64.
uint64_t align16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// Where each section lies for these counts, and the file's size (64-bit: no count of a hostile
// header overflows them).
struct PackLayout {
  // Indexed by section in file order: 0 atlas, 1 ink areas, 2 metrics, 3 code points, 4 glyph
  // table, 5 set ranges, 6 names. The writer and the reader use these bare numbers, so the order
  // here must match theirs.
  uint64_t at[kSections], size[kSections], file_bytes;
};

PackLayout pack_layout(uint64_t glyphs, uint64_t entries, uint64_t sets, uint64_t name_bytes) {
  PackLayout l{{}, {glyphs * kTileBytes, (glyphs + 1) * 4, glyphs * ZR_GM_STRIDE * 4, glyphs * 4, entries * 2, sets * 8,
                    name_bytes},
               0};
  uint64_t end = kHeaderBytes;
  for (int k = 0; k < kSections; ++k) {
    // `end` is the unrounded end of the section before, so padding comes before a section and is
    // not counted in any size. With 5 glyphs the ink areas take (5 + 1) * 4 = 24 bytes, and the
    // next section starts 32 bytes after they do.
    l.at[k] = align16(end);
    end = l.at[k] + l.size[k];
  }
  l.file_bytes = align16(end);
  return l;
}

// Stores the low byte first whatever the host's byte order. `out` must already reach at + 4, as
// nothing here grows it.
void put32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(std::vector<unsigned char>& out, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const unsigned char* p) {
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80
  // or more shifted by 24 would reach the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t get64(const unsigned char* p) { return uint64_t{get32(p)} | uint64_t{get32(p + 4)} << 32; }
float get_float(const unsigned char* p) {
  const uint32_t bits = get32(p);
  float f;
  // Copies the bits without converting the value, so a NaN or a negative zero arrives as stored
  // and the callers' checks see it.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
void put_float(std::vector<unsigned char>& out, size_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put32(out, at, bits);
}

// Valid UTF-8 of scalar values, without control characters.
bool clean_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // This also refuses a zero byte, which matters because the pack closes each name with one: a
    // zero inside a name would split it in two on reading.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more;
    uint32_t cp;
    // The lead byte tells how many continuation bytes follow and gives the top bits of the code
    // point. For 0xC3 0xA9, more is 1 and cp starts at 3; the next byte makes it 3 << 6 | 0x29 =
    // 0xE9.
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07;
    else return false;
    // i + more is the index of the sequence's last byte, so a sequence cut off by the end of the
    // string is refused before it is read.
    if (i + static_cast<size_t>(more) >= s.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    // least[more] is the smallest code point that needs this many bytes, which refuses overlong
    // forms: 0xC0 0xAF decodes to 0x2F, below 0x80. Surrogates and the control characters 0x80 to
    // 0x9F are refused too.
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

std::string folded(const std::string& s) {
  std::string f = s;
  // Only ASCII letters change, so the bytes of longer UTF-8 sequences pass through untouched.
  // "Latin" and "LATIN" therefore clash, but two names that differ only in the case of an accented
  // letter do not.
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return f;
}

// The rules of a set's name, among the names before it.
bool check_name(const std::string& name, const std::vector<std::string>& before, std::string& error) {
  if (name.empty()) {
    error = "a set needs a name";
    return false;
  }
  if (name.size() > static_cast<size_t>(kPackMaxNameBytes)) {
    error = "the set name \"" + name + "\" is longer than " + std::to_string(kPackMaxNameBytes) + " bytes";
    return false;
  }
  if (!clean_utf8(name) || name.find('|') != std::string::npos) {
    error = "a set name must be UTF-8 text without control characters or '|'";
    return false;
  }
  for (const std::string& other : before) {
    if (folded(other) == folded(name)) {
      // The position in `before` tells whose name it is, so callers must list the built-in names
      // first, in full.
      error = "the set name \"" + name + "\" is taken by " +
              (&other - before.data() < ZR_CHARSET_COUNT ? "a built-in set" : "another set of the pack");
      return false;
    }
  }
  return true;
}

std::vector<std::string> built_in_names() {
  std::vector<std::string> names;
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) names.emplace_back(charset_names[i]);
  return names;
}

// Starts at 2 because the built-in set has serial 1. Atomic, so packs read on several threads at
// once still get different numbers.
std::atomic<uint64_t> next_serial{2};

// Returns false in every case, so a check can set its message and leave in one statement.
bool refuse(std::string& error, const std::string& why) {
  error = why;
  return false;
}

}  // namespace

bool check_pack_glyphs(const PackGlyphs& own, std::string& error) {
  // The number of ink areas is taken as the glyph count, and tiles and code points are measured
  // against it.
  const size_t n = own.ink_area.size();
  if (n == 0) return refuse(error, "a pack needs at least one glyph of its own");
  if (n > static_cast<size_t>(kPackMaxGlyphs))
    return refuse(error, std::to_string(n) + " glyphs are more than a pack takes (" + std::to_string(kPackMaxGlyphs) + ")");
  if (own.tiles.size() != n * kTileBytes || own.code_points.size() != n)
    return refuse(error, "the glyphs' tiles, ink areas and code points differ in number");
  if (own.sets.empty()) return refuse(error, "a pack needs at least one set of its own");
  if (own.sets.size() > static_cast<size_t>(kPackMaxSets))
    return refuse(error, std::to_string(own.sets.size()) + " sets are more than a pack takes (" +
                             std::to_string(kPackMaxSets) + ")");
  std::vector<std::string> names = built_in_names();
  size_t entries = 0;
  for (const PackSet& s : own.sets) {
    if (!check_name(s.name, names, error)) return false;
    // Added only once accepted, so each set is compared with the built-in names and with the
    // pack's sets before it.
    names.push_back(s.name);
    if (s.glyphs.empty()) return refuse(error, "the set \"" + s.name + "\" has no glyphs");
    for (int32_t g : s.glyphs) {
      // The sign is tested first, as a negative index cast to size_t would turn into a huge one.
      if (g < 0 || static_cast<size_t>(g) >= n) return refuse(error, "the set \"" + s.name + "\" lists a glyph it lacks");
    }
    // Counts list entries, not distinct glyphs: a glyph listed in two sets counts twice towards
    // kPackMaxEntries.
    entries += s.glyphs.size();
  }
  if (entries > static_cast<size_t>(kPackMaxEntries))
    return refuse(error, "the sets list " + std::to_string(entries) + " glyphs, more than a pack takes (" +
                             std::to_string(kPackMaxEntries) + ")");
  for (size_t g = 0; g < n; ++g) {
    // The finiteness test is needed beside the sign test, since NaN < 0 is false.
    if (!std::isfinite(own.ink_area[g]) || own.ink_area[g] < 0) return refuse(error, "a glyph's ink area is no area");
    if (own.code_points[g] > 0x10FFFF) return refuse(error, "a glyph's code point is beyond Unicode");
  }
  return true;
}

std::vector<unsigned char> glyph_pack_bytes(const PackGlyphs& own) {
  std::string error;
  if (!check_pack_glyphs(own, error)) throw std::invalid_argument(error);
  const GlyphSet* built_in = glyph_set();
  const uint64_t own_glyphs = own.ink_area.size();
  const uint64_t glyphs = ZR_GLYPH_COUNT + own_glyphs;
  uint64_t entries = ZR_CHARSET_TABLE_SIZE;
  for (const PackSet& s : own.sets) entries += s.glyphs.size();
  const uint64_t sets = ZR_CHARSET_COUNT + own.sets.size();
  std::string names;
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) names.append(charset_names[i]).push_back('\0');
  for (const PackSet& s : own.sets) names.append(s.name).push_back('\0');

  const PackLayout layout = pack_layout(glyphs, entries, sets, names.size());
  const uint64_t* at = layout.at;
  // Zero-filled, and the steps below rely on it: the reserved header bytes, the padding between
  // sections, the closing ink area and the built-in code points are never written. It also keeps
  // the output the same for the same input.
  std::vector<unsigned char> out(layout.file_bytes, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  put32(out, 8, kPackFormatVersion);
  put32(out, 12, static_cast<uint32_t>(glyphs));
  put32(out, 16, static_cast<uint32_t>(entries));
  put32(out, 20, static_cast<uint32_t>(sets));
  put32(out, 24, static_cast<uint32_t>(names.size()));
  put64(out, 32, out.size());

  std::memcpy(&out[at[0]], built_in->atlas, ZR_ATLAS_BYTES);
  // One's own tiles follow the built-in ones, so own glyph g is glyph ZR_GLYPH_COUNT + g
  // throughout the pack.
  std::memcpy(&out[at[0] + ZR_ATLAS_BYTES], own.tiles.data(), own.tiles.size());
  for (uint64_t g = 0; g < glyphs; ++g) {
    const float ink = g < ZR_GLYPH_COUNT ? glyph_ink_area[g] : own.ink_area[g - ZR_GLYPH_COUNT];
    put_float(out, at[1] + 4 * g, ink);
  }
  // The built-in rows as this build has them; one's own measured from their tiles.
  std::vector<float> metrics(own_glyphs * ZR_GM_STRIDE, 0.0f);
  // Needs a zero-filled table, which the vector's initial value provides.
  build_glyph_metrics(own.tiles.data(), own.ink_area.data(), static_cast<int>(own_glyphs), metrics.data());
  // Copied rather than measured again, because read_glyph_pack compares these rows bit for bit
  // with the built-in table.
  for (uint64_t i = 0; i < uint64_t{ZR_GLYPH_COUNT} * ZR_GM_STRIDE; ++i) put_float(out, at[2] + 4 * i, built_in->metrics[i]);
  for (uint64_t i = 0; i < metrics.size(); ++i)
    put_float(out, at[2] + 4 * (uint64_t{ZR_GLYPH_COUNT} * ZR_GM_STRIDE + i), metrics[i]);
  for (uint64_t g = 0; g < own_glyphs; ++g) put32(out, at[3] + 4 * (ZR_GLYPH_COUNT + g), own.code_points[g]);
  uint64_t e = 0;
  for (; e < ZR_CHARSET_TABLE_SIZE; ++e) {
    out[at[4] + 2 * e] = static_cast<unsigned char>(built_in->gtab[e]);
    out[at[4] + 2 * e + 1] = static_cast<unsigned char>(built_in->gtab[e] >> 8);
  }
  for (const PackSet& s : own.sets) {
    for (int32_t g : s.glyphs) {
      // A set lists its glyphs from 0, while the table counts from the first built-in glyph, hence
      // the shift.
      const uint32_t index = ZR_GLYPH_COUNT + static_cast<uint32_t>(g);
      out[at[4] + 2 * e] = static_cast<unsigned char>(index);
      out[at[4] + 2 * e + 1] = static_cast<unsigned char>(index >> 8);
      ++e;
    }
  }
  uint64_t r = 0;
  for (; r < ZR_CHARSET_COUNT; ++r) {
    put32(out, at[5] + 8 * r, static_cast<uint32_t>(charset_ranges[r].start));
    put32(out, at[5] + 8 * r + 4, static_cast<uint32_t>(charset_ranges[r].count));
  }
  // One's own ranges follow on from the built-in table in the order the entries were written
  // above. Two sets of 3 and 5 glyphs start at ZR_CHARSET_TABLE_SIZE and ZR_CHARSET_TABLE_SIZE +
  // 3.
  uint32_t start = ZR_CHARSET_TABLE_SIZE;
  for (const PackSet& s : own.sets) {
    put32(out, at[5] + 8 * r, start);
    put32(out, at[5] + 8 * r + 4, static_cast<uint32_t>(s.glyphs.size()));
    start += static_cast<uint32_t>(s.glyphs.size());
    ++r;
  }
  std::memcpy(&out[at[6]], names.data(), names.size());
  return out;
}

std::shared_ptr<const GlyphPack> read_glyph_pack(const unsigned char* data, size_t bytes, std::string& error) {
  auto fail = [&error](const std::string& why) -> std::shared_ptr<const GlyphPack> {
    error = "not a usable glyph pack: " + why;
    return nullptr;
  };
  // The length is tested before anything is read, so every header field below lies within `data`.
  if (!data || bytes < kHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0)
    return fail("it does not begin as a glyph pack does");
  if (bytes > kPackMaxFileBytes) return fail("larger than a pack may be (64 MiB)");
  const uint32_t version = get32(data + 8);
  if (version != kPackFormatVersion)
    return fail("format version " + std::to_string(version) + " (this build reads " +
                std::to_string(kPackFormatVersion) + ")");
  const uint64_t glyphs = get32(data + 12), entries = get32(data + 16), sets = get32(data + 20),
                 name_bytes = get32(data + 24);
  // The built-in count alone is refused as well: a pack must add at least one glyph, and likewise
  // one table entry and one set.
  if (glyphs <= ZR_GLYPH_COUNT || glyphs > uint64_t{ZR_GLYPH_COUNT} + kPackMaxGlyphs)
    return fail("it holds " + std::to_string(glyphs) + " glyphs, not the built-in ones and 1 to " +
                std::to_string(kPackMaxGlyphs) + " more");
  if (entries <= ZR_CHARSET_TABLE_SIZE || entries > uint64_t{ZR_CHARSET_TABLE_SIZE} + kPackMaxEntries)
    return fail("its glyph table has " + std::to_string(entries) + " entries");
  if (sets <= ZR_CHARSET_COUNT || sets > uint64_t{ZR_CHARSET_COUNT} + kPackMaxSets)
    return fail("it holds " + std::to_string(sets) + " sets, not the built-in ones and 1 to " +
                std::to_string(kPackMaxSets) + " more");
  // The shortest name takes two bytes, a character and its closing zero; the longest takes
  // kPackMaxNameBytes + 1.
  if (name_bytes < sets * 2 || name_bytes > sets * (kPackMaxNameBytes + 1)) return fail("its names' size does not fit its sets");
  if (get64(data + 32) != bytes) return fail("its size is not the one it records (cut short or grown)");
  const PackLayout layout = pack_layout(glyphs, entries, sets, name_bytes);
  const uint64_t* at = layout.at;
  // From here on each section is known to lie within `data`, and the loops below index by the
  // counts without testing the length again.
  if (layout.file_bytes != bytes) return fail("its sections do not fill it as its counts say");

  // The built-in part must be this build's, or built-in looks would change with the pack.
  const GlyphSet* built_in = glyph_set();
  bool same = std::memcmp(data + at[0], built_in->atlas, ZR_ATLAS_BYTES) == 0;
  for (uint64_t g = 0; same && g < ZR_GLYPH_COUNT; ++g) {
    const float ink = get_float(data + at[1] + 4 * g);
    // Compares bits, not values, so 0 and -0 count as different.
    same = std::memcmp(&ink, &glyph_ink_area[g], sizeof ink) == 0;
  }
  for (uint64_t i = 0; same && i < uint64_t{ZR_GLYPH_COUNT} * ZR_GM_STRIDE; ++i) {
    const float m = get_float(data + at[2] + 4 * i);
    same = std::memcmp(&m, &built_in->metrics[i], sizeof m) == 0;
  }
  for (uint64_t e = 0; same && e < ZR_CHARSET_TABLE_SIZE; ++e)
    same = (data[at[4] + 2 * e] | data[at[4] + 2 * e + 1] << 8) == built_in->gtab[e];
  for (uint64_t r = 0; same && r < ZR_CHARSET_COUNT; ++r)
    same = static_cast<int32_t>(get32(data + at[5] + 8 * r)) == charset_ranges[r].start &&
           static_cast<int32_t>(get32(data + at[5] + 8 * r + 4)) == charset_ranges[r].count;
  if (!same) return fail("it was made with other built-in glyphs (another version of vireloom): make it again");

  auto pack = std::shared_ptr<GlyphPack>(new GlyphPack());
  GlyphPack& p = *pack;
  p.atlas_.assign(data + at[0], data + at[0] + layout.size[0]);
  // In the file other data may follow the last tile closely; in memory the atlas must end in
  // kAtlasPadding zero bytes for loads that reach past the last texel.
  p.atlas_.resize(p.atlas_.size() + kAtlasPadding, 0);
  p.ink_.resize(glyphs + 1);
  for (uint64_t g = 0; g <= glyphs; ++g) {
    const float ink = get_float(data + at[1] + 4 * g);
    // The loop runs one past the last glyph, to the closing entry, which must be 0.
    if (!std::isfinite(ink) || ink < 0 || ink > 2.56f || (g == glyphs && ink != 0)) return fail("a glyph's ink area is no area");
    p.ink_[g] = ink;
  }
  p.metrics_.resize(glyphs * ZR_GM_STRIDE);
  for (uint64_t i = 0; i < p.metrics_.size(); ++i) {
    const float m = get_float(data + at[2] + 4 * i);
    // every entry is an area or a length of at most a few em
    if (!std::isfinite(m) || m < 0 || m > 1000) return fail("a glyph's metrics are out of range");
    p.metrics_[i] = m;
  }
  p.code_points_.resize(glyphs);
  for (uint64_t g = 0; g < glyphs; ++g) {
    const uint32_t cp = get32(data + at[3] + 4 * g);
    if (cp > 0x10FFFF) return fail("a glyph's code point is beyond Unicode");
    p.code_points_[g] = cp;
  }
  p.gtab_.resize(entries);
  for (uint64_t e = 0; e < entries; ++e) {
    const uint16_t g = static_cast<uint16_t>(data[at[4] + 2 * e] | data[at[4] + 2 * e + 1] << 8);
    // Keeps the promise of GlyphSet that every table entry is below glyph_count, so users of the
    // table can index tiles and metrics directly.
    if (g >= glyphs) return fail("its glyph table names glyph " + std::to_string(g) + " of " + std::to_string(glyphs));
    p.gtab_[e] = g;
  }
  p.ranges_.resize(sets);
  for (uint64_t r = 0; r < sets; ++r) {
    // A stored value of 2^31 or more turns negative in the 32-bit cast and is refused by the tests
    // below. The sum is taken in 64 bits, where two large 32-bit values cannot overflow.
    const int64_t start = static_cast<int32_t>(get32(data + at[5] + 8 * r));
    const int64_t count = static_cast<int32_t>(get32(data + at[5] + 8 * r + 4));
    if (start < 0 || count < 1 || start + count > static_cast<int64_t>(entries))
      return fail("set " + std::to_string(r) + " lies outside its glyph table");
    p.ranges_[r] = CharsetRange{static_cast<int32_t>(start), static_cast<int32_t>(count)};
  }
  const char* names = reinterpret_cast<const char*>(data + at[6]);
  // With a zero as the section's last byte, building a string from any position inside the section
  // stops within it.
  if (names[name_bytes - 1] != '\0') return fail("its set names are not closed");
  size_t pos = 0;
  for (uint64_t r = 0; r < sets; ++r) {
    if (pos >= name_bytes) return fail("it names fewer sets than it holds");
    const std::string name(names + pos);
    pos += name.size() + 1;
    if (r < ZR_CHARSET_COUNT) {
      if (name != charset_names[r]) return fail("it was made with other built-in sets: make it again");
    } else {
      std::string why;
      // p.names_ holds the built-in names by now, then the pack's own so far, the order check_name
      // expects.
      if (!check_name(name, p.names_, why)) return fail(why);
    }
    p.names_.push_back(name);
  }
  if (pos != name_bytes) return fail("its set names run on past its sets");
  // Taken only after the last push_back: growing names_ can move its strings, and a short string's
  // characters may move with it, which would leave these pointers dangling.
  for (const std::string& n : p.names_) p.name_pointers_.push_back(n.c_str());

  // The lit boxes are not stored in the file; they are worked out from the atlas on every read.
  p.lit_.resize(glyphs * kLitLevels);
  make_lit_boxes(p.atlas_.data(), static_cast<int>(glyphs), p.lit_.data());
  GlyphSet& s = p.set_;
  // These pointers lead into the pack's own vectors, which must not be resized from here on.
  // Whoever uses set() has to keep the shared pointer for as long.
  s.atlas = p.atlas_.data();
  s.metrics = p.metrics_.data();
  s.gtab = p.gtab_.data();
  s.glyph_count = static_cast<int32_t>(glyphs);
  s.table_size = static_cast<int32_t>(entries);
  s.charset_count = static_cast<int32_t>(sets);
  s.ranges = p.ranges_.data();
  s.names = p.name_pointers_.data();
  s.lit = p.lit_.data();
  // Taken after the last check, so a refused pack uses up no serial.
  s.serial = next_serial++;
  return pack;
}

std::shared_ptr<const GlyphPack> load_glyph_pack(const std::string& path, std::string& error) {
  auto fail = [&error, &path](const std::string& why) -> std::shared_ptr<const GlyphPack> {
    error = path + ": " + why;
    return nullptr;
  };
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(std::strerror(errno));
  struct stat st;
  // Asks about the open file, not the path, so the answer holds for the file that is then read
  // even if the path is replaced meanwhile.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return fail("not a regular file");
  }
  // Tested before the buffer is made, so the file's size cannot demand more memory than the limit.
  if (static_cast<uint64_t>(st.st_size) > kPackMaxFileBytes) {
    std::fclose(f);
    return fail("larger than a glyph pack may be (64 MiB)");
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  // Tries for one byte beyond the recorded size: getting one means the file grew, while a short
  // read above means it shrank. An empty file passes both tests and is refused by read_glyph_pack
  // as too short.
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  if (got != bytes.size() || more) return fail("changed while it was read");
  // Kept apart from `error` so that fail can put the path in front of the reader's message.
  std::string why;
  auto pack = read_glyph_pack(bytes.data(), bytes.size(), why);
  if (!pack) return fail(why);
  return pack;
}
