// vireloom render, run as a user runs it: each output format read back, frames as a pure
// function of time, the loop, the rules about names and existing files, and Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "exr_io.h"
#include "image_read.h"
#include "run_command.h"

namespace fs = std::filesystem;


namespace {

const std::string kExe = VIRELOOM_EXE;
// Starts with a space so that it can follow the subcommand directly. Tests put their own options
// after it and rely on a later --size replacing this one.
const std::string kSmall = " --size 64x36 --quiet --module " + std::string(VL_MODULE_PATH);

// Joins the pieces into one shell command line, so paths in args should go through q().
CommandResult render(const std::string& args) { return run_command(kExe + " render" + kSmall + " " + args); }

// A file that cannot be opened gives an empty string, and two such files would compare as equal.
// Callers therefore check that the render succeeded before comparing.
std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A read failure is recorded without stopping the test, because a function returning a value
// cannot use a fatal assertion. The image then stays as read_image left it.
LoadedImage load(const fs::path& p) {
  LoadedImage img;
  std::string error;
  EXPECT_TRUE(read_image(p.string(), img, error)) << error;
  return img;
}

bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1").code == 0; }

// Single quotes keep the shell from splitting or expanding the path. A path that itself contains a
// single quote cannot be passed this way.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Files in dir, by name.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted. With zero-padded numbers that is also
  // frame order.
  std::sort(names.begin(), names.end());
  return names;
}

// Greatest difference between two images of the same size, channel by channel.
float max_difference(const LoadedImage& a, const LoadedImage& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // The size checks above do not stop the function, so this return keeps the loop from reading
  // past the smaller image. The huge result fails any tolerance a caller uses.
  if (a.rgba.size() != b.rgba.size()) return 1e9f;
  float d = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) d = std::max(d, std::fabs(a.rgba[i] - b.rgba[i]));
  return d;
}

// EXR stores colour premultiplied; compare straight colour where alpha carries it.
float max_difference_straight(const LoadedImage& png, const LoadedImage& exr) {
  float d = 0;
  for (size_t i = 0; i < png.rgba.size(); i += 4) {
    // Alpha is limited to 0 to 1, the range a PNG can hold, before it is compared.
    const float a = std::min(std::max(exr.rgba[i + 3], 0.0f), 1.0f);
    d = std::max(d, std::fabs(png.rgba[i + 3] - a));
    // Pixels that are almost transparent are compared by alpha only.
    if (a < 0.05f) continue;
    // EXR colour may go above 1 while the PNG stops there, so 1.7 in the EXR matches 1.0 in the
    // PNG. The colours are used as load() returned them; nothing is divided by alpha here.
    for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(png.rgba[i + c] - std::min(exr.rgba[i + c], 1.0f)));
  }
  return d;
}

int lit_pixels(const LoadedImage& img) {
  int n = 0;
  // Judges by alpha and not by colour, so any hue of rain counts.
  for (size_t i = 0; i < img.rgba.size(); i += 4) n += img.rgba[i + 3] > 0.1f;
  return n;
}

}  // namespace

// Renders frame 4 at three depths and compares them, so the formats check one another without a
// stored reference image.
TEST(RenderCli, WritesEightAndSixteenBitPngAndFloatExrOfOnePicture) {
  const fs::path dir = scratch_dir("formats");
  // The range includes both ends: 3-5 gives three files, numbered by frame and not from zero.
  CommandResult r = render("--frames 3-5 --out " + q(dir / "f8_%04d.png"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"f8_0003.png", "f8_0004.png", "f8_0005.png"}));
  // A range of one frame is still a sequence, so the name takes a number: %d makes f16_4.png, and
  // %02d below makes f32_04.exr.
  r = render("--frames 4-4 --bpc 16 --out " + q(dir / "f16_%d.png"));
  ASSERT_EQ(r.code, 0) << r.err;
  r = render("--frames 4-4 --exr display --out " + q(dir / "f32_%02d.exr"));
  ASSERT_EQ(r.code, 0) << r.err;

  const LoadedImage p8 = load(dir / "f8_0004.png"), p16 = load(dir / "f16_4.png"), e32 = load(dir / "f32_04.exr");
  EXPECT_EQ(p8.bit_depth, 8);
  EXPECT_EQ(p16.bit_depth, 16);
  EXPECT_EQ(e32.bit_depth, 32);
  EXPECT_EQ(p8.width, 64);
  EXPECT_EQ(p8.height, 36);
  // Without this an empty picture would pass every comparison below.
  EXPECT_GT(lit_pixels(p8), 20) << "no rain in the frame";
  // Rounding to 8 bits moves a value by at most half a step, 0.5/255 or about 0.00196. The second
  // term, about 0.00005, allows for the coarseness of the 16-bit side.
  EXPECT_LE(max_difference(p8, p16), 0.5f / 255 + 1.5f / 32768);
  EXPECT_LE(max_difference_straight(p16, e32), 2.0f / 32768 + 1e-5f);
  // Neighbouring frames differ: time moves the rain.
  EXPECT_NE(bytes_of(dir / "f8_0003.png"), bytes_of(dir / "f8_0004.png"));
}

