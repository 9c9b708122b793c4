/*
 * Reads JSON text into a tree of Value nodes and writes JSON text back out. parse runs a
 * recursive-descent Parser whose methods share one cursor: each starts at the first character of
 * its construct and, on success, leaves the cursor just past it. The first failure stores a
 * message with its position, and false then travels up through the callers until parse clears the
 * result. Writer keeps no tree: its calls append to a string, and a stack of open containers
 * decides the commas, line breaks and indentation.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace json {

// Works on a Value of any type, since the member list is empty unless it is an object. The pointer
// leads into members, so adding a member later can leave it dangling.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

const char* type_name(Type t) {
  switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "a boolean";
    case Type::Number: return "a number";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
  }
  return "?";
}

namespace {

// Deep enough for any settings file, shallow enough that recursion never runs out of stack.
constexpr int kMaxDepth = 128;

// Holds the text as a view, so the characters must outlive the parser. pos_ never passes the end
// of the text, which the substr calls and the unsigned subtraction in hex4 rely on.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool document(Value& out, std::string& error) {
    skip_space();
    if (!value(out, 0)) {
      error = error_;
      return false;
    }
    skip_space();
    // In "1 2" the value ends after the 1, and the 2 is refused here.
    if (pos_ != s_.size()) {
      fail("unexpected text after the end of the document");
      error = error_;
      return false;
    }
    return true;
  }

 private:
  bool fail(const std::string& what) {
    if (!error_.empty()) return false;
    int line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    return false;
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // The NUL given at the end matches no character the grammar asks for, so callers may compare
  // peek() without testing at_end() first.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }

  void skip_space() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    // Only the word itself is compared: in truex the x stays unread and is refused by the caller,
    // which expects a separator or the end.
    if (s_.substr(pos_, word.size()) != word) return fail("expected a value");
    pos_ += word.size();
    return true;
  }

  // The first character alone settles the kind of value. v must be fresh, because strings, members
  // and items are appended to what it holds; after a failure it may be half filled.
  bool value(Value& v, int depth) {
    if (at_end()) return fail("unexpected end of the document, expected a value");
    switch (peek()) {
      case '{': return object(v, depth);
      case '[': return array(v, depth);
      case '"':
        v.type = Type::String;
        return string(v.text);
      case 't':
        v.type = Type::Bool;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.type = Type::Bool;
        v.boolean = false;
        return literal("false");
      case 'n':
        v.type = Type::Null;
        return literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(v);
        return fail("expected a value");
    }
  }

  bool object(Value& v, int depth) {
    // The outermost container has depth 0, so 128 nested containers pass and the 129th is refused.
    if (depth >= kMaxDepth) return fail("nested too deeply");
    v.type = Type::Object;
    ++pos_;
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return fail("expected a key in double quotes");
      const size_t key_pos = pos_;
      std::string key;
      if (!string(key)) return false;
      if (v.find(key)) {
        pos_ = key_pos;
        return fail("duplicate key " + quote(key));
      }
      skip_space();
      if (peek() != ':') return fail("expected ':' after key " + quote(key));
      ++pos_;
      skip_space();
      // The value is parsed in place inside its new member. The reference stays valid during the
      // call because nested values grow their own lists, not this one.
      v.members.emplace_back(std::move(key), Value{});
      if (!value(v.members.back().second, depth + 1)) return false;
      skip_space();
      // After a comma the loop demands another key, so {"a": 1,} is refused.
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or '}' in an object");
    }
  }

  bool array(Value& v, int depth) {
    if (depth >= kMaxDepth) return fail("nested too deeply");
    v.type = Type::Array;
    ++pos_;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      v.items.emplace_back();
      if (!value(v.items.back(), depth + 1)) return false;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or ']' in an array");
    }
  }

  // Splits a code point into a lead byte and continuation bytes of six bits each. U+20AC takes the
  // three-byte branch and gives E2 82 AC.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The cursor moves only when all four digits are good, so a failure is reported at the place of
  // the first digit.
  bool hex4(uint32_t& cp) {
    if (s_.size() - pos_ < 4) return fail("expected four hex digits after \\u");
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_ + i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail("expected four hex digits after \\u");
      cp = cp * 16 + static_cast<uint32_t>(d);
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return fail("unterminated string");
      // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
      // characters below; they are copied as they stand.
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("unpaired surrogate in a \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.substr(pos_, 2) != "\\u") return fail("unpaired surrogate in a \\u escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate in a \\u escape");
            // Each half of the pair carries ten bits above 0x10000: D83D and DE00 give 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          // Steps back so that the message points at the character after the backslash.
          --pos_;
          return fail("unknown escape in a string");
      }
    }
  }

  bool digits() {
    if (!(peek() >= '0' && peek() <= '9')) return false;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return true;
  }

  bool number(Value& v) {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    // A leading zero stands alone: 01 ends after the 0, and the caller refuses the 1.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("expected a digit");
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return fail("expected a digit after the decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return fail("expected a digit in the exponent");
    }
    v.type = Type::Number;
    v.text.assign(s_.substr(start, pos_ - start));
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    double d = 0.0;
    const auto r = std::from_chars(first, last, d);
    // from_chars leaves d unchanged here, so the text decides the result: 1e400 becomes infinity
    // and -1e-400 becomes -0.
    if (r.ec == std::errc::result_out_of_range) {
      d = overflows(v.text) ? std::numeric_limits<double>::infinity() : 0.0;
      if (v.text[0] == '-') d = -d;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return fail("malformed number");
    }
    v.number = d;
    return true;
  }

  // For a number out of double range: whether it is too large (rather than too small).
  // Its decimal magnitude is the position of the first significant digit plus the exponent.
  static bool overflows(const std::string& t) {
    size_t i = t[0] == '-' ? 1 : 0;
    // For 0.001e400 the two zeros after the point give -2, and with the exponent 398, so too
    // large. For 123e-400 the three digits give 3, and the sum -397 means too small.
    long magnitude = 0;
    bool seen = false, after_point = false;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
      if (t[i] == '.') {
        after_point = true;
        continue;
      }
      if (!seen && t[i] != '0') {
        seen = true;
      } else if (!seen && after_point) {
        --magnitude;
        continue;
      }
      if (seen && !after_point) ++magnitude;
    }
    long exponent = 0;
    if (i < t.size()) {
      ++i;
      const bool negative = i < t.size() && t[i] == '-';
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      for (; i < t.size(); ++i) {
        // Digits stop counting once the exponent has reached 100000000, which keeps it below
        // 1000000000 and within a 32-bit long however many digits follow.
        if (exponent < 100000000) exponent = exponent * 10 + (t[i] - '0');
      }
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// out is cleared before reading, so text must not be a view into it. On failure it is cleared
// again, and no half-built tree reaches the caller.
bool parse(std::string_view text, Value& out, std::string& error) {
  out = Value{};
  Parser p(text);
  if (!p.document(out, error)) {
    out = Value{};
    return false;
  }
  return true;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The type matters: 0.1f gives 0.1, but the same value widened to double gives
// 0.10000000149011612. to_chars writes no NUL, so the string is cut at r.ptr; a double needs at
// most 24 characters.
template <typename T>
std::string shortest(T v) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string number(float v) { return shortest(v); }
std::string number(double v) { return shortest(v); }

void Writer::newline() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// Runs ahead of each key and value. A value after a key gets no separator, as the key already
// placed it; otherwise a comma goes before all but the first entry, and a new line too unless the
// container is inline.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (!l.empty) out_ += l.inline_ ? ", " : ",";
  if (!l.inline_) newline();
  l.empty = false;
}

void Writer::open(char c, bool inline_) {
  before_value();
  out_ += c;
  // The separator above belongs to the parent, so it is written before the new level is pushed.
  // Inline passes down: a container inside an inline one is inline whatever the caller asked for.
  const bool parent_inline = !levels_.empty() && levels_.back().inline_;
  levels_.push_back({inline_ || parent_inline, true});
}

void Writer::close(char c) {
  if (levels_.empty()) return;
  const Level l = levels_.back();
  // Popped before the line break, so that the bracket is indented like the line that opened the
  // container. An empty container gets no break and stays {} or [].
  levels_.pop_back();
  if (!l.inline_ && !l.empty) newline();
  out_ += c;
}

void Writer::begin_object(bool inline_) { open('{', inline_); }
void Writer::end_object() { close('}'); }
void Writer::begin_array(bool inline_) { open('[', inline_); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  before_value();
  out_ += quote(k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::integer(int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::real(float v) {
  before_value();
  out_ += number(v);
}
void Writer::real(double v) {
  before_value();
  out_ += number(v);
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::string(std::string_view v) {
  before_value();
  out_ += quote(v);
}

// Open containers are not closed here, so each begin needs its end first. The string is cleared
// after the move, which leaves its content unspecified, and the writer can then start a new
// document.
std::string Writer::finish() {
  std::string s = std::move(out_);
  s += '\n';
  out_.clear();
  levels_.clear();
  after_key_ = false;
  return s;
}

}  // namespace json
