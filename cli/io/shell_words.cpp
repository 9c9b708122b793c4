/*
 * Turns argument lists into POSIX shell command lines and makes control characters visible in
 * text. Words pass through bare when every byte is on a short list of harmless ones, and are
 * otherwise wrapped in single quotes. The first word gets an extra check, since its position can
 * give even harmless bytes a meaning. The functions keep no state between calls.
 */
#include "shell_words.h"

#include <algorithm>
#include <cstdio>

namespace {

// By byte value, never by locale: in some locales isalnum() takes bytes above 127 for letters.
bool plain_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case '/': case ':': case '=': case ',': case '+': case '@': case '%':
      return true;
    default:
      return false;
  }
}

// The empty word must count as not plain: all_of is true for it, and written bare it would vanish
// from the command line instead of becoming ''.
bool plain(const std::string& word) { return !word.empty() && std::all_of(word.begin(), word.end(), plain_byte); }

// Words a shell reads as something else than a command's name when they come first unquoted.
bool special_first_word(const std::string& word) {
  static const char* const kReserved[] = {"case", "coproc", "do",   "done",  "elif",  "else",  "esac",
                                          "fi",   "for",    "function", "if", "in", "select", "then",
                                          "time", "until",  "while"};
  for (const char* r : kReserved) {
    if (word == r) return true;
  }
  // NAME=value is an assignment; a '/' before the '=' makes it a plain word again.
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const char first = word[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<long>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) {
    // A single-quoted string cannot hold a quote, so this closes it, adds an escaped one and
    // reopens: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string shell_word(const std::string& word) { return plain(word) ? word : quoted(word); }

std::string shell_command(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) out += ' ';
    // Only position 0 matters: A=1 is quoted there but stays bare as a later argument.
    out += i == 0 && special_first_word(argv[i]) ? quoted(argv[i]) : shell_word(argv[i]);
  }
  return out;
}

size_t control_character(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the < 0x20 test.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return i;
  }
  return std::string::npos;
}

std::string escaped_text(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      // Four characters and the NUL, so buf has room: byte 27 gives \x1B.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}
