// The editor parameter list read from the frei0r plug-ins' own parameter list and the parameter
// table behind it, so a description names exactly what the plug-ins take.
#include "editor_params.h"

#include <cmath>

#include "frei0r_params.h"
#include "param_table.h"

namespace {

// Whole and seed rows share one kind, so both get their default rounded later. A number row breaks
// out of the switch to the Slider return.
EditorKind kind_of(const SettingRow& s) {
  switch (s.kind) {
    case SettingKind::popup:
      return EditorKind::Popup;
    case SettingKind::checkbox:
      return EditorKind::Checkbox;
    case SettingKind::whole:
    case SettingKind::seed:
      return EditorKind::WholeSlider;
    case SettingKind::angle:
      return EditorKind::Angle;
    case SettingKind::color:
      return EditorKind::Color;
    case SettingKind::number:
      break;
  }
  return EditorKind::Slider;
}

// The group each table entry sits in, by entry address.
std::string group_of(const ParamEntry* entry) {
  std::string group;
  // One name is carried along the scan, so groups don't nest: an end row clears it, and entries
  // after it count as top level. The match is by address, so a copy of an entry finds no group.
  for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
    const ParamEntry& p = param_table[i];
    if (p.kind == ParamKind::group_start) group = p.name;
    if (p.kind == ParamKind::group_end) group.clear();
    if (&p == entry) return group;
  }
  return "";
}

}  // namespace

std::vector<EditorParam> editor_params(bool filter) {
  // `filter` changes only the defaults; the parameters and their order are the same either way.
  const Settings defaults = frei0r_default_settings(filter);
  std::vector<EditorParam> out;
  const std::vector<Frei0rParam>& params = frei0r_params();
  for (size_t i = 0; i < params.size(); ++i) {
    const Frei0rParam& fp = params[i];
    EditorParam e;
    e.index = static_cast<int>(i);
    e.name = fp.name;
    if (static_cast<int>(i) == frame_rate_param()) {
      // Off by default: an editor's time is its frames' own.
      e.kind = EditorKind::Rate;
      e.max = kMaxFrameRate;
      e.precision = 3;
      out.push_back(e);
      continue;
    }
    if (static_cast<int>(i) == glyph_pack_param()) {
      e.kind = EditorKind::File;
      out.push_back(e);
      continue;
    }
    // Must stay ahead of the dereference below: a parameter without a table entry has no range,
    // group or setting to read.
    if (!fp.entry) {
      e.kind = EditorKind::Text;
      out.push_back(e);
      continue;
    }
    const ParamEntry& p = *fp.entry;
    const SettingRow& s = *p.setting;
    e.kind = kind_of(s);
    e.group = group_of(&p);
    e.precision = s.precision;
    e.percent = s.percent;
    // Kinds not handled here keep the 0 to 1 range, which leaves a checkbox value unchanged by the
    // scaling below.
    switch (e.kind) {
      case EditorKind::Slider:
      case EditorKind::WholeSlider:
        e.min = s.slider_min;
        e.max = s.slider_max;
        break;
      case EditorKind::Angle:
        e.max = 360;
        break;
      case EditorKind::Popup:
        for (int k = 0; k < s.item_count; ++k) e.items.push_back(item_name(p, k));
        // Five items give a max of 4, so item 2 sits at 2 / 4 = 0.5.
        e.max = s.item_count - 1;
        break;
      default:
        break;
    }
    if (e.kind == EditorKind::Color) {
      const Rgb c = settings_get_color(p, defaults);
      const float channels[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) e.default_color[k] = static_cast<int>(std::lround(channels[k] * 255.0f));
    } else {
      // The plug-in's own default, back in panel units.
      e.default_value = e.min + settings_get_double(p, defaults) * (e.max - e.min);
      // Scaling a stored fraction such as 1/3 can land just beside a whole number; items, switches
      // and whole sliders need it exact.
      if (e.kind != EditorKind::Slider && e.kind != EditorKind::Angle) e.default_value = std::round(e.default_value);
    }
    out.push_back(e);
  }
  return out;
}

// Inverse of the default scaling above, without clamping: on a 4 to 26 slider, 15 gives 11 / 22 =
// 0.5.
double unit_value(const EditorParam& p, double panel_value) {
  if (p.kind == EditorKind::Rate) return panel_value;
  // A popup with a single item has max 0, which would divide by zero.
  if (p.max == p.min) return 0;
  return (panel_value - p.min) / (p.max - p.min);
}
