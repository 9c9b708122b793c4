// The Kdenlive and Shotcut descriptions the build writes, read back as the editors read them and
// held against what the plug-ins themselves report: every parameter a description names exists
// under that name and index with the same type, range, items and default, and none is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>

#include "frei0r_plugin.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A missing file only marks the test failed and
// yields an empty string; parse_xml turns that into a root without children, and the caller's null
// check then stops the test.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Just enough XML for the descriptions: elements, attributes, text, entities; the declaration,
// DOCTYPE and comments skipped.
struct XmlNode {
  // An element owns its children through pointers, so a child's address stays the same while the
  // list grows. parse_xml relies on this for its stack of open elements. text gathers only the
  // element's own characters, not those of its children.
  std::string tag;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<std::unique_ptr<XmlNode>> children;

  // Looks at direct children only and returns the first with that tag, or null. The pointer is
  // valid as long as the tree is.
  const XmlNode* child(const std::string& t) const {
    for (const auto& c : children)
      if (c->tag == t) return c.get();
    return nullptr;
  }
  // A missing attribute and an empty one both read as "", so a check against "" accepts either.
  std::string attr(const std::string& name) const {
    const auto it = attrs.find(name);
    return it == attrs.end() ? "" : it->second;
  }
};

// One pass from left to right, and what it writes is not read again: "&amp;lt;" becomes "&lt;",
// not "<". An entity outside the table, or a lone ampersand, is copied as it stands.
std::string decode_entities(const std::string& s) {
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [name, c] : entities) {
      if (s.compare(i, std::strlen(name), name) == 0) {
        out += c;
        i += std::strlen(name);
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

// Keeps a stack of open elements whose bottom is a nameless root. Text and new elements go to the
// top of the stack, an opening tag pushes and a closing tag pops. The returned root owns the whole
// tree, and the document's top element is its child.
std::unique_ptr<XmlNode> parse_xml(const std::string& s) {
  auto root = std::make_unique<XmlNode>();
  std::vector<XmlNode*> open{root.get()};
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      // After the last tag find returns npos. The substring then runs to the end of the text, and
      // setting i to npos ends the loop.
      const size_t next = s.find('<', i);
      open.back()->text += decode_entities(s.substr(i, next - i));
      i = next;
      continue;
    }
    // Comments are tested before the other "<!" forms because a comment may contain ">", as in
    // "<!-- a > b -->", where the next branch would stop halfway.
    if (s.compare(i, 4, "<!--") == 0) {
      i = s.find("-->", i) + 3;
    } else if (s[i + 1] == '?' || s[i + 1] == '!') {
      i = s.find('>', i) + 1;
    } else if (s[i + 1] == '/') {
      // With only the root left there is nothing to close, and popping it would leave later text
      // without an element to go to.
      if (open.size() < 2) throw std::runtime_error("unbalanced close tag");
      open.pop_back();
      i = s.find('>', i) + 1;
    } else {
      const size_t end = s.find('>', i);
      if (end == std::string::npos) throw std::runtime_error("unterminated tag");
      std::string body = s.substr(i + 1, end - i - 1);
      // The slash of a self-closing tag is removed before the name is read, so "<a/>" gives the
      // tag "a".
      const bool empty = !body.empty() && body.back() == '/';
      if (empty) body.pop_back();
      auto node = std::make_unique<XmlNode>();
      // Attribute values must be in double quotes. The raw string needs its own delimiter because
      // the pattern itself contains a parenthesis followed by a quote, which would end a plain
      // one.
      static const std::regex attr_re(R"re(([\w:.-]+)\s*=\s*"([^"]*)")re");
      const size_t name_end = body.find_first_of(" \t\r\n");
      // For a tag without attributes name_end is npos, and the substring is the whole body.
      node->tag = body.substr(0, name_end);
      if (name_end != std::string::npos) {
        const std::string rest = body.substr(name_end);
        for (std::sregex_iterator it(rest.begin(), rest.end(), attr_re), e; it != e; ++it)
          node->attrs[(*it)[1]] = decode_entities((*it)[2]);
      }
      // Taken before the move, which leaves node null.
      XmlNode* raw = node.get();
      open.back()->children.push_back(std::move(node));
      // A self-closing element gets no closing tag, so pushing it would make everything after it
      // its child.
      if (!empty) open.push_back(raw);
      i = end + 1;
    }
  }
  if (open.size() != 1) throw std::runtime_error("unclosed element");
  return root;
}

// Empty pieces are kept and there is always at least one: "a;;b" gives three pieces and "" gives
// one empty piece. The separator may be several characters long but must not be empty, or the
// search would never move on.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

// The whole text has to be a number: "12px" returns 12 but marks the test failed. Text that does
// not start with a number makes stod throw, which ends the test.
double number(const std::string& s) {
  size_t used = 0;
  const double x = std::stod(s, &used);
  EXPECT_EQ(used, s.size()) << s;
  return x;
}

// What a plug-in says of one parameter: its f0r_get_param_info, the range and items its
// explanation gives, and the value of a fresh instance.
struct PluginParam {
  std::string name;
  int type = 0;
  bool has_range = false;  // sliders and the angle: "0..1 = lo to hi"
  bool as_is = false;      // Frame Rate: "as they are, not 0..1: lo to hi", handed on unmapped
  // Stay at 0 and 1 when the explanation gives no range.
  double lo = 0, hi = 1;
  std::vector<std::string> items;  // popups: "item k at k/n: a | b | ..."
  // The raw value the plug-in returns for numbers and switches: a position from 0 to 1 for a
  // slider or popup, the real value when as_is is set.
  double default_unit = 0;
  f0r_param_color_t default_color{};
  std::string default_text;  // strings
};

std::vector<PluginParam> plugin_params(Frei0rPlugin& plugin) {
  f0r_plugin_info_t info{};
  plugin.get_plugin_info(&info);
  // The instance exists only to be asked for its defaults; no frame is rendered with it.
  f0r_instance_t instance = plugin.construct(8, 8);
  EXPECT_NE(instance, nullptr);
  std::vector<PluginParam> out;
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t pi{};
    plugin.get_param_info(&pi, i);
    PluginParam p;
    p.name = pi.name;
    p.type = pi.type;
    const std::string expl = pi.explanation ? pi.explanation : "";
    // sscanf returns 2 only when the fixed words match and both numbers were read. The two
    // patterns start differently, so has_range and as_is are never both true.
    p.has_range = std::sscanf(expl.c_str(), "0..1 = %lf to %lf", &p.lo, &p.hi) == 2;
    p.as_is = std::sscanf(expl.c_str(), "frames per second as they are, not 0..1: %lf to %lf", &p.lo, &p.hi) == 2;
    // Everything after the first ": " is the list, so "item k at k/n: a | b" gives "a" and "b".
    if (expl.rfind("item k at", 0) == 0) p.items = split(expl.substr(expl.find(": ") + 2), " | ");
    if (p.type == F0R_PARAM_DOUBLE || p.type == F0R_PARAM_BOOL) {
      plugin.get_param_value(instance, &p.default_unit, i);
    } else if (p.type == F0R_PARAM_COLOR) {
      plugin.get_param_value(instance, &p.default_color, i);
    } else if (p.type == F0R_PARAM_STRING) {
      // The plug-in hands out a pointer to its own text. It is copied into the record before the
      // instance is destroyed below, after which it may no longer be read.
      const char* text = nullptr;
      plugin.get_param_value(instance, &text, i);
      // A null pointer becomes a visible word, so it fails a comparison with an empty default
      // rather than passing as one.
      p.default_text = text ? text : "(null)";
    }
    out.push_back(p);
  }
  plugin.destruct(instance);
  return out;
}

int index_of(const std::vector<PluginParam>& params, const std::string& name) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return static_cast<int>(i);
  return -1;
}