TEST(RenderCli, WritesVideoThroughFfmpeg) {
  // Ffmpeg may be absent from the machine, and that is a skip and not a failure.
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("video");
  const CommandResult r = render("--frames 0-5 --out " + q(dir / "clip.mp4"));
  ASSERT_EQ(r.code, 0) << r.err;
  // The video must be the only file left in the directory, with no temporary beside it.
  EXPECT_EQ(listing(dir), std::vector<std::string>{"clip.mp4"});
  // Decodes the clip to raw RGB bytes on stdout, which run_command captures: 6 frames x 64 x 36
  // pixels x 3 channels = 41472 bytes.
  const CommandResult frames =
      run_command("ffmpeg -v error -i " + q(dir / "clip.mp4") + " -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(frames.code, 0) << frames.err;
  EXPECT_EQ(frames.out.size(), 6u * 64 * 36 * 3);
  // Despite its name this counts the nonzero bytes of all three channels, over all frames.
  const auto green = std::count_if(frames.out.begin(), frames.out.end(), [](char c) { return c != 0; });
  EXPECT_GT(green, 100) << "the video is black";
  // Without an alpha channel the picture is shown over black: frame 0 against the PNG of frame
  // 0 composited over black, up to the codec's loss.
  ASSERT_EQ(render("--frames 0-0 --out " + q(dir / "f_%d.png")).code, 0);
  const LoadedImage png = load(dir / "f_0.png");
  double total = 0;
  // Frame 0 is the first 64 x 36 pixels of the stream. The PNG has four floats per pixel and the
  // video three bytes, hence the two different strides.
  for (size_t i = 0; i < 64 * 36; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Over black, a straight colour contributes colour times alpha: 0.8 at alpha 0.5 gives 0.4,
      // or 102 out of 255.
      const double want = png.rgba[4 * i + c] * png.rgba[4 * i + 3] * 255.0;
      // The cast matters because char may be signed, and a byte of 200 would then read as -56.
      total += std::fabs(static_cast<unsigned char>(frames.out[3 * i + c]) - want);
    }
  }
  // The limit is on the mean difference, 8 steps out of 255, since lossy coding can put single
  // pixels further off.
  EXPECT_LT(total / (64 * 36 * 3), 8.0);
  // The name is only ever a file name to ffmpeg, not one of its options or protocols.
  const CommandResult odd = run_command("cd " + q(dir) + " && " + kExe + " render" + kSmall +
                                        " --frames 0-1 --out -y.mp4 && " + kExe + " render" + kSmall +
                                        " --frames 0-1 --out pipe:1.mp4");
  ASSERT_EQ(odd.code, 0) << odd.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "-y.mp4"));
  EXPECT_TRUE(fs::is_regular_file(dir / "pipe:1.mp4"));
  EXPECT_TRUE(odd.out.empty()) << "ffmpeg wrote the video to standard output";
}

