// Frame setup, case by case: what the user's settings, the time and the cameras become.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "frame_setup.h"
#include "glyph_set.h"
#include "zr_compat.h"
#include "zr_math.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets the sizes alone. Time, shutter and cameras keep FrameInput's defaults, which the tests
// override where they matter.
FrameInput full_hd() {
  FrameInput f;
  f.out_w = 1920;
  f.out_h = 1080;
  f.layer_w = 1920.0;
  f.layer_h = 1080.0;
  return f;
}

ZR_Params build(const Settings& s, const FrameInput& f) {
  ZR_Params p;
  // Filled with a pattern first, so a field that build_render_params forgot would show 0xA5 bytes
  // instead of a zero that might pass by luck.
  std::memset(&p, 0xA5, sizeof p);
  build_render_params(s, f, p);
  return p;
}

// The pose is in double and the block in float, so each value is compared after the same
// narrowing. The fourth components carry no data but must be zero, because blocks are also
// compared byte by byte.
void expect_camera(const ZR_Camera& c, const CameraPose& pose, const std::string& what) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.pos[i], static_cast<float>(pose.pos[i])) << what;
    EXPECT_EQ(c.ax[i], static_cast<float>(pose.ax[i])) << what;
    EXPECT_EQ(c.ay[i], static_cast<float>(pose.ay[i])) << what;
    EXPECT_EQ(c.az[i], static_cast<float>(pose.az[i])) << what;
  }
  EXPECT_EQ(c.zoom, static_cast<float>(pose.zoom)) << what;
  EXPECT_EQ(c.pos[3], 0.0f);
  EXPECT_EQ(c.az[3], 0.0f);
}

// A camera turned 30 degrees about Y and moved, as a host would deliver it.
CameraPose turned_camera() {
  // Starts from zeros, so the components not set below are 0.
  CameraPose c = {};
  c.pos[0] = 100.0, c.pos[1] = -50.0, c.pos[2] = -3000.0;
  const double a = M_PI / 6.0;
  // cos 30 is about 0.866 and sin 30 is 0.5, so ax is (0.866, 0, -0.5) and az is (0.5, 0, 0.866).
  // Both have length 1 and their product is 0.433 - 0.433 = 0, which makes the pose a usable one.
  c.ax[0] = std::cos(a), c.ax[2] = -std::sin(a);
  c.ay[1] = 1.0;
  c.az[0] = std::sin(a), c.az[2] = std::cos(a);
  c.zoom = 2000.0;
  return c;
}

}  // namespace

TEST(FrameSetup, DefaultCamera) {
  const CameraPose c = default_camera(1920.0, 1080.0, 0.0);
  // About 2666.67 for a width of 1920. The camera stands exactly that far in front of the layer,
  // so the layer lies in the image plane and appears at its own size.
  EXPECT_DOUBLE_EQ(c.zoom, 1920.0 * 50.0 / 36.0);
  EXPECT_EQ(c.pos[0], 960.0);
  EXPECT_EQ(c.pos[1], 540.0);
  EXPECT_EQ(c.pos[2], -c.zoom);
  EXPECT_EQ(c.ax[0], 1.0);
  EXPECT_EQ(c.ay[1], 1.0);
  EXPECT_EQ(c.az[2], 1.0);
  EXPECT_EQ(c.ax[1] + c.ax[2] + c.ay[0] + c.ay[2] + c.az[0] + c.az[1], 0.0);
  EXPECT_EQ(default_camera(1920.0, 1080.0, 500.0).zoom, 500.0);
  EXPECT_EQ(default_camera(1920.0, 1080.0, 500.0).pos[2], -500.0);
  // A zoom that is zero, negative or not a number gives way to the one derived from the width; the
  // height of 10 plays no part in it.
  EXPECT_DOUBLE_EQ(default_camera(1000.0, 10.0, -3.0).zoom, 1000.0 * 50.0 / 36.0);
  EXPECT_DOUBLE_EQ(default_camera(1000.0, 10.0, kNaN).zoom, 1000.0 * 50.0 / 36.0);
}

