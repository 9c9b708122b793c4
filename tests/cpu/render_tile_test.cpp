// The tiled renderer with its caches against the per-pixel renderer (render_span, one
// zr_render_pixel per pixel): the same bytes for every look, size, layout, thread count and
// split of the frame. The suite runs once for each instruction set the renderer is built for,
// named in VIRELOOM_CPU (tests/cpu/CMakeLists.txt): a processor without it skips that run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cpu_images.h"
#include "frame_scheduler.h"
#include "frame_setup.h"
#include "glyph_set.h"
#include "render_tile.h"
#include "turned_camera.h"

namespace {

// Every test renders through the instruction set the run asks for, and no other.
class RenderTile : public testing::Test {
 protected:
  void SetUp() override {
    const char* asked = std::getenv("VIRELOOM_CPU");
    if (!asked) return;
    if (!tile_instruction_set_available(asked)) GTEST_SKIP() << "this processor has no " << asked;
    ASSERT_STREQ(tile_instruction_set(), asked);
  }
};

// The output images, the default cameras and the source gradient are all sized from these two
// constants, so they change together.
constexpr int kW = 133;  // odd sizes: short last tiles in both directions
constexpr int kH = 37;

// The default camera turned by `yaw` and `pitch` radians about its eye, and moved.
CameraPose turned_camera(double yaw, double pitch, double dx, double dz) {
  CameraPose c = turned_about_eye(default_camera(kW, kH, 0.0), yaw, pitch);
  // The move is added after the turn, straight to the first and third position components, so yaw
  // and pitch do not rotate it.
  c.pos[0] += dx;
  c.pos[2] += dz;
  return c;
}

// A look is a change applied to the defaults that block_for prepares. Its name is more than a
// label: the tests below select looks by comparing or searching it, so renaming one can silently
// drop it from a check.
struct Look {
  std::string name;
  std::function<void(Settings&, FrameInput&)> set;
};

// Looks that take every branch of the walk, the cells and the composite.
std::vector<Look> looks() {
  std::vector<Look> v;
  const char* dirs[] = {"down", "up", "left", "right", "toward", "away"};
  for (int d = 0; d < 6; ++d) {
    for (int motion : {0, 1}) {
      v.push_back({std::string(dirs[d]) + (motion ? " smooth" : " stepped"), [d, motion](Settings& s, FrameInput&) {
                     s.direction = d;
                     s.motion = motion;
                   }});
    }
  }
  v.push_back({"occlude", [](Settings& s, FrameInput&) { s.blending = ZR_BLEND_OCCLUDE; }});
  v.push_back({"occlude z", [](Settings& s, FrameInput&) {
                 s.blending = ZR_BLEND_OCCLUDE;
                 s.direction = ZR_DIR_AWAY;
               }});
  v.push_back({"background colour", [](Settings& s, FrameInput&) {
                 s.background = ZR_BG_COLOR;
                 s.background_color = {0.2f, 0.1f, 0.4f};
               }});
  v.push_back({"composite on original", [](Settings& s, FrameInput&) { s.background = ZR_BG_ORIGINAL; }});
  v.push_back({"high 4x", [](Settings& s, FrameInput&) { s.antialiasing = AA_HIGH; }});
  v.push_back({"ultra 9x with custom depth of field", [](Settings& s, FrameInput&) {
                 s.antialiasing = AA_ULTRA;
                 s.dof_mode = DOF_CUSTOM;
                 s.aperture = 40.0f;
                 s.focus_offset = 700.0f;
               }});
  v.push_back({"depth of field from the comp camera", [](Settings& s, FrameInput& f) {
                 s.dof_mode = DOF_FROM_COMP_CAMERA;
                 f.camera_dof = true;
                 f.camera_focus = 900.0;
                 f.camera_aperture = 30.0;
                 f.camera_blur = 1.0;
               }});
  v.push_back({"motion blur", [](Settings& s, FrameInput& f) {
                 s.motion_blur = true;
                 s.motion_blur_samples = 5;
                 f.shutter_angle = 0.5;
                 f.shutter_phase = -0.25;
               }});
  v.push_back({"one layer", [](Settings& s, FrameInput&) { s.layer_count = 1; }});
  v.push_back({"sixteen layers", [](Settings& s, FrameInput&) { s.layer_count = 16; }});
  v.push_back({"sixteen layers z", [](Settings& s, FrameInput&) {
                 s.layer_count = 16;
                 s.direction = ZR_DIR_TOWARD;
               }});
  v.push_back({"mirrored", [](Settings& s, FrameInput&) { s.mirror = ZR_MIRROR_ALL; }});
  v.push_back({"mirrored at random", [](Settings& s, FrameInput&) { s.mirror = ZR_MIRROR_RANDOM; }});
  v.push_back({"hue shift and colour variants", [](Settings& s, FrameInput&) {
                 s.hue_shift = 75.0f;
                 s.color_variation = 100.0f;
                 s.palette = 5;
               }});
  v.push_back({"tilted camera", [](Settings&, FrameInput& f) {
                 f.cam0 = turned_camera(0.3, -0.2, 0.0, 0.0);
                 f.cam1 = f.cam0;
               }});
  // a tilted camera gives every pixel its own plane values: blur, blobs and glow per pixel
  v.push_back({"tilted camera with custom depth of field, smooth motion", [](Settings& s, FrameInput& f) {
                 s.motion = ZR_MOTION_SMOOTH;
                 s.dof_mode = DOF_CUSTOM;
                 s.aperture = 6.0f;  // with glyphs this size: sharp near the focus, blobs away from it
                 s.focus_offset = 700.0f;
                 s.char_size = 30.0f;
                 f.cam0 = turned_camera(-0.4, 0.25, 0.0, 0.0);
                 f.cam1 = f.cam0;
               }});
  v.push_back({"tilted camera, occluding, sideways", [](Settings& s, FrameInput& f) {
                 s.blending = ZR_BLEND_OCCLUDE;
                 s.direction = ZR_DIR_LEFT;
                 s.layer_count = 9;
                 f.cam0 = turned_camera(0.5, 0.1, 0.0, 0.0);
                 f.cam1 = f.cam0;
               }});
  v.push_back({"moving 3D camera with motion blur, z", [](Settings& s, FrameInput& f) {
                 s.direction = ZR_DIR_AWAY;
                 s.motion_blur = true;
                 s.motion_blur_samples = 4;
                 f.shutter_angle = 1.0;
                 f.cam0 = turned_camera(0.1, 0.05, 0.0, -50.0);
                 f.cam1 = turned_camera(0.25, -0.1, 40.0, 120.0);
               }});
  v.push_back({"dolly without tilt, motion blur", [](Settings& s, FrameInput& f) {
                 s.motion_blur = true;
                 s.motion_blur_samples = 3;
                 f.shutter_angle = 1.0;
                 f.cam0 = turned_camera(0.0, 0.0, 0.0, 0.0);
                 f.cam1 = turned_camera(0.0, 0.0, 0.0, 300.0);
               }});
  v.push_back({"camera looking back through the stacks, z", [](Settings& s, FrameInput& f) {
                 s.direction = ZR_DIR_TOWARD;
                 f.cam0 = turned_camera(3.1, 0.05, 30.0, 7000.0);
                 f.cam1 = f.cam0;
               }});
  v.push_back({"camera turned exactly round, walking the planes backwards, z", [](Settings& s, FrameInput& f) {
                 s.direction = ZR_DIR_AWAY;
                 f.cam0 = default_camera(kW, kH, 0.0);
                 const double ax[3] = {-1.0, 0.0, 0.0}, ay[3] = {0.0, 1.0, 0.0}, az[3] = {0.0, 0.0, -1.0};
                 for (int i = 0; i < 3; ++i) {
                   f.cam0.ax[i] = ax[i];
                   f.cam0.ay[i] = ay[i];
                   f.cam0.az[i] = az[i];
                 }
                 f.cam0.pos[2] += 6000.0;
                 f.cam1 = f.cam0;
               }});
  v.push_back({"fog ending inside the stacks, z", [](Settings& s, FrameInput&) {
                 s.direction = ZR_DIR_AWAY;
                 s.fog_start = 300.0f;
                 s.fog_end = 1700.0f;
                 s.layer_count = 6;
               }});
  // neighbouring pixels cells apart: their windows have gaps between them
  v.push_back({"glyphs smaller than a pixel in a quarter-resolution preview", [](Settings& s, FrameInput& f) {
                 s.char_size = 1.0f;
                 f.ds_x = 4.0;
                 f.ds_y = 4.0;
                 f.layer_w = kW * 4;
                 f.layer_h = kH * 4;
                 f.cam0 = default_camera(kW * 4, kH * 4, 0.0);
                 f.cam1 = f.cam0;
               }});
  v.push_back({"tilted camera, occluding, fog ending inside the stacks, z", [](Settings& s, FrameInput& f) {
                 s.direction = ZR_DIR_TOWARD;
                 s.blending = ZR_BLEND_OCCLUDE;
                 s.fog_start = 300.0f;
                 s.fog_end = 1700.0f;  // each pixel's walk ends at a plane of its own
                 s.layer_count = 6;
                 f.cam0 = turned_camera(0.35, -0.15, 0.0, 0.0);
                 f.cam1 = f.cam0;
               }});
  // ink dense enough to hide what lies behind: walks stop pixel by pixel
  for (const bool tilted : {false, true}) {
    for (const int dir : {ZR_DIR_DOWN, ZR_DIR_AWAY}) {
      v.push_back({std::string("opaque ink stops the walk") + (tilted ? ", tilted camera" : "") +
                       (dir == ZR_DIR_AWAY ? ", z" : ""),
                   [tilted, dir](Settings& s, FrameInput& f) {
                     s.blending = ZR_BLEND_OCCLUDE;
                     s.direction = dir;
                     s.char_size = 40.0f;
                     s.stroke_weight = 100.0f;
                     s.density = 100.0f;
                     s.trail_length = 80.0f;
                     s.empty_streams = 0.0f;
                     s.empty_characters = 0.0f;
                     s.near_fade = 0.0f;
                     s.fog_start = 20000.0f;
                     s.fog_end = 40000.0f;
                     s.layer_spacing = 60.0f;
                     s.layer_count = 8;
                     if (tilted) {
                       f.cam0 = turned_camera(0.2, 0.1, 0.0, 0.0);
                       f.cam1 = f.cam0;
                     }
                   }});
    }
  }
  // Large glyphs: lanes skip a glyph's coverage outside where its field comes within reach,
  // and glows the tile cannot hold fade out.
  v.push_back({"large bold glyphs, glow size 100 %", [](Settings& s, FrameInput&) {
                 s.char_size = 30.0f;
                 s.glow_size = 100.0f;
                 s.stroke_weight = 100.0f;
               }});
  v.push_back({"large thin glyphs, head glow only", [](Settings& s, FrameInput&) {
                 s.char_size = 30.0f;
                 s.glow = 0.0f;
                 s.head_glow = 150.0f;
                 s.stroke_weight = -80.0f;
               }});
  v.push_back({"large glyphs, mild custom depth of field, smooth motion to the left", [](Settings& s, FrameInput&) {
                 s.char_size = 30.0f;
                 s.dof_mode = DOF_CUSTOM;
                 s.aperture = 8.0f;
                 s.focus_offset = 300.0f;
                 s.direction = ZR_DIR_LEFT;
                 s.motion = ZR_MOTION_SMOOTH;
                 s.glow_size = 90.0f;
               }});
  v.push_back({"large glyphs toward the camera, tilted", [](Settings& s, FrameInput& f) {
                 s.char_size = 30.0f;
                 s.direction = ZR_DIR_TOWARD;
                 s.glow_size = 100.0f;
                 f.cam0 = turned_camera(0.15, -0.1, 0.0, 0.0);
                 f.cam1 = f.cam0;
               }});
  v.push_back({"no loop, glow off, no blanks", [](Settings& s, FrameInput&) {
                 s.loop = false;
                 s.glow = 0.0f;
                 s.head_glow = 0.0f;
                 s.empty_characters = 0.0f;
                 s.flicker = 0.0f;
               }});
  return v;
}

// Defaults come first, the look's changes next, and the parameter block is built last, so a look
// can override anything set here, such as the character size. No look changes out_w or out_h, and
// the tests rely on that when they allocate kW x kH images.
ZR_Params block_for(const Look& look) {
  Settings s;
  s.char_size = 9.0f;  // many cells in a small frame
  FrameInput f;
  f.out_w = kW;
  f.out_h = kH;
  f.layer_w = kW;
  f.layer_h = kH;
  f.time = 1.3;
  f.cam0 = default_camera(kW, kH, 0.0);
  f.cam1 = f.cam0;
  look.set(s, f);
  ZR_Params p;
  build_render_params(s, f, p);
  return p;
}

// A source with a gradient of colour and alpha, for "Composite on Original".
void fill_source(Image& src) {
  for (int32_t y = 0; y < src.view.height; ++y) {
    for (int32_t x = 0; x < src.view.width; ++x) {
      // The values are in ARGB order, so the image must be a float ARGB one. Alpha runs from 0 at
      // the left to 132/133 at the right, green grows downwards, and red is 0.3 throughout, which
      // the lit-pixel count uses to recognise the source.
      const float v[4] = {static_cast<float>(x) / kW, 0.3f, static_cast<float>(y) / kH, 0.5f};
      src.put(x, y, v);
    }
  }
}

TEST_F(RenderTile, EveryLookMatchesThePerPixelRendererByteForByte) {
  Image src(kW, kH, PIXEL_ARGB_FLOAT, 0, 0);
  fill_source(src);
  for (const Look& look : looks()) {
    const ZR_Params p = block_for(look);
    SCOPED_TRACE(look.name);
    Image reference(kW, kH, PIXEL_ARGB_FLOAT, 0xA5, 8);
    render_spans(p, &src.view, reference.view);
    // the look draws something: a blank frame would prove nothing
    int lit = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        float v[4];
        reference.get(x, y, v);
        lit += v[0] > 0.05f && (p.background != ZR_BG_ORIGINAL || v[1] != 0.3f);
      }
    }
    EXPECT_GT(lit, kW * kH / 50);
    Image fast(kW, kH, PIXEL_ARGB_FLOAT, 0xA5, 8);
    ASSERT_TRUE(render_frame_cpu(p, &src.view, fast.view, 3, {}));
    ASSERT_EQ(fast.bytes, reference.bytes);
    // the other layouts: the same floats stored, through the same conversion (the
    // conversion itself is the pixel formats' test)
    if (look.name.find("stepped") == std::string::npos && look.name != "composite on original") continue;
    for (PixelLayout layout : {PIXEL_ARGB8, PIXEL_ARGB16, PIXEL_BGRA_FLOAT}) {
      Image expected(kW, kH, layout, 0xA5, 8), got(kW, kH, layout, 0xA5, 8);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) store_pixel(expected.at(x, y), layout, load_pixel(reference.at(x, y), PIXEL_ARGB_FLOAT));
      }
      ASSERT_TRUE(render_frame_cpu(p, &src.view, got.view, 1, {}));
      ASSERT_EQ(got.bytes, expected.bytes) << "layout " << layout;
    }
  }
}

