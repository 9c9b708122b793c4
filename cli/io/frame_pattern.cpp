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
    i = j;
  }
  out = p;
  return true;
}

std::string frame_name(const FramePattern& p, long frame) {
  if (!p.numbered) return p.before;
  std::string digits = std::to_string(frame < 0 ? -frame : frame);
  const size_t sign = frame < 0 ? 1 : 0;
  if (digits.size() + sign < static_cast<size_t>(p.width)) {
    const size_t pad = p.width - digits.size() - sign;
    if (p.zero_pad) {
      digits.insert(0, pad, '0');
    } else if (sign == 0) {
      return p.before + std::string(pad, ' ') + digits + p.after;
    } else {
      return p.before + std::string(pad, ' ') + "-" + digits + p.after;
    }
  }
  return p.before + (sign ? "-" : "") + digits + p.after;
}