// Compares one run of 120 frames with two runs of 60. Frame 60 is the 61st frame of one process
// and the first of another, so anything carried over from earlier frames would change its bytes.
TEST(RenderCli, FramesArePureFunctionsOfTime) {
  const fs::path whole = scratch_dir("whole"), split = scratch_dir("split");
  const std::string tiny = " --size 32x18 ";
  ASSERT_EQ(render(tiny + "--frames 0-119 --out " + q(whole / "r_%04d.png")).code, 0);
  ASSERT_EQ(render(tiny + "--frames 0-59 --out " + q(split / "r_%04d.png")).code, 0);
  ASSERT_EQ(render(tiny + "--frames 60-119 --out " + q(split / "r_%04d.png")).code, 0);
  const std::vector<std::string> names = listing(whole);
  ASSERT_EQ(names.size(), 120u);
  ASSERT_EQ(listing(split), names);
  // Stops at the first frame that differs, as the following ones would probably only repeat the
  // message.
  for (const std::string& n : names) ASSERT_EQ(bytes_of(whole / n), bytes_of(split / n)) << n;
}

TEST(RenderCli, TheFrameAtTheLoopsLengthIsFrameZero) {
  const fs::path dir = scratch_dir("loop");
  ASSERT_EQ(render("--frames 0-0 --out " + q(dir / "a_%04d.png")).code, 0);
  // Frame 120 at 24 fps is 5 s, exactly one loop, and --time 10 is two loops. Frame 119 is
  // rendered as well, to show that the picture does change before the loop closes.
  ASSERT_EQ(render("--frames 119-120 --out " + q(dir / "a_%04d.png")).code, 0);  // 5 s at 24 fps
  ASSERT_EQ(render("--time 10 --out " + q(dir / "t10.png")).code, 0);
  EXPECT_EQ(bytes_of(dir / "a_0120.png"), bytes_of(dir / "a_0000.png"));
  EXPECT_EQ(bytes_of(dir / "t10.png"), bytes_of(dir / "a_0000.png"));
  EXPECT_NE(bytes_of(dir / "a_0119.png"), bytes_of(dir / "a_0000.png"));
}

// Covers a single image and a sequence, each refused with the existing file untouched, and then
// the same image with --force.
TEST(RenderCli, NothingIsOverwrittenWithoutForce) {
  const fs::path dir = scratch_dir("force");
  const fs::path target = dir / "one.png";
  std::ofstream(target) << "mine";
  CommandResult r = render("--time 0 --out " + q(target));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(target), "mine");
  // One existing frame of a sequence stops the whole render before any work.
  std::ofstream(dir / "s_0002.png") << "mine";
  r = render("--frames 0-3 --out " + q(dir / "s_%04d.png"));
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists(dir / "s_0000.png"));
  r = render("--time 0 --force --out " + q(target));
  EXPECT_EQ(r.code, 0) << r.err;
  // The old content was plain text, so reading it as a 64-pixel-wide image proves it was replaced.
  EXPECT_EQ(load(target).width, 64);
}

TEST(RenderCli, OutputNamesTakeOnlyAFrameNumber) {
  const fs::path dir = scratch_dir("names");
  // Refused are conversions other than %d, two numbers, an excessive width, a name with no number
  // for two frames, and an unknown extension. In the last case %% stands for a literal percent
  // sign, so x_%%_%03d.png becomes x_%_001.png for frame 1.
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"x_%s.png", 2},      {"x_%n.png", 2},      {"x_%d_%d.png", 2}, {"x_%x.png", 2},
      {"x_%99d.png", 2},    {"x.png", 2},         {"x.tiff", 2},      {"x_%%_%03d.png", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two frames are requested on purpose: a single output name such as x.png is accepted with
    // --time.
    const CommandResult r = render("--frames 0-1 --out " + q(dir / c.name));
    EXPECT_EQ(r.code, c.code) << r.err;
  }
  EXPECT_TRUE(fs::exists(dir / "x_%_001.png"));
}

TEST(RenderCli, BadOptionsAreUsageErrors) {
  // The last entry has an option where the value of --out belongs. It must be reported as a value
  // not given, and not taken as a file called --threads.
  for (const char* args : {"--fps 0", "--frames 5-2", "--bpc 12", "--size 64", "--quality best", "--bogus",
                           "--frames 0-1 --time 2", "--downsample 0", "--out --threads 4"}) {
    SCOPED_TRACE(args);
    const CommandResult r = render(args);
    EXPECT_EQ(r.code, 2) << r.err;
    // the message first, then where the options are explained
    EXPECT_EQ(r.err.rfind("vireloom: ", 0), 0u) << r.err;
    const std::string hint = "Run vireloom render --help for the options.\n";
    // Compares the end of stderr with the hint. The min keeps the subtraction from wrapping round
    // when stderr is shorter than the hint.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), hint.size())), hint) << r.err;
  }
  EXPECT_NE(render("--out --threads 4").err.find("--out needs a value"), std::string::npos);
}