// A frame rendered as two pieces, as the host's smart render or a GPU fallback may ask,
// gives the bytes of the whole: no pixel depends on where a tile begins.
TEST_F(RenderTile, PiecesOfAFrameGiveTheWholeFrame) {
  for (const Look& look : looks()) {
    if (look.name != "down stepped" && look.name != "away smooth" && look.name != "tilted camera") continue;
    SCOPED_TRACE(look.name);
    const ZR_Params whole = block_for(look);
    Image full(kW, kH, PIXEL_ARGB_FLOAT, 0xA5);
    ASSERT_TRUE(render_frame_cpu(whole, nullptr, full.view, 2, {}));
    // Pieces at offsets that cut through tiles: columns 0..40 and 41..132 of rows 5..29.
    const int cuts[][4] = {{0, 5, 41, 25}, {41, 5, kW - 41, 25}};
    for (const auto& c : cuts) {
      ZR_Params piece = whole;
      piece.out_x0 += c[0];
      piece.out_y0 += c[1];
      piece.out_w = c[2];
      piece.out_h = c[3];
      Image part(c[2], c[3], PIXEL_ARGB_FLOAT, 0xA5);
      ASSERT_TRUE(render_frame_cpu(piece, nullptr, part.view, 1, {}));
      for (int y = 0; y < c[3]; ++y) {
        ASSERT_EQ(std::memcmp(part.at(0, y), full.at(c[0], c[1] + y), static_cast<size_t>(c[2]) * 16), 0)
            << "piece at " << c[0] << "," << c[1] << " row " << y;
      }
    }
  }
}