TEST(FrameSetup, DefaultSettingsOnAFullHdLayer) {
  const ZR_Params p = build(Settings{}, full_hd());
  // Worked out in double and narrowed once, as the expected values below are compared exactly.
  const float z = static_cast<float>(1920.0 * 50.0 / 36.0);
  EXPECT_EQ(p.out_w, 1920);
  EXPECT_EQ(p.out_h, 1080);
  EXPECT_EQ(p.out_x0, 0);
  EXPECT_EQ(p.ds_x, 1.0f);
  EXPECT_EQ(p.ds_y, 1.0f);
  EXPECT_EQ(p.center_x, 960.0f);
  EXPECT_EQ(p.center_y, 540.0f);
  EXPECT_EQ(p.cam0.zoom, z);
  EXPECT_EQ(p.cam0.pos[0], 960.0f);
  EXPECT_EQ(p.cam0.pos[1], 540.0f);
  EXPECT_EQ(p.cam0.pos[2], -z);
  // Without motion blur the two cameras have to be the same bytes, not merely close.
  EXPECT_EQ(std::memcmp(&p.cam0, &p.cam1, sizeof p.cam0), 0);
  EXPECT_EQ(p.char_size, 26.0f);
  EXPECT_EQ(p.inv_char_size, 1.0f / 26.0f);
  EXPECT_FLOAT_EQ(p.pitch_along, 28.6f);
  EXPECT_FLOAT_EQ(p.pitch_across, 24.7f);
  // left to right in float: (26 x 110) x 0.01, not 26 x 1.1, which rounds one step higher
  EXPECT_EQ(p.pitch_along, 2860.0f * 0.01f);
  EXPECT_NE(p.pitch_along, 26.0f * 1.1f);
  // 400 percent of the 26 pixel character.
  EXPECT_EQ(p.z_pitch, 104.0f);
  // A depth of 6000 at a pitch of 104 is 57.7 slots, rounded to 58; the layer spacing of 700 is
  // 6.7 slots, rounded to 7.
  EXPECT_EQ(p.z_slots, 58);
  EXPECT_EQ(p.z_layer_step, 7);
  EXPECT_EQ(p.z_lane_pitch, 130.0f);
  EXPECT_EQ(p.n_samples, 1);
  EXPECT_EQ(p.aa_grid, 0);
  EXPECT_EQ(p.shutter_len, 0.0f);
  EXPECT_FLOAT_EQ(p.glow_radius, 0.12f);
  // Fog distances are given from the image plane but stored from the camera, so the zoom is added:
  // a start of 0 becomes z and an end of 4000 becomes z + 4000.
  EXPECT_EQ(p.fog_start, z);
  EXPECT_EQ(p.fog_end, z + 4000.0f);
  // The near fade of 400 begins at a quarter of its distance.
  EXPECT_EQ(p.near_start, 100.0f);
  EXPECT_EQ(p.near_end, 400.0f);
  EXPECT_EQ(p.dof_on, 0);
  EXPECT_EQ(p.dof_focus, 0.0f);
  EXPECT_EQ(p.dof_zoom, z);
  EXPECT_EQ(p.loop_on, 1);
  EXPECT_EQ(p.loop_len, 5.0f);
  EXPECT_EQ(p.time, 0.0f);
  EXPECT_EQ(p.n_layers, 4);
  EXPECT_EQ(p.layer_spacing, 700.0f);
  EXPECT_EQ(p.direction, ZR_DIR_DOWN);
  EXPECT_EQ(p.glyph_start, 0);
  EXPECT_EQ(p.glyph_count, 73);
  EXPECT_EQ(p.gap_len, 1);
  EXPECT_EQ(p.gaps_animate, 1);
  EXPECT_FLOAT_EQ(p.density, 0.55f);
  EXPECT_FLOAT_EQ(p.speed_var, 0.6f);
  EXPECT_FLOAT_EQ(p.empty_cells, 0.06f);
  EXPECT_FLOAT_EQ(p.empty_lanes, 0.15f);
  EXPECT_FLOAT_EQ(p.head_intensity, 1.8f);
  EXPECT_FLOAT_EQ(p.flicker, 0.12f);
  EXPECT_FLOAT_EQ(p.glow, 0.35f);
  EXPECT_FLOAT_EQ(p.head_glow, 0.6f);
  EXPECT_EQ(p.weight, 0.0f);
  EXPECT_EQ(p.n_variants, 1);
  EXPECT_EQ(p.head_rgb[0][1], 1.0f);
  EXPECT_EQ(p.background, ZR_BG_TRANSPARENT);
  EXPECT_EQ(p.blend, ZR_BLEND_ADD);
}

TEST(FrameSetup, UnitsBecomeFractionsAndEm) {
  Settings s;
  s.stroke_weight = 100.0f;
  s.glow_size = 100.0f;
  s.brightness = 250.0f;
  // 2.5 must become 3; rounding half to even would give 2. The 1.4 further down goes to 1.
  s.gap_length = 2.5f;  // rounds half away from zero
  ZR_Params p = build(s, full_hd());
  EXPECT_FLOAT_EQ(p.weight, 0.06f);
  EXPECT_FLOAT_EQ(p.glow_radius, 0.3f);
  EXPECT_FLOAT_EQ(p.intensity, 2.5f);
  EXPECT_EQ(p.gap_len, 3);
  // A negative weight keeps its sign through the same scale of 0.06 per 100.
  s.stroke_weight = -100.0f;
  s.gap_length = 1.4f;
  p = build(s, full_hd());
  EXPECT_FLOAT_EQ(p.weight, -0.06f);
  EXPECT_EQ(p.gap_len, 1);
}

