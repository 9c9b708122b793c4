// The embedded OpenCL program on a real runtime: it builds with empty options, lays the block
// out as the CPU does, renders what the CPU renders and what the per-pixel kernel renders, and
// gives the same bits for any tiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KelvaneKernel.h"
#include "glyph_set.h"
#include "kernel_sources.h"
#include "opencl_session.h"
#include "sample_blocks.h"

namespace {

constexpr int kW = 192, kH = 108;

class OpenClKernel : public testing::Test {
 protected:
  void SetUp() override {
    const ClSession& s = cl_session();
    ASSERT_TRUE(s.failure.empty()) << s.failure;
  }
  const ClSession& s() const { return cl_session(); }
};

size_t round_up(int n) { return (static_cast<size_t>(n) + kLocalSize - 1) / kLocalSize * kLocalSize; }

// The whole frame in one launch. x1 and y1 lie past the frame, so only out_w and out_h stop
// the work items of the rounded-up last groups.
Launch whole_frame(const ZR_Params& p) { return Launch{0, 0, 1 << 20, 1 << 20, round_up(p.out_w), round_up(p.out_h)}; }

// A gradient with a different ramp in every channel, so a swapped channel or a wrong pitch or
// offset shows; alpha varies so the composite over it is exercised.
ZR_RGBA gradient(int x, int y) {
  return ZR_RGBA{x / 160.0f, y / 100.0f, 0.2f + 0.6f * ((x + y) % 7) / 6.0f, 0.25f + 0.75f * (x % 40) / 39.0f};
}

// Smaller than the frame and shifted, so the frame's edges read outside it; the padding of every
// row holds huge values that would show if the pitch were ignored.
SourceLayer gradient_layer() {
  SourceLayer L;
  L.w = 160;
  L.h = 100;
  L.pitch = 171;
  L.dx = 16;
  L.dy = -4;
  L.pixels.assign(static_cast<size_t>(L.pitch) * L.h, Bgra{1e6f, 1e6f, 1e6f, 1.0f});
  for (int y = 0; y < L.h; ++y) {
    for (int x = 0; x < L.w; ++x) {
      const ZR_RGBA c = gradient(x, y);
      L.pixels[static_cast<size_t>(y) * L.pitch + x] = Bgra{c.b, c.g, c.r, c.a};
    }
  }
  return L;
}

// The CPU renderer on the same pixels, fed the source pixel the kernel should read.
std::vector<ZR_RGBA> cpu_render(const ZR_Params& p, const SourceLayer* src) {
  const GlyphSet* gs = glyph_set();
  std::vector<ZR_RGBA> out(static_cast<size_t>(p.out_w) * p.out_h);
  auto rows = [&](int first, int step) {
    for (int y = first; y < p.out_h; y += step) {
      for (int x = 0; x < p.out_w; ++x) {
        ZR_RGBA in{0, 0, 0, 0};
        if (src && p.background == ZR_BG_ORIGINAL) {
          const int sx = x + src->dx, sy = y + src->dy;
          if (sx >= 0 && sx < src->w && sy >= 0 && sy < src->h) in = gradient(sx, sy);
        }
        out[static_cast<size_t>(y) * p.out_w + x] = zr_render_pixel(&p, gs->atlas, gs->metrics, gs->gtab, x, y, in);
      }
    }
  };
  const int n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<std::thread> pool;
  for (int t = 0; t < n; ++t) pool.emplace_back(rows, t, n);
  for (std::thread& t : pool) t.join();
  return out;
}

uint64_t fnv1a(const std::vector<Bgra>& v) {
  uint64_t h = 1469598103934665603ull;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t i = 0; i < v.size() * sizeof(Bgra); ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Pixels of dst outside [0, w) x [0, h) that a launch wrote.
int written_outside(const std::vector<Bgra>& dst, int pitch, int w, int h) {
  int n = 0;
  for (size_t i = 0; i < dst.size(); ++i) {
    const int x = static_cast<int>(i % pitch), y = static_cast<int>(i / pitch);
    if ((x >= w || y >= h) && !is_sentinel(dst[i])) ++n;
  }
  return n;
}

}  // namespace

TEST_F(OpenClKernel, EmbeddedProgramBuildsWithEmptyOptions) {
  // The session built it with ""; the entries must have the argument counts the host sets.
  for (const auto& [kernel, args] : {std::pair{s().render, 17u}, std::pair{s().prepare, 4u}}) {
    cl_uint n_args = 0;
    ASSERT_EQ(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof n_args, &n_args, nullptr), CL_SUCCESS);
    EXPECT_EQ(n_args, args);
  }
  std::printf("device: %s\n", s().device_name.c_str());
}