// Frames too narrow for one group of four pixels, and rows whose last group is one, two or
// three pixels short, on one thread and on three: the per-pixel renderer's bytes, and nothing
// written past a row's last pixel.
TEST_F(RenderTile, NarrowAndOddSizedFramesMatchThePerPixelRenderer) {
  const int sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {67, 3}, {70, 17}};
  for (const Look& look : looks()) {
    if (look.name != "down stepped" && look.name != "toward smooth" && look.name != "tilted camera" &&
        look.name != "motion blur" && look.name != "composite on original")
      continue;
    SCOPED_TRACE(look.name);
    int lit = 0;
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
      ZR_Params p = block_for(look);
      // a piece from the middle of the frame, where the rain is
      p.out_x0 += 40;
      p.out_y0 += 10;
      p.out_w = size[0];
      p.out_h = size[1];
      Image src(size[0], size[1], PIXEL_ARGB_FLOAT, 0, 0);
      fill_source(src);
      Image reference(size[0], size[1], PIXEL_ARGB_FLOAT, 0xA5, 16);
      render_spans(p, &src.view, reference.view);
      for (int32_t threads : {1, 3}) {
        Image fast(size[0], size[1], PIXEL_ARGB_FLOAT, 0xA5, 16);
        ASSERT_TRUE(render_frame_cpu(p, &src.view, fast.view, threads, {}));
        ASSERT_EQ(fast.bytes, reference.bytes) << threads << " threads";
      }
      for (int y = 0; y < size[1]; ++y) {
        for (int x = 0; x < size[0]; ++x) {
          float v[4];
          reference.get(x, y, v);
          lit += v[0] > 0.05f && v[1] != 0.3f;
        }
      }
    }
    EXPECT_GT(lit, 20);  // the pieces hold rain
  }
}

