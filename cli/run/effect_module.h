// Finding and opening the effect module for the commands that drive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "glyph_pack.h"
#include "reference_host.h"

// The module a command uses: the --module path when given, else the module next to the vireloom
// program, else the one this build made.
std::string effect_module_path(const std::string& module_option);

// Loads and registers the module, and answers global setup; false with a message on stderr.
// With a glyph pack (a path; empty: none) the host offers it to the effect first, so the effect
// registers the pack's sets; the pack is read and checked here (false with a message).
bool open_effect_module(HostSession& host, const std::string& module_option, const std::string& glyph_pack = "");

// A --glyphs pack as read: the file's bytes (what the host offers the effect, which reads them
// itself) and the pack they hold (for what the command draws or lists on its own side).
struct GlyphPackFile {
  std::vector<unsigned char> bytes;
  std::shared_ptr<const GlyphPack> pack;
};

// Reads and checks the glyph pack at path, or false with "--glyphs PATH: reason".
bool read_glyph_pack_file(const std::string& path, GlyphPackFile& out, std::string& error);
