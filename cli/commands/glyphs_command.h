#pragma once

#include <string>
#include <vector>

#include "command_line.h"

// vireloom glyphs: the character sets, contact sheets of their glyphs, the glyph data, glyph
// packs of one's own drawn from fonts.
struct GlyphsOptions {
  std::string sheet, out, export_dir;
  std::string make, text, characters, name, size_rule;
  std::string glyphs;  // --glyphs PACK: list and draw a pack's sets
  std::vector<std::string> fonts;
  bool force = false;
};

CLI::App& add_glyphs_command(CommandTable& table, GlyphsOptions& o);
int run_glyphs(const GlyphsOptions& o);
