// Where each piece of the header artwork sits: one table for the art generator
// (tools/make_header_art), the effect and its tests. Plain constants, no dependencies.
#pragma once

// The header control at 1x, in panel pixels; the 2x art is twice as wide and tall.
constexpr int kHeaderWidth = 262;
constexpr int kHeaderHeight = 46;

// The four pictures of each scale, in the order they are stored (and composed).
enum HeaderPicture {
  kHeaderTitleMask = 0,      // one coverage byte per pixel, drawn in the text colour
  kHeaderSecondaryMask = 1,  // one coverage byte per pixel, drawn in the dim text colour
  kHeaderLinkMask = 2,       // one coverage byte per pixel, drawn in the accent colour
  kHeaderLogo = 3,           // red, green, blue, straight alpha per pixel
};

// Inclusive pixel box from the control's top-left at 1x; at 2x every coordinate doubles (the box
// of a scale-s picture is x0*s .. x1*s + s - 1).
struct HeaderBox {
  int x0, x1, y0, y1;
};

struct HeaderArtElement {
  const char* name;
  HeaderPicture picture;
  HeaderBox box;
};

inline constexpr HeaderArtElement kHeaderArtElements[] = {
    {"logo", kHeaderLogo, {6, 54, 9, 36}},
    {"name", kHeaderTitleMask, {62, 156, 8, 24}},
    {"version", kHeaderSecondaryMask, {163, 192, 13, 20}},
    {"by-line", kHeaderSecondaryMask, {61, 133, 27, 39}},
    {"web domain", kHeaderLinkMask, {137, 210, 28, 39}},
    {"separator", kHeaderSecondaryMask, {215, 217, 32, 33}},
    {"About", kHeaderLinkMask, {221, 252, 29, 36}},
};

// Bytes of one scale's art: three masks of one byte per pixel, then the logo of four.
constexpr long header_art_bytes(int scale) {
  return 7L * kHeaderWidth * scale * kHeaderHeight * scale;
}
