// One fixed session with an effect module through the reference host, reduced to plain data:
// what the module registered and answered, and one rendered frame. The Windows check program
// runs it against Vireloom.aex under wine, the native test against the native module, and the
// two results must be the same.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ModuleFacts {
  std::map<std::string, std::string> answers;  // registration, global setup, parameters, About
  int frame_width = 0;
  int frame_height = 0;
  std::vector<unsigned char> frame;  // the 32-bit float output world, rows as the host laid them out
};

// Loads the module, registers it, runs global setup, parameter setup, About, the parameter UI
// update, and one smart pre-render and render of a frame with non-default parameters.
bool collect_module_facts(const std::string& module_path, ModuleFacts& facts, std::string& error);

// "key=value" lines, then the frame's size; the frame itself goes to its own file.
std::string facts_text(const ModuleFacts& facts);
