// The plug-ins' parameters as the editor descriptions need them: one call that lists them in
// frei0r order with the name, kind, range, default, popup items and panel group of each. The
// description writers read nothing else, so the table behind this call can move without them.
//
// A frei0r host hands every number over as a double in 0..1; `unit_value` is the plug-ins' own
// mapping (frei0r_params.h): 0 and 1 are `min` and `max`, popups take item k at k / (n - 1). The
// one exception is Frame Rate (kind Rate), a number of frames per second handed on as it is.
// Glyph Pack (kind File) is a string holding a file's path.
#pragma once

#include <string>
#include <vector>

enum class EditorKind { Text, Popup, Checkbox, Slider, WholeSlider, Angle, Color, Rate, File };

struct EditorParam {
  int index = 0;  // frei0r parameter index
  std::string name;
  EditorKind kind = EditorKind::Slider;
  double min = 0;  // what the host's 0 stands for: the panel slider's minimum, 0 degrees
  double max = 1;  // and 1: the slider's maximum, 360 degrees (Rate: its own range)
  int precision = 0;  // decimal places the panel shows
  bool percent = false;
  // Panel units: a slider's value, a popup's 0-based item, a checkbox 0 or 1.
  double default_value = 0;
  int default_color[3] = {0, 0, 0};  // 0..255
  std::vector<std::string> items;    // popups
  std::string group;                 // the panel group it sits in; empty at the top level
};

// The source's (filter false) or the filter's parameters, in frei0r index order.
std::vector<EditorParam> editor_params(bool filter);

// A value in panel units as the host hands it to the plug-in (a Rate as it is).
double unit_value(const EditorParam& p, double panel_value);
