// Shotcut 22.12 lists a filter from a folder holding meta.qml (name, MLT service, keyframable
// properties) and the panel it loads (ui.qml). The panel is one QML file built from a table of
// the parameters that this file writes into it; Shotcut addresses frei0r parameters by index.
#include <stdexcept>

#include "descriptions.h"

namespace {

constexpr char kPlaceholder[] = "@PARAMETERS@";

// Returns a single-quoted JavaScript literal. Only the quote and the backslash gain a backslash,
// so it's becomes 'it\'s'; other bytes, UTF-8 included, pass through unchanged.
std::string js_string(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

const char* kind_name(EditorKind k) {
  switch (k) {
    case EditorKind::Text: return "text";
    case EditorKind::Popup: return "popup";
    case EditorKind::Checkbox: return "checkbox";
    case EditorKind::Slider: return "slider";
    case EditorKind::WholeSlider: return "whole";
    case EditorKind::Angle: return "angle";
    case EditorKind::Color: return "color";
    case EditorKind::Rate: return "rate";
    case EditorKind::File: return "file";
  }
  // Reached only for a value outside the enumerators above; the switch has no default, so a
  // compiler can warn when a new kind lacks a case.
  return "";
}

// Keeps the low eight bits of each channel, high hex digit first: {18, 184, 134} gives #12b886.
std::string color_text(const int rgb[3]) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "#";
  for (int k = 0; k < 3; ++k) s += std::string{digits[(rgb[k] >> 4) & 15], digits[rgb[k] & 15]};
  return s;
}

// Builds one JavaScript object literal. The index is written as a string because it serves as the
// property name, while the type of def follows the kind: quoted colour, empty string or bare
// number.
std::string row(const EditorParam& p) {
  std::string s = "{ property: '" + std::to_string(p.index) + "', name: " + js_string(p.name) + ", kind: '" +
                  kind_name(p.kind) + "', min: " + description_number(p.min) + ", max: " + description_number(p.max) +
                  ", decimals: " + std::to_string(p.precision) + ", percent: " + (p.percent ? "true" : "false");
  if (p.kind == EditorKind::Color) {
    s += ", def: '" + color_text(p.default_color) + "'";
  } else if (p.kind == EditorKind::Text || p.kind == EditorKind::File) {
    s += ", def: ''";
  } else {
    s += ", def: " + description_number(p.default_value);
  }
  s += ", items: [";
  for (size_t k = 0; k < p.items.size(); ++k) s += (k ? ", " : "") + js_string(p.items[k]);
  return s + "] }";
}

// Whole-number sliders and rates are left out along with the discrete kinds, so they get no
// Parameter block in meta.qml.
bool keyframable(const EditorParam& p) { return p.kind == EditorKind::Slider || p.kind == EditorKind::Angle; }

}  // namespace

std::string shotcut_meta_qml(const std::vector<EditorParam>& params) {
  std::string out =
      "import QtQuick 2.0\n"
      "import org.shotcut.qml 1.0\n\n"
      "Metadata {\n"
      "    type: Metadata.Filter\n"
      "    name: '" + std::string(kMenuName) + "'\n"
      "    keywords: 'digital rain code characters glyphs matrix vireloom'\n"
      "    mlt_service: '" + std::string(kFilterService) + "'\n"
      "    qml: 'ui.qml'\n\n"
      "    keyframes {\n"
      "        allowAnimateIn: false\n"
      "        allowAnimateOut: false\n"
      "        simpleProperties: []\n"
      "        parameters: [\n";
  bool first = true;
  for (const EditorParam& p : params) {
    if (!keyframable(p)) continue;
    // The separator goes before every entry but the first, so skipped parameters leave no stray
    // comma. The limits stay 0 and 1 whatever p.min and p.max say, as frei0r passes numeric
    // parameters in that range.
    out += std::string(first ? "" : ",\n") + "            Parameter {\n" +
           "                name: " + js_string(p.name) + "\n" +
           "                property: '" + std::to_string(p.index) + "'\n" +
           "                isCurve: true\n"
           "                minimum: 0\n"
           "                maximum: 1\n"
           "            }";
    first = false;
  }
  return out + "\n        ]\n    }\n}\n";
}

std::string shotcut_ui_qml(const std::vector<EditorParam>& params, const std::string& ui_template) {
  std::string table;
  std::string group;
  for (const EditorParam& p : params) {
    // A heading is written only when the group changes, so parameters of one group must be
    // adjacent: the order A, B, A would print A twice. An empty group prints none but still ends
    // the previous one.
    if (p.group != group && !p.group.empty())
      table += "        { kind: 'group', name: " + js_string(p.group) + " },\n";
    group = p.group;
    table += "        " + row(p) + ",\n";
  }
  const size_t at = ui_template.find(kPlaceholder);
  if (at == std::string::npos) throw std::runtime_error(std::string("the panel template has no ") + kPlaceholder);
  std::string out = ui_template;
  // Only the first occurrence is replaced. sizeof counts the terminating NUL, hence 13 - 1 = 12
  // characters removed.
  out.replace(at, sizeof kPlaceholder - 1, table);
  return out;
}
