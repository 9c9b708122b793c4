// Counts the hard steps in large glyphs as a colourist would see them: 3840x2160 frames of the
// defaults at "Character Size" 300 over a solid background at 2.5 s (default glow, no glow, and
// "Glow Size" 100 %), 8 bits; along every third row and column of the green channel, the steps
// of 6 or more levels between two pixels whose own outer neighbours change by at most 1.
// Window cuts show up as such steps; so do the 1-pixel ends of antialiased stroke corners where
// a row or column runs along a stroke's edge, which are part of the glyph's shape.
//   build/bench/seam_steps [--list]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_scheduler.h"
#include "frame_setup.h"

namespace {

struct Look {
  const char* name;
  float glow, head_glow, glow_size;
};

std::vector<unsigned char> render(const Look& look, int w, int h) {
  Settings s;
  s.char_size = 300.0f;
  s.background = ZR_BG_COLOR;
  if (look.glow >= 0.0f) s.glow = look.glow;
  if (look.head_glow >= 0.0f) s.head_glow = look.head_glow;
  if (look.glow_size >= 0.0f) s.glow_size = look.glow_size;
  FrameInput f;
  f.out_w = w;
  f.out_h = h;
  f.layer_w = w;
  f.layer_h = h;
  f.time = 2.5;
  f.cam0 = default_camera(w, h, 0.0);
  f.cam1 = f.cam0;
  ZR_Params p;
  build_render_params(s, f, p);
  std::vector<unsigned char> argb(static_cast<size_t>(w) * h * 4);
  const PixelView out{argb.data(), w, h, static_cast<uint64_t>(w) * 4, PIXEL_ARGB8, 0, 0};
  if (!render_frame_cpu(p, nullptr, out, 0, {})) {
    std::fprintf(stderr, "the frame did not render\n");
    std::exit(1);
  }
  return argb;
}

int steps(const std::vector<unsigned char>& argb, int w, int h, bool list) {
  const auto green = [&](int x, int y) { return static_cast<int>(argb[(static_cast<size_t>(y) * w + x) * 4 + 2]); };
  int n = 0;
  const auto line = [&](int count, auto at, const char* kind, int where) {
    for (int i = 1; i + 2 < count; ++i) {
      const int a = at(i), b = at(i + 1);
      if (std::abs(b - a) >= 6 && std::abs(a - at(i - 1)) <= 1 && std::abs(at(i + 2) - b) <= 1) {
        ++n;
        if (list) std::printf("    %s %d at %d: %d -> %d\n", kind, where, i, a, b);
      }
    }
  };
  for (int y = 0; y < h; y += 3) line(w, [&](int x) { return green(x, y); }, "row", y);
  for (int x = 0; x < w; x += 3) line(h, [&](int y) { return green(x, y); }, "column", x);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const bool list = argc > 1 && std::strcmp(argv[1], "--list") == 0;
  const int w = 3840, h = 2160;
  const Look looks[] = {{"default glow", -1, -1, -1}, {"no glow", 0, 0, -1}, {"glow size 100 %", -1, -1, 100}};
  for (const Look& l : looks) {
    const std::vector<unsigned char> f = render(l, w, h);
    const int n = steps(f, w, h, list);
    std::printf("%-16s %d steps\n", l.name, n);
  }
  return 0;
}