TEST(FrameSetup, SeedsAndLayerKeys) {
  Settings s;
  ZR_Params p = build(s, full_hd());
  // Pins the hashed default seed and the first layer key to fixed values, so any change to the
  // hashing, which would change the rain of a given seed, fails here.
  EXPECT_EQ(p.seed, 0x918FA9EBu);
  EXPECT_EQ(p.layer_hash[0], 0xD1C4FE2Fu);
  s.random_seed = 0;
  EXPECT_EQ(build(s, full_hd()).seed, 0x0CC142D3u);
  // each offset is a whole number of cells from one draw of the layer's key plus the
  // fraction of another
  for (int k = 0; k < ZR_MAX_LAYERS; k += 5) {
    const zr_u32 key = p.layer_hash[k];
    EXPECT_EQ(key, zr_hash2(p.seed ^ 0x3C6EF372u, static_cast<zr_u32>(k)));
    // Draws 101 and 103 make the x offset, 102 and 104 the y offset. Separate draws keep the
    // fraction independent of the whole cell number.
    EXPECT_EQ(p.layer_ox[k], std::floor(4096.0f * zr_rand(key, 101u)) + zr_rand(key, 103u)) << k;
    EXPECT_EQ(p.layer_oy[k], std::floor(4096.0f * zr_rand(key, 102u)) + zr_rand(key, 104u)) << k;
  }

  // all sixteen keys, whatever the layer count; offsets are 0..4095 cells plus a fraction
  s.random_seed = 12345;
  // Compares one layer with sixteen: the keys must not depend on the count, so adding layers
  // leaves those already there where they were.
  s.layer_count = 1;
  const ZR_Params one = build(s, full_hd());
  s.layer_count = 16;
  const ZR_Params all = build(s, full_hd());
  EXPECT_EQ(std::memcmp(one.layer_hash, all.layer_hash, sizeof one.layer_hash), 0);
  EXPECT_EQ(std::memcmp(one.layer_ox, all.layer_ox, sizeof one.layer_ox), 0);
  for (int k = 0; k < ZR_MAX_LAYERS; ++k) {
    EXPECT_NE(one.layer_hash[k], 0u) << k;
    // Compared pairwise, since two layers with the same key would draw the same rain.
    for (int j = 0; j < k; ++j) EXPECT_NE(one.layer_hash[k], one.layer_hash[j]) << k << " " << j;
    EXPECT_GE(one.layer_ox[k], 0.0f);
    // The upper bound is inclusive because floats near 4096 are about 0.00024 apart, so 4095 plus
    // a fraction just under 1 can round up to 4096.
    EXPECT_LE(one.layer_ox[k], 4096.0f);
    EXPECT_GE(one.layer_oy[k], 0.0f);
    EXPECT_LE(one.layer_oy[k], 4096.0f);
  }
  // a different seed gives different rain
  s.random_seed = 12346;
  EXPECT_NE(build(s, full_hd()).layer_hash[3], one.layer_hash[3]);
  // negative seeds wrap like any other 32-bit value
  s.random_seed = -1;
  const ZR_Params neg = build(s, full_hd());
  EXPECT_NE(neg.seed, one.seed);
}

TEST(FrameSetup, SampleCounts) {
  struct Case {
    int antialiasing;
    bool motion_blur;
    int blur_samples;
    double shutter_angle;
    bool low_quality;
    int n_samples;
    int aa_grid;
    bool shutter;
  };
  // Antialiasing asks for 1, 4 or 9 samples and motion blur for its own number; the larger one
  // wins, they are not multiplied. In low quality antialiasing drops out and the blur samples are
  // capped at 4, so 16 becomes 4 and 3 stays 3. A closed shutter, which includes an angle that is
  // negative or not a number, leaves antialiasing alone.
  const Case cases[] = {
      {0, false, 8, 0.5, false, 1, 0, false},
      {1, false, 8, 0.5, false, 4, 1, false},
      {2, false, 8, 0.5, false, 9, 1, false},
      {1, true, 8, 0.5, false, 8, 1, true},    // High (4x) with 8 blur samples: 8, not 32
      {2, true, 16, 0.5, false, 16, 1, true},  // Ultra (9x) with 16: 16
      {2, true, 2, 0.5, false, 9, 1, true},    // antialiasing needs more than the blur
      {1, true, 8, 0.5, true, 4, 0, true},     // low quality: at most 4, all at the pixel centre
      {2, true, 16, 0.5, true, 4, 0, true},
      {2, true, 3, 0.5, true, 3, 0, true},
      {2, false, 16, 0.5, true, 1, 0, false},
      {0, true, 64, 1.0, false, 64, 0, true},
      {1, true, 8, 0.0, false, 4, 1, false},   // blur on but the host's shutter is closed
      {1, true, 8, -1.0, false, 4, 1, false},
      {1, true, 8, kNaN, false, 4, 1, false},
  };
  for (const Case& c : cases) {
    Settings s;
    s.antialiasing = c.antialiasing;
    s.motion_blur = c.motion_blur;
    s.motion_blur_samples = c.blur_samples;
    FrameInput f = full_hd();
    f.shutter_angle = c.shutter_angle;
    f.low_quality = c.low_quality;
    // The closing camera differs from the opening one, so the test can tell whether it was taken
    // over or replaced by a copy of cam0.
    f.cam1 = turned_camera();
    const ZR_Params p = build(s, f);
    const std::string what = "aa " + std::to_string(c.antialiasing) + " blur " + std::to_string(c.motion_blur) +
                             " samples " + std::to_string(c.blur_samples) + " angle " + std::to_string(c.shutter_angle) +
                             " low " + std::to_string(c.low_quality);
    EXPECT_EQ(p.n_samples, c.n_samples) << what;
    EXPECT_EQ(p.aa_grid, c.aa_grid) << what;
    EXPECT_EQ(p.shutter_len > 0.0f, c.shutter) << what;
    // With an open shutter cam1 is the pose that was delivered; otherwise it has to be cam0 byte
    // for byte.
    if (c.shutter) {
      expect_camera(p.cam1, turned_camera(), what);
    } else {
      // one camera and no shutter interval
      EXPECT_EQ(p.shutter_open, 0.0f) << what;
      EXPECT_EQ(std::memcmp(&p.cam0, &p.cam1, sizeof p.cam0), 0) << what;
    }
  }
}

