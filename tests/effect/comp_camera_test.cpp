// The camera step against the reference host's composition: which camera a frame gets, at which
// times it is asked for, and what depth of field it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "comp_camera.h"
#include "reference_host.h"

namespace {

// Each test arranges a scene in the fixture's host session, passes a frame through comp_camera and
// compares the two camera poses it leaves with poses worked out from the same scene. The host logs
// the times and streams it is asked for, and those logs show which moments were queried, not just
// which numbers came out. Calls can be made to fail one by one, so a test can stop the step part
// way and see what the frame still holds. Settings on the session stay in force until changed, so
// tests that run several times reset what the previous run left.
constexpr double kLayerW = 1000, kLayerH = 500;

class CompCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.layer_width = static_cast<A_long>(kLayerW);
    host_.layer_height = static_cast<A_long>(kLayerH);
    host_.time_scale = 24000;
    // With 24000 units to the second and a step of 1000, one frame lasts 1/24 s. A current time of
    // 24000 lies halfway between the camera's keys at 0 and 2 s.
    host_.time_step = host_.local_time_step = 1000;
    host_.current_time = 24000;  // 1 s
    // The composition differs from the layer in size and in shape (1920 x 1080 against 1000 x
    // 500), so a default camera built from the wrong one fails the comparison.
    host_.render.scene.comp_width = 1920;
    host_.render.scene.comp_height = 1080;
  }

  // A camera that moves and zooms over the first two seconds, so a pose tells its time.
  void add_moving_camera() {
    HostScene& sc = host_.render.scene;
    sc.has_camera = true;
    // Assigning a whole new camera first drops earlier keys and changes, so a test may call this
    // repeatedly without piling up keys.
    sc.camera = host_comp_camera(1920, 1080);
    sc.camera.position.add_key(0, {900, 500, -2000});
    sc.camera.position.add_key(2, {1100, 560, -1600});
    sc.camera.point_of_interest = SceneTrack::constant(960, 540, 0);
    // The zoom grows by 500 a second: 2500 at 1 s, 2750 at 1.5 s. That makes it a quick reading of
    // the time a pose was taken at.
    sc.camera.zoom.add_key(0, {2000});
    sc.camera.zoom.add_key(2, {3000});
  }

  // What the camera step makes of a frame whose camera fields hold the layer's default camera.
  FrameInput run(const Settings& s = Settings{}, double shutter_angle = 0, double shutter_phase = 0) {
    FrameInput f;
    f.layer_w = kLayerW;
    f.layer_h = kLayerH;
    f.shutter_angle = shutter_angle;
    f.shutter_phase = shutter_phase;
    // Both poses start as the layer's default, so a step that gives up without writing leaves a
    // value the tests can recognise.
    f.cam0 = f.cam1 = default_camera(kLayerW, kLayerH, 0);
    f.camera_blur = 1;
    // Built anew on each run, so changes a test makes to the session between runs reach the step.
    PF_InData in = host_in_data(host_);
    HostCallScope scope(host_);
    comp_camera(&in, s, f);
    // Checked on each run, including those with injected failures: an early return must still give
    // back the suites it acquired.
    EXPECT_EQ(host_suites_held(host_), 0);
    return f;
  }

  // The pose the effect must take from the scene camera at composition seconds t.
  CameraPose expected_pose(double t) const {
    const A_Matrix4 m = host_camera_transform(host_.render.scene.camera, t);
    CameraPose p{};
    // Row 3 of the matrix holds the position and rows 0 to 2 the axes, so vectors are rows here;
    // reading columns instead would give the transposed rotation.
    for (int i = 0; i < 3; ++i) p.pos[i] = m.mat[3][i];
    double* axes[3] = {p.ax, p.ay, p.az};
    for (int r = 0; r < 3; ++r) {
      // Dividing by the row's length removes any scale from the axis: a row (0, 3, 4) has length 5
      // and becomes (0, 0.6, 0.8).
      const double len = std::sqrt(m.mat[r][0] * m.mat[r][0] + m.mat[r][1] * m.mat[r][1] + m.mat[r][2] * m.mat[r][2]);
      for (int i = 0; i < 3; ++i) axes[r][i] = m.mat[r][i] / len;
    }
    p.zoom = host_.render.scene.camera.zoom.at(t)[0];
    return p;
  }

  // GoogleTest builds a new fixture for each test, so injected failures and logged calls do not
  // carry over from one test to the next.
  HostSession host_;
};