// Reads the k-th pair of hex digits: for "ff8000" and k = 1 that is "80", or 128.
int color_channel(const std::string& hex, int k) { return std::stoi(hex.substr(2 * k, 2), nullptr, 16); }

// Digits after the sixth are ignored. The plug-in's channels run from 0 to 1 and are rounded to
// the nearest step: 0.5 * 255 = 127.5 gives 128, which matches "80".
void expect_color(const std::string& hex, const f0r_param_color_t& c, const std::string& name) {
  ASSERT_GE(hex.size(), 6u) << name;
  EXPECT_EQ(color_channel(hex, 0), std::lround(c.r * 255)) << name;
  EXPECT_EQ(color_channel(hex, 1), std::lround(c.g * 255)) << name;
  EXPECT_EQ(color_channel(hex, 2), std::lround(c.b * 255)) << name;
}

const std::string kEditors = VL_EDITORS_DIR;

struct KdenliveCase {
  const char* plugin_path;
  const char* file;
  const char* element;
  const char* service;
};

// Runs the test once for each description file, paired with the plug-in it describes.
class KdenliveDescription : public ::testing::TestWithParam<KdenliveCase> {};

TEST_P(KdenliveDescription, NamesEveryParameterWithThePluginsTypeRangeAndDefault) {
  const KdenliveCase& c = GetParam();
  Frei0rPlugin plugin(c.plugin_path);
  ASSERT_TRUE(plugin.error.empty()) << plugin.error;
  const std::vector<PluginParam> params = plugin_params(plugin);
  const auto doc = parse_xml(read_text(kEditors + "/kdenlive/" + c.file));
  const XmlNode* asset = doc->child(c.element);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->attr("tag"), c.service);
  EXPECT_EQ(asset->attr("id"), c.service);
  EXPECT_EQ(asset->attr("LC_NUMERIC"), "C");
  ASSERT_NE(asset->child("name"), nullptr);
  EXPECT_EQ(asset->child("name")->text, "Vireloom Rain");

  // Counts how often each of the plug-in's parameters is named. The loop finds unknown names; the
  // counts find missing and repeated ones.
  std::vector<int> seen(params.size(), 0);
  for (const auto& node : asset->children) {
    if (node->tag != "parameter") continue;
    const std::string name = node->attr("name");
    const std::string type = node->attr("type");
    // A path is picked in a file field, not typed as keywords.
    if (name == "Glyph Pack") {
      EXPECT_EQ(type, "url");
    }
    const int i = index_of(params, name);
    ASSERT_GE(i, 0) << "the plug-in has no parameter \"" << name << "\"";
    const PluginParam& p = params[static_cast<size_t>(i)];
    ++seen[static_cast<size_t>(i)];
    ASSERT_NE(node->child("name"), nullptr) << name;
    EXPECT_EQ(node->child("name")->text, name);
    const std::string def = node->attr("default");

    if (type == "keywords") {
      // The list is separated by semicolons, and each keyword loses its last two characters before
      // the rest is looked up as a parameter name.
      EXPECT_EQ(p.type, F0R_PARAM_STRING) << name;
      // Every keyword inserts a name the Settings string knows.
      for (const std::string& k : split(node->attr("paramlist"), ";"))
        EXPECT_GE(index_of(params, k.substr(0, k.size() - 2)), 0) << k;
    } else if (type == "url") {
      // A file field: the path handed on as the string, empty by default.
      EXPECT_EQ(p.type, F0R_PARAM_STRING) << name;
      EXPECT_EQ(def, p.default_text) << name;
      EXPECT_NE(node->attr("filter"), "") << name;
    } else if (type == "bool") {
      EXPECT_EQ(p.type, F0R_PARAM_BOOL) << name;
      EXPECT_EQ(number(def), p.default_unit) << name;
    } else if (type == "color") {
      EXPECT_EQ(p.type, F0R_PARAM_COLOR) << name;
      // The prefix is checked first because the next line cuts off two characters unseen.
      ASSERT_EQ(def.rfind("0x", 0), 0u) << name;
      expect_color(def.substr(2), p.default_color, name);
    } else if (type == "list") {
      EXPECT_EQ(p.type, F0R_PARAM_DOUBLE) << name;
      const std::vector<std::string> values = split(node->attr("paramlist"), ";");
      ASSERT_NE(node->child("paramlistdisplay"), nullptr) << name;
      const std::vector<std::string> shown = split(node->child("paramlistdisplay")->text, ",");
      // Asserted before the loops below, which use one index for both lists.
      ASSERT_EQ(values.size(), shown.size()) << name;
      // Each value is a position on the slider and must map to the number shown: on a range of 1
      // to 5, 0.25 gives 1 + 0.25 * 4 = 2. The first and last entries must reach the ends of the
      // range exactly.
      if (p.has_range) {
        // A whole-number slider offered as its values.
        for (size_t k = 0; k < values.size(); ++k)
          EXPECT_NEAR(p.lo + number(values[k]) * (p.hi - p.lo), number(shown[k]), 1e-6) << name << " " << k;
        EXPECT_EQ(number(shown.front()), p.lo) << name;
        EXPECT_EQ(number(shown.back()), p.hi) << name;
      } else {
        // The names must match the plug-in's items in order, with the values spread evenly from 0
        // to 1: three items sit at 0, 0.5 and 1.
        EXPECT_EQ(shown, p.items) << name;
        for (size_t k = 0; k < values.size(); ++k)
          EXPECT_NEAR(number(values[k]), static_cast<double>(k) / (values.size() - 1), 1e-9) << name;
      }
      EXPECT_NEAR(number(def), p.default_unit, 1e-9) << name;
      // Kdenlive shows the item whose value is the property's text.
      bool listed = false;
      // Compared as text, not as numbers: a default of "0.50" would equal "0.5" above and still
      // select no item in the list.
      for (const std::string& v : values) listed |= v == def;
      EXPECT_TRUE(listed) << name << " default " << def;
    } else if (type == "animated") {
      EXPECT_EQ(p.type, F0R_PARAM_DOUBLE) << name;
      ASSERT_TRUE(p.has_range) << name;
      // Kdenlive shows the property times the factor: the slider's travel above its minimum.
      const double factor = number(node->attr("factor"));
      EXPECT_NEAR(factor, p.hi - p.lo, 1e-6) << name;
      EXPECT_EQ(number(node->attr("min")), 0) << name;
      EXPECT_NEAR(number(node->attr("max")), p.hi - p.lo, 1e-6) << name;
      if (p.lo != 0) {
        // The rest of the value is in the suffix: "22 + 4" for 26.
        char lo[32];
        // %g writes 4.0 as "4", the way the suffix spells it. The sign is dropped, so a minimum of
        // -5 is looked up as "5".
        std::snprintf(lo, sizeof lo, "%g", std::fabs(p.lo));
        EXPECT_NE(node->attr("suffix").find(lo), std::string::npos) << name << " " << node->attr("suffix");
      }
      EXPECT_NEAR(number(def), p.default_unit, 1e-9) << name;
    } else if (type == "constant") {
      // Kdenlive keeps the number it shows (no factor): only for a parameter taken as it is.
      EXPECT_EQ(p.type, F0R_PARAM_DOUBLE) << name;
      // Only a parameter whose explanation says it is taken as it is may skip the mapping, so its
      // limits and default are compared as real values, not positions.
      ASSERT_TRUE(p.as_is) << name;
      EXPECT_EQ(node->attr("factor"), "") << name;
      EXPECT_EQ(number(node->attr("min")), p.lo) << name;
      EXPECT_EQ(number(node->attr("max")), p.hi) << name;
      EXPECT_EQ(number(def), p.default_unit) << name;
    } else {
      // A new type in a description fails here until a branch checks it, rather than passing
      // unchecked.
      ADD_FAILURE() << name << ": type \"" << type << "\" is none the descriptions use";
    }
  }
  // 0 means the description leaves the parameter out, 2 that it names it twice.
  for (size_t i = 0; i < params.size(); ++i) EXPECT_EQ(seen[i], 1) << params[i].name;
}