TEST(FrameSetup, ShutterInterval) {
  Settings s;
  // Without motion blur the interval would be zero in all the cases, whatever the host's values.
  s.motion_blur = true;
  struct Case {
    double angle, phase, duration;
    float open, len;
  };
  // Angle and phase are fractions of a frame, multiplied by its duration: 0.5 at 1/24 s leaves the
  // shutter open for about 0.0208 s, and a phase of -0.25 opens it about 0.0104 s before the
  // frame's time. An angle of 3 is held to 2.
  const Case cases[] = {
      {0.5, -0.25, 1.0 / 24.0, static_cast<float>(-0.25 / 24.0), static_cast<float>(0.5 / 24.0)},
      {3.0, 0.0, 1.0 / 24.0, 0.0f, static_cast<float>(2.0 / 24.0)},  // beyond what a host offers: 2 frames
      {1.0, kNaN, 0.04, 0.0f, 0.04f},                                // a non-finite phase counts as 0
      {1.0, 0.5, 0.0, static_cast<float>(0.5 / 24.0), static_cast<float>(1.0 / 24.0)},  // no duration: 1/24
      {1.0, 0.5, -1.0, static_cast<float>(0.5 / 24.0), static_cast<float>(1.0 / 24.0)},
      {1.0, 0.5, kNaN, static_cast<float>(0.5 / 24.0), static_cast<float>(1.0 / 24.0)},
      {1.0, 0.5, HUGE_VAL, static_cast<float>(0.5 / 24.0), static_cast<float>(1.0 / 24.0)},
  };
  for (const Case& c : cases) {
    FrameInput f = full_hd();
    f.shutter_angle = c.angle;
    f.shutter_phase = c.phase;
    f.frame_duration = c.duration;
    const ZR_Params p = build(s, f);
    EXPECT_EQ(p.shutter_open, c.open) << c.angle << " " << c.phase << " " << c.duration;
    EXPECT_EQ(p.shutter_len, c.len) << c.angle << " " << c.phase << " " << c.duration;
  }
}

TEST(FrameSetup, LoopedTime) {
  struct Case {
    bool loop;
    float offset;
    double time;
    float want;
  };
  // With the loop on, time plus offset is wrapped into 0 up to 5: -1 becomes 4, and 3.5 + 2 = 5.5
  // becomes 0.5. A time that is not finite counts as 0 before the offset is added, so an offset of
  // 3 gives 3. At 1e9 neighbouring floats are 64 apart, so narrowing before the wrap would lose
  // the 2 seconds. With the loop off the sum passes through, even when negative.
  const Case cases[] = {
      {true, 0.0f, -1.0, 4.0f},   {true, 0.0f, 12.5, 2.5f},  {true, 0.0f, 5.0, 0.0f},
      {true, 0.0f, 0.0, 0.0f},    {true, 1.0f, 3.5, 4.5f},   {true, 2.0f, 3.5, 0.5f},  // offset before the wrap
      {true, 0.0f, kNaN, 0.0f},   {true, 3.0f, kNaN, 3.0f},  {true, 0.0f, HUGE_VAL, 0.0f},
      {true, 0.0f, -1e-17, 0.0f},  // wraps to 5 - 1e-17, which is 5 in double: outside the loop, so 0
      {true, 0.0f, 1e9 + 2.0, 2.0f},  // long renders keep their precision in double
      {false, 0.0f, 12.5, 12.5f}, {false, -2.0f, 1.0, -1.0f}, {false, 0.0f, kNaN, 0.0f},
  };
  for (const Case& c : cases) {
    Settings s;
    s.loop = c.loop;
    s.loop_duration = 5.0f;
    s.time_offset = c.offset;
    FrameInput f = full_hd();
    f.time = c.time;
    const ZR_Params p = build(s, f);
    EXPECT_EQ(p.time, c.want) << c.loop << " " << c.offset << " " << c.time;
    EXPECT_EQ(p.loop_on, c.loop ? 1 : 0);
    // The loop length is written even when looping is off.
    EXPECT_EQ(p.loop_len, 5.0f);
  }
}

