// The frame's tables on the CPU: the host's plan, the prepass run item by item as the GPU entries
// run it, and the pixel with the tables (zr_render_pixel_tab) against zr_render_pixel, byte for
// byte, over a table of looks; tables that hold less give the same bytes; and what the plan
// bounds (the cells, the keys) holds everything the frame's pixels meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame_setup.h"
#include "glyph_set.h"
#include "gpu_tables.h"
#include "sample_blocks.h"
#include "turned_camera.h"

namespace {

constexpr int kW = 72, kH = 40;

// A word no prepass writes, over the part of the table the device fills.
constexpr int32_t kUnwritten = 0x7fc0de11;

// The plan's words and the prepass's, all items run in order.
std::vector<int32_t> prepared(const ZR_Params& p) {
  const GpuTablePlan plan = gpu_plan_tables(p);
  std::vector<int32_t> tab(plan.bytes / sizeof(int32_t), kUnwritten);
  std::copy(plan.words.begin(), plan.words.end(), tab.begin());
  for (int64_t i = 0; i < plan.items; ++i) zr_prepare_item(&p, glyph_set()->gtab, tab.data(), static_cast<int>(i));
  return tab;
}

ZR_TabHead& head_of(std::vector<int32_t>& tab) { return *reinterpret_cast<ZR_TabHead*>(tab.data()); }

// Every pixel through the pixel function given, rows spread over a few threads.
std::vector<ZR_RGBA> render(const ZR_Params& p, const std::function<ZR_RGBA(int, int)>& pixel) {
  std::vector<ZR_RGBA> out(static_cast<size_t>(p.out_w) * p.out_h);
  const int n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::vector<std::thread> pool;
  for (int t = 0; t < n; ++t) {
    pool.emplace_back([&, t] {
      for (int y = t; y < p.out_h; y += n)
        for (int x = 0; x < p.out_w; ++x) out[static_cast<size_t>(y) * p.out_w + x] = pixel(x, y);
    });
  }
  for (std::thread& t : pool) t.join();
  return out;
}

std::vector<ZR_RGBA> reference(const ZR_Params& p) {
  const GlyphSet* g = glyph_set();
  return render(p, [&](int x, int y) {
    return zr_render_pixel(&p, g->atlas, g->metrics, g->gtab, x, y, {0, 0, 0, 0});
  });
}

std::vector<ZR_RGBA> tabled(const ZR_Params& p, const std::vector<int32_t>& tab) {
  const GlyphSet* g = glyph_set();
  return render(p, [&](int x, int y) {
    return zr_render_pixel_tab(&p, g->atlas, g->metrics, g->gtab, tab.data(), x, y, {0, 0, 0, 0});
  });
}

// Every pixel through rows of the tabled renderer (zr_render_row_tab) as the OpenCL entry makes
// them, each row's first pixel `shift` columns after a multiple of ZR_ROW_PIXELS (the frame's
// first row starts at 0, cut short there), its last one at the frame's edge.
std::vector<ZR_RGBA> rows(const ZR_Params& p, const std::vector<int32_t>& tab, int shift) {
  const GlyphSet* g = glyph_set();
  std::vector<ZR_RGBA> out(static_cast<size_t>(p.out_w) * p.out_h);
  const ZR_RGBA none[ZR_ROW_PIXELS] = {};
  for (int y = 0; y < p.out_h; ++y) {
    for (int x = 0; x < p.out_w;) {
      const int end = std::min<int>(p.out_w, (x / ZR_ROW_PIXELS + 1) * ZR_ROW_PIXELS + shift);
      const int n = std::min(end - x, ZR_ROW_PIXELS);
      zr_render_row_tab(&p, g->atlas, g->metrics, g->gtab, tab.data(), x, y, n, none,
                        &out[static_cast<size_t>(y) * p.out_w + x]);
      x += n;
    }
  }
  return out;
}

// Pixels whose bytes differ, and lit pixels of the first frame.
int differing(const std::vector<ZR_RGBA>& a, const std::vector<ZR_RGBA>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof(ZR_RGBA)) != 0;
  return n;
}
int lit(const std::vector<ZR_RGBA>& f) {
  int n = 0;
  for (const ZR_RGBA& c : f) n += c.a > 0.01f;
  return n;
}

CameraPose turned_camera(double yaw, double pitch, double dx, double dz) {
  CameraPose c = turned_about_eye(default_camera(kW, kH, 0.0), yaw, pitch);
  c.pos[0] += dx;
  c.pos[2] += dz;
  return c;
}