// The element's name becomes the suffix of the test's name. It has to be unique among the cases
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Editors, KdenliveDescription,
    ::testing::Values(KdenliveCase{VL_FREI0R_FILTER, "effects/frei0r_vireloom_rain_filter.xml", "effect",
                                   "frei0r.vireloom_rain_filter"},
                      KdenliveCase{VL_FREI0R_SOURCE, "generators/frei0r_vireloom_rain.xml", "generator",
                                   "frei0r.vireloom_rain"}),
    [](const auto& info) { return std::string(info.param.element); });

// One row of the table the Shotcut panel is built from.
struct ShotcutRow {
  // The index given in the panel, kept as written so that the test can compare it with the row's
  // place.
  int index;
  std::string name, kind;
  double min, max;
  // The default as it stands in the QML, with the quotes still round strings and colours.
  std::string def;
  std::vector<std::string> items;
};

// A row that does not fit the pattern is skipped without a word. The caller has to compare the
// number of rows with the number of parameters to notice it.
std::vector<ShotcutRow> shotcut_rows(const std::string& qml) {
  // Names may contain escaped quotes, and the backslashes stay in the result. The items group runs
  // to the last closing bracket, but "." does not cross a line end, so it stays within its row.
  static const std::regex row_re(
      R"re(\{ property: '(\d+)', name: '((?:[^'\\]|\\.)*)', kind: '(\w+)', min: ([-0-9.e]+), max: ([-0-9.e]+), decimals: \d+, percent: \w+, def: ('[^']*'|[-0-9.e]+), items: \[(.*)\] \})re");
  static const std::regex item_re(R"re('((?:[^'\\]|\\.)*)')re");
  std::vector<ShotcutRow> rows;
  for (std::sregex_iterator it(qml.begin(), qml.end(), row_re), e; it != e; ++it) {
    const std::smatch& m = *it;
    ShotcutRow r{std::stoi(m[1]), m[2], m[3], number(m[4]), number(m[5]), m[6], {}};
    // Needs to be a named string: the iterator below keeps references into it, and a temporary
    // would be gone before the first match was used.
    const std::string items = m[7];
    for (std::sregex_iterator i(items.begin(), items.end(), item_re), ie; i != ie; ++i) r.items.push_back((*i)[1]);
    rows.push_back(r);
  }
  return rows;
}

