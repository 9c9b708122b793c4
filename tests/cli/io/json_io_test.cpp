// The JSON reader and writer of the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json_io.h"

// Runs json::parse on good, broken and randomly damaged text, and checks what json::number and
// json::dump write. A refused document is expected to give false, a reason in err and, where the
// test looks, a null value. Accepted ones are looked into with json::find, json::number_text and
// json::read_real. The writer tests send their own text back through the reader, so the two are
// also checked against each other.
TEST(Json, ReadsEveryKindOfValue) {
  json::Value v;
  std::string err;
  ASSERT_TRUE(json::parse(R"( {"a": [1, -2.5e3, 0, -0.0, 1E2], "b": {"c": true, "d": false, "e": null},
                               "s": "x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"} )",
                          v, err))
      << err;
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.begin().key(), "a");  // document order
  const json::Value* a = json::find(v, "a");
  // The pointer comes first in the condition, so a missing key fails the assertion and is not
  // dereferenced.
  ASSERT_TRUE(a && a->is_array() && a->size() == 5);
  EXPECT_EQ((*a)[0].get<double>(), 1.0);
  EXPECT_EQ((*a)[1].get<double>(), -2500.0);
  // The text comes from the value, not from its spelling in the document: -2.5e3 gives "-2500".
  EXPECT_EQ(json::number_text((*a)[1]), "-2500");
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit((*a)[3].get<double>()));
  EXPECT_EQ((*a)[4].get<double>(), 100.0);
  const json::Value* b = json::find(v, "b");
  ASSERT_TRUE(b);
  EXPECT_TRUE(json::find(*b, "c")->get<bool>());
  EXPECT_FALSE(json::find(*b, "d")->get<bool>());
  EXPECT_TRUE(json::find(*b, "e")->is_null());
  EXPECT_EQ(json::find(*b, "zz"), nullptr);
  EXPECT_EQ(json::find(v, "s")->get<std::string>(), "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

// Beyond the range of a double a number is refused (the infinities are written "inf" and
// "-inf"); below it, it is zero.
TEST(Json, NumbersBeyondDoubleRangeAreRefusedAndBelowItZero) {
  struct Case {
    const char* text;
    double want;
  };
  // 0.00000000001e-350 is 1e-361, far below the smallest double (about 4.9e-324), while 1e308
  // still fits under the largest (about 1.8e308).
  const Case cases[] = {{"1e-400", 0.0}, {"-1e-400", -0.0}, {"0.00000000001e-350", 0.0}, {"1.5", 1.5}, {"1e308", 1e308}};
  for (const Case& c : cases) {
    json::Value v;
    std::string err;
    ASSERT_TRUE(json::parse(c.text, v, err)) << c.text << ": " << err;
    EXPECT_EQ(v.get<double>(), c.want) << c.text;
    EXPECT_EQ(std::signbit(v.get<double>()), std::signbit(c.want)) << c.text;
  }
  // The range also holds without an exponent (400 nines are nearly 1e400), inside an array, and
  // for an exponent too large for a 32-bit integer.
  for (const std::string& text : {std::string("1e400"), std::string("[0, -1e400]"), std::string("123456789e999999999999"),
                                 std::string(400, '9')}) {
    json::Value v;
    std::string err;
    EXPECT_FALSE(json::parse(text, v, err)) << text;
    EXPECT_NE(err.find("beyond the range of a double"), std::string::npos) << err;
    // For "[0, -1e400]" this means that the good first element is dropped too: no half-read array
    // is handed back.
    EXPECT_TRUE(v.is_null());
  }
  std::string err;
  json::Value v;
  EXPECT_FALSE(json::parse("[0,\n -1e400]", v, err));
  EXPECT_NE(err.find("line 2, column 2"), std::string::npos) << err;
}

TEST(Json, MalformedDocumentsAreRefusedWithAPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In "01" the number ends after the 0, so the 1 counts as text after the document and not as a
  // bad digit.
  const Case cases[] = {
      {"", "line 1, column 1"},
      {"{", "expected a key"},
      {"{\"a\" 1}", "expected ':' after key \"a\""},
      {"{\"a\": 1,}", "expected a key"},
      {"{\"a\": 1 \"b\": 2}", "expected ',' or '}'"},
      {"[1, 2", "expected ',' or ']'"},
      {"[1,]", "expected a value"},
      {"{\"a\": 1}\n  x", "line 2, column 3: unexpected text"},
      {"{\"a\": 1, \"a\": 2}", "duplicate key \"a\""},
      {"01", "unexpected text"},
      {"-", "expected a digit"},
      {"1.", "after the decimal point"},
      {"1e", "in the exponent"},
      {"+1", "expected a value"},
      {"nan", "expected a value"},
      {"tru", "expected a value"},
      {"\"abc", "unterminated string"},
      {"\"a\tb\"", "control character"},
      {"\"\\x\"", "unknown escape"},
      {"\"\\u12\"", "four hex digits"},
      {"\"\\ud800\"", "unpaired surrogate"},
      {"\"\\udc00\"", "unpaired surrogate"},
      {"\"\\ud800\\u0041\"", "unpaired surrogate"},
  };
  for (const Case& c : cases) {
    json::Value v;
    std::string err;
    EXPECT_FALSE(json::parse(c.text, v, err)) << c.text;
    // Only a part of the message is looked for, so a case can name either the position or the
    // reason.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << " gave: " << err;
  }
}

// Line and column name the first character of what is wrong.
TEST(Json, ErrorsGiveTheLineAndColumnWhereTheFaultStarts) {
  // Here the whole message must match. For a duplicate key the position is the opening quote of
  // the second key, and the key is quoted with its escapes again: in the x\"y case that quote is
  // character 13.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1, column 1: unexpected end of the document, expected a value"},
      {"{\"a\": 1 \"b\": 2}", "line 1, column 9: expected ',' or '}' in an object"},
      {"{\"a\": 1,\n \"a\": 2}", "line 2, column 2: duplicate key \"a\""},
      {"{\"x\\\"y\": 1, \"x\\\"y\": 2}", "line 1, column 13: duplicate key \"x\\\"y\""},
      {"[1,\n  tru]", "line 2, column 3: expected a value"},
      {"{\"a\": 1}\n  x", "line 2, column 3: unexpected text after the end of the document"},
      {"[[[", "line 1, column 4: unexpected end of the document, expected a value"},
      {"{\"a\" 1}", "line 1, column 6: expected ':' after key \"a\""},
  };
  for (const auto& c : cases) {
    json::Value v;
    std::string err;
    EXPECT_FALSE(json::parse(c.text, v, err)) << c.text;
    EXPECT_EQ(err, c.error) << c.text;
  }
  std::string err;
  json::Value v;
  // Objects and arrays count alike: 128 brackets and then "{" make 129 levels, refused at column
  // 129, while 127 and "{" make 128, which is the deepest accepted.
  EXPECT_FALSE(json::parse(std::string(128, '[') + "{}" + std::string(128, ']'), v, err));
  EXPECT_EQ(err, "line 1, column 129: nested too deeply");
  EXPECT_TRUE(json::parse(std::string(127, '[') + "{}" + std::string(127, ']'), v, err)) << err;
}

