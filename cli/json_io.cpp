#include "json_io.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

namespace json {

namespace {

// Deep enough for any settings file, shallow enough that nothing built from a document runs out
// of stack.
constexpr int kMaxDepth = 128;

// A refusal of the reader's own (a duplicate key, too deep), at a byte of the text.
struct Refusal {
  size_t at;
  std::string what;
};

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

}  // namespace

bool parse(std::string_view text, Value& out, std::string& error) {
  out = Value();
  size_t read = 0;
  std::vector<std::unordered_set<std::string>> keys;  // of each object being read
  std::string last_key;
  auto check = [&](int depth, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
      case Value::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw Refusal{read ? read - 1 : 0, "nested too deeply"};
        if (event == Value::parse_event_t::object_start) keys.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        keys.pop_back();
        break;
      case Value::parse_event_t::value:
        // The parser reads -0 as the integer 0; the sign is the float's.
        if ((parsed.is_number_integer() || parsed.is_number_unsigned()) && parsed == 0 && negative_zero(text, read))
          parsed = -0.0;
        break;
      case Value::parse_event_t::key:
        last_key = parsed.get<std::string>();
        if (!keys.back().insert(last_key).second)
          throw Refusal{key_start(text, read), "duplicate key " + Value(last_key).dump()};
        break;
      default:
        break;
    }
    return true;
  };
  const CountingIterator first(text.data(), &read), last(text.data() + text.size(), &read);
  try {
    out = Value::parse(first, last, check);
    return true;
  } catch (const Refusal& r) {
    error = position(text, r.at) + ": " + r.what;
  } catch (const nlohmann::json::parse_error& e) {
    error = position(text, token_start(text, e.byte ? e.byte - 1 : 0, e.what())) + ": " + reworded(e.what(), last_key);
  } catch (const nlohmann::json::out_of_range&) {
    // The one such refusal while parsing: a number beyond the range of a double.
    size_t start = read ? read - 1 : 0;
    while (start > 0 && std::string_view("+-.eE0123456789").find(text[start - 1]) != std::string_view::npos) --start;
    error = position(text, start) + ": a number beyond the range of a double (write \"inf\" or \"-inf\")";
  } catch (const nlohmann::json::exception& e) {
    error = position(text, read) + ": " + e.what();
  }
  out = Value();
  return false;
}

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