TEST(ShotcutDescription, PanelRowsAreThePluginsParametersByIndex) {
  Frei0rPlugin plugin(VL_FREI0R_FILTER);
  ASSERT_TRUE(plugin.error.empty()) << plugin.error;
  const std::vector<PluginParam> params = plugin_params(plugin);
  const std::vector<ShotcutRow> rows = shotcut_rows(read_text(kEditors + "/shotcut/filters/vireloom_rain/ui.qml"));
  // Stops on a missing row, since the loop reads rows and parameters with the same index.
  ASSERT_EQ(rows.size(), params.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ShotcutRow& r = rows[i];
    ASSERT_EQ(r.index, static_cast<int>(i)) << r.name;  // Shotcut addresses frei0r parameters by index
    const PluginParam& p = params[i];
    EXPECT_EQ(r.name, p.name);
    if (r.name == "Glyph Pack") {
      EXPECT_EQ(r.kind, "file");
    }
    // Kinds not named here, such as sliders, popups and the rate, all count as numbers.
    const int type = r.kind == "text" || r.kind == "file" ? F0R_PARAM_STRING
                     : r.kind == "checkbox" ? F0R_PARAM_BOOL
                     : r.kind == "color"    ? F0R_PARAM_COLOR
                                            : F0R_PARAM_DOUBLE;
    EXPECT_EQ(type, p.type) << r.name;
    if (r.kind == "slider" || r.kind == "whole" || r.kind == "angle") {
      ASSERT_TRUE(p.has_range) << r.name;
      EXPECT_NEAR(r.min, p.lo, 1e-6) << r.name;
      EXPECT_NEAR(r.max, p.hi, 1e-6) << r.name;
    }
    // Checked both ways: a rate row needs a parameter taken as it is, and such a parameter must
    // not be shown as any other kind.
    EXPECT_EQ(r.kind == "rate", p.as_is) << r.name;
    if (r.kind == "rate") {
      EXPECT_EQ(r.min, p.lo) << r.name;
      EXPECT_EQ(r.max, p.hi) << r.name;
      EXPECT_EQ(number(r.def), p.default_unit) << r.name;  // kept as shown
    }
    if (r.kind == "popup") {
      EXPECT_EQ(r.items, p.items) << r.name;
      // A popup counts its items from 0, so four items give a maximum of 3.
      EXPECT_EQ(r.max, static_cast<double>(p.items.size() - 1)) << r.name;
    }
    if (r.kind == "color") {
      // The text still has its opening quote, so two characters are cut: "'#ff8000'" leaves
      // "ff8000'". The closing quote does no harm, since only the first six characters are read.
      ASSERT_EQ(r.def.substr(0, 2), "'#") << r.name;
      expect_color(r.def.substr(2), p.default_color, r.name);
    } else if (r.kind == "text" || r.kind == "file") {
      EXPECT_EQ(r.def, "'" + p.default_text + "'") << r.name;
    } else if (r.kind != "rate") {
      // The panel's default is in shown units and is mapped back to a position: 1 on a scale of 0
      // to 3 gives 1/3. Switches come through here too, so their rows also need a minimum and
      // maximum that differ.
      EXPECT_NEAR((number(r.def) - r.min) / (r.max - r.min), p.default_unit, 1e-9) << r.name;
    }
  }
}

