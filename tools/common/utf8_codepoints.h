// The code points of a UTF-8 text, for the offline generators' glyph and title lists (their
// own source text, always well formed).
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint32_t> utf8_codepoints(const char* s) {
  std::vector<uint32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    int extra = 0;
    if (c >= 0xF0) { c &= 0x07; extra = 3; }
    else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
    else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
    for (int i = 0; i < extra; ++i) c = (c << 6) | (*p++ & 0x3F);
    out.push_back(c);
  }
  return out;
}
