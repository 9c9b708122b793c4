// The plan step of vireloom render, called as a function: what each option turns into, the
// refusals with their messages, and the frames a plan renders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_plan_of.h"

// Runs command lines through plan_of and checks the plan: defaults, refusals, exact frame rates,
// the codec of a container and the warnings about loops. Some decisions fall after plan_render:
// plan_frames needs the loop length in seconds, and plan_video needs to know whether the picture
// is transparent. Those tests therefore take an accepted plan and give it to the second step,
// which can still refuse it.
TEST(RenderPlan, DefaultsAndTheOutputFormat) {
  const RenderPlan none = plan_of({});
  EXPECT_EQ(none.out, "out/rain_%04d.png");
  EXPECT_EQ(none.format, OutputFormat::png);
  EXPECT_EQ(none.span, FrameSpan::loop);
  EXPECT_EQ(none.fps, 24.0);
  EXPECT_EQ(none.bpc, 8);
  // The same empty command line gives a video once ffmpeg is present; plan_of assumes it is absent
  // unless told otherwise.
  EXPECT_EQ(plan_of({}, true).out, "out/rain.mp4");
  EXPECT_EQ(plan_of({}, true).format, OutputFormat::video);
  // Neither the dot in the folder name nor the capitals of the extension may mislead the choice of
  // format.
  const RenderPlan exr = plan_of({"--out", "shots.v2/F_%03d.EXR", "--size", "32x18", "--fps", "30"});
  EXPECT_EQ(exr.format, OutputFormat::exr);
  EXPECT_EQ(exr.bpc, 32);
  EXPECT_EQ(exr.width, 32);
  EXPECT_EQ(exr.height, 18);
  // Without the EXR options, samples are full floats under zip compression.
  EXPECT_EQ(exr.exr_options.type, ExrType::float32);
  EXPECT_EQ(exr.exr_options.compression, ExrCompression::zip);
  const RenderPlan half = plan_of({"--out", "f_%d.exr", "--exr-type", "half", "--exr-compression", "dwaa"});
  EXPECT_EQ(half.exr_options.type, ExrType::half);
  EXPECT_EQ(half.exr_options.compression, ExrCompression::dwaa);
  const RenderPlan deep = plan_of({"--bpc", "16", "--out", "a_%d.png", "--gpu", "opencl", "--downsample", "4"});
  // --bpc 16 sets the depth of the PNG files as well as that of the rendering.
  EXPECT_EQ(deep.png_depth, 16);
  EXPECT_EQ(deep.gpu, PF_GPU_Framework_OPENCL);
  EXPECT_EQ(deep.downsample, 4);
}

