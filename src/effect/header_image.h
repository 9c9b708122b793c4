// The header picture for one scale, pixel layout and theme, composed once and kept for the life
// of the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_theme.h"

// Bytes per row of a scale-s picture: 4 bytes for each of its kHeaderWidth * s pixels.
constexpr std::int32_t header_image_row_bytes(int scale) { return 1048 * scale; }

// The themed picture of scale 1 or 2, with straight alpha, in bytes alpha, red, green, blue (bgra
// false) or blue, green, red, alpha (bgra true): (262 x 46) x scale pixels, top row first. The
// pixels stay valid and unchanged until the module is unloaded. Once 32 pictures exist no more are
// composed: a new theme then gets the newest picture of the same scale and layout, or null when
// there is none. Null for a scale without art. Throws std::bad_alloc when memory runs out.
const std::uint8_t* build_header_image(int scale, bool bgra, const HeaderTheme& theme);

// Every channel quantised to 5 bits: equal themes, equal keys.
std::uint64_t header_theme_key(const HeaderTheme& theme);

// How many pictures have been composed in this process.
std::size_t header_image_count();
