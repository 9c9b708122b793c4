// Kdenlive 22.12 reads an effect or generator from one XML file: each <parameter> names the MLT
// property (the frei0r parameter's name), a widget type and, for numbers, min/max/default with a
// factor: Kdenlive shows the property times the factor and has no offset. So a slider whose
// minimum is 0 shows its panel values exactly; one whose minimum is not 0 shows the distance
// above that minimum, with the minimum in the suffix ("22 + 4" is 26), and whole-number
// sliders of a few values become lists of the exact values. Kdenlive has no parameter groups:
// the panel's group is in each control's comment, and the order is the panel's.
#include <cmath>
#include <stdexcept>

#include "descriptions.h"

namespace {

// Largest whole-number slider still offered as a list of its values.
constexpr int kMaxListedValues = 64;

// Whole-number sliders of a few values that do not start at 0 are offered as lists.
bool listed(const EditorParam& p) {
  return p.kind == EditorKind::WholeSlider && p.min != 0 && p.max - p.min < kMaxListedValues;
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Kdenlive splits a list's values at ';' and its names at ','.
void check_list_text(const std::string& s) {
  if (s.find_first_of(",;") != std::string::npos)
    throw std::runtime_error("\"" + s + "\" cannot be a Kdenlive list entry (it holds ',' or ';')");
}

std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + xml_escape(value) + "\"";
}

std::string hex2(int v) {
  static const char digits[] = "0123456789abcdef";
  return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

std::string list_parameter(const EditorParam& p, const std::vector<std::string>& names) {
  std::string values, display;
  for (size_t k = 0; k < names.size(); ++k) {
    check_list_text(names[k]);
    const double panel = p.kind == EditorKind::Popup ? static_cast<double>(k) : p.min + static_cast<double>(k);
    values += (k ? ";" : "") + description_number(unit_value(p, panel));
    display += (k ? "," : "") + names[k];
  }
  return "    <parameter" + attr("type", "list") + attr("name", p.name) +
         attr("default", description_number(unit_value(p, p.default_value))) + attr("paramlist", values) + ">\n" +
         "        <paramlistdisplay>" + xml_escape(display) + "</paramlistdisplay>\n";
}

std::string slider_parameter(const EditorParam& p) {
  const double range = p.max - p.min;
  std::string suffix;
  if (p.min != 0) suffix = (p.min > 0 ? " + " : " \u2212 ") + description_number(std::fabs(p.min));
  if (p.percent) suffix += " %";
  if (p.kind == EditorKind::Angle) suffix = "\u00b0";
  std::string s = "    <parameter" + attr("type", "animated") + attr("name", p.name) +
                  attr("default", description_number(unit_value(p, p.default_value))) + attr("min", "0") +
                  attr("max", description_number(range)) + attr("factor", description_number(range)) +
                  attr("decimals", std::to_string(p.kind == EditorKind::Angle ? 1 : p.precision));
  if (!suffix.empty()) s += attr("suffix", suffix);
  return s + ">\n";
}

// Kdenlive's constant keeps the number it shows (factor 1): frames per second.
std::string rate_parameter(const EditorParam& p) {
  return "    <parameter" + attr("type", "constant") + attr("name", p.name) +
         attr("default", description_number(p.default_value)) + attr("min", description_number(p.min)) +
         attr("max", description_number(p.max)) + attr("decimals", std::to_string(p.precision)) +
         attr("suffix", " fps") + ">\n";
}

std::string settings_parameter(const std::vector<EditorParam>& params, const EditorParam& text) {
  // The keyword menu inserts "Name: " for any parameter; MLT would read '=' as keyframes.
  std::string keywords, display;
  for (const EditorParam& p : params) {
    if (p.kind == EditorKind::Text) continue;
    check_list_text(p.name);
    keywords += (keywords.empty() ? "" : ";") + p.name + ": ";
    display += (display.empty() ? "" : ",") + p.name;
  }
  return "    <parameter" + attr("type", "keywords") + attr("name", text.name) + attr("default", "") +
         attr("paramlist", keywords) + ">\n" + "        <paramlistdisplay>" + xml_escape(display) +
         "</paramlistdisplay>\n";
}

std::string comment(const EditorParam& p) {
  std::string c;
  if (p.kind == EditorKind::Text)
    c = "Name: Value pairs separated by ';' over the controls below, e.g. Palette: Fire; Layer Count: 8";
  if (p.kind == EditorKind::File)
    c = "A glyph pack file (vireloom glyphs --make); its sets are named in Settings, e.g. Character Set: Title. "
        "Empty: the built-in sets";
  if (p.kind == EditorKind::Rate)
    c = "0 is off: the project's own frame times. A rate rounds the time to the nearest frame of it";
  if (!p.group.empty()) c = "Group: " + p.group;
  if ((p.kind == EditorKind::Slider || p.kind == EditorKind::WholeSlider) && p.min != 0 && !listed(p))
    c += (c.empty() ? "" : ". ") + std::string("The slider counts from ") + description_number(p.min) +
         ": 0 is " + description_number(p.min) + ", " + description_number(p.max - p.min) + " is " + description_number(p.max);
  return c;
}

}  // namespace

std::string kdenlive_xml(const std::vector<EditorParam>& params, bool generator) {
  const char* element = generator ? "generator" : "effect";
  const std::string service = generator ? kSourceService : kFilterService;
  std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
  out += std::string("<") + element + attr("LC_NUMERIC", "C") + attr("tag", service) + attr("id", service) + ">\n";
  out += std::string("    <name>") + kMenuName + "</name>\n";
  out += generator ? "    <description>3D digital rain over transparency or a solid colour: character sets, "
                     "depth layers, palettes and seamless loops</description>\n"
                   : "    <description>3D digital rain over the clip: character sets, depth layers, palettes "
                     "and seamless loops</description>\n";
  out += "    <author>Oxtarn</author>\n";
  for (const EditorParam& p : params) {
    switch (p.kind) {
      case EditorKind::Text:
        out += settings_parameter(params, p);
        break;
      case EditorKind::Popup:
        out += list_parameter(p, p.items);
        break;
      case EditorKind::Checkbox:
        out += "    <parameter" + attr("type", "bool") + attr("name", p.name) +
               attr("default", p.default_value != 0 ? "1" : "0") + ">\n";
        break;
      case EditorKind::Color:
        out += "    <parameter" + attr("type", "color") + attr("name", p.name) +
               attr("default", "0x" + hex2(p.default_color[0]) + hex2(p.default_color[1]) +
                                   hex2(p.default_color[2]) + "ff") + ">\n";
        break;
      case EditorKind::WholeSlider:
        if (listed(p)) {
          std::vector<std::string> values;
          for (double v = p.min; v <= p.max; ++v) values.push_back(description_number(v));
          out += list_parameter(p, values);
          break;
        }
        out += slider_parameter(p);
        break;
      case EditorKind::Slider:
      case EditorKind::Angle:
        out += slider_parameter(p);
        break;
      case EditorKind::Rate:
        out += rate_parameter(p);
        break;
      case EditorKind::File:
        // Kdenlive's file field: a path typed or picked, handed on as the string.
        out += "    <parameter" + attr("type", "url") + attr("name", p.name) + attr("default", "") +
               attr("filter", "All files (*)") + ">\n";
        break;
    }
    out += "        <name>" + xml_escape(p.name) + "</name>\n";
    const std::string c = comment(p);
    if (!c.empty()) out += "        <comment>" + xml_escape(c) + "</comment>\n";
    out += "    </parameter>\n";
  }
  return out + "</" + element + ">\n";
}
