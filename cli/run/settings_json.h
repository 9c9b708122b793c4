// The settings, frame and block documents of vireloom inspect: a settings record, the frame
// facts and the render block that frame setup makes of them, as JSON and back.
#pragma once

#include <string>

#include "KelvaneTypes.h"
#include "frame_setup.h"
#include "json_io.h"
#include "settings.h"

// The settings and frame files of inspect, from parsed documents: each key sets its field over
// what `s` or `f` already holds. False with a message naming the key on an unknown key or a
// value of the wrong type.
bool read_settings_json(const json::Value& doc, Settings& s, std::string& err);
bool read_frame_json(const json::Value& doc, FrameInput& f, std::string& err);

// The block as inspect prints it ("block": every field by name, in block order), and back:
// every field must be there with its type; what is not written (nothing is) is zero.
json::Value block_json(const ZR_Params& p);
bool block_from_json(const json::Value& doc, ZR_Params& p, std::string& err);
