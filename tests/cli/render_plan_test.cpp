// The plan step of vireloom render, called as a function: what each option turns into, the
// refusals with their messages, and the frames a plan renders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "render_command.h"

namespace {

// Turns the words of a command line into a plan and checks the plan's fields, the refusal messages
// and the frames it lays out. options parses the words, plan passes the result to plan_render, and
// the last test hands such plans to plan_frames with a loop length in seconds. The helpers report
// a failure but still return, so a test goes on with whatever was filled in.
RenderOptions options(const std::vector<std::string>& args) {
  CommandTable table;
  RenderOptions o;
  // The options are tied to the table before parsing, since parse gets the words alone and fills o
  // through this registration.
  add_render_command(table, o);
  std::vector<std::string> line = {"render"};
  line.insert(line.end(), args.begin(), args.end());
  // EXPECT, not ASSERT: GoogleTest's fatal assertions need a function that returns void.
  EXPECT_EQ(table.parse(line), -1);
  return o;
}

// The ffmpeg flag stands for whether ffmpeg is there, so results do not hang on the machine
// running the test.
RenderPlan plan(const std::vector<std::string>& args, bool ffmpeg = false) {
  RenderPlan p;
  std::string error;
  EXPECT_TRUE(plan_render(options(args), ffmpeg, p, error)) << error;
  return p;
}

}  // namespace

TEST(RenderPlan, DefaultsAndTheOutputFormat) {
  const RenderPlan none = plan({});
  EXPECT_EQ(none.out, "out/rain_%04d.png");
  EXPECT_EQ(none.format, OutputFormat::png);
  EXPECT_EQ(none.span, FrameSpan::loop);
  EXPECT_EQ(none.fps, 24.0);
  EXPECT_EQ(none.bpc, 8);
  // With ffmpeg at hand and no --out, the default turns from numbered PNG files into one video.
  EXPECT_EQ(plan({}, true).out, "out/rain.mp4");
  EXPECT_EQ(plan({}, true).format, OutputFormat::video);
  // The folder has a dot and the extension is in capitals: the format must come from the last
  // extension, whatever its case. EXR also brings 32 bits without --bpc.
  const RenderPlan exr = plan({"--out", "shots.v2/F_%03d.EXR", "--size", "32x18", "--fps", "30"});
  EXPECT_EQ(exr.format, OutputFormat::exr);
  EXPECT_EQ(exr.bpc, 32);
  EXPECT_EQ(exr.width, 32);
  EXPECT_EQ(exr.height, 18);
  const RenderPlan deep = plan({"--bpc", "16", "--out", "a_%d.png", "--gpu", "opencl", "--downsample", "4"});
  EXPECT_EQ(deep.png_depth, 16);
  EXPECT_EQ(deep.gpu, PF_GPU_Framework_OPENCL);
  EXPECT_EQ(deep.downsample, 4);
}

// Each row holds at least an option and its value, because the trace below reads args[1].
TEST(RenderPlan, BadValuesAreRefusedWithWhatTheyTake) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--fps", "0"}, "--fps takes a number above 0 and up to 1000, not 0"},
      {{"--fps", "nan"}, "--fps takes a number above 0 and up to 1000, not nan"},
      {{"--frames", "5-2"}, "--frames takes A-B with 0 <= A <= B <= 2000000, not 5-2"},
      {{"--bpc", "12"}, "--bpc takes 8, 16 or 32, not 12"},
      {{"--size", "64"}, "--size takes WxH, as 1920x1080, not 64"},
      {{"--size", "30001x10"}, "--size takes WxH, as 1920x1080, not 30001x10"},
      {{"--quality", "best"}, "--quality takes high or low, not best"},
      {{"--downsample", "0"}, "--downsample takes 1 to 64, not 0"},
      {{"--threads", "x"}, "--threads takes 1 or more, not x"},
      {{"--gpu", "metal"}, "--gpu takes opencl, cuda or off, not metal"},
      {{"--frames", "0-1", "--time", "2"}, "give only one of --frames, --duration and --time"},
      {{"--out", "x.tiff"}, "--out x.tiff: the name must end in .png, .exr, .mp4, .mov or .webm"},
      {{"--out", "x_%04d.mp4"}, "--out: a video is one file; leave the frame number out of x_%04d.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    RenderPlan p;
    std::string error;
    // ffmpeg counts as present, so a video row cannot be refused for lack of it.
    EXPECT_FALSE(plan_render(options(c.args), true, p, error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(RenderPlan, TheFramesOfAPlan) {
  FrameList f;
  std::string error;
  // one loop of the effect by default
  ASSERT_TRUE(plan_frames(plan({"--fps", "25"}), 2.0, f, error)) << error;
  // 2 s at 25 fps is 50 frames, numbered from 0 to 49.
  ASSERT_EQ(f.numbers.size(), 50u);
  EXPECT_EQ(f.numbers.back(), 49);
  EXPECT_EQ(f.times.back(), 49 * kUnitsPerFrame);
  EXPECT_EQ(f.paths.back(), "out/rain_0049.png");
  ASSERT_TRUE(plan_frames(plan({"--frames", "3-5", "--out", "r_%d.exr"}), 2.0, f, error)) << error;
  // Both ends of the range belong to it, and the list replaces the 50 paths of the call before.
  EXPECT_EQ(f.paths, (std::vector<std::string>{"r_3.exr", "r_4.exr", "r_5.exr"}));
  EXPECT_EQ(f.times.front(), 3 * kUnitsPerFrame);
  ASSERT_TRUE(plan_frames(plan({"--time", "10", "--out", "t.png"}), 2.0, f, error)) << error;
  // 10 s x 24 fps is frame 240. A single frame may go to a name without a number.
  EXPECT_EQ(f.numbers, std::vector<long>{240});
  EXPECT_EQ(f.times, std::vector<A_long>{240 * kUnitsPerFrame});
  ASSERT_TRUE(plan_frames(plan({"--duration", "1"}, true), 2.0, f, error)) << error;
  EXPECT_EQ(f.numbers.size(), 24u);
  // A video has many frames but one path, so paths and numbers differ in length here.
  EXPECT_EQ(f.paths, std::vector<std::string>{"out/rain.mp4"});

  EXPECT_FALSE(plan_frames(plan({"--frames", "0-1", "--out", "x.png"}), 2.0, f, error));
  EXPECT_EQ(error, "--out x.png names one file for 2 frames; put a frame number in it, as rain_%04d.png");
  EXPECT_FALSE(plan_frames(plan({"--time", "1e9"}), 2.0, f, error));
  EXPECT_EQ(error, "--time is out of range");
  // 100000 s x 24 fps is 2400000 frames, above the limit.
  EXPECT_FALSE(plan_frames(plan({"--duration", "100000"}), 2.0, f, error));
  EXPECT_EQ(error, "the clip is longer than 2000000 frames");
}