// Limits may depend on other options. --crf 52 lies within the general 0 to 63 but above h264's
// 51, and h264 is what .mp4 gets by default. Both --time limits equal 2000000000 host units in
// whole seconds: 2000000000 / 24000 gives 83333, and 2000000000 / 30000 gives 66666.
TEST(RenderPlan, BadValuesAreRefusedWithWhatTheyTake) {
  const struct {
    // The option under test comes first and its value second; the trace below relies on two words
    // being there.
    std::vector<std::string> args;
    // The whole message, compared exactly, so a change of wording in the command needs the same
    // change here.
    const char* message;
  } cases[] = {
      {{"--fps", "0"}, "--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not 0"},
      {{"--fps", "nan"}, "--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not nan"},
      {{"--fps", "30000/0"}, "--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not 30000/0"},
      {{"--fps", "1/3000"}, "--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not 1/3000"},
      {{"--frames", "5-2"}, "--frames takes A-B or A with 0 <= A <= B <= 2000000, not 5-2"},
      {{"--size", "100000x100000"}, "--size 100000x100000 is too large: at most 30000x30000"},
      {{"--time", "1e9"}, "--time takes seconds from -83333 to 83333 at this frame rate, not 1e9"},
      {{"--time", "1e9", "--fps", "30000/1001"}, "--time takes seconds from -66666 to 66666 at this frame rate, not 1e9"},
      {{"--codec", "prores", "--out", "x.mp4"}, "--codec prores does not fit .mp4 (it goes in .mov)"},
      {{"--codec", "vp9", "--out", "x.mov"}, "--codec vp9 does not fit .mov (it goes in .webm)"},
      {{"--codec", "mpeg2", "--out", "x.mp4"}, "--codec takes h264, hevc, prores, prores4444, vp9, ffv1, not mpeg2"},
      {{"--codec", "h264", "--out", "x.png"}, "--codec applies to video (.mp4, .mov, .webm), not .png"},
      {{"--crf", "20", "--out", "x.exr"}, "--crf applies to video (.mp4, .mov, .webm), not .exr"},
      {{"--crf", "52", "--out", "x.mp4"}, "--crf takes 0 to 51 for h264, not 52"},
      {{"--crf", "x", "--out", "x.webm"}, "--crf takes 0 to 63, not x"},
      {{"--crf", "20", "--codec", "prores", "--out", "x.mov"},
       "--crf does not apply to prores (give --codec h264, hevc or vp9)"},
      {{"--bitrate", "8M", "--codec", "ffv1", "--out", "x.mov"},
       "--bitrate does not apply to ffv1 (give --codec h264, hevc, vp9, prores or prores4444)"},
      {{"--bitrate", "fast", "--out", "x.mp4"}, "--bitrate takes bits per second as 8M or 2500k, not fast"},
      {{"--bitrate", "8M", "--crf", "20", "--out", "x.mp4"}, "give only one of --crf and --bitrate"},
      {{"--x264-preset", "fastish", "--out", "x.mp4"},
       "--x264-preset takes ultrafast, superfast, veryfast, faster, fast, medium, slow, slower or veryslow, not fastish"},
      {{"--x264-preset", "fast", "--codec", "vp9", "--out", "x.webm"}, "--x264-preset does not apply to vp9 (give --codec h264)"},
      {{"--x264-preset", "fast", "--out", "x.png"}, "--x264-preset applies to video (.mp4, .mov, .webm), not .png"},
      {{"--exr", "log", "--out", "x.exr"}, "--exr takes linear or display, not log"},
      {{"--exr", "display", "--out", "x.png"}, "--exr applies to .exr frames, not .png"},
      {{"--exr-type", "double", "--out", "x.exr"}, "--exr-type takes half or float, not double"},
      {{"--exr-type", "half", "--out", "x.png"}, "--exr-type applies to .exr frames, not .png"},
      {{"--exr-compression", "b44", "--out", "x.exr"}, "--exr-compression takes zip, zips, piz, dwaa or none, not b44"},
      {{"--exr-compression", "piz", "--out", "x.mp4"}, "--exr-compression applies to .exr frames, not .mp4"},
      {{"--bpc", "12"}, "--bpc takes 8, 16 or 32, not 12"},
      {{"--size", "64"}, "--size takes WxH, as 1920x1080, not 64"},
      {{"--size", "30001x10"}, "--size 30001x10 is too large: at most 30000x30000"},
      {{"--quality", "best"}, "--quality takes high or low, not best"},
      {{"--downsample", "0"}, "--downsample takes 1 to 64, not 0"},
      {{"--threads", "x"}, "--threads takes 1 to 4096, not x"},
      {{"--threads", "10000"}, "--threads takes 1 to 4096, not 10000"},
      {{"--threads", "0"}, "--threads takes 1 to 4096, not 0"},
      {{"--gpu", "metal"}, "--gpu takes opencl, cuda or off, not metal"},
      {{"--frames", "0-1", "--time", "2"}, "give only one of --frames, --duration and --time"},
      {{"--out", "x.tiff"}, "--out x.tiff: the name must end in .png, .exr, .mp4, .mov or .webm"},
      {{"--out", "x_%04d.mp4"}, "--out: a video is one file; leave the frame number out of x_%04d.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    RenderPlan p;
    std::string error;
    // ffmpeg is taken as present, so the video rows are refused for their options and not for a
    // missing encoder.
    EXPECT_FALSE(plan_render(options_of(c.args), true, p, error));
    EXPECT_EQ(error, c.message);
  }
}

// One FrameList serves the whole test, so each successful plan_frames must replace what the call
// before left: the second call yields three paths, not 53.
TEST(RenderPlan, TheFramesOfAPlan) {
  FrameList f;
  std::string error;
  // one loop of the effect by default
  ASSERT_TRUE(plan_frames(plan_of({"--fps", "25"}), 2.0, f, error)) << error;
  // One loop of 2 s at 25 fps is 50 frames. This is an ASSERT because back() on an empty list
  // would be undefined.
  ASSERT_EQ(f.numbers.size(), 50u);
  EXPECT_EQ(f.numbers.back(), 49);
  // A frame's time is its number times the units of one frame, counted from frame 0 and not from
  // the start of the clip.
  EXPECT_EQ(f.times.back(), 49 * kUnitsPerFrame);
  EXPECT_EQ(f.paths.back(), "out/rain_0049.png");
  ASSERT_TRUE(plan_frames(plan_of({"--frames", "3-5", "--out", "r_%d.exr"}), 2.0, f, error)) << error;
  // The range includes both ends, and file names carry the frame's own number: the first is r_3,
  // not r_0.
  EXPECT_EQ(f.paths, (std::vector<std::string>{"r_3.exr", "r_4.exr", "r_5.exr"}));
  EXPECT_EQ(f.times.front(), 3 * kUnitsPerFrame);
  ASSERT_TRUE(plan_frames(plan_of({"--time", "10", "--out", "t.png"}), 2.0, f, error)) << error;
  // --time picks a single frame, 10 s x 24 fps = 240, so a plain name such as t.png is enough.
  EXPECT_EQ(f.numbers, std::vector<long>{240});
  EXPECT_EQ(f.times, std::vector<A_long>{240 * kUnitsPerFrame});
  ASSERT_TRUE(plan_frames(plan_of({"--duration", "1"}, true), 2.0, f, error)) << error;
  EXPECT_EQ(f.numbers.size(), 24u);
  // The 24 frames of the second share one path, as a video is a single file.
  EXPECT_EQ(f.paths, std::vector<std::string>{"out/rain.mp4"});

  // plan_render accepts this command line, since plan_of expects success; the clash between two
  // frames and one name is found when the frames are laid out.
  EXPECT_FALSE(plan_frames(plan_of({"--frames", "0-1", "--out", "x.png"}), 2.0, f, error));
  EXPECT_EQ(error, "--out x.png names one file for 2 frames; put a frame number in it, as rain_%04d.png");
  // one frame by its number
  ASSERT_TRUE(plan_frames(plan_of({"--frames", "3", "--out", "one.png"}), 2.0, f, error)) << error;
  EXPECT_EQ(f.numbers, std::vector<long>{3});
  EXPECT_EQ(f.paths, std::vector<std::string>{"one.png"});
  // 100000 s at the default 24 fps would be 2400000 frames.
  EXPECT_FALSE(plan_frames(plan_of({"--duration", "100000"}), 2.0, f, error));
  EXPECT_EQ(error, "the clip is longer than 2000000 frames");
}

// Rates are exact rationals, and the host's time base keeps them exact: whole and decimal rates
// in thousandths as always (so their frames keep their times), N x 1000/1001 with a step of 1001.
TEST(RenderPlan, FrameRatesAreExactRationals) {
  // A frame lasts step / scale seconds. For 12.5 fps that is 1000 / 12500 = 0.08 s; for 30000/1001
  // it is 1001 / 30000 s, with no rounding in either.
  const struct {
    const char* fps;
    long num, den;
    A_long step;
    A_u_long scale;
  } cases[] = {
      {"24", 24, 1, 1000, 24000},          {"25", 25, 1, 1000, 25000},
      {"12.5", 25, 2, 1000, 12500},        {"30000/1001", 30000, 1001, 1001, 30000},
      {"23.976", 24000, 1001, 1001, 24000}, {"29.97", 30000, 1001, 1001, 30000},
      {"59.94", 60000, 1001, 1001, 60000}, {"48/2", 24, 1, 1000, 24000},
      {"1000", 1000, 1, 1000, 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const RenderPlan p = plan_of({"--fps", c.fps});
    // Rates are kept in lowest terms, so 48/2 is 24/1. The decimals 23.976, 29.97 and 59.94 stand
    // for the N x 1000/1001 rates, not for 23976/1000 and the like.
    EXPECT_EQ(p.fps_num, c.num);
    EXPECT_EQ(p.fps_den, c.den);
    EXPECT_EQ(p.time_step, c.step);
    EXPECT_EQ(p.time_scale, c.scale);
  }
  FrameList f;
  std::string error;
  ASSERT_TRUE(plan_frames(plan_of({"--fps", "30000/1001", "--frames", "2-3"}), 2.0, f, error)) << error;
  // At this rate a frame is 1001 units long, so kUnitsPerFrame, which fits the whole rates above,
  // would be wrong here.
  EXPECT_EQ(f.times, (std::vector<A_long>{2 * 1001, 3 * 1001}));
  // the last frame's time still fits the host's
  ASSERT_TRUE(plan_frames(plan_of({"--fps", "30000/1001", "--frames", "2000000", "--out", "x.png"}), 2.0, f, error));
  // 2000000 x 1001 = 2002000000, just under the 2147483647 a signed 32-bit value holds. A higher
  // frame limit or a longer step could overflow it.
  EXPECT_EQ(f.times, std::vector<A_long>{2000000 * 1001});
}

// Transparency changes the default of .mov alone in these rows: prores4444 with it, h264 without.
// .mp4 stays h264 even for a transparent picture, and an explicit --codec wins over the default.
TEST(RenderPlan, TheVideoCodecOfEachContainer) {
  const struct {
    std::vector<std::string> args;
    // Whether the picture has transparency; it is an argument of plan_video because the command
    // line does not tell.
    bool transparent;
    const char* codec;
  } cases[] = {
      {{"--out", "a.mp4"}, true, "h264"},
      {{"--out", "a.mov"}, true, "prores4444"},
      {{"--out", "a.mov"}, false, "h264"},
      {{"--out", "a.webm"}, false, "vp9"},
      {{"--out", "a.mov", "--codec", "prores"}, true, "prores"},
      {{"--out", "a.mp4", "--codec", "hevc", "--crf", "28"}, false, "hevc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    VideoSettings v;
    std::string error;
    ASSERT_TRUE(plan_video(plan_of(c.args), c.transparent, v, error)) << error;
    // Compares the characters of the two names, not their addresses.
    EXPECT_STREQ(v.codec->name, c.codec);
  }
  VideoSettings v0;
  std::string error0;
  ASSERT_TRUE(plan_video(plan_of({"--out", "a.mp4", "--x264-preset", "veryfast"}), false, v0, error0)) << error0;
  EXPECT_EQ(v0.x264_preset, "veryfast");
  // The alpha flag tells whether a codec can carry transparency.
  EXPECT_TRUE(find_video_codec("prores4444")->alpha);
  EXPECT_FALSE(find_video_codec("h264")->alpha);
  // --crf with .mov waits for the picture: ProRes 4444 (transparent) has no quality scale.
  const RenderPlan crf = plan_of({"--out", "a.mov", "--crf", "18"});
  VideoSettings v;
  std::string error;
  // The picture is opaque, so .mov gets h264, which takes a quality of 18.
  EXPECT_TRUE(plan_video(crf, false, v, error)) << error;
  EXPECT_EQ(v.crf, 18);
  // The same plan with a transparent picture ends at prores4444 and is refused, so a caller must
  // check this result even after plan_render has succeeded.
  EXPECT_FALSE(plan_video(crf, true, v, error));
  // The message names the codec as the default of .mov, because the user never typed it.
  EXPECT_EQ(error, "--crf does not apply to prores4444, the default of .mov with transparency (give --codec h264, hevc or vp9)");
}

TEST(RenderPlan, LoopsThatCannotBeSeamlessOrRepeatAreNamed) {
  // Gives the warnings for a command line and a loop length in seconds, where 0 means no loop.
  // plan_frames then gets 5 s in its place, while loop_warnings still sees the 0.
  const auto notes = [](const std::vector<std::string>& args, double loop) {
    const RenderPlan p = plan_of(args);
    FrameList f;
    std::string error;
    EXPECT_TRUE(plan_frames(p, loop > 0 ? loop : 5.0, f, error)) << error;
    return loop_warnings(p, loop, f);
  };
  // 5 s x 24 fps is a whole number of frames and the clip is exactly one loop, so neither warning
  // applies.
  EXPECT_TRUE(notes({}, 5.0).empty());                                   // 120 frames, one loop
  EXPECT_TRUE(notes({"--fps", "30000/1001"}, 5.005).empty());            // 150 frames exactly
  EXPECT_TRUE(notes({"--frames", "0-200"}, 0).empty());                  // no loop
  std::vector<std::string> n = notes({}, 5.1);
  // Checked with ASSERT because n[0] is read next and must exist.
  ASSERT_EQ(n.size(), 1u);
  // 5.1 x 24 = 122.4 lies between 122 and 123 frames, and those last 122 / 24 = 5.08333 s and 123
  // / 24 = 5.125 s.
  EXPECT_EQ(n[0], "Loop Duration (sec) 5.1 is 122.4 frames at 24 fps, so the clip cannot loop seamlessly; the nearest "
                  "durations of whole frames are 5.08333 s (122 frames) or 5.125 s (123 frames)");
  n = notes({"--fps", "29.97"}, 5.0);
  ASSERT_EQ(n.size(), 1u);
  // The rate is held as 30000/1001 but shown as 29.97, and 5 s of it is 149.85 frames. Just this
  // part of the message is checked.
  EXPECT_NE(n[0].find("149.85 frames at 29.97 fps"), std::string::npos) << n[0];
  // The loop itself is whole at 120 frames, so the one warning is about length: 12 s shows it 2.4
  // times.
  n = notes({"--duration", "12"}, 5.0);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0], "the clip (12 s) is longer than the loop (5 s): the rain repeats every 5 s");
  // The time lies beyond the 5 s loop, yet a still has no second pass to warn about.
  EXPECT_TRUE(notes({"--time", "12", "--out", "t.png"}, 5.0).empty());  // one frame repeats nothing
}
