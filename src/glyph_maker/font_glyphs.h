// Glyphs of one's own drawn from font files: the characters of a text, each from the first
// font that has it, at one scale for the set (or each glyph filling the size), centred on its
// ink as the built-in glyphs are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glyph_maker.h"
#include "glyph_pack.h"

// The largest ink extent, in texels, of a glyph drawn from a font: the size the built-in
// groups drawn by their largest extent are given.
constexpr double kFontGlyphExtent = 36.0;

enum class SizeRule {
  kKeep,  // one scale for the set: the largest ink extent of the set at kFontGlyphExtent texels
  kFill,  // each glyph on its own scaled to kFontGlyphExtent texels
};

// Unicode's White_Space characters (spaces, tabs, line ends, U+00A0, U+3000, ...).
bool is_white_space(uint32_t cp);

// The characters of a UTF-8 text, one glyph each: white space left out, duplicates dropped,
// first-seen order kept. False with a message naming the byte offset of malformed UTF-8
// (overlong forms, surrogates, beyond U+10FFFF, a cut sequence) or the control character found.
bool text_characters(std::string_view utf8, std::vector<uint32_t>& out, std::string& error);

// "U+0041 'A'": a character as messages name it (the character itself when it prints).
std::string character_name(uint32_t cp);

struct FontGlyphs {
  std::vector<GlyphTile> tiles;  // one per character, in the order given
  std::vector<int> font_of;      // per character, which of the fonts it was drawn from
  std::string first_family;      // the first font's family and style, e.g. "DejaVu Sans Mono Bold"
};

// Draws `characters` from `font_paths` (TrueType, OpenType or Type 1 outlines; the first face
// of a collection), each from the first font that has it, on `threads` threads (0: one per
// processor; the bytes are the same for any number). Throws std::runtime_error with a message
// naming the font (a file FreeType cannot read, a bitmap or colour font) or the characters no
// font has, with the fonts looked in.
FontGlyphs draw_font_glyphs(const std::vector<std::string>& font_paths, const std::vector<uint32_t>& characters,
                            SizeRule rule, unsigned threads = 0);

// The drawn glyphs of `characters` as a glyph pack's own: one set, `set_name`, of them all in
// their order (check_pack_glyphs says whether a pack may hold it).
PackGlyphs pack_glyphs(const FontGlyphs& made, const std::vector<uint32_t>& characters, const std::string& set_name);
