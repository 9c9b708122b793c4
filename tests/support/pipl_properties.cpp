/*
 * Takes a property list's bytes apart and builds the list to compare it with. read_pipl moves one
 * offset through the bytes, checks each header and padded value against the size before reading
 * it, and stops at the first malformed property. expected_pipl encodes its values with the small
 * byte helpers, numbers low byte first, so that the two vectors can be compared element by
 * element. The stream operator prints a property's value in hex, which makes a mismatch readable.
 */
#include "pipl_properties.h"

#include <cstdio>

namespace {

using Bytes = std::vector<unsigned char>;

// The caller makes sure that four bytes are present from at; the range is not tested here.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A four-character code is stored as its 32-bit number, little-endian: the last letter first.
std::string code_at(const Bytes& b, std::size_t at) {
  return {static_cast<char>(b[at + 3]), static_cast<char>(b[at + 2]), static_cast<char>(b[at + 1]),
          static_cast<char>(b[at])};
}
// The reverse of code_at: "eFKT" becomes 54 4B 46 65.
Bytes code_bytes(const std::string& c) { return Bytes(c.rbegin(), c.rend()); }

Bytes u16_bytes(unsigned v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; }
Bytes u32_bytes(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 24)};
}
// Major comes first, each half low byte first: 13 and 28 give 0D 00 1C 00.
Bytes version_bytes(unsigned major, unsigned minor) {
  Bytes v = u16_bytes(major);
  const Bytes m = u16_bytes(minor);
  v.insert(v.end(), m.begin(), m.end());
  return v;
}
// A length byte, then the text without a terminator: "Generate" gives 08 and its eight letters.
// The text must be at most 255 characters for its length to fit.
Bytes pascal_bytes(const std::string& s) {
  Bytes v(s.size() + 1);
  v[0] = static_cast<unsigned char>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) v[i + 1] = static_cast<unsigned char>(s[i]);
  return v;
}
Bytes c_string_bytes(const std::string& s) {
  Bytes v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

PiplProperty property(const char* key, Bytes value) { return PiplProperty{"8BIM", key, 0, std::move(value)}; }

}  // namespace

std::vector<PiplProperty> read_pipl(const Bytes& b, std::string& error) {
  std::vector<PiplProperty> props;
  error.clear();
  if (b.size() < 8) {
    error = "shorter than the list header";
    return props;
  }
  if (le32(b, 0) != 1) {
    error = "list version " + std::to_string(le32(b, 0));
    return props;
  }
  const std::uint32_t count = le32(b, 4);
  std::size_t at = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A header is 16 bytes: vendor, key, id and value length, four bytes each.
    if (at + 16 > b.size()) {
      error = "property " + std::to_string(i) + ": header past the end";
      return props;
    }
    PiplProperty p;
    p.vendor = code_at(b, at);
    p.key = code_at(b, at + 4);
    p.id = le32(b, at + 8);
    const std::size_t length = le32(b, at + 12);
    at += 16;
    // Rounds up to a multiple of four: a length of 5 takes 8 bytes, 8 stays 8, and 0 takes none.
    const std::size_t padded = (length + 3) / 4 * 4;
    if (at + padded > b.size()) {
      error = p.key + ": value past the end";
      return props;
    }
    p.value.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
    // A property with bad padding is still added to the result before the return below, unlike one
    // whose value runs past the end.
    for (std::size_t k = at + length; k < at + padded; ++k)
      if (b[k] != 0) error = p.key + ": padding is not zero";
    at += padded;
    props.push_back(std::move(p));
    if (!error.empty()) return props;
  }
  if (at != b.size()) error = std::to_string(b.size() - at) + " bytes after the last property";
  return props;
}

std::vector<PiplProperty> expected_pipl(const std::string& support_url) {
  return {
      property("kind", code_bytes("eFKT")),
      property("name", pascal_bytes("Vireloom")),
      property("catg", pascal_bytes("Generate")),
      property("8664", c_string_bytes("EffectMain")),
      property("ePVR", version_bytes(2, 0)),
      property("eSVR", version_bytes(13, 28)),
      property("eVER", u32_bytes(0x00080601)),
      property("eINF", u16_bytes(0)),
      property("eGLO", u32_bytes(0x06088004)),
      property("eGL2", u32_bytes(0x0A00140A)),
      property("eMNA", pascal_bytes("VRLM Vireloom")),
      property("aeFL", u32_bytes(8)),
      property("eURL", pascal_bytes(support_url)),
  };
}

std::ostream& operator<<(std::ostream& out, const PiplProperty& p) {
  out << p.vendor << " " << p.key << " id " << p.id << ":";
  for (const unsigned char c : p.value) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", c);
    out << hex;
  }
  return out;
}