// The eight lanes fetch each texel with a 32-bit load, which at the atlas's last texel reads
// three bytes past it: they must be the atlas's own.
TEST_F(RenderTile, TheAtlasIsPaddedPastItsLastTexel) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(glyph_set()->atlas[ZR_ATLAS_BYTES + i], 0) << "byte " << i << " past the atlas";
}

}  // namespace

// How far a frame is for a progress line, from the jobs its calling thread has started.
TEST_F(RenderTile, FrameFractionsOfTheTilePlan) {
  EXPECT_EQ(frame_fraction(5, 0, 0, 8), -1);
  // 1280x720: 20 x 45 tiles; one thread takes them one by one
  EXPECT_DOUBLE_EQ(frame_fraction(45, 1280, 720, 1), 0.05);
  // on 4 threads the jobs are runs of tiles: the fraction grows with every job to the cap
  double last = 0;
  for (long checks = 1; checks < 400; ++checks) {
    const double f = frame_fraction(checks, 1280, 720, 4);
    EXPECT_GE(f, last) << checks;
    last = f;
  }
  EXPECT_DOUBLE_EQ(last, 0.99);
  EXPECT_GT(frame_fraction(1, 1280, 720, 4), 0.0);
  EXPECT_DOUBLE_EQ(frame_fraction(10, 64, 16, 200), 0.99);
}