struct Look {
  const char* name;
  std::function<void(Settings&, FrameInput&)> set;
};

// Looks that take every branch of the walks with and without keys, with one time and with a
// time per sample, a pose per sample, walks that end inside a run, and more cells than a
// rectangle may hold.
const Look kLooks[] = {
    {"down stepped", [](Settings&, FrameInput&) {}},
    {"up smooth",
     [](Settings& s, FrameInput&) {
       s.direction = ZR_DIR_UP;
       s.motion = ZR_MOTION_SMOOTH;
     }},
    {"left smooth",
     [](Settings& s, FrameInput&) {
       s.direction = ZR_DIR_LEFT;
       s.motion = ZR_MOTION_SMOOTH;
     }},
    {"right stepped", [](Settings& s, FrameInput&) { s.direction = ZR_DIR_RIGHT; }},
    {"toward", [](Settings& s, FrameInput&) { s.direction = ZR_DIR_TOWARD; }},
    {"away smooth",
     [](Settings& s, FrameInput&) {
       s.direction = ZR_DIR_AWAY;
       s.motion = ZR_MOTION_SMOOTH;
     }},
    {"occlude", [](Settings& s, FrameInput&) { s.blending = ZR_BLEND_OCCLUDE; }},
    {"occlude z",
     [](Settings& s, FrameInput&) {
       s.blending = ZR_BLEND_OCCLUDE;
       s.direction = ZR_DIR_AWAY;
     }},
    {"ultra 9x with custom depth of field",
     [](Settings& s, FrameInput&) {
       s.antialiasing = AA_ULTRA;
       s.dof_mode = DOF_CUSTOM;
       s.aperture = 40.0f;
       s.focus_offset = 700.0f;
     }},
    {"motion blur",
     [](Settings& s, FrameInput& f) {
       s.motion_blur = true;
       s.motion_blur_samples = 5;
       f.shutter_angle = 0.5;
       f.shutter_phase = -0.25;
     }},
    {"sixteen layers z",
     [](Settings& s, FrameInput&) {
       s.layer_count = 16;
       s.direction = ZR_DIR_TOWARD;
     }},
    {"tilted camera",
     [](Settings&, FrameInput& f) { f.cam0 = f.cam1 = turned_camera(0.3, -0.2, 0.0, 0.0); }},
    {"tilted camera, occluding, fog ending inside the stacks, z",
     [](Settings& s, FrameInput& f) {
       s.direction = ZR_DIR_TOWARD;
       s.blending = ZR_BLEND_OCCLUDE;
       s.fog_start = 300.0f;
       s.fog_end = 1700.0f;
       s.layer_count = 6;
       f.cam0 = f.cam1 = turned_camera(0.35, -0.15, 0.0, 0.0);
     }},
    {"moving 3D camera with motion blur, z",
     [](Settings& s, FrameInput& f) {
       s.direction = ZR_DIR_AWAY;
       s.motion_blur = true;
       s.motion_blur_samples = 4;
       f.shutter_angle = 1.0;
       f.cam0 = turned_camera(0.1, 0.05, 0.0, -50.0);
       f.cam1 = turned_camera(0.25, -0.1, 40.0, 120.0);
     }},
    {"dolly without tilt, motion blur",
     [](Settings& s, FrameInput& f) {
       s.motion_blur = true;
       s.motion_blur_samples = 3;
       f.shutter_angle = 1.0;
       f.cam0 = turned_camera(0.0, 0.0, 0.0, 0.0);
       f.cam1 = turned_camera(0.0, 0.0, 0.0, 300.0);
     }},
    {"camera turned exactly round, walking the planes backwards, z",
     [](Settings& s, FrameInput& f) {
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
     }},
    {"fog ending inside the stacks, z",
     [](Settings& s, FrameInput&) {
       s.direction = ZR_DIR_AWAY;
       s.fog_start = 300.0f;
       s.fog_end = 1700.0f;
       s.layer_count = 6;
     }},
    {"glyphs smaller than a pixel in a quarter-resolution preview",
     [](Settings& s, FrameInput& f) {
       s.char_size = 1.0f;
       f.ds_x = f.ds_y = 4.0;
       f.layer_w = kW * 4;
       f.layer_h = kH * 4;
       f.cam0 = f.cam1 = default_camera(kW * 4, kH * 4, 0.0);
     }},
    {"opaque ink stops the walk, z",
     [](Settings& s, FrameInput&) {
       s.blending = ZR_BLEND_OCCLUDE;
       s.direction = ZR_DIR_AWAY;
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
     }},
};

