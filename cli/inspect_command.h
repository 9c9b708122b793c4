#pragma once

#include <string>

#include "frame_setup.h"
#include "json.h"
#include "settings.h"

// vireloom inspect: prints the render block that frame setup makes of a settings record and
// a frame, and optionally what the CPU renderer gives at some output pixels.
int inspect_command(int argc, char** argv);

// The settings and frame files of inspect, from parsed documents: each key sets its field over
// what `s` or `f` already holds. False with a message naming the key on an unknown key or a
// value of the wrong type.
bool read_settings_json(const json::Value& doc, Settings& s, std::string& err);
bool read_frame_json(const json::Value& doc, FrameInput& f, std::string& err);
