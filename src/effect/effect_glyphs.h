// The glyphs the effect draws with: the built-in set, or a glyph pack that its host offers
// through the glyph pack suite (only the effect's own hosts do).
#pragma once

#include <memory>

#include "glyph_pack.h"
#include "host_api.h"

// The host's pack, read once per pack (by its serial) and kept for the process: null when the
// host offers none, or when its bytes are no usable pack (the reason is logged once, and the
// built-in sets are drawn). Throws std::bad_alloc if memory runs out while reading.
std::shared_ptr<const GlyphPack> effect_glyph_pack(const PF_InData* in_data);

// The set to draw with: the pack's, or the built-in one.
const GlyphSet& effect_glyph_set(const std::shared_ptr<const GlyphPack>& pack);
