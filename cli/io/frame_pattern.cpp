/*
 * Splits a name around its one %d directive, then builds a frame's name by putting the digits
 * between the two halves. Parsing fills a local pattern and hands it over only at the end, so a
 * refused text leaves the caller's pattern unchanged.
 */
#include "frame_pattern.h"

#include <cctype>

bool parse_frame_pattern(const std::string& text, FramePattern& out, std::string& error) {
  FramePattern p;
  std::string* part = &p.before;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      *part += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zero = false;
    if (j < text.size() && text[j] == '0') {
      zero = true;
      ++j;
    }
    int width = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      width = width * 10 + (text[j] - '0');
      // Checked after each digit, so width never passes 329 and a long run of digits cannot
      // overflow it.
      if (width > 32) {
        error = "the frame number's width in \"" + text + "\" is above 32";
        return false;
      }
      ++j;
    }
    if (j >= text.size() || text[j] != 'd') {
      error = "\"" + text + "\": the only % directives a name may hold are one %d (as %04d) and %%";
      return false;
    }
    if (p.numbered) {
      error = "\"" + text + "\" has more than one frame number";
      return false;
    }
    p.numbered = true;
    p.zero_pad = zero;
    p.width = width;
    part = &p.after;
    // Leaves i on the 'd'; the loop's own ++i then steps past it.
    i = j;
  }
  out = p;
  return true;
}

std::string frame_name(const FramePattern& p, long frame) {
  if (!p.numbered) return p.before;
  std::string digits = std::to_string(frame < 0 ? -frame : frame);
  const std::string sign = frame < 0 ? "-" : "";
  const size_t width = static_cast<size_t>(p.width);
  // Zero-padded, a negative frame keeps the width's digits and puts its sign before them
  // ("-0024" beside "0024"), rather than spending a digit on it as printf does ("-024").
  if (p.zero_pad) return p.before + sign + std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits + p.after;
  // Padded with spaces, the sign counts toward the width: frame -24 at width 5 gives two spaces
  // and "-24".
  const std::string number = sign + digits;
  return p.before + std::string(width > number.size() ? width - number.size() : 0, ' ') + number + p.after;
}
