/*
 * Helpers the subcommands share for reporting failures, writing output files and handling text.
 * is_utf8 and printable both walk their input with utf8_sequence, so a message escapes exactly the
 * bytes that the check refuses.
 */
#include "cli_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "vireloom: %s\n", message.c_str());
  return code;
}

bool may_write(const std::string& path, bool force, std::string& error) {
  std::error_code ec;
  // When exists itself fails it gives false, and the path passes; opening the file then reports
  // the trouble.
  if (!force && std::filesystem::exists(path, ec)) {
    error = path + " already exists (use --force to overwrite)";
    return false;
  }
  return true;
}

bool write_file(const std::string& path, const void* data, size_t size, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose stands first so that it runs even after a short write. It can fail by itself, since
  // buffered bytes may reach the disk only here.
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write " + path;
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// The length of the UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes there are not one.
static size_t utf8_sequence(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  unsigned lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, so they fall through to 0.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // no overlong forms
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has a narrowed range: e0 80 80 fails because 0x80 is below 0xa0.
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return 0;
  }
  return n;
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string printable(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence(s, i);
    if (n > 0) {
      out.append(s, i, n);
      i += n;
    } else {
      // Steps over one byte only, so a valid sequence right after a bad byte is still found. A
      // lone byte 255 becomes \xff.
      const unsigned char c = static_cast<unsigned char>(s[i++]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void print_host_lines(const std::string& text) {
  size_t start = 0;
  while (true) {
    const size_t cr = text.find('\r', start);
    // On the last line cr is npos and substr stops at the end of the text.
    std::printf("%s\n", text.substr(start, cr - start).c_str());
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
}
