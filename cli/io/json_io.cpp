#include "json_io.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <new>
#include <unordered_set>
#include <vector>

namespace json {

namespace {

// Deep enough for any settings file, shallow enough that nothing built from a document runs out
// of stack.
constexpr int kMaxDepth = 128;

// Hands the parser one character at a time and keeps count, so that the reader's own refusals
// can say where they are: the parser does not tell its callback.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, size_t* read) : p_(p), read_(read) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*read_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  size_t* read_;
};

std::string position(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  int line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// The opening quote of the key whose closing quote is the last character read.
size_t key_start(std::string_view text, size_t read) {
  size_t i = read >= 2 ? read - 2 : 0;
  while (i > 0) {
    if (text[i] == '"') {
      size_t backslashes = 0;
      while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return i;
    }
    --i;
  }
  return 0;
}

// Whether the integer just read, whose text ends at the last character read or the one before
// it (the parser reads one character past a number), is written -0.
bool negative_zero(std::string_view text, size_t read) {
  size_t end = std::min(read, text.size());
  if (end > 0 && !(text[end - 1] >= '0' && text[end - 1] <= '9')) --end;
  size_t start = end;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  return start > 0 && text[start - 1] == '-';
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The parser places an error at the last character it read; a misspelt word or a string where
// none may stand is placed at its start instead.
size_t token_start(std::string_view text, size_t at, const std::string& what) {
  at = std::min(at, text.size());
  if (contains(what, "unexpected string literal") && at < text.size() && text[at] == '"') return key_start(text, at + 1);
  if (contains(what, "invalid literal")) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (at == text.size() || !letter(text[at])) {
      if (at == 0 || !letter(text[at - 1])) return at;
      --at;
    }
    while (at > 0 && letter(text[at - 1])) --at;
  }
  return at;
}

// The parser's complaint in the words of this program's messages (users' scripts and the tests
// look for them); a complaint not known here keeps the parser's own words.
std::string reworded(const std::string& what, const std::string& last_key) {
  const size_t colon = what.find(": ", what.find("column"));
  std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
  if (contains(detail, "; expected end of input")) return "unexpected text after the end of the document";
  if (contains(detail, "missing closing quote")) return "unterminated string";
  if (contains(detail, "control character")) return "control character in a string";
  if (contains(detail, "after backslash")) return "unknown escape in a string";
  if (contains(detail, "4 hex digits")) return "expected four hex digits after \\u";
  if (contains(detail, "surrogate")) return "unpaired surrogate in a \\u escape";
  if (contains(detail, "ill-formed UTF-8")) return "a string that is not UTF-8";
  if (contains(detail, "digit after '.'")) return "expected a digit after the decimal point";
  if (contains(detail, "exponent")) return "expected a digit in the exponent";
  if (contains(detail, "invalid number")) return "expected a digit";
  if (contains(detail, "parsing object key")) return "expected a key in double quotes";
  if (contains(detail, "parsing object separator")) return "expected ':' after key " + Value(last_key).dump();
  if (contains(detail, "parsing object -")) return "expected ',' or '}' in an object";
  if (contains(detail, "parsing array")) return "expected ',' or ']' in an array";
  if (contains(detail, "unexpected end of input")) return "unexpected end of the document, expected a value";
  if (contains(detail, "invalid literal") || contains(detail, "or a literal")) return "expected a value";
  const std::string prefix = "syntax error while parsing value - ";
  return detail.rfind(prefix, 0) == 0 ? detail.substr(prefix.size()) : detail;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A key as the duplicate check compares it.
std::string key_form(const std::string& key, Keys rule) {
  if (rule == Keys::exact) return key;
  size_t start = 0, end = key.size();
  while (start < end && is_space(key[start])) ++start;
  while (end > start && is_space(key[end - 1])) --end;
  std::string out = key.substr(start, end - start);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

namespace {

// Builds the document from the parser's events, refusing what the reader refuses as it goes. It
// holds what it has built, so that when memory runs out part way the part can be given back
// without allocating (see release).
class Builder {
 public:
  Builder(std::string_view text, const size_t& read, Keys rule) : text_(text), read_(read), rule_(rule) {}

  bool null() { return add(Value(nullptr)); }
  bool boolean(bool v) { return add(Value(v)); }
  // The parser reads -0 as the integer 0; the sign is the float's.
  bool number_integer(Value::number_integer_t v) {
    return add(v == 0 && negative_zero(text_, read_) ? Value(-0.0) : Value(v));
  }
  bool number_unsigned(Value::number_unsigned_t v) {
    return add(v == 0 && negative_zero(text_, read_) ? Value(-0.0) : Value(v));
  }
  bool number_float(Value::number_float_t v, const std::string&) { return add(Value(v)); }
  bool string(std::string& v) { return add(Value(std::move(v))); }
  bool binary(Value::binary_t& v) { return add(Value::binary(std::move(v))); }
  bool start_object(size_t) {
    if (open_.size() >= kMaxDepth) return refuse(read_ ? read_ - 1 : 0, "nested too deeply");
    open_.push_back(place(Value::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    last_key_ = k;
    if (!keys_.back().insert(key_form(k, rule_)).second)
      return refuse(key_start(text_, read_), "duplicate key " + Value(k).dump());
    member_ = &(*open_.back())[k];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    if (open_.size() >= kMaxDepth) return refuse(read_ ? read_ - 1 : 0, "nested too deeply");
    open_.push_back(place(Value::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t at, const std::string&, const nlohmann::json::exception& e) {
    failed_ = true;
    error_at_ = at;
    error_what_ = e.what();
    number_overflow_ = dynamic_cast<const nlohmann::json::out_of_range*>(&e) != nullptr;
    library_error_ = dynamic_cast<const nlohmann::json::parse_error*>(&e) == nullptr && !number_overflow_;
    return false;
  }

  Value root;
  bool failed_ = false;
  bool refused_ = false;
  bool number_overflow_ = false;
  bool library_error_ = false;
  size_t error_at_ = 0;
  std::string error_what_;
  std::string last_key_;

 private:
  bool refuse(size_t at, std::string what) {
    failed_ = refused_ = true;
    error_at_ = at;
    error_what_ = std::move(what);
    return false;
  }
  // The new value where it goes: the root, the next item of the open array, or the member whose
  // key was just read. Only the innermost open container ever grows, so the pointers to the
  // open ones stay valid.
  Value* place(Value&& v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& into = *open_.back();
    if (into.is_array()) {
      Value::array_t& items = into.get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool add(Value&& v) {
    place(std::move(v));
    return true;
  }

  std::string_view text_;
  const size_t& read_;
  Keys rule_;
  std::vector<Value*> open_;                          // the containers being read, outermost first
  std::vector<std::unordered_set<std::string>> keys_;  // of each object being read
  Value* member_ = nullptr;
};

}  // namespace

bool parse(std::string_view text, Value& out, std::string& error, Keys key_rule) {
  out = Value();
  size_t read = 0;
  Builder b(text, read, key_rule);
  const CountingIterator first(text.data(), &read), last(text.data() + text.size(), &read);
  try {
    if (Value::sax_parse(first, last, &b) && !b.failed_) {
      out = std::move(b.root);
      return true;
    }
  } catch (const std::bad_alloc&) {
    release(b.root);
    throw;
  }
  release(b.root);
  if (b.refused_) {
    error = position(text, b.error_at_) + ": " + b.error_what_;
  } else if (b.number_overflow_) {
    // The one such refusal while parsing: a number beyond the range of a double.
    size_t start = read ? read - 1 : 0;
    while (start > 0 && std::string_view("+-.eE0123456789").find(text[start - 1]) != std::string_view::npos) --start;
    error = position(text, start) + ": a number beyond the range of a double (write \"inf\" or \"-inf\")";
  } else if (b.library_error_) {
    error = position(text, read) + ": " + b.error_what_;
  } else {
    const size_t at = b.error_at_ ? b.error_at_ - 1 : 0;
    error = position(text, token_start(text, at, b.error_what_)) + ": " + reworded(b.error_what_, b.last_key_);
  }
  return false;
}

void release(Value& doc) noexcept {
  if (doc.is_array()) {
    Value::array_t& items = doc.get_ref<Value::array_t&>();
    for (Value& item : items) release(item);
    items.clear();
  } else if (doc.is_object()) {
    Value::object_t& members = doc.get_ref<Value::object_t&>();
    for (auto& member : members) release(member.second);
    members.clear();
  }
  doc = nullptr;
}

Document::~Document() { release(value); }

const Value* find(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

const char* type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "a number";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "an object";
    default: return "?";
  }
}

namespace {

template <typename T>
std::string shortest(T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <typename T>
Value real_value(T v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The double nearest the float's shortest text, whose own shortest text is that same text:
  // the document keeps no other mark of having been a float.
  const std::string text = shortest(v);
  double d = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

}  // namespace

Value real(float v) { return real_value(v); }
Value real(double v) { return real_value(v); }


bool read_real(const Value& v, double& out) {
  if (v.is_number()) {
    out = v.get<double>();
    return true;
  }
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "nan") out = std::numeric_limits<double>::quiet_NaN();
  else if (s == "inf") out = HUGE_VAL;
  else if (s == "-inf") out = -HUGE_VAL;
  else return false;
  return true;
}

std::string number_text(const Value& v) {
  if (v.is_number_float()) return shortest(v.get<double>());
  return v.dump();
}

namespace {

void write(const Value& v, int depth, int inline_depth, std::string& out) {
  const bool inline_ = depth >= inline_depth;
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  auto separator = [&](bool first) {
    if (!first) out += inline_ ? ", " : ",";
    if (!inline_) newline(depth + 1);
  };
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      separator(first);
      first = false;
      out += Value(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out += ": ";
      write(item, depth + 1, inline_depth, out);
    }
    if (!inline_ && !first) newline(depth);
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Value& item : v) {
      separator(first);
      first = false;
      write(item, depth + 1, inline_depth, out);
    }
    if (!inline_ && !first) newline(depth);
    out += ']';
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    out += std::isfinite(d) ? shortest(d) : real(d).dump();
  } else {
    out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::string number(float v) {
  std::string out;
  write(real(v), 0, 0, out);
  return out;
}

std::string number(double v) {
  std::string out;
  write(real(v), 0, 0, out);
  return out;
}

std::string dump(const Value& doc, int inline_depth) {
  std::string out;
  write(doc, 0, inline_depth, out);
  out += '\n';
  return out;
}

}  // namespace json

// The length of the UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes there are not one.
static size_t utf8_sequence(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  unsigned lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c < 0x80) return 1;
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
      const unsigned char c = static_cast<unsigned char>(s[i++]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
