// The JSON files and outputs of the vireloom command (settings, frames, presets, scenes, the
// block of inspect, params --json), on nlohmann/json, with what users rely on from them:
// errors with line and column, duplicate keys refused, a nesting limit, floats that read back
// exactly, and NaN and the infinities written as the strings "nan", "inf" and "-inf".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json {

// Objects keep their members in document order, as the files were written.
using Value = nlohmann::ordered_json;

// How the keys of an object are told apart when duplicates are looked for: as written, or as
// parameter names are read (in any case, spaces around them not counting), for documents whose
// keys are parameter names.
enum class Keys { exact, names };

// Parses one document (RFC 8259). Refuses duplicate keys and nesting deeper than 128. On
// failure returns false with "line L, column C: what was expected" and leaves out null; never
// throws on any input except std::bad_alloc, after giving back what it had read.
bool parse(std::string_view text, Value& out, std::string& error, Keys keys = Keys::exact);

// Empties a parsed document (nested at most as deep as parse allows) without allocating. The
// library's own destructor first gathers the items of a container in a list of their own, which
// cannot be had when memory has run out: what a document held is given back with this instead.
void release(Value& doc) noexcept;

// A document given back by release when it goes, also while an exception passes.
struct Document {
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();
  Value value;
};

// The member `key` of an object, or null when v is not an object or has no such member.
const Value* find(const Value& v, std::string_view key);

// "null", "a boolean", "a number", ... for messages.
const char* type_name(const Value& v);

// A float or double for a document: a number that is written back as the shortest text that
// reads back as the same float (or double), or the string "nan", "inf" or "-inf".
Value real(float v);
Value real(double v);

// A number, or one of the strings "nan", "inf", "-inf"; false for anything else.
bool read_real(const Value& v, double& out);

// The text of a number as it is written: "20", "2.5", "1e+300".
std::string number_text(const Value& v);

// The shortest text that reads back as the same float or double.
std::string number(float v);
std::string number(double v);

// The document as text ending in a newline, indented by two spaces a level; containers nested
// `inline_depth` levels deep or deeper are written on one line each ("a": [1, 2]).
std::string dump(const Value& doc, int inline_depth);

}  // namespace json

// Whether the bytes are UTF-8 text (no overlong forms, surrogates or code points above
// U+10FFFF), as a JSON document must hold.
bool is_utf8(std::string_view s);

// Text for a message: UTF-8 as it is, every other byte as \xNN.
std::string printable(std::string_view s);
