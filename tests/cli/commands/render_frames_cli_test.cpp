// vireloom render run as a user runs it, on what a frame and a file are: a still at --time is
// that frame of the sequence, --skip-existing and --force with a video, and the scene-linear
// EXR of a picture with transparency.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "exr_io.h"
#include "image_read.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VIRELOOM_EXE;
const std::string kModule = " --module " + std::string(VL_MODULE_PATH);

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

CommandResult render(const std::string& args) { return run_command(kExe + " render" + kModule + " " + args); }

std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").code == 0; }

// The frames of a video, as ffprobe counts them by decoding.
std::string video_frames(const fs::path& file) {
  std::string out = run_command("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " + q(file)).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

LoadedImage load(const fs::path& p) {
  LoadedImage img;
  std::string error;
  EXPECT_TRUE(read_image(p.string(), img, error)) << error;
  return img;
}

ino_t inode_of(const fs::path& p) {
  struct stat s {};
  return stat(p.c_str(), &s) == 0 ? s.st_ino : 0;
}

}  // namespace

// 1.16 s at 25 fps is frame 29 (28.999... in binary): the still is named so and is the very
// frame 29 of the sequence, not frame 28's file with another picture.
TEST(RenderFramesCli, AStillAtATimeIsThatFrameOfTheSequence) {
  const fs::path dir = scratch_dir("still-time");
  const std::string look = "--size 32x18 --quiet --fps 25 ";
  ASSERT_EQ(render(look + "--frames 28-30 --out " + q(dir / "seq_%04d.png")).code, 0);
  const CommandResult r = render(look + "--time 1.16 --out " + q(dir / "still_%04d.png"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "still_0028.png"));
  ASSERT_TRUE(fs::exists(dir / "still_0029.png"));
  EXPECT_EQ(bytes_of(dir / "still_0029.png"), bytes_of(dir / "seq_0029.png"));
}

// --skip-existing renders a video that is not there yet, every frame of it; a video that is
// there is left as it is, and without --force or --skip-existing it is refused.
TEST(RenderFramesCli, SkipExistingAndForceWithAVideo) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("skip-video");
  const fs::path clip = dir / "clip.mp4";
  const std::string look = "--size 32x18 --frames 2-4 --out " + q(clip);
  CommandResult r = render(look + " --skip-existing --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(video_frames(clip), "3");
  const std::string first = bytes_of(clip);
  const ino_t inode = inode_of(clip);

  r = render(look + " --skip-existing");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("every file exists; nothing to render"), std::string::npos) << r.err;
  r = render(look + " --quiet");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(clip), first);
  EXPECT_EQ(inode_of(clip), inode);

  r = render("--size 32x18 --frames 0-5 --force --quiet --out " + q(clip));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(video_frames(clip), "6");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path() != clip;
  EXPECT_EQ(entries, 0u) << "something beside the video is left";
}

// "%%" is a percent sign in the name of a video as in the names of images: the file has one.
TEST(RenderFramesCli, APercentSignInAVideosNameIsWrittenOnce) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("percent-video");
  const std::string look = "--size 32x18 --frames 0-1 --out " + q(dir / "100%% rain.mp4");
  CommandResult r = render(look + " --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "100% rain.mp4"));
  EXPECT_FALSE(fs::exists(dir / "100%% rain.mp4"));
  // the file that is there is the one --skip-existing and the overwrite check look at
  r = render(look + " --skip-existing");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find((dir / "100% rain.mp4").string() + ": every file exists"), std::string::npos) << r.err;
  EXPECT_EQ(render(look + " --quiet").code, 2);
}

// Over transparency (the default background) the rain's edges and glow are partly transparent:
// there the linear EXR's colour is the display colour linearised, then premultiplied by alpha
// (read back straight, the linearised display colour), never the premultiplied colour
// linearised.
TEST(RenderFramesCli, LinearExrOfATransparentPictureLinearisesBeforePremultiplying) {
  const fs::path dir = scratch_dir("linear-alpha");
  const std::string look = "--size 64x36 --quiet --time 1 ";
  ASSERT_EQ(render(look + "--out " + q(dir / "linear.exr")).code, 0);
  ASSERT_EQ(render(look + "--exr display --out " + q(dir / "display.exr")).code, 0);
  const LoadedImage lin = load(dir / "linear.exr"), disp = load(dir / "display.exr");
  ASSERT_EQ(lin.rgba.size(), disp.rgba.size());
  int partial = 0;
  for (size_t i = 0; i < lin.rgba.size(); i += 4) {
    const float a = disp.rgba[i + 3];
    ASSERT_EQ(lin.rgba[i + 3], a) << "alpha of pixel " << i / 4;
    if (!(a > 0.01f && a < 0.99f)) continue;
    bool coloured = false;
    for (int c = 0; c < 3; ++c) {
      const float want = linear_of_srgb(disp.rgba[i + c]);
      ASSERT_NEAR(lin.rgba[i + c], want, 1e-5f * std::max(1.0f, want)) << "pixel " << i / 4 << " channel " << c;
      coloured = coloured || disp.rgba[i + c] > 0.1f;
    }
    partial += coloured;
  }
  EXPECT_GT(partial, 20) << "too few partly transparent pixels of some colour to tell the order";
}