// The device's own sizeof and offsetof of every field, written by a probe kernel appended to
// the embedded text, against the CPU compilation's.
TEST_F(OpenClKernel, DeviceLaysOutTheBlockAsTheCpuDoes) {
#define VL_CAMERA_FIELDS(X) X(pos) X(ax) X(ay) X(az) X(zoom) X(pad0) X(pad1) X(pad2)
  std::vector<std::string> names = {"sizeof(ZR_Params)", "sizeof(ZR_Camera)", "sizeof(ZR_RGBA)"};
  std::vector<cl_uint> cpu = {sizeof(ZR_Params), sizeof(ZR_Camera), sizeof(ZR_RGBA)};
  std::string probe = std::string(kelvane_opencl_source, kelvane_opencl_source_size) +
                      "\n__kernel void zr_layout_probe(__global uint* out) {\n  int i = 0;\n"
                      "  out[i++] = (uint)sizeof(ZR_Params);\n  out[i++] = (uint)sizeof(ZR_Camera);\n"
                      "  out[i++] = (uint)sizeof(ZR_RGBA);\n";
#define ZR_FIELD(f, off, size)                                                                 \
  names.push_back("offsetof(ZR_Params, " #f ")");                                              \
  names.push_back("sizeof(ZR_Params::" #f ")");                                                \
  cpu.push_back(offsetof(ZR_Params, f));                                                       \
  cpu.push_back(sizeof(ZR_Params::f));                                                         \
  probe += "  out[i++] = (uint)__builtin_offsetof(ZR_Params, " #f ");\n"                       \
           "  out[i++] = (uint)sizeof(((ZR_Params*)0)->" #f ");\n";
#include "ZR_ParamsFields.h"
#undef ZR_FIELD
#define VL_CAMERA_FIELD(f)                                                          \
  names.push_back("offsetof(ZR_Camera, " #f ")");                                   \
  cpu.push_back(offsetof(ZR_Camera, f));                                            \
  probe += "  out[i++] = (uint)__builtin_offsetof(ZR_Camera, " #f ");\n";
  VL_CAMERA_FIELDS(VL_CAMERA_FIELD)
#undef VL_CAMERA_FIELD
#undef VL_CAMERA_FIELDS
  probe += "}\n";

  std::string error;
  cl_program prog = cl_build(s(), probe, &error);
  ASSERT_NE(prog, nullptr) << error;
  cl_int err = CL_SUCCESS;
  cl_kernel k = clCreateKernel(prog, "zr_layout_probe", &err);
  ASSERT_EQ(err, CL_SUCCESS) << cl_error_name(err);
  std::vector<cl_uint> dev(cpu.size(), 0xffffffffu);
  cl_mem out = clCreateBuffer(s().context, CL_MEM_WRITE_ONLY | CL_MEM_COPY_HOST_PTR, dev.size() * sizeof(cl_uint),
                              dev.data(), &err);
  ASSERT_EQ(err, CL_SUCCESS) << cl_error_name(err);
  const size_t one = 1;
  err = clSetKernelArg(k, 0, sizeof out, &out);
  if (err == CL_SUCCESS) err = clEnqueueNDRangeKernel(s().queue, k, 1, nullptr, &one, &one, 0, nullptr, nullptr);
  if (err == CL_SUCCESS)
    err = clEnqueueReadBuffer(s().queue, out, CL_TRUE, 0, dev.size() * sizeof(cl_uint), dev.data(), 0, nullptr,
                              nullptr);
  clReleaseMemObject(out);
  clReleaseKernel(k);
  clReleaseProgram(prog);
  ASSERT_EQ(err, CL_SUCCESS) << cl_error_name(err);
  for (size_t i = 0; i < cpu.size(); ++i) EXPECT_EQ(dev[i], cpu[i]) << names[i];
}

namespace {

struct RenderCase {
  const char* name;
  ZR_Params (*block)();
  bool with_source;
};

ZR_Params xy() { return sample_xy_block(kW, kH, 1.3f); }
ZR_Params z() { return sample_z_block(kW, kH, 1.3f); }
ZR_Params dof() { return sample_dof_block(kW, kH, 1.3f); }
ZR_Params occlude() {
  ZR_Params p = xy();
  p.blend = ZR_BLEND_OCCLUDE;
  return p;
}
ZR_Params z_occlude() {
  ZR_Params p = z();
  p.blend = ZR_BLEND_OCCLUDE;
  return p;
}
ZR_Params over_colour() {
  ZR_Params p = xy();
  p.background = ZR_BG_COLOR;
  p.bg_rgb[0] = 0.3f;
  p.bg_rgb[1] = 0.05f;
  p.bg_rgb[2] = 0.6f;
  return p;
}
ZR_Params over_source() {
  ZR_Params p = occlude();
  p.background = ZR_BG_ORIGINAL;
  return p;
}
ZR_Params smooth() {
  ZR_Params p = xy();
  p.motion = ZR_MOTION_SMOOTH;
  return p;
}
ZR_Params no_loop() {
  ZR_Params p = xy();
  p.loop_on = 0;
  p.time = 7.7f;
  return p;
}
// Sideways rain with two colour variants, hue jitter (the sine and cosine) and random mirroring.
ZR_Params hue_right() {
  ZR_Params p = xy();
  p.direction = ZR_DIR_RIGHT;
  p.n_variants = 2;
  for (int c = 0; c < 3; ++c) {
    p.head_rgb[1][c] = 1.0f;
    p.trail_rgb[1][c] = 0.2f + 0.3f * c;
    p.tail_rgb[1][c] = 0.1f * c;
  }
  p.hue_jitter = 0.4f;
  p.mirror = ZR_MIRROR_RANDOM;
  return p;
}
// Four samples over a shutter during which the camera moves.
ZR_Params motion_blur() {
  ZR_Params p = xy();
  p.n_samples = 4;
  p.aa_grid = 1;
  p.shutter_open = -0.02f;
  p.shutter_len = 0.04f;
  p.cam1.pos[0] += 30.0f;
  p.cam1.pos[2] += 50.0f;
  return p;
}

const RenderCase kRenderCases[] = {
    {"xy", xy, false},
    {"z", z, false},
    {"depth_of_field", dof, false},
    {"occlude", occlude, false},
    {"z_occlude", z_occlude, false},
    {"over_colour", over_colour, false},
    {"over_source", over_source, true},
    {"smooth_motion", smooth, false},
    {"no_loop", no_loop, false},
    {"hue_mirror_right", hue_right, false},
    {"motion_blur", motion_blur, false},
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class OpenClRender : public OpenClKernel, public testing::WithParamInterface<RenderCase> {};

}  // namespace

TEST_P(OpenClRender, MatchesTheCpuRenderer) {
  const RenderCase& c = GetParam();
  const ZR_Params p = c.block();
  const SourceLayer layer = gradient_layer();
  const SourceLayer* src = c.with_source ? &layer : nullptr;
  const int pitch = p.out_w + 13, rows = p.out_h + 5;
  std::vector<Bgra> dev;
  std::string error;
  ASSERT_TRUE(cl_render(s(), p, src, {whole_frame(p)}, pitch, rows, &dev, &error)) << error;
  const std::vector<ZR_RGBA> cpu = cpu_render(p, src);
  EXPECT_EQ(written_outside(dev, pitch, p.out_w, p.out_h), 0);

  int differing = 0, lit = 0, flips = 0;
  float max_abs[4] = {0, 0, 0, 0};
  for (int y = 0; y < p.out_h; ++y) {
    for (int x = 0; x < p.out_w; ++x) {
      const ZR_RGBA& a = cpu[static_cast<size_t>(y) * p.out_w + x];
      const Bgra& g = dev[static_cast<size_t>(y) * pitch + x];
      // Premultiplied: straight colour of a nearly transparent pixel magnifies rounding.
      const float ca[4] = {a.r * a.a, a.g * a.a, a.b * a.a, a.a};
      const float cg[4] = {g.r * g.a, g.g * g.a, g.b * g.a, g.a};
      const ZR_RGBA gs{g.r, g.g, g.b, g.a};
      differing += std::memcmp(&a, &gs, sizeof a) != 0;
      lit += a.a > 0.02f;
      flips += (a.a > 0.02f && g.a < 0.002f) || (g.a > 0.02f && a.a < 0.002f);
      for (int k = 0; k < 4; ++k) max_abs[k] = std::max(max_abs[k], std::fabs(ca[k] - cg[k]));
    }
  }
  const int n = p.out_w * p.out_h;
  std::printf("%s: %d lit pixels, %.2f%% differ, %d lit on one side only, max |diff| r %.3g g %.3g b %.3g a %.3g\n",
              c.name, lit, 100.0 * differing / n, flips, max_abs[0], max_abs[1], max_abs[2], max_abs[3]);
  EXPECT_GT(lit, n / 50) << "the frame shows too little rain to compare";
  // Every decision (lane, cell, glyph, mirror, variant, drop timing) comes from integer hashes
  // of keys made with +, -, *, /, sqrt and floor, which round identically here (this runtime
  // divides and takes roots correctly rounded, as the CPU does); the four native functions feed
  // only brightness, the blob and the hue. So no cell may light up on one side only.
  EXPECT_EQ(flips, 0);
  // The native functions differ from the CPU library by a few ulp; the largest difference seen
  // is 2 ulp of a value in [1, 2) (2.4e-7). 2e-6 leaves a margin of eight and still fails on
  // real faults: fused multiply-adds alone (contraction left on) move values by 3e-5, a lost
  // sample or a wrong term by 1e-3 or more.
  for (int k = 0; k < 4; ++k) EXPECT_LE(max_abs[k], 2e-6f) << "channel " << "rgba"[k];
}

// The prepass and the tabled render against the per-pixel kernel on the same device. The tables
// hold what the per-pixel kernel computes where it meets it, made by the same functions from the
// same inputs: on this runtime the frames are the same bits. A runtime whose native functions
// round differently in the prepass's code than in the render's may differ by those few ulp, as
// it may from the CPU, and never by a cell.
TEST_P(OpenClRender, TablesGiveThePixelsOfThePerPixelKernel) {
  const RenderCase& c = GetParam();
  const ZR_Params p = c.block();
  const SourceLayer layer = gradient_layer();
  const SourceLayer* src = c.with_source ? &layer : nullptr;
  std::vector<Bgra> tabled, per_pixel;
  std::string error;
  ASSERT_TRUE(cl_render(s(), p, src, {whole_frame(p)}, p.out_w, p.out_h, &tabled, &error)) << error;
  ASSERT_TRUE(cl_render(s(), p, src, {whole_frame(p)}, p.out_w, p.out_h, &per_pixel, &error, true)) << error;
  int differing = 0, flips = 0;
  float max_abs = 0.0f;
  for (size_t i = 0; i < tabled.size(); ++i) {
    const Bgra &a = per_pixel[i], &g = tabled[i];
    differing += std::memcmp(&a, &g, sizeof(Bgra)) != 0;
    flips += (a.a > 0.02f && g.a < 0.002f) || (g.a > 0.02f && a.a < 0.002f);
    const float ca[4] = {a.r * a.a, a.g * a.a, a.b * a.a, a.a}, cg[4] = {g.r * g.a, g.g * g.a, g.b * g.a, g.a};
    for (int k = 0; k < 4; ++k) max_abs = std::max(max_abs, std::fabs(ca[k] - cg[k]));
  }
  std::printf("%s: %d pixels of the per-pixel kernel's differ, max |diff| %.3g\n", c.name, differing, max_abs);
  EXPECT_EQ(flips, 0);
  EXPECT_LE(max_abs, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Blocks, OpenClRender, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& i) { return std::string(i.param.name); });

namespace {

// Tiles of w x h launched at their full size, so the last row and column of tiles run past
// the frame and only out_w and out_h stop them.
std::vector<Launch> tiles(const ZR_Params& p, int w, int h) {
  std::vector<Launch> v;
  for (int y = 0; y < p.out_h; y += h)
    for (int x = 0; x < p.out_w; x += w) v.push_back(Launch{x, y, x + w, y + h, size_t(w), size_t(h)});
  return v;
}

}  // namespace

TEST_F(OpenClKernel, TilingDoesNotChangeABit) {
  const ZR_Params p = over_source();
  const SourceLayer layer = gradient_layer();
  const int pitch = p.out_w + 9, rows = p.out_h + 20;
  std::vector<Bgra> whole, split;
  std::string error;
  ASSERT_TRUE(cl_render(s(), p, &layer, {whole_frame(p)}, pitch, rows, &whole, &error)) << error;
  EXPECT_EQ(written_outside(whole, pitch, p.out_w, p.out_h), 0);
  for (const auto& [w, h] : {std::pair{64, 32}, std::pair{48, 40}, std::pair{16, 112}}) {
    ASSERT_TRUE(cl_render(s(), p, &layer, tiles(p, w, h), pitch, rows, &split, &error)) << error;
    EXPECT_EQ(fnv1a(split), fnv1a(whole)) << w << " x " << h << " tiles";
  }
}

// A launch larger than its tile writes the tile and nothing else.
TEST_F(OpenClKernel, LaunchWritesOnlyItsTile) {
  const ZR_Params p = xy();
  const int pitch = p.out_w, rows = p.out_h;
  std::vector<Bgra> whole, tile;
  std::string error;
  ASSERT_TRUE(cl_render(s(), p, nullptr, {whole_frame(p)}, pitch, rows, &whole, &error)) << error;
  const Launch l{24, 16, 61, 45, 40, 32};
  ASSERT_TRUE(cl_render(s(), p, nullptr, {l}, pitch, rows, &tile, &error)) << error;
  int wrong = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < pitch; ++x) {
      const size_t i = static_cast<size_t>(y) * pitch + x;
      const bool inside = x >= l.x0 && x < l.x1 && y >= l.y0 && y < l.y1;
      wrong += inside ? std::memcmp(&tile[i], &whole[i], sizeof(Bgra)) != 0 : !is_sentinel(tile[i]);
    }
  }
  EXPECT_EQ(wrong, 0);
}
