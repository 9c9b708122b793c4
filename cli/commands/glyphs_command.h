#pragma once

#include <string>

#include "command_line.h"

// vireloom glyphs: the character sets, contact sheets of their glyphs, the glyph data.
struct GlyphsOptions {
  std::string sheet, out, export_dir;
  bool force = false;
};

CLI::App& add_glyphs_command(CommandTable& table, GlyphsOptions& o);
int run_glyphs(const GlyphsOptions& o);
