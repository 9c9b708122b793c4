/*
 * Turns a text and a list of font files into glyph tiles and then into a pack's arrays.
 * text_characters reduces the text to distinct code points, draw_font_glyphs finds a font for
 * each, scales the outlines and has draw_tiles draw them, and pack_glyphs lays the result out end
 * to end. A character's position in the list ties everything together, so the same list must go to
 * both later steps. Bad text is reported by a false return, bad fonts by exceptions.
 */
#include "font_glyphs.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace {

// Appends the one- to four-byte form and does not validate cp. U+00E9 takes the second branch:
// 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_control(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Characters that print as themselves in a message: not controls, white space, formatting
// or joining characters, variation selectors, fillers or private-use characters, which show
// as nothing or move the text around.
bool prints(uint32_t cp) {
  struct Range {
    uint32_t first, last;
  };
  // Both ends belong to a range, so a lone character is written twice.
  static constexpr Range kInvisible[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xE000, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB},
      {0xE0000, 0x10FFFF},
  };
  if (is_control(cp) || is_white_space(cp)) return false;
  for (const Range& r : kInvisible) {
    if (cp >= r.first && cp <= r.last) return false;
  }
  return true;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names the first twelve and counts the others: 15 characters give twelve names and " and 3 more".
std::string name_list(const std::vector<uint32_t>& cps) {
  constexpr size_t kShown = 12;
  std::string out;
  for (size_t i = 0; i < cps.size() && i < kShown; ++i) out += (i ? ", " : "") + character_name(cps[i]);
  if (cps.size() > kShown) out += " and " + std::to_string(cps.size() - kShown) + " more";
  return out;
}

}  // namespace

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string character_name(uint32_t cp) {
  std::string out = code_point_name(cp);
  if (prints(cp)) {
    out += " '";
    put_utf8(out, cp);
    out += "'";
  }
  return out;
}

// On failure `out` keeps the characters gathered before the bad byte; an empty text succeeds with
// an empty list.
bool text_characters(std::string_view utf8, std::vector<uint32_t>& out, std::string& error) {
  out.clear();
  std::unordered_set<uint32_t> seen;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    uint32_t cp = lead;
    // `extra` counts the continuation bytes, and `least` is the smallest code point that needs
    // that length. E0 9F BF decodes to 0x7FF, below 0x800, and is refused as overlong.
    int extra = 0;
    uint32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
      least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
      least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
      least = 0x80;
    } else if (lead >= 0x80) {
      // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF end up here: none of them can begin a well-formed
      // sequence.
      error = "the text is not valid UTF-8 (byte " + std::to_string(i) + ")";
      return false;
    }
    // The last byte of the sequence must lie inside the text; testing this first keeps the loop
    // from reading past the end.
    bool ok = i + extra < n;
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      error = "the text is not valid UTF-8 (byte " + std::to_string(i) + ")";
      return false;
    }
    i += static_cast<size_t>(extra) + 1;
    // White space is tested before controls because tabs and line ends are both; the other way
    // round, a text of several lines would be refused.
    if (is_white_space(cp)) continue;
    if (is_control(cp)) {
      error = "the text holds the control character " + code_point_name(cp);
      return false;
    }
    if (seen.insert(cp).second) out.push_back(cp);
  }
  return true;
}

