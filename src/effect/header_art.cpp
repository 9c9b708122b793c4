/*
 * Describes the artwork linked into the module through two HeaderArt records that point into its
 * bytes, without copying them; both are built on the first header_art call.
 */
#include "header_art.h"

extern "C" {
extern const std::uint8_t vl_header_art_1x[];
extern const std::uint8_t vl_header_art_1x_end[];
extern const std::uint8_t vl_header_art_2x[];
extern const std::uint8_t vl_header_art_2x_end[];
}

namespace {

HeaderArt make_art(int scale, const std::uint8_t* bytes, const std::uint8_t* end) {
  HeaderArt art;
  // A data file of the wrong size (regenerated for another layout) leaves the scale without art.
  if (end - bytes != header_art_bytes(scale)) return art;
  art.scale = scale;
  art.width = kHeaderWidth * scale;
  art.height = kHeaderHeight * scale;
  // One mask is a plane: 262 * 46 = 12052 bytes at scale 1, so the logo starts at byte 36156.
  const long plane = static_cast<long>(art.width) * art.height;
  art.title = bytes;
  art.secondary = bytes + plane;
  art.link = bytes + 2 * plane;
  art.logo = bytes + 3 * plane;
  return art;
}

}  // namespace

const HeaderArt* header_art(int scale) {
  static const HeaderArt one = make_art(1, vl_header_art_1x, vl_header_art_1x_end);
  static const HeaderArt two = make_art(2, vl_header_art_2x, vl_header_art_2x_end);
  const HeaderArt* art = scale == 1 ? &one : scale == 2 ? &two : nullptr;
  // A scale still at 0 marks art that make_art rejected.
  return art && art->scale ? art : nullptr;
}
