// The effect's parameters as JSON, as vireloom params --json lists them and the studio's panel
// is built from them.
#pragma once

#include <string>

#include "json_io.h"
#include "reference_host.h"

// A parameter's name as registered.
std::string param_name(const HostParam& p);

// One parameter as params --json lists it: index, id, name, type, the keys of its type (ranges,
// default, precision, items, label), its flags, whether it was registered disabled and whether
// it is enabled now. The studio's panel is built from the same entries.
json::Value param_json(const HostParam& param, int index, PF_ParamUIFlags registered_ui_flags);
