// Glyph packs damaged by the fuzzer's bytes, through the reader: a valid pack of three glyphs in
// two sets of its own, then edits (header fields, bytes of any section, the length) chosen by
// the input. Whatever the reader accepts must keep every promise the renderers rely on without
// checking, and rendering a few pixels of each set through it stays within the tables (ASan
// catches any read outside them).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KelvaneKernel.h"
#include "frame_setup.h"
#include "fuzz_input.h"
#include "glyph_pack.h"
#include "settings.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "glyph pack fuzzer: %s\n", what);
  std::abort();
}

const std::vector<unsigned char>& good_pack() {
  static const std::vector<unsigned char> bytes = [] {
    const GlyphSet* b = glyph_set();
    PackGlyphs own;
    for (int g : {812, 813, 802}) {
      own.tiles.insert(own.tiles.end(), b->atlas + size_t(g) * 4096, b->atlas + size_t(g + 1) * 4096);
      own.ink_area.push_back(glyph_ink_area[g]);
      own.code_points.push_back(static_cast<uint32_t>('A' + own.code_points.size()));
    }
    own.sets.push_back(PackSet{"First", {0, 1, 2}});
    own.sets.push_back(PackSet{"Second", {2, 0}});
    return glyph_pack_bytes(own);
  }();
  return bytes;
}

// Where the damage goes: anywhere in the first 48 bytes (the header), or in the last part of
// the file (the pack's own glyphs' tiles onwards), where a small input reaches every section.
size_t spot(FuzzedDataProvider& p, size_t size) {
  const size_t own_from = size > 8192 ? size - 8192 : 0;
  return p.ConsumeBool() ? p.ConsumeIntegralInRange<size_t>(0, 47) : p.ConsumeIntegralInRange<size_t>(own_from, size - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzedDataProvider& p = in.provider();
  std::vector<unsigned char> bytes = good_pack();
  const int edits = p.ConsumeIntegralInRange<int>(0, 16);
  for (int e = 0; e < edits && p.remaining_bytes() > 0; ++e) {
    const size_t at = spot(p, bytes.size());
    if (p.ConsumeBool()) {
      bytes[at] = p.ConsumeIntegral<uint8_t>();
    } else {  // a 32-bit field: counts, sizes, ranges, code points
      const uint32_t v = static_cast<uint32_t>(in.any_int());
      for (int k = 0; k < 4 && at + size_t(k) < bytes.size(); ++k) bytes[at + size_t(k)] = static_cast<unsigned char>(v >> (8 * k));
    }
  }
  if (p.ConsumeIntegralInRange<int>(0, 7) == 0) bytes.resize(p.ConsumeIntegralInRange<size_t>(0, bytes.size() + 64));

  std::string error;
  const auto pack = read_glyph_pack(bytes.data(), bytes.size(), error);
  if (!pack) {
    if (error.empty()) fail("a refusal without a message");
    return 0;
  }
  const GlyphSet& s = pack->set();
  if (s.glyph_count <= ZR_GLYPH_COUNT || s.charset_count <= ZR_CHARSET_COUNT || s.charset_count > kMaxCharsets)
    fail("counts outside the limits");
  for (int i = 0; i < s.table_size; ++i) {
    if (s.gtab[i] >= s.glyph_count) fail("a glyph index beyond the glyphs");
  }
  for (int c = 0; c < s.charset_count; ++c) {
    if (s.ranges[c].start < 0 || s.ranges[c].count < 1 || s.ranges[c].start + s.ranges[c].count > s.table_size)
      fail("a set outside the glyph table");
    if (!s.names[c] || !*s.names[c] || std::strchr(s.names[c], '|')) fail("a set name the popup cannot hold");
  }
  // A few pixels of each of the pack's own sets, sharp and blurred glyphs alike.
  Settings settings;
  FrameInput frame;
  frame.out_w = frame.out_h = 48;
  frame.layer_w = frame.layer_h = 48;
  frame.time = 1.0;
  settings.char_size = 9;
  for (int c = ZR_CHARSET_COUNT; c < s.charset_count; ++c) {
    settings.charset = c;
    ZR_Params block;
    build_render_params(settings, frame, s, block);
    for (int y = 0; y < 48; y += 7) {
      for (int x = 0; x < 48; x += 5) {
        const ZR_RGBA px = zr_render_pixel(&block, s.atlas, s.metrics, s.gtab, x, y, ZR_RGBA{0, 0, 0, 0});
        if (!std::isfinite(px.r) || !std::isfinite(px.a)) fail("a pixel that is no colour");
      }
    }
  }
  return 0;
}