void expect_pose(const CameraPose& got, const CameraPose& want, const std::string& what) {
  SCOPED_TRACE(what);
  for (int i = 0; i < 3; ++i) {
    // Positions and zoom run to thousands and get a tolerance of 1e-9; the axis components are at
    // most 1 in size and are held to 1e-12.
    EXPECT_NEAR(got.pos[i], want.pos[i], 1e-9);
    EXPECT_NEAR(got.ax[i], want.ax[i], 1e-12);
    EXPECT_NEAR(got.ay[i], want.ay[i], 1e-12);
    EXPECT_NEAR(got.az[i], want.az[i], 1e-12);
  }
  EXPECT_NEAR(got.zoom, want.zoom, 1e-9);
}

Settings with_motion_blur() {
  Settings s;
  s.motion_blur = true;
  return s;
}

}  // namespace

TEST_F(CompCamera, TwoDLayerFollowsTheCameraAtTheCompositionTime) {
  add_moving_camera();
  host_.render.scene.layer_start = 0.5;  // layer time 1 s is composition time 1.5 s
  const FrameInput f = run();
  const CameraPose want = expected_pose(1.5);
  expect_pose(f.cam0, want, "cam0");
  expect_pose(f.cam1, want, "cam1");
  // Written out as a number so the check does not rest on expected_pose alone: 2000 + 1000 x 1.5 /
  // 2 = 2750.
  EXPECT_NEAR(f.cam0.zoom, 2750, 1e-9);
  EXPECT_FALSE(f.camera_dof);
  EXPECT_DOUBLE_EQ(f.camera_blur, 1.0);
  // Without motion blur one camera read serves both poses. Its time is (1 + 0.5) x 24000 = 36000
  // in composition units.
  ASSERT_EQ(host_.render.camera_transform_times.size(), 1u);
  EXPECT_EQ(host_.render.camera_transform_times[0].value, 36000);
}

TEST_F(CompCamera, AScaledCameraTransformGivesUnitAxes) {
  add_moving_camera();
  // Scale and rotation together make sure the axes are normalised row by row and still point the
  // right way, which the unit length alone would not show.
  host_.render.scene.camera.scale = 3;
  host_.render.scene.camera.rotation = SceneTrack::constant(10, 20, 30);
  const FrameInput f = run();
  for (const double* axis : {f.cam0.ax, f.cam0.ay, f.cam0.az})
    EXPECT_NEAR(std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]), 1.0, 1e-12);
  expect_pose(f.cam0, expected_pose(1.0), "rotated, scaled");
}