TEST(FrameSetup, FogAndNearRangesInOrder) {
  const float z = static_cast<float>(1920.0 * 50.0 / 36.0);
  Settings s;
  s.fog_start = 1000.0f;
  // An end in front of the start is moved to one pixel behind it, which keeps the range from being
  // empty or reversed.
  s.fog_end = 500.0f;
  ZR_Params p = build(s, full_hd());
  EXPECT_EQ(p.fog_start, 1000.0f + z);
  EXPECT_EQ(p.fog_end, p.fog_start + 1.0f);
  s.fog_end = 1000.0f;
  EXPECT_EQ(build(s, full_hd()).fog_end, 1000.0f + z + 1.0f);
  // Half a pixel is still too short a range, so this end is moved out to a full pixel as well.
  s.fog_end = 1000.5f;
  EXPECT_EQ(build(s, full_hd()).fog_end, 1000.0f + z + 1.0f);
  s.fog_end = 9000.0f;
  EXPECT_EQ(build(s, full_hd()).fog_end, 9000.0f + z);

  struct Near {
    float fade, start, end;
  };
  // The fade starts at a quarter of its distance: 400 gives 100 and 1 gives 0.25. For 0 the range
  // lies at -2 to -1, behind the camera, so it holds no depth in front of it.
  const Near nears[] = {{0.0f, -2.0f, -1.0f}, {400.0f, 100.0f, 400.0f}, {1.0f, 0.25f, 1.0f}, {100000.0f, 25000.0f, 100000.0f}};
  for (const Near& n : nears) {
    Settings t;
    t.near_fade = n.fade;
    p = build(t, full_hd());
    EXPECT_EQ(p.near_start, n.start) << n.fade;
    EXPECT_EQ(p.near_end, n.end) << n.fade;
  }
}

TEST(FrameSetup, FogStaysOrderedWhenTheZoomSwallowsAPixel) {
  // With a zoom of 1e8 one pixel is below float resolution: the end still lies beyond the start.
  FrameInput f = full_hd();
  // Floats near 1e8 are 8 apart, so adding 1 to the start gives the start again. The end has to
  // move to a larger float instead.
  f.cam0 = default_camera(1920.0, 1080.0, 1e8);
  Settings s;
  s.fog_end = -1000000.0f;
  ZR_Params p = build(s, f);
  EXPECT_GT(p.fog_end, p.fog_start);
  // Close to the largest float, about 3.4028e38. Here the end must still lie beyond the start
  // without running over to infinity.
  f.cam0.zoom = 3.4e38;
  f.cam0.pos[2] = 0.0;
  s.fog_start = 1000000.0f;
  p = build(s, f);
  EXPECT_TRUE(std::isfinite(p.fog_end));
  EXPECT_GT(p.fog_end, p.fog_start);
}

TEST(FrameSetup, CustomDepthOfField) {
  const float z = static_cast<float>(1920.0 * 50.0 / 36.0);
  struct Case {
    float offset, aperture;
    int on;
    float focus;
  };
  // The focus is the zoom plus the offset, so 700 lies about 3366.67 from the camera. An offset of
  // -1000000 would put it behind the camera and is held to 1.
  const Case cases[] = {
      {700.0f, 25.0f, 1, z + 700.0f},
      {-1000000.0f, 25.0f, 1, 1.0f},  // the focus never comes nearer than one pixel
      {0.0f, 0.0f, 0, z},             // no aperture: no blur, but the focus is written
  };
  for (const Case& c : cases) {
    Settings s;
    s.dof_mode = DOF_CUSTOM;
    s.focus_offset = c.offset;
    s.aperture = c.aperture;
    FrameInput f = full_hd();
    f.camera_dof = true;  // the comp camera plays no part
    // These camera values appear in none of the expected results, so a mix-up between the two
    // sources would show.
    f.camera_focus = 123.0;
    f.camera_aperture = 9.0;
    f.camera_blur = 1.0;
    const ZR_Params p = build(s, f);
    EXPECT_EQ(p.dof_on, c.on) << c.offset << " " << c.aperture;
    EXPECT_EQ(p.dof_focus, c.focus) << c.offset << " " << c.aperture;
    EXPECT_EQ(p.dof_aperture, c.aperture) << c.offset << " " << c.aperture;
    // Written in all three cases, also when the blur is off.
    EXPECT_EQ(p.dof_zoom, z);
  }
}