// Keys read as parameter names are duplicates also in another case or with spaces around them,
// refused where the second one starts; nested objects have keys of their own, and documents
// read with exact keys keep telling such keys apart.
TEST(Json, KeysReadAsNamesAreDuplicatesInAnyCase) {
  const struct {
    const char* text;
    const char* error;  // with Keys::names; nullptr: accepted
  } cases[] = {
      {R"({"Glow":5,"glow":6})", "line 1, column 11: duplicate key \"glow\""},
      {"{\"Layer Count\": 2,\n \" LAYER count \": 3}", "line 2, column 2: duplicate key \" LAYER count \""},
      {R"({"Glow":5,"Glow":6})", "line 1, column 11: duplicate key \"Glow\""},
      {R"({"Glow":5,"Glows":6})", nullptr},
      {R"({"a":{"Glow":1},"b":{"glow":2}})", nullptr},
      {R"({"a":{"Glow":1,"GLOW":2}})", "line 1, column 16: duplicate key \"GLOW\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Value v;
    std::string err;
    // One comparison covers both outcomes: a case without an error text has to be accepted, the
    // others refused.
    EXPECT_EQ(json::parse(c.text, v, err, json::Keys::names), c.error == nullptr) << err;
    if (c.error) {
      EXPECT_EQ(err, c.error);
    }
  }
  json::Value v;
  std::string err;
  EXPECT_TRUE(json::parse(R"({"Glow":5,"glow":6})", v, err)) << err;
  EXPECT_EQ(v.size(), 2u);
}

TEST(Json, DeepNestingIsRefusedNotOverflowed) {
  json::Value v;
  std::string err;
  // A reader that calls itself for each bracket needs the depth limit to stop it here, before the
  // stack runs out.
  EXPECT_FALSE(json::parse(std::string(100000, '['), v, err));
  EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
  const std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(json::parse(ok, v, err)) << err;
}

TEST(Json, DamagedDocumentsNeverCrashTheReader) {
  const std::string base =
      R"({"char_size": 26.5, "head_color": [0.1, "nan", 1e39], "loop": true, "cam0": {"pos": [1, 2, 3]},)"
      R"( "s": "\u00e9\n", "n": null, "list": [[], {}, -0.0e-5]})";
  // The seed is fixed and the numbers are reduced with %, not with a standard distribution whose
  // results differ between libraries, so a failing text comes up again on the next run.
  std::mt19937 rng(777u);
  const char alphabet[] = "{}[]\",:\\-+.eE0123456789 \nuatrfnl\x01\xff";
  for (int i = 0; i < 20000; ++i) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may be one past the last character: an insert then appends, an erase is
      // skipped and a cut changes nothing. This also keeps the divisor above zero once a cut has
      // emptied the text.
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        // The 1 taken off leaves out the zero byte that ends the array.
        case 0: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: text = text.substr(0, at); break;
      }
    }
    json::Value v;
    std::string err;
    // Some edits leave a valid document, so success is no failure of the test; only a refusal has
    // something to check.
    if (!json::parse(text, v, err)) {
      EXPECT_FALSE(err.empty()) << text;
      EXPECT_TRUE(v.is_null());
    }
  }
  // embedded zero bytes are text like any other
  json::Value v;
  std::string err;
  // The length of 7 is needed, as the string would otherwise end before the zero byte and test a
  // document cut short.
  EXPECT_FALSE(json::parse(std::string("{\"a\":\0}", 7), v, err));
}