TEST_F(CompCamera, FallsBackToTheDefaultCameraOfTheCompositionSize) {
  // zoom: the host's default camera distance when the composition has no camera at all, else
  // the composition width x 50 / 36.
  const double comp_zoom = 1920.0 * 50.0 / 36.0;
  // The host distance of 3000 is kept apart from the width-based 1920 x 50 / 36 = 2666.67, so the
  // resulting zoom tells which source was used. A distance of 1 is rejected in favour of the
  // width.
  const struct {
    const char* what;
    bool camera;
    bool layer_3d;
    bool use_comp_camera;
    double host_distance;  // 0: the host's own
    bool query_absent;
    double zoom;
  } cases[] = {
      {"3D layer with a camera", true, true, true, 3000, false, comp_zoom},
      {"Use Comp Camera off", true, false, false, 3000, false, comp_zoom},
      {"no camera: the host's distance", false, false, true, 3000, false, 3000},
      {"no camera, no camera query", false, false, true, 3000, true, comp_zoom},
      {"no camera, a distance of 1", false, false, true, 1, false, comp_zoom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession& h = host_;
    // The session is shared by the cases, so each one sets the camera, the layer kind, the
    // distance and the absent flag afresh; otherwise the missing query of one case would spoil the
    // next.
    h.render.scene.has_camera = false;
    if (c.camera) add_moving_camera();
    h.render.scene.layer_is_3d = c.layer_3d;
    h.render.scene.default_camera_distance = c.host_distance;
    h.render.calls[static_cast<int>(RenderCall::camera_transform_query)].absent = c.query_absent;
    Settings s;
    s.use_comp_camera = c.use_comp_camera;
    const FrameInput f = run(s);
    const CameraPose want = default_camera(1920, 1080, c.zoom);
    expect_pose(f.cam0, want, "cam0");
    expect_pose(f.cam1, want, "cam1");
    EXPECT_FALSE(f.camera_dof);
    EXPECT_EQ(f.camera_aperture, 0);
  }
}

TEST_F(CompCamera, WithoutTheCompositionSizeTheLayerSizeIsUsed) {
  host_fail_render(host_, RenderCall::item_dimensions, 4711);
  const FrameInput f = run();
  // Only the size falls back to the layer. The zoom still belongs to the 1920 wide composition,
  // 2666.67; taken from the layer's width it would be 1388.89.
  expect_pose(f.cam0, default_camera(kLayerW, kLayerH, 1920.0 * 50.0 / 36.0), "layer size");
}

TEST_F(CompCamera, MotionBlurAsksForTheCameraAtShutterOpenAndClose) {
  add_moving_camera();
  // Angle and phase are fractions of a frame, not degrees: 0.5 x 1000 gives a shutter 500 units
  // long, and -0.25 x 1000 opens it 250 units before the frame time.
  const FrameInput f = run(with_motion_blur(), 0.5, -0.25);
  // open = 24000 - 250, close = open + 500
  ASSERT_EQ(host_.render.camera_transform_times.size(), 3u);
  EXPECT_EQ(host_.render.camera_transform_times[1].value, 23750);
  EXPECT_EQ(host_.render.camera_transform_times[2].value, 24250);
  // The poses differ clearly: the zoom is about 2494.79 at open and 2505.21 at close, so swapped
  // or repeated times would fail.
  expect_pose(f.cam0, expected_pose(23750 / 24000.0), "open");
  expect_pose(f.cam1, expected_pose(24250 / 24000.0), "close");
}

// Near the top of the host's time range the shutter's close lies past it: no blur poses, and no
// time asked for that wrapped around.
TEST_F(CompCamera, ShutterTimesBeyondTheHostsRangeGiveNoBlurPoses) {
  add_moving_camera();
  // Shutter open still fits at this time, but close would be 900 past INT32_MAX. One unusable end
  // is enough to drop both blur poses.
  host_.current_time = INT32_MAX - 100;
  const FrameInput f = run(with_motion_blur(), 1.0, 0.0);  // close = time + 1000
  ASSERT_EQ(host_.render.camera_transform_times.size(), 1u) << "only the frame's own pose";
  EXPECT_EQ(host_.render.camera_transform_times[0].value, INT32_MAX - 100);
  expect_pose(f.cam1, f.cam0, "no blur");
  // and where both fit, both are asked for
  host_.render.camera_transform_times.clear();
  // Close now lands exactly on INT32_MAX, which is still a valid time, so the limit is inclusive.
  host_.current_time = INT32_MAX - 1000;
  run(with_motion_blur(), 1.0, 0.0);
  ASSERT_EQ(host_.render.camera_transform_times.size(), 3u);
  EXPECT_EQ(host_.render.camera_transform_times[2].value, INT32_MAX);
}

TEST_F(CompCamera, MotionBlurPosesAreBothOrNeither) {
  add_moving_camera();
  const CameraPose at_frame = expected_pose(1.0);
  // the third conversion (shutter close) fails; then the fourth transform (close pose)
  host_fail_render(host_, RenderCall::comp_time, 4711, 2);
  FrameInput f = run(with_motion_blur(), 0.5, -0.25);
  expect_pose(f.cam0, at_frame, "close time failed: cam0");
  expect_pose(f.cam1, at_frame, "close time failed: cam1");

  host_fail_render(host_, RenderCall::comp_time, PF_Err_NONE);
  // The earlier run has already advanced this call's counter. It is zeroed so that the new failure
  // position counts from the start of the next run.
  host_render_call(host_, RenderCall::layer_to_world).calls = 0;
  host_fail_render(host_, RenderCall::layer_to_world, 4711, 2);
  f = run(with_motion_blur(), 0.5, -0.25);
  expect_pose(f.cam0, at_frame, "close pose failed: cam0");
  expect_pose(f.cam1, at_frame, "close pose failed: cam1");

  // no shutter, or motion blur off: the frame's pose only
  host_fail_render(host_, RenderCall::layer_to_world, PF_Err_NONE);
  f = run(with_motion_blur(), 0.0, -0.25);
  expect_pose(f.cam1, at_frame, "no shutter");
  f = run(Settings{}, 0.5, -0.25);
  expect_pose(f.cam1, at_frame, "motion blur off");
}

TEST_F(CompCamera, DepthOfFieldComesFromTheCameraAtTheFrameTime) {
  add_moving_camera();
  HostCamera& cam = host_.render.scene.camera;
  cam.depth_of_field = SceneTrack::constant(1);
  cam.focus_distance.add_key(0, {1000});
  cam.focus_distance.add_key(2, {2000});
  cam.aperture = SceneTrack::constant(40);
  cam.blur_level = SceneTrack::constant(150);
  // Motion blur is on here to show that the shutter does not shift the depth of field. Focus is
  // 1500 at the frame time but about 1494.79 at shutter open.
  const FrameInput f = run(with_motion_blur(), 0.5, -0.25);
  EXPECT_TRUE(f.camera_dof);
  EXPECT_DOUBLE_EQ(f.camera_focus, 1500);
  EXPECT_DOUBLE_EQ(f.camera_aperture, 40);
  EXPECT_DOUBLE_EQ(f.camera_blur, 1.5);
  int dof_reads = 0;
  for (const auto& [stream, time] : host_.render.stream_reads) {
    // Zoom is part of a pose and is read at the shutter times too, so it is left out of the count.
    // The other four streams must be read once each.
    if (stream == AEGP_LayerStream_ZOOM) continue;
    ++dof_reads;
    EXPECT_EQ(time.value, 24000) << "stream " << stream << " read at a shutter time";
  }
  EXPECT_EQ(dof_reads, 4);
}

TEST_F(CompCamera, UnreadableDepthOfFieldStreamsTakeTheirFallbacks) {
  add_moving_camera();
  HostCamera& cam = host_.render.scene.camera;
  cam.depth_of_field = SceneTrack::constant(1);
  cam.focus_distance = SceneTrack::constant(1234);
  cam.aperture = SceneTrack::constant(40);
  cam.blur_level = SceneTrack::constant(150);
  const struct {
    AEGP_LayerStream stream;
    bool dof;
    double focus, aperture, blur;
  } cases[] = {
      {AEGP_LayerStream_DEPTH_OF_FIELD, false, 1234, 40, 1.5},
      {AEGP_LayerStream_FOCUS_DISTANCE, true, 2500, 40, 1.5},  // the pose's zoom at 1 s
      {AEGP_LayerStream_APERTURE, true, 1234, 0, 1.5},
      {AEGP_LayerStream_BLUR_LEVEL, true, 1234, 40, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    // Assigning the list replaces the previous case's error, so exactly one stream fails at a time
    // and the other three must keep their own values.
    host_.render.stream_errors = {{c.stream, 4711}};
    const FrameInput f = run();
    EXPECT_EQ(f.camera_dof, c.dof);
    EXPECT_DOUBLE_EQ(f.camera_focus, c.focus);
    EXPECT_DOUBLE_EQ(f.camera_aperture, c.aperture);
    EXPECT_DOUBLE_EQ(f.camera_blur, c.blur);
  }
}

TEST_F(CompCamera, ACameraWithoutAUsableZoomGivesTheDefaultCamera) {
  add_moving_camera();
  // The zoom can be read but is too close to zero to project with, so the whole camera is dropped,
  // its position and axes included.
  host_.render.scene.camera.zoom = SceneTrack::constant(0.0005);
  host_.render.scene.default_camera_distance = 3000;  // not asked: the composition has a camera
  const FrameInput f = run();
  expect_pose(f.cam0, default_camera(1920, 1080, 1920.0 * 50.0 / 36.0), "zoom too small");
}

TEST_F(CompCamera, MissingHostPiecesLeaveTheLayersDefaultCamera) {
  add_moving_camera();
  const CameraPose layer_default = default_camera(kLayerW, kLayerH, 0);
  const struct {
    const char* what;
    void (*apply)(HostSession&);
  } cases[] = {
      {"editing host", [](HostSession& h) { h.appl_id = kHostApplIdPrMr; }},
      {"no interface suite",
       [](HostSession& h) { host_set_suite(h, kAEGPPFInterfaceSuite, 0, SuiteMode::absent); }},
      {"null interface table",
       [](HostSession& h) { host_set_suite(h, kAEGPPFInterfaceSuite, 0, SuiteMode::null_table); }},
      {"no camera lookup", [](HostSession& h) { host_remove_render(h, RenderCall::effect_camera); }},
      {"composition time fails", [](HostSession& h) { host_fail_render(h, RenderCall::comp_time, 4711); }},
      {"no broker", [](HostSession& h) { h.no_basic_suite = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own session because the changes are not undone. The scene with its camera
    // is copied in, so only the applied change can explain the missing pose.
    HostSession h;
    h.layer_width = static_cast<A_long>(kLayerW);
    h.layer_height = static_cast<A_long>(kLayerH);
    h.render.scene = host_.render.scene;
    c.apply(h);
    FrameInput f;
    f.layer_w = kLayerW;
    f.layer_h = kLayerH;
    f.cam0 = f.cam1 = layer_default;
    f.camera_blur = 1;
    PF_InData in = host_in_data(h);
    {
      HostCallScope scope(h);
      // Motion blur is on so that the shutter path, too, has to leave cam1 as it was.
      comp_camera(&in, with_motion_blur(), f);
    }
    expect_pose(f.cam0, layer_default, "cam0");
    expect_pose(f.cam1, layer_default, "cam1");
    EXPECT_EQ(host_suites_held(h), 0);
    // On the editing host the step must stop before it touches the suite broker; the other cases
    // may acquire suites as long as they release them.
    if (h.appl_id == kHostApplIdPrMr) {
      EXPECT_TRUE(h.suite_acquisitions.empty());
      EXPECT_EQ(h.render.aegp_calls, 0);
    }
  }
}

TEST_F(CompCamera, AcquiresTheFiveSuitesInOrder) {
  run();
  const std::vector<std::string> want = {kAEGPPFInterfaceSuite, kAEGPLayerSuite, kAEGPStreamSuite, kAEGPCompSuite,
                                         kAEGPItemSuite};
  // Comparing the sizes first keeps the loop in bounds and also rules out a suite acquired twice
  // or an extra one.
  ASSERT_EQ(host_.suite_acquisitions.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(host_.suite_acquisitions[i].name, want[i]);
  EXPECT_EQ(host_.unmatched_releases, 0);
}