ZR_Params block_of(const Look& look) {
  Settings s;
  FrameInput f;
  f.out_w = kW;
  f.out_h = kH;
  f.layer_w = kW;
  f.layer_h = kH;
  f.time = 1.25;
  f.cam0 = f.cam1 = default_camera(kW, kH, 0.0);
  look.set(s, f);
  ZR_Params p;
  build_render_params(s, f, p);
  return p;
}

class FrameTables : public testing::TestWithParam<Look> {};

void PrintTo(const Look& l, std::ostream* os) { *os << l.name; }

}  // namespace

TEST_P(FrameTables, GiveThePixelsOfThePerPixelRenderer) {
  const ZR_Params p = block_of(GetParam());
  const std::vector<ZR_RGBA> want = reference(p);
  EXPECT_GT(lit(want), kW * kH / 100) << "too little rain to compare";
  EXPECT_EQ(differing(want, tabled(p, prepared(p))), 0);
}

// Rows of pixels that walk the planes together give each pixel its own bits, wherever a row
// starts and however few pixels it has.
TEST_P(FrameTables, RowsGiveThePixelsOfThePerPixelRenderer) {
  const ZR_Params p = block_of(GetParam());
  const std::vector<ZR_RGBA> want = reference(p);
  const std::vector<int32_t> tab = prepared(p);
  for (int shift : {0, 3}) EXPECT_EQ(differing(want, rows(p, tab, shift)), 0) << "rows shifted by " << shift;
}