TEST(Json, FloatsAreWrittenToReadBackExactly) {
  // 1e-45f is the smallest float above zero and 3.4028235e38f the largest; 16777217 is 2^24 + 1,
  // which a float cannot hold, so it is stored as 16777216.
  const float values[] = {0.1f, 28.599998f, 1.0f / 3.0f, 2666.6667f, 1e-45f, 3.4028235e38f, -0.0f, 16777217.0f, 0.0f};
  for (const float f : values) {
    const std::string text = json::number(f);
    json::Value v;
    std::string err;
    ASSERT_TRUE(json::parse(text, v, err)) << text;
    EXPECT_EQ(static_cast<float>(v.get<double>()), f) << text;
    EXPECT_EQ(std::signbit(static_cast<float>(v.get<double>())), std::signbit(f)) << text;
  }
  EXPECT_EQ(json::number(26.0f), "26");
  // JSON has no number for NaN or the infinities, so they are written as strings, quotes included.
  EXPECT_EQ(json::number(std::numeric_limits<float>::quiet_NaN()), "\"nan\"");
  EXPECT_EQ(json::number(-std::numeric_limits<float>::infinity()), "\"-inf\"");
  EXPECT_EQ(json::number(0.1), "0.1");
}

TEST(Json, WriterNestsAndQuotes) {
  json::Value doc = json::Value::object();
  doc["a"] = -3;
  // The inner braces hold a pair that starts with a string, so they make the object {"k":
  // 4294967295} and not an array. The number is the largest of 32 unsigned bits and would turn
  // negative in a signed int.
  doc["b\"q"] = {json::real(0.5f), true, "x\ny", {{"k", 4294967295u}}};
  doc["e"] = json::Value::array();
  // With 1, only the outermost container is spread over lines; the array in it stays on one.
  const std::string text = json::dump(doc, 1);
  EXPECT_EQ(text, "{\n  \"a\": -3,\n  \"b\\\"q\": [0.5, true, \"x\\ny\", {\"k\": 4294967295}],\n  \"e\": []\n}\n");
  json::Value v;
  std::string err;
  ASSERT_TRUE(json::parse(text, v, err)) << err;
  EXPECT_EQ(json::find(json::find(v, "b\"q")->at(3), "k")->get<double>(), 4294967295.0);
  EXPECT_EQ(json::dump(json::Value(std::string("\x01", 1)), 0), "\"\\u0001\"\n");
  // a container deep enough is written on one line, and so is everything inside it
  const json::Value nested = {{"rows", {{1, {2, 3}}, {4}}}};
  EXPECT_EQ(json::dump(nested, 2), "{\n  \"rows\": [\n    [1, [2, 3]],\n    [4]\n  ]\n}\n");
  // floats read back as the same float; NaN and the infinities as strings that read back too
  const float odd[] = {1.0f / 3.0f, std::numeric_limits<float>::quiet_NaN(), -HUGE_VALF, 3.4028235e38f};
  for (const float f : odd) {
    ASSERT_TRUE(json::parse(json::dump(json::real(f), 0), v, err)) << err;
    double d = 0;
    ASSERT_TRUE(json::read_real(v, d));
    // NaN is not equal to itself, so a comparison would fail even when it was read back correctly.
    if (std::isnan(f)) {
      EXPECT_TRUE(std::isnan(d));
    } else {
      EXPECT_EQ(static_cast<float>(d), f);
    }
  }
}