FontGlyphs draw_font_glyphs(const std::vector<std::string>& font_paths, const std::vector<uint32_t>& characters,
                            SizeRule rule, unsigned threads) {
  // The first font also supplies the family name, so faces.front() below relies on this check.
  if (font_paths.empty()) throw std::invalid_argument("no font given");
  FontFaces fonts;
  std::vector<int> faces;
  for (const std::string& path : font_paths) {
    const int face = fonts.open(path);
    const std::string problem = fonts.outline_problem(face);
    if (!problem.empty()) throw std::runtime_error(path + " is " + problem);
    faces.push_back(face);
  }

  FontGlyphs made;
  made.first_family = fonts.family_name(faces.front());
  const std::string style = fonts.style_name(faces.front());
  // Plain styles are left out of the name: a "Bold" is appended to the family, a "Book" is not.
  if (!style.empty() && style != "Regular" && style != "Book" && style != "Normal" && style != "Roman" &&
      style != "Medium") {
    made.first_family += (made.first_family.empty() ? "" : " ") + style;
  }

  std::vector<uint32_t> missing;
  // The search runs in the order of font_paths, which makes that order the priority. The -1
  // entries never leave this function, as the throw below follows whenever there is one.
  for (const uint32_t cp : characters) {
    const auto has = std::find_if(faces.begin(), faces.end(), [&](int f) { return fonts.has_char(f, cp); });
    if (has == faces.end()) missing.push_back(cp);
    made.font_of.push_back(has == faces.end() ? -1 : static_cast<int>(has - faces.begin()));
  }
  if (!missing.empty()) {
    std::string looked;
    for (const std::string& path : font_paths) looked += (looked.empty() ? "" : ", ") + base_name(path);
    throw std::runtime_error((font_paths.size() == 1 ? "the font has no " : "none of the fonts has ") +
                             name_list(missing) + " (" + looked + ")");
  }

  // Outlines in font units; a set drawn from several fonts is measured in ems so that their
  // sizes compare.
  std::vector<GlyphOutline> outlines;
  // Dividing by the em makes fonts comparable: 500 units of 1000 and 1024 units of 2048 are both
  // 0.5.
  InkExtent em_extent;
  for (size_t i = 0; i < characters.size(); ++i) {
    const int face = faces[static_cast<size_t>(made.font_of[i])];
    outlines.push_back(fonts.outline(face, characters[i]));
    const double em = fonts.units_per_em(face);
    em_extent.width = std::max(em_extent.width, outlines.back().width() / em);
    em_extent.height = std::max(em_extent.height, outlines.back().height() / em);
  }
  // With a largest width of 0.75 em and height of 0.9 em this is 36 / 0.9 = 40 texels per em,
  // within both ink limits.
  const double texels_per_em = extent_scale(kFontGlyphExtent, em_extent);

  std::vector<std::vector<OutlineEdge>> placed;
  for (size_t i = 0; i < outlines.size(); ++i) {
    const GlyphOutline& o = outlines[i];
    double scale;
    if (rule == SizeRule::kKeep) {
      // Back to texels per font unit: 40 texels per em in a font of 1000 units is 0.04.
      scale = texels_per_em / fonts.units_per_em(faces[static_cast<size_t>(made.font_of[i])]);
    } else {
      // An extent holding this glyph alone, so a small full stop grows as large as a capital.
      InkExtent own;
      own.add(o);
      scale = extent_scale(kFontGlyphExtent, own);
    }
    placed.push_back(place_centred(o, scale));
  }
  made.tiles = draw_tiles(placed, threads);
  return made;
}

// `characters` must be the list the tiles were drawn from, since it is read by tile index. Tile i
// starts at byte i * sizeof texel of own.tiles.
PackGlyphs pack_glyphs(const FontGlyphs& made, const std::vector<uint32_t>& characters, const std::string& set_name) {
  PackGlyphs own;
  // sizeof does not evaluate its operand, so tiles[0] is not touched when there are no tiles.
  own.tiles.reserve(made.tiles.size() * sizeof made.tiles[0].texel);
  PackSet set{set_name, {}};
  for (size_t i = 0; i < made.tiles.size(); ++i) {
    own.tiles.insert(own.tiles.end(), made.tiles[i].texel, made.tiles[i].texel + sizeof made.tiles[i].texel);
    own.ink_area.push_back(static_cast<float>(made.tiles[i].ink_area_em2));
    own.code_points.push_back(characters[i]);
    set.glyphs.push_back(static_cast<int32_t>(i));
  }
  own.sets.push_back(std::move(set));
  return own;
}