TEST(RenderCli, DownsampleRendersAPreviewOfTheLayer) {
  const fs::path dir = scratch_dir("downsample");
  // A factor of 2 halves both sides: 64 x 36 becomes 32 x 18.
  ASSERT_EQ(render("--time 1 --downsample 2 --out " + q(dir / "half.png")).code, 0);
  const LoadedImage img = load(dir / "half.png");
  EXPECT_EQ(img.width, 32);
  EXPECT_EQ(img.height, 18);
}

// Renders the same moment twice, once over a layer and once on a transparent background, and uses
// the second to find the pixels the rain leaves alone.
TEST(RenderCli, TheLayerImageShowsUnderCompositeOnOriginal) {
  const fs::path dir = scratch_dir("layer");
  std::vector<float> red(64 * 36 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    // Half red, fully opaque. 0.5 and 1 are exact in floating point, so the result can be tested
    // for equality without a tolerance.
    red[i] = 0.5f;
    red[i + 3] = 1.0f;
  }
  std::string error;
  ASSERT_TRUE(write_exr((dir / "layer.exr").string(), 64, 36, red.data(), error)) << error;
  const CommandResult r =
      render("--time 1 --layer " + q(dir / "layer.exr") +
             " --set 'Background=Composite on Original' --exr display --out " + q(dir / "over.exr"));
  // A module without this parameter makes the command line itself an error, which is told apart
  // from other failures by the name in the message.
  if (r.code == 2 && r.err.find("Background") != std::string::npos)
    GTEST_SKIP() << "the module registers no Background parameter";
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(render("--time 1 --exr display --out " + q(dir / "plain.exr")).code, 0);
  const LoadedImage over = load(dir / "over.exr"), plain = load(dir / "plain.exr");
  // Where the rain draws nothing the layer shows unchanged.
  int empty = 0;
  for (size_t i = 0; i < over.rgba.size(); i += 4) {
    // Only pixels with an alpha of exactly 0 in the plain render are free of rain; any trace of it
    // would tint the layer.
    if (plain.rgba[i + 3] != 0) continue;
    ++empty;
    ASSERT_EQ(over.rgba[i], 0.5f) << "pixel " << i / 4;
    ASSERT_EQ(over.rgba[i + 1], 0.0f) << "pixel " << i / 4;
    ASSERT_EQ(over.rgba[i + 3], 1.0f) << "pixel " << i / 4;
  }
  // Makes sure the loop really tested something, as it would also pass if rain covered every
  // pixel.
  EXPECT_GT(empty, 100);
  // A layer of another size than the render is refused.
  EXPECT_EQ(render("--size 32x18 --time 1 --layer " + q(dir / "layer.exr") + " --out " + q(dir / "x.png")).code, 2);
}

TEST(RenderCli, ASceneCameraChangesThePictureAndBadScenesAreRefused) {
  const fs::path dir = scratch_dir("scene");
  // The position is a list of [seconds, value] keyframes at 0 and 2 s, so the render at 1 s falls
  // between them. The point of interest is a constant.
  std::ofstream(dir / "cam.json") << R"({"camera": {"position": [[0, [32, 18, -89]], [2, [10, 18, -60]]],
                                                  "point_of_interest": [32, 18, 0]}})";
  // An empty camera on a 3D layer is accepted and must leave the picture byte for byte as it is
  // without a scene.
  std::ofstream(dir / "flat.json") << R"({"camera": {}, "layer": {"3d": true}})";
  // The misspelt key is deliberate: the error has to name it as it was written.
  std::ofstream(dir / "typo.json") << R"({"camera": {"positon": [0, 0, 0]}})";
  ASSERT_EQ(render("--time 1 --out " + q(dir / "plain.png")).code, 0);
  CommandResult r = render("--time 1 --scene " + q(dir / "cam.json") + " --out " + q(dir / "cam.png"));
  ASSERT_EQ(r.code, 0) << r.err;
  r = render("--time 1 --scene " + q(dir / "flat.json") + " --out " + q(dir / "flat.png"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(bytes_of(dir / "cam.png"), bytes_of(dir / "plain.png"));
  // A 3D layer ignores the camera: the composition's default view.
  EXPECT_EQ(bytes_of(dir / "flat.png"), bytes_of(dir / "plain.png"));
  r = render("--time 1 --scene " + q(dir / "typo.json") + " --out " + q(dir / "typo.png"));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("positon"), std::string::npos) << r.err;
}

