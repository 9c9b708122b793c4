#pragma once

#include <string>
#include <vector>

#include "KelvaneTypes.h"
#include "command_line.h"
#include "frame_setup.h"
#include "json_io.h"
#include "settings.h"

// vireloom inspect: prints the render block that frame setup makes of a settings record and
// a frame, and optionally what the CPU renderer gives at some output pixels.
struct InspectOptions {
  std::string settings, frame;
  std::vector<std::string> pixels;
};

CLI::App& add_inspect_command(CommandTable& table, InspectOptions& o);
int run_inspect(const InspectOptions& o);

// The settings and frame files of inspect, from parsed documents: each key sets its field over
// what `s` or `f` already holds. False with a message naming the key on an unknown key or a
// value of the wrong type.
bool read_settings_json(const json::Value& doc, Settings& s, std::string& err);
bool read_frame_json(const json::Value& doc, FrameInput& f, std::string& err);

// The block as inspect prints it ("block": every field by name, in block order), and back:
// every field must be there with its type; what is not written (nothing is) is zero.
json::Value block_json(const ZR_Params& p);
bool block_from_json(const json::Value& doc, ZR_Params& p, std::string& err);
