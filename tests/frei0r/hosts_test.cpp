// The plug-ins in the real hosts: ffmpeg's frei0r_src and frei0r filters and MLT's melt, run as a
// user runs them with FREI0R_PATH at the build's plug-in folder. Skipped where a host is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "frei0r_plugin.h"
#include "image_read.h"
#include "palettes.h"
#include "run_command.h"

namespace {

const std::string kEnv = std::string("FREI0R_PATH='") + VL_FREI0R_DIR + "' ";

int palette(const std::string& name) {
  for (int i = 0; i < PALETTE_COUNT; ++i) {
    if (name == palette_names[i]) return i;
  }
  return -1;
}

bool ffmpeg_has_frei0r() {
  const CommandResult r = run_command("ffmpeg -hide_banner -filters");
  return r.code == 0 && r.out.find(" frei0r_src ") != std::string::npos &&
         r.out.find(" frei0r ") != std::string::npos;
}

bool melt_has_plugins() {
  const CommandResult r = run_command(kEnv + "melt -query producers");
  const bool found = r.code == 0 && r.out.find("frei0r.vireloom_rain") != std::string::npos;
  // The test command installs melt: there a missing melt is a fault, not a skip.
  if (!found && std::getenv("VIRELOOM_REQUIRE_MELT")) ADD_FAILURE() << "melt does not load the plug-ins: " << r.err;
  return found;
}

// A raw RGBA file cut into frames.
std::vector<Rgba8> read_frames(const std::filesystem::path& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t size = static_cast<size_t>(width) * height * 4;
  std::vector<Rgba8> frames;
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return frames;
}

Rgba8 png_bytes(const std::string& path) {
  LoadedImage image;
  std::string error;
  EXPECT_TRUE(read_png(path, image, error)) << error;
  Rgba8 out(image.rgba.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::lround(image.rgba[i] * 255.0f));
  return out;
}

TEST(Frei0rHosts, FfmpegSourceRendersTheEffectsFrames) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("ffmpeg_source");
  // frei0r frames have no row padding: ffmpeg keeps to that only for rows of a multiple of 64
  // bytes, 16 pixels.
  const int w = 80, h = 45;
  // ffmpeg hands frei0r_src its time in milliseconds.
  const CommandResult r = run_command(
      kEnv + "ffmpeg -hide_banner -loglevel error -f lavfi -i \"frei0r_src=size=80x45:framerate=4:" +
      "filter_name=vireloom_rain:filter_params='Time Scale=0.001;Palette=Red;Speed (cells per sec)=20'\" " +
      "-frames:v 3 -f rawvideo -pix_fmt rgba -y '" + (dir / "rain.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<Rgba8> frames = read_frames(dir / "rain.raw", w, h);
  ASSERT_EQ(frames.size(), 3u);
  Settings s = panel_defaults();
  s.palette = palette("Red");
  s.speed = 20;
  for (size_t n = 0; n < frames.size(); ++n)
    EXPECT_LE(max_difference(frames[n], reference_frame(s, w, h, n / 4.0)), 1) << "frame " << n;

  // The same frame as vireloom render makes through the effect.
  const std::string png = (dir / "render.png").string();
  const CommandResult v = run_command(std::string("'") + VIRELOOM_EXE +
                                      "' render --quiet --force --size 80x45 --time 0.5 --set Palette=Red "
                                      "--set 'Speed (cells per sec)=20' --out '" + png + "'");
  ASSERT_EQ(v.code, 0) << v.err;
  EXPECT_LE(max_difference(frames[2], png_bytes(png)), 1);
}

TEST(Frei0rHosts, FfmpegFilterCompositesOverTestsrc2) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("ffmpeg_filter");
  const int w = 96, h = 46;
  const std::string source = "testsrc2=size=96x46:rate=4,format=rgba";
  const std::string tail = "\" -frames:v 2 -f rawvideo -pix_fmt rgba -y '";
  const std::string ffmpeg = kEnv + "ffmpeg -hide_banner -loglevel error -f lavfi -i \"";
  CommandResult r = run_command(ffmpeg + source + tail + (dir / "in.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run_command(ffmpeg + source + ",frei0r=filter_name=vireloom_rain_filter:filter_params='Palette=Fire'" + tail +
                  (dir / "out.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<Rgba8> in = read_frames(dir / "in.raw", w, h);
  const std::vector<Rgba8> out = read_frames(dir / "out.raw", w, h);
  ASSERT_EQ(in.size(), 2u);
  ASSERT_EQ(out.size(), 2u);
  Settings s = panel_defaults();
  s.background = ZR_BG_ORIGINAL;
  s.palette = palette("Fire");
  for (size_t n = 0; n < out.size(); ++n) {
    // Which time the filter is given is ffmpeg's affair (seconds, milliseconds, or, in some
    // versions, none: the missing timestamp scaled); the picture must be the composite at one.
    const double no_time = static_cast<double>(INT64_MIN) * 0.25 * 1000;
    int best = 256;
    for (double t : {n / 4.0, n * 250.0, no_time}) best = std::min(best, max_difference(out[n], reference_frame(s, w, h, t, &in[n])));
    EXPECT_LE(best, 1) << "frame " << n;
    EXPECT_NE(out[n], in[n]) << "frame " << n;
  }
}

// A profile of that size at 4 frames per second.
std::filesystem::path melt_profile(const std::filesystem::path& dir, int w, int h) {
  const auto path = dir / "profile";
  std::ofstream(path) << "description=test\nwidth=" << w << "\nheight=" << h
                      << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << w
                      << "\ndisplay_aspect_den=" << h << "\nframe_rate_num=4\nframe_rate_den=1\ncolorspace=709\n";
  return path;
}

std::string melt_to_raw(const std::filesystem::path& profile, const std::string& clip,
                        const std::filesystem::path& out) {
  return kEnv + "melt -quiet -profile '" + profile.string() + "' " + clip + " -consumer 'avformat:" + out.string() +
         "' f=rawvideo pix_fmt=rgba";
}

// The frames melt renders of `clip` into the raw file `out`.
std::vector<Rgba8> melt_frames(const std::filesystem::path& profile, const std::string& clip,
                               const std::filesystem::path& out, int width, int height) {
  const CommandResult r = run_command(melt_to_raw(profile, clip, out));
  EXPECT_EQ(r.code, 0) << r.err;
  return read_frames(out, width, height);
}

TEST(Frei0rHosts, MeltProducerRendersTheEffectsFrames) {
  if (!melt_has_plugins()) GTEST_SKIP() << "no melt with frei0r";
  const auto dir = scratch_dir("melt_source");
  const int w = 68, h = 46;
  const auto profile = melt_profile(dir, w, h);
  // MLT reads a property holding '=' as keyframes; "Name: Value" passes through.
  const CommandResult r =
      run_command(melt_to_raw(profile, "frei0r.vireloom_rain out=2 'Settings=Palette: Red; Layer Count: 2'",
                              dir / "rain.raw"));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<Rgba8> frames = read_frames(dir / "rain.raw", w, h);
  ASSERT_EQ(frames.size(), 3u);
  Settings s = panel_defaults();
  s.palette = palette("Red");
  s.layer_count = 2;
  for (size_t n = 0; n < frames.size(); ++n)
    EXPECT_LE(max_difference(frames[n], reference_frame(s, w, h, n / 4.0)), 1) << "frame " << n;
}

TEST(Frei0rHosts, MeltFilterCompositesOverAClip) {
  if (!melt_has_plugins()) GTEST_SKIP() << "no melt with frei0r";
  const auto dir = scratch_dir("melt_filter");
  const int w = 68, h = 46;
  const auto profile = melt_profile(dir, w, h);
  const std::vector<Rgba8> in = melt_frames(profile, "color:0x336699ff out=1", dir / "in.raw", w, h);
  const std::vector<Rgba8> out = melt_frames(
      profile, "color:0x336699ff out=1 -filter frei0r.vireloom_rain_filter 'Settings=Palette: Ice'", dir / "out.raw", w, h);
  ASSERT_EQ(in.size(), 2u);
  ASSERT_EQ(out.size(), 2u);
  Settings s = panel_defaults();
  s.background = ZR_BG_ORIGINAL;
  s.palette = palette("Ice");
  for (size_t n = 0; n < out.size(); ++n) {
    EXPECT_LE(max_difference(out[n], reference_frame(s, w, h, n / 4.0, &in[n])), 1) << "frame " << n;
    EXPECT_NE(out[n], in[n]) << "frame " << n;
  }
}

TEST(Frei0rHosts, MeltRendersAKdenliveProject) {
  if (!melt_has_plugins()) GTEST_SKIP() << "no melt with frei0r";
  const auto dir = scratch_dir("melt_kdenlive");
  const int w = 68, h = 46;
  const auto profile = melt_profile(dir, w, h);
  const std::vector<Rgba8> color = melt_frames(profile, "color:0x336699ff out=3", dir / "color.raw", w, h);
  const std::vector<Rgba8> frames =
      melt_frames(profile, std::string("'") + VL_KDENLIVE_PROJECT + "'", dir / "project.raw", w, h);
  ASSERT_EQ(color.size(), 4u);
  ASSERT_EQ(frames.size(), 8u);

  // Frames 0-3: the filter over the colour clip, Glow from 0 to 300 % over frames 0-2.
  const float glow[] = {0, 150, 300, 300};
  for (size_t n = 0; n < 4; ++n) {
    Settings s = panel_defaults();
    s.background = 2;
    s.palette = palette("Fire");
    s.glow = glow[n];
    EXPECT_LE(max_difference(frames[n], reference_frame(s, w, h, n / 4.0, &color[n])), 1) << "frame " << n;
    EXPECT_NE(frames[n], color[n]) << "frame " << n;
  }
  // Frames 4-7: the generator; MLT hands it the timeline's time, not its clip's.
  for (size_t n = 4; n < 8; ++n) {
    Settings s = panel_defaults();
    s.background = 1;
    s.layer_count = 2;
    EXPECT_LE(max_difference(frames[n], reference_frame(s, w, h, n / 4.0)), 1) << "frame " << n;
  }
  // The rain moves on both tracks.
  for (size_t n : {0u, 1u, 2u, 4u, 5u, 6u}) EXPECT_GT(max_difference(frames[n], frames[n + 1]), 32) << "frame " << n;
}

}  // namespace