// Ctrl-C: the render stops through the host's abort callback, the command says so and exits 1,
// and the video being written is not left behind.
TEST(RenderCli, InterruptStopsTheRenderAndLeavesNoUnfinishedVideo) {
  const bool video = have_ffmpeg();
  const fs::path dir = scratch_dir("interrupt");
  // Without ffmpeg the test falls back to a PNG sequence, for which the rule at the end differs.
  const fs::path out = dir / (video ? "long.mp4" : "long_%05d.png");
  // Stderr goes beside the output directory and not into it. The test takes a file in dir as the
  // sign that writing has begun, and an empty dir as the sign that the video was removed.
  const fs::path err_file = dir.parent_path() / "interrupt-stderr.txt";
  // Started in the background, because the test needs the process id to send the signal and to
  // wait, while run_command returns only when the command has finished. With 5001 frames the
  // render should still be running when the signal arrives.
  const pid_t pid = start_process({kExe, "render", "--size", "320x180", "--frames", "0-5000", "--out", out.string(),
                                   "--quiet", "--module", VL_MODULE_PATH},
                                  err_file);
  ASSERT_GT(pid, 0);
  // Wait until it is writing, then press Ctrl-C.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms until the first file appears, for at most 60 s. If none does, the signal is
  // sent all the same and the checks below decide.
  while (std::chrono::steady_clock::now() < deadline && listing(dir).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A process killed by SIGINT's default action would not count as having exited. The command must
  // catch the signal, tidy up and return 1 itself.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(bytes_of(err_file).find("interrupted"), std::string::npos) << bytes_of(err_file);
  if (video) {
    // The text after << is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(listing(dir).empty()) << "left behind: " << listing(dir).front();
  } else {
    // Finished frames of a sequence are kept. There must be fewer than the full 5001, and each
    // must load as a whole image, so no half-written file may remain.
    const std::vector<std::string> names = listing(dir);
    ASSERT_FALSE(names.empty());
    EXPECT_LT(names.size(), 5001u);
    for (const std::string& n : names) {
      EXPECT_EQ(n.rfind("long_", 0), 0u) << n;
      EXPECT_EQ(load(dir / n).width, 320) << n;
    }
  }
}

namespace {

// A value for a control that the effect's panel rules leave disabled gets one warning naming
// the value that makes it count, from the effect's own rules; the render still happens, and a
// value that counts gets none.
TEST(RenderCli, SettingsThatWouldDoNothingSaySo) {
  const fs::path dir = scratch_dir("inert");
  // Leaves out --quiet, which would suppress the warnings being tested, and passes --force because
  // each case writes the same out.png.
  const std::string base = kExe + " render --size 64x36 --time 1 --force --module " + std::string(VL_MODULE_PATH);
  // Warnings are listed in the order they must appear. The first case sets one parameter twice, in
  // different letter case, and expects a single warning. The entries hold only paths, so the files
  // can be made after the table but before the loop.
  const struct {
    std::string args;
    std::vector<std::string> warnings;
  } cases[] = {
      {"--set \"Head Color=255,0,0\" --set \"head color=1,2,3\"",
       {"\"Head Color\" has no effect while \"Palette\" is \"Classic Green\"; it counts with \"Palette=Custom\""}},
      {"--set \"Focus Offset=700\" --set \"Background Color=10,20,30\"",
       {"\"Focus Offset\" has no effect while \"Depth of Field\" is \"Off\"; it counts with \"Depth of Field=Custom\"",
        "\"Background Color\" has no effect while \"Background\" is \"Transparent\"; it counts with "
        "\"Background=Solid Color\""}},
      {"--set \"Motion Blur Samples=16\"",
       {"\"Motion Blur Samples\" has no effect while \"Motion Blur\" is \"off\"; it counts with \"Motion Blur=on\""}},
      {"--layer " + q(dir / "layer.png"),
       {"--layer has no effect while \"Background\" is \"Transparent\"; it counts with "
        "\"Background=Composite on Original\""}},
      {"--scene " + q(dir / "scene.json"),
       {"the scene camera's depth of field has no effect while \"Depth of Field\" is \"Off\"; it counts with "
        "\"Depth of Field=From Comp Camera\""}},
      {"--set \"Palette=Custom\" --set \"Head Color=255,0,0\" --set \"Depth of Field=Custom\" --set \"Focus Offset=700\"",
       {}},
      {"--layer " + q(dir / "layer.png") + " --set \"Background=Composite on Original\"", {}},
      // a camera the effect cannot take renders as no camera at all
      {"--scene " + q(dir / "flat.json"),
       {"the scene's camera has no effect on a 3D layer (\"layer\": {\"3d\": true}); it counts with \"3d\": false"}},
      {"--scene " + q(dir / "scene.json") + " --set \"Use Comp Camera=off\" --set \"Depth of Field=From Comp Camera\"",
       {"the scene's camera has no effect while \"Use Comp Camera\" is \"off\"; it counts with \"Use Comp Camera=on\""}},
      {"--scene " + q(dir / "scene.json") + " --set \"Depth of Field=From Comp Camera\"", {}},
      {"--scene " + q(dir / "flat2d.json"), {}},
  };
  // The layer image comes from the command itself, which gives it the 64 x 36 size a layer must
  // share with the render.
  ASSERT_EQ(run_command(base + " --quiet --out " + q(dir / "layer.png")).code, 0);
  std::ofstream(dir / "scene.json") << R"({"composition": {"width": 64, "height": 36}, "camera": {"position": [32, 18, -90],
      "point_of_interest": [32, 18, 0], "zoom": 90, "depth_of_field": true, "focus_distance": 90, "aperture": 20}})";
  // Shared by two scenes that differ only in the 3d flag. It asks for no depth of field, so the 2D
  // scene draws no warning.
  const char* const camera = R"("camera": {"position": [10, 5, -90], "point_of_interest": [32, 18, 0], "zoom": 90})";
  std::ofstream(dir / "flat.json") << "{\"layer\": {\"3d\": true}, " << camera << "}";
  std::ofstream(dir / "flat2d.json") << "{\"layer\": {\"3d\": false}, " << camera << "}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = run_command(base + " --out " + q(dir / "out.png") + " " + c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> got;
    size_t at = 0;
    // Takes the rest of each line that starts with the prefix. If the last line has no newline, at
    // becomes npos, the next search finds nothing and the loop ends.
    while ((at = r.err.find("vireloom: warning: ", at)) != std::string::npos) {
      const size_t from = at + std::string("vireloom: warning: ").size();
      at = r.err.find('\n', from);
      got.push_back(r.err.substr(from, at - from));
    }
    EXPECT_EQ(got, c.warnings) << r.err;
    // A warning must not replace the work: the report of the written file has to be there too.
    EXPECT_NE(r.err.find("wrote "), std::string::npos) << "the frame was not rendered";
  }
  // --quiet keeps them to itself, and the loop's warnings too
  EXPECT_EQ(run_command(base + " --quiet --out " + q(dir / "out.png") + " --set \"Head Color=1,2,3\"").err, "");
  // A loop of 0.1 s at 59.94 fps is 5.994 frames, not a whole number, and the command is expected
  // to warn about the duration. The option uses the short name Loop Duration, while the warning
  // gives the full one.
  const std::string loop = kExe + " render --size 64x36 --fps 59.94 --frames 0-7 --force --module " +
                           std::string(VL_MODULE_PATH) + " --out " + q(dir / "loop_%03d.png") + " --set \"Loop Duration=0.1\"";
  EXPECT_NE(run_command(loop).err.find("vireloom: warning: Loop Duration (sec) 0.1"), std::string::npos);
  EXPECT_EQ(run_command(loop + " --quiet").err, "");
}

}  // namespace