INSTANTIATE_TEST_SUITE_P(Looks, FrameTables, testing::ValuesIn(kLooks), [](const testing::TestParamInfo<Look>& i) {
  std::string n;
  for (const char* c = i.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
});

namespace {

template <typename T>
T* part(std::vector<int32_t>& tab, int32_t at) {
  return reinterpret_cast<T*>(tab.data() + at);
}

// The plan's words before the prepass, changed by `edit`, then the prepass.
std::vector<int32_t> prepared_after(const ZR_Params& p, const std::function<void(std::vector<int32_t>&)>& edit) {
  const GpuTablePlan plan = gpu_plan_tables(p);
  std::vector<int32_t> tab(plan.bytes / sizeof(int32_t), kUnwritten);
  std::copy(plan.words.begin(), plan.words.end(), tab.begin());
  edit(tab);
  for (int64_t i = 0; i < plan.items; ++i) zr_prepare_item(&p, glyph_set()->gtab, tab.data(), static_cast<int>(i));
  return tab;
}

const Look& look_named(const std::string& name) {
  for (const Look& l : kLooks)
    if (name == l.name) return l;
  throw std::runtime_error("no look " + name);
}

bool black(const std::vector<ZR_RGBA>& f) {
  for (const ZR_RGBA& c : f)
    if (c.r != 0.0f || c.g != 0.0f || c.b != 0.0f || c.a != 0.0f) return false;
  return true;
}

}  // namespace

// Less in the tables leaves more to compute where it is met, never other pixels: rectangles that
// hold a quarter of their cells (every cell at one of their edges is met both ways), no keys, no
// rectangles, or a table made for another sample count.
TEST(FrameTablesHoldingLess, GiveTheSamePixels) {
  const struct {
    const char* name;
    void (*edit)(std::vector<int32_t>&);
  } edits[] = {
      {"quarter rectangles, no keys",
       [](std::vector<int32_t>& t) {
         ZR_TabHead& h = head_of(t);
         ZR_CellRect* r = part<ZR_CellRect>(t, h.rects_at);
         for (int i = 0; i < h.rects; ++i) {
           r[i].w /= 2;
           r[i].h /= 2;
         }
         for (int& k : h.key_of) k = -1;
       }},
      {"no rectangles", [](std::vector<int32_t>& t) { std::fill_n(head_of(t).time_of, ZR_MAX_SAMPLES, -1); }},
      {"another sample count", [](std::vector<int32_t>& t) { ++head_of(t).samples; }},
  };
  for (const char* name : {"away smooth", "motion blur", "occlude", "dolly without tilt, motion blur"}) {
    const ZR_Params p = block_of(look_named(name));
    const std::vector<ZR_RGBA> want = reference(p);
    for (const auto& e : edits) {
      const std::vector<int32_t> tab = prepared_after(p, e.edit);
      EXPECT_EQ(differing(want, tabled(p, tab)), 0) << name << ", " << e.name;
      EXPECT_EQ(differing(want, rows(p, tab, 0)), 0) << name << ", " << e.name << ", rows";
    }
  }
}

namespace {

// The plan's table with each rectangle that holds cells widened by `margin` cells on every side
// (the bases following), prepared, then every tabulated state made dark.
std::vector<int32_t> dark_tables(const ZR_Params& p, int margin) {
  const GpuTablePlan plan = gpu_plan_tables(p);
  std::vector<int32_t> words(plan.words);
  ZR_TabHead& h = head_of(words);
  ZR_CellRect* rects = part<ZR_CellRect>(words, h.rects_at);
  int32_t cells = 0;
  for (int i = 0; i < h.rects; ++i) {
    ZR_CellRect& r = rects[i];
    if (r.w > 0) r = ZR_CellRect{r.i0 - margin, r.j0 - margin, r.w + 2 * margin, r.h + 2 * margin, cells};
    else r.base = cells;
    cells += r.w * r.h;
  }
  h.cells = cells;
  h.words = h.cells_at + cells * static_cast<int32_t>(sizeof(ZR_CellState) / sizeof(int32_t));
  std::vector<int32_t> tab(static_cast<size_t>(h.words), kUnwritten);
  std::copy(words.begin(), words.end(), tab.begin());
  const ZR_TabHead& t = head_of(tab);
  for (int i = 0; i < t.samples + t.key_items + t.cells; ++i) zr_prepare_item(&p, glyph_set()->gtab, tab.data(), i);
  ZR_CellState* states = part<ZR_CellState>(tab, t.cells_at);
  for (int c = 0; c < t.cells; ++c) states[c].live = 0;
  return tab;
}

const char* const kPlanLooks[] = {"down stepped",
                                  "away smooth",
                                  "motion blur",
                                  "sixteen layers z",
                                  "camera turned exactly round, walking the planes backwards, z",
                                  "moving 3D camera with motion blur, z",
                                  "dolly without tilt, motion blur",
                                  "tilted camera, occluding, fog ending inside the stacks, z",
                                  "tilted camera"};

}  // namespace

// A rectangle the plan holds holds every cell the frame's pixels meet on its layer and slot at
// its time: with the tabulated states dark, widening every rectangle by four cells darkens no
// more of the frame. (The plan leaves out the rectangles of cells smaller than the frame's
// pixels, which no pixel would read twice; their cells are met where they are computed.)
TEST(FrameTablesPlan, RectanglesHoldEveryCellThePixelsMeet) {
  for (const char* name : kPlanLooks) {
    const ZR_Params p = block_of(look_named(name));
    const std::vector<ZR_RGBA> held = tabled(p, dark_tables(p, 0)), widened = tabled(p, dark_tables(p, 4));
    EXPECT_EQ(differing(held, widened), 0) << name << ": a cell outside its rectangle";
    EXPECT_LT(lit(held), lit(tabled(p, prepared(p)))) << name << ": no rectangle darkened anything";
  }
}

// A camera looking straight along Z shares its key with every pixel: with every plane and run of
// the keys empty the frame is black. A tilted camera gets no keys.
TEST(FrameTablesPlan, KeysServeEveryPixelOfAStraightCamera) {
  for (const char* name : kPlanLooks) {
    const ZR_Params p = block_of(look_named(name));
    std::vector<int32_t> tab = prepared(p);
    const ZR_TabHead& h = head_of(tab);
    const bool tilted = std::string(name).rfind("tilted", 0) == 0 || std::string(name).rfind("moving", 0) == 0;
    EXPECT_EQ(h.keys == 0, tilted) << name;
    if (tilted) continue;
    ASSERT_GT(lit(tabled(p, tab)), 0) << name;
    ZR_PlaneRec* planes = part<ZR_PlaneRec>(tab, h.planes_at);
    for (int i = 0; i < h.keys * h.planes; ++i) {
      planes[i].ok = 0;
      planes[i].depth = -1.0f;
    }
    ZR_RunRec* runs = part<ZR_RunRec>(tab, h.runs_at);
    for (int i = 0; i < h.keys * h.runs; ++i) {
      runs[i].live = 0;
      runs[i].end = -1;
    }
    EXPECT_TRUE(black(tabled(p, tab))) << name << ": a pixel without the key";
  }
}