TEST(FrameSetup, DepthOfFieldFromTheCompCamera) {
  struct Case {
    int mode;
    bool camera_dof;
    double focus, aperture, blur;
    int on;
    float dof_focus, dof_aperture;
  };
  // The aperture written is the camera's times its blur level, 20 * 1.5 = 30. When the mode or the
  // camera has depth of field off, or a value cannot be used, focus and aperture both stay 0.
  // 1e300 is finite as a double but lies beyond the largest float, so it counts as unusable too.
  const Case cases[] = {
      {1, true, 1500.0, 20.0, 1.5, 1, 1500.0f, 30.0f},
      {1, true, 1500.0, 20.0, 0.0, 0, 1500.0f, 0.0f},   // blur level 0: written, not on
      {1, true, 1500.0, 20.0, -1.0, 0, 1500.0f, 0.0f},  // a negative blur level counts as 0
      {1, true, 1500.0, -20.0, -1.0, 1, 1500.0f, 0.0f},
      {1, false, 1500.0, 20.0, 1.5, 0, 0.0f, 0.0f},     // the camera has depth of field off
      {1, true, 0.0, 20.0, 1.5, 0, 0.0f, 0.0f},         // no focus distance
      {1, true, -5.0, 20.0, 1.5, 0, 0.0f, 0.0f},
      {1, true, kNaN, 20.0, 1.5, 0, 0.0f, 0.0f},
      {1, true, HUGE_VAL, 20.0, 1.5, 0, 0.0f, 0.0f},
      {1, true, 1500.0, kNaN, 1.5, 0, 0.0f, 0.0f},
      {1, true, 1500.0, 20.0, kNaN, 0, 0.0f, 0.0f},
      {1, true, 1e300, 20.0, 1.5, 0, 0.0f, 0.0f},       // a focus no float can hold
      {0, true, 1500.0, 20.0, 1.5, 0, 0.0f, 0.0f},      // depth of field off
  };
  for (const Case& c : cases) {
    Settings s;
    s.dof_mode = c.mode;
    FrameInput f = full_hd();
    f.camera_dof = c.camera_dof;
    f.camera_focus = c.focus;
    f.camera_aperture = c.aperture;
    f.camera_blur = c.blur;
    const ZR_Params p = build(s, f);
    const std::string what = std::to_string(c.focus) + " " + std::to_string(c.aperture) + " " + std::to_string(c.blur);
    EXPECT_EQ(p.dof_on, c.on) << what;
    EXPECT_EQ(p.dof_focus, c.dof_focus) << what;
    EXPECT_EQ(p.dof_aperture, c.dof_aperture) << what;
  }
}

TEST(FrameSetup, ZPlaneBudget) {
  struct Case {
    float depth, z_spacing, char_size, layer_spacing;
    int layers;
  };
  // Depth and layer spacing are divided by the slot pitch and rounded, and the pitch grows until
  // both limits hold. In the last case 10000 percent of 4000 is a pitch of 400000, so a depth of
  // 10 rounds to 0 slots and is raised to 1; a spacing of 0 likewise becomes a step of 1.
  const Case cases[] = {
      {200000.0f, 10.0f, 1.0f, 700.0f, 4},       // the depth alone needs far more than 2048 slots
      {200000.0f, 10.0f, 1.0f, 100000.0f, 16},   // the worst case of the sanitised ranges
      {2000.0f, 10.0f, 1.0f, 100000.0f, 16},     // the depth fits, the layer stack does not
      {6000.0f, 400.0f, 26.0f, 700.0f, 4},       // the defaults fit at once
      {10.0f, 10000.0f, 4000.0f, 0.0f, 16},      // one slot, layers one slot apart
  };
  for (const Case& c : cases) {
    Settings s;
    s.direction = ZR_DIR_TOWARD;
    s.z_stream_depth = c.depth;
    s.z_char_spacing = c.z_spacing;
    s.char_size = c.char_size;
    s.layer_spacing = c.layer_spacing;
    s.layer_count = c.layers;
    const ZR_Params p = build(s, full_hd());
    const std::string what = std::to_string(c.depth) + " / " + std::to_string(c.layer_spacing);
    EXPECT_GE(p.z_slots, 1) << what;
    EXPECT_LE(p.z_slots, ZR_MAX_ZSLOTS) << what;
    EXPECT_GE(p.z_layer_step, 1) << what;
    // The last layer starts n_layers - 1 steps in and reaches z_slots further, so this sum is the
    // number of planes the whole stack takes up.
    EXPECT_LE((p.n_layers - 1) * p.z_layer_step + p.z_slots, ZR_MAX_PLANES) << what;

    // The pitch is the requested one grown by whole 25 percent steps, and the step before
    // it would not have fitted.
    float pitch = std::max(c.char_size * c.z_spacing * 0.01f, 1.0f), previous = 0.0f;
    int steps = 0;
    while (pitch < p.z_pitch && steps < 80) previous = pitch, pitch *= 1.25f, ++steps;
    ASSERT_EQ(pitch, p.z_pitch) << what;
    EXPECT_EQ(p.z_slots, std::max(1L, std::lround(c.depth / p.z_pitch))) << what;
    EXPECT_EQ(p.z_layer_step, std::max(1L, std::lround(c.layer_spacing / p.z_pitch))) << what;
    if (steps > 0) {
      // Tests the pitch one step smaller: it must break either the slot limit or the plane limit,
      // otherwise the pitch was made coarser than needed.
      const long slots = std::max(1L, std::lround(c.depth / previous));
      const long step = std::max(1L, std::lround(c.layer_spacing / previous));
      EXPECT_TRUE(std::lround(c.depth / previous) > ZR_MAX_ZSLOTS || (c.layers - 1) * step + slots > ZR_MAX_PLANES) << what;
    }
  }
  // 200000 px at a 1 px slot pitch: 21 steps of 25 percent, the first pitch at which 200000
  // fits in 2048 slots
  Settings s;
  s.z_stream_depth = 200000.0f;
  // 10 percent of a 1 pixel character is 0.1, raised to the smallest pitch of 1, from which the
  // growth starts.
  s.z_char_spacing = 10.0f;
  s.char_size = 1.0f;
  const ZR_Params p = build(s, full_hd());
  // 1.25 to the 21st is about 108.42, which gives 1845 slots. One step less is about 86.74 and
  // would need 2306, over the limit of 2048. Repeated float multiplication drifts a little, hence
  // the tolerance.
  EXPECT_NEAR(p.z_pitch, std::pow(1.25, 21), 1e-3);
  EXPECT_EQ(p.z_slots, std::lround(200000.0f / p.z_pitch));
  EXPECT_LE(p.z_slots, 2048);
  EXPECT_EQ(p.z_lane_pitch, 5.0f);  // 500 percent of 1 px
  // 50 percent of 1 pixel would be 0.5.
  s.z_stream_spacing = 50.0f;
  EXPECT_EQ(build(s, full_hd()).z_lane_pitch, 1.0f);  // never below one pixel
}

