// A small JSON reader and writer for the vireloom command (settings, frames, presets).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  double number = 0.0;  // +-inf for numbers beyond double range
  std::string text;     // String: the decoded UTF-8 text; Number: the number as written
  std::vector<Value> items;                            // Array
  std::vector<Member> members;  // Object, in document order

  // The member named key, or null when there is none.
  const Value* find(std::string_view key) const;
};

// One name and value of an object. A struct of its own rather than std::pair: a pair may not be
// named while Value is still incomplete, which some standard libraries refuse to compile.
struct Member {
  std::string first;
  Value second;
  Member() = default;
  Member(std::string name, Value value) : first(std::move(name)), second(std::move(value)) {}
};

// "null", "a boolean", "a number", ... for messages.
const char* type_name(Type t);

// Parses one JSON document (RFC 8259; duplicate object keys are refused). On failure returns
// false with a message giving line, column and what was expected; never throws on any input
// except std::bad_alloc.
bool parse(std::string_view text, Value& out, std::string& error);

// Text of a JSON string literal, quotes included.
std::string quote(std::string_view s);

// Shortest text that reads back as the same float or double. JSON has no NaN or infinity;
// those are written as the strings "nan", "inf" and "-inf".
std::string number(float v);
std::string number(double v);

// Writes nested objects and arrays with indentation; a container opened with `inline_`
// set is written on one line, with everything inside it.
class Writer {
 public:
  void begin_object(bool inline_ = false);
  void end_object();
  void begin_array(bool inline_ = false);
  void end_array();
  void key(std::string_view k);
  void integer(int64_t v);
  void real(float v);
  void real(double v);
  void boolean(bool v);
  void string(std::string_view v);
  // The finished text, ending in a newline.
  std::string finish();

 private:
  struct Level {
    bool inline_;
    bool empty;
  };
  void before_value();
  void open(char c, bool inline_);
  void close(char c);
  void newline();
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace json
