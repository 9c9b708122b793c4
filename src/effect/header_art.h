// The header control's artwork as the module carries it: for each scale the three coverage masks
// and the logo of header_layout.h, drawn by tools/make_header_art.
#pragma once

#include <cstdint>

#include "header_layout.h"

struct HeaderArt {
  int scale = 0;
  int width = 0;   // kHeaderWidth * scale
  int height = 0;  // kHeaderHeight * scale
  const std::uint8_t* title = nullptr;      // width * height coverage bytes, top row first
  const std::uint8_t* secondary = nullptr;  // likewise
  const std::uint8_t* link = nullptr;       // likewise
  const std::uint8_t* logo = nullptr;       // width * height pixels of red, green, blue, straight alpha
};

// The art of scale 1 or 2; null for any other scale.
const HeaderArt* header_art(int scale);