TEST(FrameSetup, CharacterSetRanges) {
  for (int i = 0; i < ZR_CHARSET_COUNT; ++i) {
    Settings s;
    s.charset = i;
    const ZR_Params p = build(s, full_hd());
    EXPECT_EQ(p.glyph_start, charset_range(i).start) << i;
    EXPECT_EQ(p.glyph_count, charset_range(i).count) << i;
  }
  Settings s;
  s.charset = 22;
  EXPECT_EQ(build(s, full_hd()).glyph_start, 1603);
  EXPECT_EQ(build(s, full_hd()).glyph_count, 1407);
  // a pack's set without the pack is the last built-in set, as any code beyond the sets was
  s.charset = kMaxCharsets - 1;
  EXPECT_EQ(build(s, full_hd()).glyph_start, 1603);
  EXPECT_EQ(build(s, full_hd()).glyph_count, 1407);
  s.charset = 22;

  // a set whose range has no entries still renders one glyph
  CharsetRange table[ZR_CHARSET_COUNT];
  std::memcpy(table, charset_ranges, sizeof table);
  GlyphSet glyphs = *glyph_set();
  glyphs.ranges = table;
  struct Case {
    CharsetRange range;
    int start, count;
  };
  const Case cases[] = {
      {{944, 0}, 944, 1}, {{944, -7}, 944, 1}, {{944, 1}, 944, 1}, {{944, 2}, 944, 2},
      // ranges beyond the glyph table are cut to fit it
      {{3009, 5}, 3009, 1}, {{3010, 0}, 3009, 1}, {{-4, 10}, 0, 10}, {{100, 99999}, 100, 2910},
  };
  for (const Case& c : cases) {
    table[6] = c.range;
    s.charset = 6;
    ZR_Params p;
    build_render_params(s, full_hd(), glyphs, p);
    EXPECT_EQ(p.glyph_start, c.start) << c.range.start << " " << c.range.count;
    EXPECT_EQ(p.glyph_count, c.count) << c.range.start << " " << c.range.count;
  }
}