TEST(ShotcutDescription, MetadataNamesTheFilterAndItsKeyframableParameters) {
  Frei0rPlugin plugin(VL_FREI0R_FILTER);
  ASSERT_TRUE(plugin.error.empty()) << plugin.error;
  const std::vector<PluginParam> params = plugin_params(plugin);
  const std::string meta = read_text(kEditors + "/shotcut/filters/vireloom_rain/meta.qml");
  EXPECT_NE(meta.find("mlt_service: 'frei0r.vireloom_rain_filter'"), std::string::npos);
  EXPECT_NE(meta.find("name: 'Vireloom Rain'"), std::string::npos);
  EXPECT_NE(meta.find("qml: 'ui.qml'"), std::string::npos);
  // Matches a name only when a numbered property follows it directly, so the filter's own name is
  // not counted as a parameter.
  static const std::regex param_re(R"re(name: '((?:[^'\\]|\\.)*)'\s+property: '(\d+)')re");
  int keyframable = 0;
  for (std::sregex_iterator it(meta.begin(), meta.end(), param_re), e; it != e; ++it, ++keyframable) {
    const size_t i = std::stoul((*it)[2]);
    // Asserted before the index taken from the file is used on the list.
    ASSERT_LT(i, params.size());
    EXPECT_EQ(params[i].name, (*it)[1]);
    // Only number parameters may be offered for keyframes; switches, colours and strings may not.
    EXPECT_EQ(params[i].type, F0R_PARAM_DOUBLE) << params[i].name;
  }
  // If the pattern matched nothing, the loop above would check nothing and pass. This count makes
  // that a failure.
  EXPECT_GT(keyframable, 30);
}

}  // namespace
