// The editor descriptions written from the editor parameter list: Kdenlive's effect and
// generator XML and Shotcut's filter metadata and panel.
#pragma once

#include <string>
#include <vector>

#include "editor_params.h"

// MLT service names of the two plug-ins.
constexpr char kSourceService[] = "frei0r.vireloom_rain";
constexpr char kFilterService[] = "frei0r.vireloom_rain_filter";
// The name both editors list.
constexpr char kMenuName[] = "Vireloom Rain";

// A number as both formats read it: C locale, ten significant digits, enough for the plug-ins'
// 0..1 positions of popup items and for single-precision defaults to read back as the plug-in
// reports them.
std::string description_number(double x);

// Kdenlive's <effect> (filter) or <generator> (source) file.
std::string kdenlive_xml(const std::vector<EditorParam>& params, bool generator);

// Shotcut's meta.qml, and its ui.qml: `ui_template` with "@PARAMETERS@" replaced by the
// parameter table the panel is built from.
std::string shotcut_meta_qml(const std::vector<EditorParam>& params);
std::string shotcut_ui_qml(const std::vector<EditorParam>& params, const std::string& ui_template);