TEST(FrameSetup, OutputMapping) {
  FrameInput f = full_hd();
  // A negative size becomes 0, while a negative origin is valid and passes through unchanged.
  f.out_w = -5;
  f.out_h = 300;
  f.out_x0 = -17;
  f.out_y0 = 40;
  // Odd sizes show that the centre keeps its half pixel: 1921 / 2 = 960.5.
  f.layer_w = 1921.0;
  f.layer_h = 1081.0;
  struct Ds {
    double in;
    float want;
  };
  // A factor has to be positive and finite as a float. 1e300 would turn into infinity and 1e-300
  // into 0, so both fall back to 1, like zero, negative values and NaN.
  const Ds ds[] = {{0.5, 0.5f}, {2.0, 2.0f}, {0.0, 1.0f}, {-2.0, 1.0f}, {kNaN, 1.0f}, {HUGE_VAL, 1.0f},
                   {1e300, 1.0f}, {1e-300, 1.0f}};
  for (const Ds& d : ds) {
    f.ds_x = d.in;
    f.ds_y = d.in;
    const ZR_Params p = build(Settings{}, f);
    EXPECT_EQ(p.ds_x, d.want) << d.in;
    EXPECT_EQ(p.ds_y, d.want) << d.in;
    EXPECT_EQ(p.out_w, 0);
    EXPECT_EQ(p.out_h, 300);
    EXPECT_EQ(p.out_x0, -17);
    EXPECT_EQ(p.out_y0, 40);
    EXPECT_EQ(p.center_x, 960.5f);
    EXPECT_EQ(p.center_y, 540.5f);
  }
}

TEST(FrameSetup, UnusableCameraPosesFallBack) {
  const CameraPose good = turned_camera();
  // Copies the good pose and spoils it in one respect, so each entry is rejected for that reason
  // alone.
  auto broken = [&](auto change) {
    CameraPose c = good;
    change(c);
    return c;
  };
  // The zoom must be greater than 0.001: exactly 0.001 is refused, and 0.0011 is accepted further
  // down. An axis of length 1e-10 counts as having no direction.
  const CameraPose bad[] = {
      broken([](CameraPose& c) { c.zoom = 0.0005; }),
      broken([](CameraPose& c) { c.zoom = 0.001; }),
      broken([](CameraPose& c) { c.zoom = -100.0; }),
      broken([](CameraPose& c) { c.zoom = kNaN; }),
      broken([](CameraPose& c) { c.zoom = HUGE_VAL; }),
      broken([](CameraPose& c) { c.pos[1] = kNaN; }),
      broken([](CameraPose& c) { c.ax[2] = -HUGE_VAL; }),
      broken([](CameraPose& c) { c.ay[0] = kNaN; }),
      broken([](CameraPose& c) { c.az[0] = c.az[1] = 0.0, c.az[2] = 1e-10; }),
      broken([](CameraPose& c) { c.az[0] = c.az[1] = c.az[2] = 0.0; }),
      broken([](CameraPose& c) { c.pos[0] = 1e300; }),  // finite, but no float holds it
      CameraPose{},                                      // what an absent camera looks like
  };
  const CameraPose fallback = default_camera(1920.0, 1080.0, 0.0);
  Settings s;
  // Blur has to be on and the shutter open, or cam1 would be a copy of cam0 and its own check
  // would never show.
  s.motion_blur = true;
  for (const CameraPose& c : bad) {
    FrameInput f = full_hd();
    f.shutter_angle = 0.5;
    // shutter open unusable: the default camera of the layer; close usable: taken as it is
    f.cam0 = c;
    f.cam1 = good;
    ZR_Params p = build(s, f);
    expect_camera(p.cam0, fallback, "cam0");
    expect_camera(p.cam1, good, "cam1");
    // The public check must agree with what frame setup did with the pose.
    EXPECT_FALSE(camera_usable(c));
    // shutter close unusable: the shutter-open pose
    f.cam0 = good;
    f.cam1 = c;
    p = build(s, f);
    expect_camera(p.cam0, good, "cam0");
    // The closing camera falls back to the opening pose and not to the layer's default, so one bad
    // pose does not make the camera appear to move during the exposure.
    expect_camera(p.cam1, good, "cam1");
  }
  EXPECT_TRUE(camera_usable(good));
  EXPECT_TRUE(camera_usable(broken([](CameraPose& c) { c.zoom = 0.0011; })));
  // the fog and focus distances are measured from this frame's image plane
  FrameInput f = full_hd();
  f.cam0 = good;
  const ZR_Params p = build(Settings{}, f);
  // The zoom of this camera is 2000 and its position is 3000 in front of the layer; the zoom is
  // the one that counts.
  EXPECT_EQ(p.fog_start, 2000.0f);
  EXPECT_EQ(p.dof_zoom, 2000.0f);
}

TEST(FrameSetup, SettingsAreSanitisedOnAPrivateCopy) {
  Settings s;
  // Three kinds of bad value: not a number gives the default size 26, 99 layers are cut to 16, and
  // the palette index of 40 still ends in one variant.
  s.char_size = std::numeric_limits<float>::quiet_NaN();
  s.layer_count = 99;
  s.palette = 40;
  const Settings before = s;
  const ZR_Params p = build(s, full_hd());
  EXPECT_EQ(p.char_size, 26.0f);
  EXPECT_EQ(p.n_layers, 16);
  EXPECT_EQ(p.n_variants, 1);
  // NaN is unequal to itself, so the unchanged value is tested with isnan and not against the
  // copy.
  EXPECT_TRUE(std::isnan(s.char_size));  // the caller's record is read only
  EXPECT_EQ(s.layer_count, before.layer_count);
}
