// Reading and writing one pixel in each PixelLayout: the only place these conversions live.
#pragma once

#include <cstdint>

#include "KelvaneTypes.h"
#include "pixel_view.h"

// 4, 8 or 16; 0 for a layout code this build does not know.
uint32_t bytes_per_pixel(PixelLayout layout);

// The straight colour stored at p. Integer layouts are scaled to 1.0 = full; channels that
// are not finite read as 0; an unknown layout reads as transparent black without touching p.
ZR_RGBA load_pixel(const unsigned char* p, PixelLayout layout);

// Stores c at p. Integer layouts round half up and saturate (NaN and negatives become 0);
// float layouts keep the values as they are; an unknown layout leaves p untouched.
void store_pixel(unsigned char* p, PixelLayout layout, ZR_RGBA c);
