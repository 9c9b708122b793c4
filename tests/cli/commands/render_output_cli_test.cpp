// vireloom render's outputs in a video pipeline, run as a user runs it: BT.709 video with its
// colour tags, alpha video and the codec options, exact frame rates, scene-linear EXR; and the
// errors that are found before any rendering: output folders, unwritable paths, oversized
// layer images, the second Ctrl-C, and progress within a long frame.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "exr_io.h"
#include "forged_png.h"
#include "image_read.h"
#include "progress.h"
#include "run_command.h"
#include "video_out.h"

namespace fs = std::filesystem;


namespace {

const std::string kExe = VIRELOOM_EXE;
const std::string kModule = " --module " + std::string(VL_MODULE_PATH);

CommandResult render(const std::string& args) {
  return run_command(kExe + " render --size 64x36 --quiet" + kModule + " " + args);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1").code == 0; }

// One value of ffprobe's first video stream ("codec_name", "color_space", ...).
std::string probe(const fs::path& file, const std::string& entry) {
  const CommandResult r = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                                      " -of default=noprint_wrappers=1:nokey=1 " + q(file));
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The first frame decoded as RGBA bytes, taking Y'CbCr as BT.709 limited range.
std::string first_frame_rgba(const fs::path& file) {
  const CommandResult r = run_command("ffmpeg -v error -i " + q(file) +
                                      " -frames:v 1 -vf scale=in_color_matrix=bt709:in_range=tv,format=rgba"
                                      " -f rawvideo -");
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

LoadedImage load(const fs::path& p) {
  LoadedImage img;
  std::string error;
  EXPECT_TRUE(read_image(p.string(), img, error)) << error;
  return img;
}

// A path whose folder this process cannot create files in (a read-only or permission-denied
// system folder), or "" when it can write everywhere tried.
std::string unwritable_folder(int& reason) {
  for (const char* dir : {"/sys", "/proc"}) {
    std::string probe = std::string(dir) + "/.vl-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
      reason = errno;
      return dir;
    }
    close(fd);
    unlink(probe.c_str());
  }
  return "";
}

pid_t spawn_render(std::vector<std::string> args, const fs::path& err_file) {
  args.insert(args.begin(), {kExe, "render"});
  args.insert(args.end(), {"--quiet", "--module", VL_MODULE_PATH});
  return start_process(args, err_file);
}

}  // namespace

// A solid background of 200,40,40 comes back as 200,40,40 (within 2 levels) when the clip is
// decoded as BT.709, as players decode HD; the stream says so itself.
TEST(RenderOutputCli, VideoIsBt709AndTaggedSo) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("bt709");
  const std::string look = "--set 'Background=Solid Color' --set 'Background Color=200,40,40' --set Density=1 "
                           "--set 'Empty Streams=99' --frames 0-1 ";
  ASSERT_EQ(render(look + "--out " + q(dir / "solid.mp4")).code, 0);
  ASSERT_EQ(render(look + "--frames 0 --out " + q(dir / "solid.png")).code, 0);
  EXPECT_EQ(probe(dir / "solid.mp4", "color_space"), "bt709");
  EXPECT_EQ(probe(dir / "solid.mp4", "color_primaries"), "bt709");
  EXPECT_EQ(probe(dir / "solid.mp4", "color_transfer"), "bt709");
  EXPECT_EQ(probe(dir / "solid.mp4", "color_range"), "tv");
  const std::string video = first_frame_rgba(dir / "solid.mp4");
  const LoadedImage png = load(dir / "solid.png");
  ASSERT_EQ(video.size(), 64u * 36 * 4);
  // Pixels of the background whose chroma block and neighbours are background too.
  auto background = [&](int x, int y) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int xx = std::min(63, std::max(0, x + dx)), yy = std::min(35, std::max(0, y + dy));
        const float* p = &png.rgba[(static_cast<size_t>(yy) * 64 + xx) * 4];
        if (std::lround(p[0] * 255) != 200 || std::lround(p[1] * 255) != 40 || std::lround(p[2] * 255) != 40)
          return false;
      }
    return true;
  };
  int checked = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (!background(x, y)) continue;
      ++checked;
      const unsigned char* v = reinterpret_cast<const unsigned char*>(video.data()) + (static_cast<size_t>(y) * 64 + x) * 4;
      ASSERT_LE(std::abs(v[0] - 200), 2) << x << "," << y;
      ASSERT_LE(std::abs(v[1] - 40), 2) << x << "," << y;
      ASSERT_LE(std::abs(v[2] - 40), 2) << x << "," << y;
    }
  }
  EXPECT_GT(checked, 500);
}

// .mov keeps transparency as ProRes 4444 with alpha; over a solid background it is H.264; every
// codec goes into the containers it fits.
TEST(RenderOutputCli, CodecsAndAlphaVideo) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("codecs");
  const struct {
    const char* args;
    const char* file;
    const char* codec;
    const char* pix_fmt_start;  // the decoder's samples: with "a" for alpha
  } cases[] = {
      {"", "rain.mov", "prores", "yuva444p"},
      {"--set 'Background=Solid Color'", "solid.mov", "h264", "yuv420p"},
      {"--codec prores", "p422.mov", "prores", "yuv422p10"},
      {"--codec hevc --crf 30", "h.mp4", "hevc", "yuv420p"},
      {"--codec h264 --bitrate 500k", "b.mov", "h264", "yuv420p"},
      {"", "v.webm", "vp9", "yuv420p"},  // VP9's alpha rides in a side stream of its own
      {"--codec ffv1", "f.mov", "ffv1", "bgra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CommandResult r = render(std::string(c.args) + " --frames 0-1 --out " + q(dir / c.file));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(dir / c.file, "codec_name"), c.codec);
    EXPECT_EQ(probe(dir / c.file, "pix_fmt").rfind(c.pix_fmt_start, 0), 0u) << probe(dir / c.file, "pix_fmt");
  }
  EXPECT_EQ(probe(dir / "rain.mov", "profile"), "4444");
  // The alpha of the ProRes clip is the rain's: transparent where the frame is, opaque nowhere
  // it is not.
  const CommandResult alpha = run_command("ffmpeg -v error -i " + q(dir / "rain.mov") +
                                          " -frames:v 1 -f rawvideo -pix_fmt rgba -");
  ASSERT_EQ(alpha.code, 0) << alpha.err;
  ASSERT_EQ(render("--frames 0 --out " + q(dir / "rain.png")).code, 0);
  const LoadedImage png = load(dir / "rain.png");
  ASSERT_EQ(alpha.out.size(), png.rgba.size());
  int transparent = 0;
  for (size_t i = 3; i < png.rgba.size(); i += 4) {
    const int a = static_cast<unsigned char>(alpha.out[i]);
    ASSERT_LE(std::abs(a - static_cast<int>(std::lround(png.rgba[i] * 255))), 2) << "pixel " << i / 4;
    transparent += a == 0;
  }
  EXPECT_GT(transparent, 100);
}

// --x264-preset reaches the encoder, which writes its settings into the stream: the fastest
// preset searches no sub-pixel motion (subme=0), the default one does (subme=7).
TEST(RenderOutputCli, TheX264PresetIsTheEncoders) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("x264-preset");
  const struct {
    const char* args;
    const char* file;
    const char* setting;
  } cases[] = {{"", "medium.mp4", "subme=7"}, {"--x264-preset ultrafast", "ultrafast.mp4", "subme=0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CommandResult r = render(std::string(c.args) + " --size 64x36 --frames 0-1 --out " + q(dir / c.file));
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(dir / c.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find(c.setting), std::string::npos);
  }
}

// ProRes's rate: --bitrate acts on both profiles, and ProRes 4444's default stays well below the
// encoder's own choice with an alpha plane (its ceiling, several times the nominal rate).
TEST(RenderOutputCli, ProResRatesFollowBitrate) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("prores-rate");
  auto rate = [&](const std::string& args) {
    const fs::path out = dir / "r.mov";
    const CommandResult r = render("--size 320x180 --frames 0-11 --force " + args + " --out " + q(out));
    EXPECT_EQ(r.code, 0) << r.err;
    return std::stod("0" + probe(out, "bit_rate"));
  };
  for (const double bits : {2e6, 20e6}) {
    SCOPED_TRACE(bits);
    const double got = rate("--codec prores --bitrate " + std::to_string(static_cast<long>(bits / 1000)) + "k");
    EXPECT_GT(got, bits * 0.5);
    EXPECT_LT(got, bits * 1.5);
  }
  const double nominal = rate("--codec prores4444"), ceiling = rate("--codec prores4444 --bitrate 999999M");
  EXPECT_LT(nominal * 2, ceiling);
  EXPECT_GT(rate("--codec prores4444 --bitrate 200M"), nominal);
}

TEST(RenderOutputCli, FrameRatesAreWrittenAsExactRationals) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("rates");
  for (const auto& [fps, want] : {std::pair{"30000/1001", "30000/1001"}, std::pair{"23.976", "24000/1001"},
                                  std::pair{"59.94", "60000/1001"}, std::pair{"25", "25/1"}}) {
    SCOPED_TRACE(fps);
    const fs::path out = dir / (std::to_string(std::hash<std::string>{}(fps)) + ".mp4");
    ASSERT_EQ(render(std::string("--fps ") + fps + " --frames 0-2 --out " + q(out)).code, 0);
    EXPECT_EQ(probe(out, "r_frame_rate"), want);
  }
}

// Scene-linear EXR: the display encoding's sRGB transfer removed from the colour, alpha as it
// was, colour premultiplied, and the chromaticities named.
TEST(RenderOutputCli, ExrIsSceneLinearUnlessAskedForDisplay) {
  const fs::path dir = scratch_dir("linear");
  const std::string look = "--time 1 --set 'Background=Solid Color' --set 'Background Color=128,60,20' ";
  ASSERT_EQ(render(look + "--out " + q(dir / "linear.exr")).code, 0);
  ASSERT_EQ(render(look + "--exr display --out " + q(dir / "display.exr")).code, 0);
  const LoadedImage lin = load(dir / "linear.exr"), disp = load(dir / "display.exr");
  ASSERT_EQ(lin.rgba.size(), disp.rgba.size());
  // Where the background shows: 128 as today in display values, as linear light in linear ones.
  int background = 0;
  for (size_t i = 0; i < lin.rgba.size(); i += 4) {
    if (disp.rgba[i] != 128 / 255.0f || disp.rgba[i + 3] != 1.0f) continue;
    ++background;
    ASSERT_NEAR(lin.rgba[i], 0.2158605f, 1e-6) << "pixel " << i / 4;
  }
  EXPECT_GT(background, 100);
  for (size_t i = 0; i < lin.rgba.size(); i += 4) {
    ASSERT_EQ(lin.rgba[i + 3], disp.rgba[i + 3]) << "alpha of pixel " << i / 4;
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(lin.rgba[i + c], linear_of_srgb(disp.rgba[i + c]), 2e-6) << "pixel " << i / 4;
  }
  for (const char* name : {"linear.exr", "display.exr"}) {
    Imf::InputFile file((dir / name).c_str());
    const auto* chroma = file.header().findTypedAttribute<Imf::ChromaticitiesAttribute>("chromaticities");
    ASSERT_NE(chroma, nullptr) << name;
    EXPECT_NEAR(chroma->value().red.x, 0.64f, 1e-6);
    EXPECT_NEAR(chroma->value().white.x, 0.3127f, 1e-6);
  }
  // The curve itself: its two pieces meet, and values beyond 1 keep going.
  EXPECT_FLOAT_EQ(linear_of_srgb(0.04045f), 0.04045f / 12.92f);
  EXPECT_NEAR(linear_of_srgb(0.5f), 0.2140411f, 1e-6);
  EXPECT_FLOAT_EQ(linear_of_srgb(1.0f), 1.0f);
  EXPECT_GT(linear_of_srgb(1.5f), 2.5f);
  EXPECT_FLOAT_EQ(linear_of_srgb(-0.5f), -linear_of_srgb(0.5f));
}

// --exr-type and --exr-compression: names they do not take, and outputs that are not EXR, are
// usage errors before any rendering, naming what they take or where they apply.
TEST(RenderOutputCli, ExrTypeAndCompressionAreRefusedWhereTheyDoNotFit) {
  const fs::path dir = scratch_dir("exr-refused");
  const struct {
    const char* args;
    const char* file;
    const char* message;
  } cases[] = {
      {"--exr-type double", "a.exr", "--exr-type takes half or float, not double"},
      {"--exr-type HALF", "a.exr", "--exr-type takes half or float, not HALF"},
      {"--exr-type 16", "a.exr", "--exr-type takes half or float, not 16"},
      {"--exr-compression b44", "a.exr", "--exr-compression takes zip, zips, piz, dwaa or none, not b44"},
      {"--exr-compression dwab", "a.exr", "--exr-compression takes zip, zips, piz, dwaa or none, not dwab"},
      {"--exr-compression ''", "a.exr", "--exr-compression needs a value"},
      {"--exr-type half", "a.png", "--exr-type applies to .exr frames, not .png"},
      {"--exr-type float", "a.mp4", "--exr-type applies to .exr frames, not .mp4"},
      {"--exr-compression piz", "a.png", "--exr-compression applies to .exr frames, not .png"},
      {"--exr-compression dwaa", "a.mov", "--exr-compression applies to .exr frames, not .mov"},
      {"--exr-type half --exr-compression zip", "a.webm", "--exr-type applies to .exr frames, not .webm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + std::string(" ") + c.file);
    const CommandResult r = render(std::string(c.args) + " --time 0 --out " + q(dir / c.file));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(std::string("vireloom: ") + c.message + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: vireloom render"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / c.file));
  }
}

// One render of each type and each compression: the file's header says which (channel types R,
// G, B and A, the compression attribute) with the chromaticities of today's float files, and
// its pixels are the default float render's, within half's precision (DWAA near them).
TEST(RenderOutputCli, ExrTypeAndCompressionAreTheFilesOwn) {
  const fs::path dir = scratch_dir("exr-options");
  const std::string look = "--time 1 --set 'Background=Solid Color' --set 'Background Color=128,60,20' ";
  ASSERT_EQ(render(look + "--out " + q(dir / "default.exr")).code, 0);
  const LoadedImage reference = load(dir / "default.exr");
  const struct {
    const char* args;
    Imf::PixelType type;
    Imf::Compression compression;
    bool lossless;
  } cases[] = {
      {"", Imf::FLOAT, Imf::ZIP_COMPRESSION, true},
      {"--exr-type float --exr-compression piz", Imf::FLOAT, Imf::PIZ_COMPRESSION, true},
      {"--exr-type half", Imf::HALF, Imf::ZIP_COMPRESSION, true},
      {"--exr-type half --exr-compression zip", Imf::HALF, Imf::ZIP_COMPRESSION, true},
      {"--exr-type half --exr-compression zips", Imf::HALF, Imf::ZIPS_COMPRESSION, true},
      {"--exr-type half --exr-compression piz", Imf::HALF, Imf::PIZ_COMPRESSION, true},
      {"--exr-type half --exr-compression dwaa", Imf::HALF, Imf::DWAA_COMPRESSION, false},
      {"--exr-type half --exr-compression none", Imf::HALF, Imf::NO_COMPRESSION, true},
      {"--exr-compression none", Imf::FLOAT, Imf::NO_COMPRESSION, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path out = dir / ("f" + std::to_string(n++) + ".exr");
    const CommandResult r = render(look + c.args + " --out " + q(out));
    ASSERT_EQ(r.code, 0) << r.err;
    {
      Imf::InputFile file(out.c_str());
      EXPECT_EQ(file.header().compression(), c.compression);
      int channels = 0;
      for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it, ++channels)
        EXPECT_EQ(it.channel().type, c.type) << it.name();
      EXPECT_EQ(channels, 4);
      const auto* chroma = file.header().findTypedAttribute<Imf::ChromaticitiesAttribute>("chromaticities");
      ASSERT_NE(chroma, nullptr);
      EXPECT_NEAR(chroma->value().green.y, 0.6f, 1e-6);
      EXPECT_NEAR(chroma->value().white.y, 0.3290f, 1e-6);
    }
    const LoadedImage img = load(out);
    ASSERT_EQ(img.rgba.size(), reference.rgba.size());
    double error_sum = 0;
    for (size_t i = 0; i < img.rgba.size(); ++i) {
      // read back straight: the stored premultiplied half over the stored half alpha, each within
      // 2^-11 of its value
      const float want = reference.rgba[i];
      const float within = c.type == Imf::FLOAT ? 0.0f : std::ldexp(std::fabs(want), -10) + 1e-6f;
      if (c.lossless || i % 4 == 3) {
        ASSERT_LE(std::fabs(img.rgba[i] - want), within) << "sample " << i;
      } else {
        error_sum += std::fabs(img.rgba[i] - want);
      }
    }
    if (!c.lossless) {
      EXPECT_LT(error_sum / static_cast<double>(img.rgba.size()), 0.005);
    }
  }
}

// Errors of the output's place come before any work, name the user's path (never a temporary
// one) with the system's reason, and are usage errors.
TEST(RenderOutputCli, OutputsThatCannotBeWrittenAreRefusedBeforeRendering) {
  const fs::path dir = scratch_dir("unwritable");
  fs::create_directory(dir / "d.mp4");
  fs::create_directory(dir / "f_0001.png");
  std::ofstream(dir / "file.txt") << "a file";
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"--duration 60 --out " + q(dir / "d.mp4"), "--out " + (dir / "d.mp4").string() + " is a folder; name a file in it"},
      {"--frames 0-2000 --out " + q(dir / "f_%04d.png"), (dir / "f_0001.png").string() + " is a folder"},
      {"--frames 0-2000 --out " + q(dir / "file.txt" / "x_%d.png"), "cannot write " + (dir / "file.txt" / "x_0.png").string() +
                                                          ": " + (dir / "file.txt").string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto start = std::chrono::steady_clock::now();
    const CommandResult r = run_command(kExe + " render --size 1280x720 --quiet" + kModule + " " + c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "it rendered first";
  }
  int reason = 0;
  const std::string ro = unwritable_folder(reason);
  if (ro.empty()) GTEST_SKIP() << "no unwritable folder to try";
  for (const char* name : {"x.png", "x.mp4"}) {
    SCOPED_TRACE(name);
    const std::string out = ro + "/" + name;
    const CommandResult r = render("--time 0 --out " + out);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("cannot write " + out + ": " + std::strerror(reason)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("partial"), std::string::npos) << r.err;
  }
}

// A size the video's codec cannot take is a usage error found before anything is made (not
// even the output's folder), naming a size that fits at the downsampling given.
TEST(RenderOutputCli, ASizeTheCodecCannotTakeIsRefusedFirst) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("odd-size");
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--size 641x361 --out sub/a.mp4",
       "the frames are 641x361, and h264, the default of .mp4, needs an even width and height: give --size 640x360, "
       "or a codec that takes any size (--codec prores4444 or ffv1 in .mov, vp9 in .webm)"},
      {"--size 1282x722 --downsample 2 --out sub/a.mp4", "the frames are 641x361, and h264, the default of .mp4, needs "
                                                         "an even width and height: give --size 1280x720"},
      {"--size 640x361 --codec hevc --out sub/a.mov", "the frames are 640x361, and hevc needs an even width and height: "
                                                      "give --size 640x360"},
      {"--size 1x1 --set 'Background=Solid Color' --out sub/a.mov", "the frames are 1x1, and h264, the default of "
                                                                    ".mov, needs an even width and height: give --size 2x2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = run_command("cd " + q(dir) + " && " + kExe + " render --quiet --duration 600" + kModule + " " + c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.rfind("vireloom: " + std::string(c.says), 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_empty(dir)) << "something was made";
  }
  // Codecs that take any size do.
  for (const char* out : {"b.mov", "b.webm"}) {
    const CommandResult r = render("--size 65x37 --time 0 --codec " + std::string(out[2] == 'm' ? "ffv1" : "vp9") +
                                   " --out " + q(dir / out));
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

// When ffmpeg itself cannot write (the folder went away after the checks, the disk filled), the
// message names the user's file and gives ffmpeg's reason, never the temporary name.
TEST(RenderOutputCli, AFailingFfmpegNamesTheUsersFile) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  signal(SIGPIPE, SIG_IGN);
  const fs::path dir = scratch_dir("ffmpeg-fails");
  const std::string partial = (dir / "gone" / ".clip.mp4.partial-1.mp4").string();
  VideoWriter writer;
  VideoSettings s;
  s.width = 64;
  s.height = 36;
  std::string error;
  ASSERT_TRUE(writer.open(partial, "clip.mp4", s, error)) << error;
  const std::vector<uint8_t> frame(64 * 36 * 4, 128);
  bool ok = true;
  for (int i = 0; i < 200 && ok; ++i) ok = writer.write(frame.data(), error);
  if (ok) ok = writer.close(error);
  ASSERT_FALSE(ok);
  EXPECT_EQ(error.rfind("cannot write clip.mp4: ffmpeg", 0), 0u) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(error.find("partial"), std::string::npos) << error;
}

// A layer image whose header claims more than the 30000 limit is refused from its header,
// before anything of that size is allocated: exit 2, never a signal.
TEST(RenderOutputCli, OversizedLayerImagesAreRefusedFromTheirHeader) {
  const fs::path dir = scratch_dir("big-layer");
  write_png_header_only(dir / "huge.png", 60000, 60000);
  {
    Imf::Header header(Imath::Box2i({0, 0}, {59999, 59999}), Imath::Box2i({0, 0}, {59999, 59999}));
    header.channels().insert("A", Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file((dir / "huge.exr").c_str(), header);  // closed with no pixels written
  }
  write_png_header_only(dir / "truncated.png", 64, 36);
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"huge.png", "huge.png is 60000x60000, larger than 30000x30000"},
      {"huge.exr", "huge.exr is 60000x60000, larger than 30000x30000"},
      {"truncated.png", "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r =
        run_command(kExe + " render --quiet --time 0" + kModule + " --layer " + q(dir / c.name) + " --out " +
                    q(dir / "x.png"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A second Ctrl-C while the render cleans up after the first does not cut the cleanup short:
// no hidden partial file stays, and the exit is the interrupted render's, 1.
TEST(RenderOutputCli, ASecondInterruptStillRemovesThePartialFile) {
  const bool video = have_ffmpeg();
  const fs::path dir = scratch_dir("interrupt-twice");
  const fs::path err_file = dir.parent_path() / "interrupt-twice-stderr.txt";
  const pid_t pid = spawn_render({"--size", "320x180", "--frames", "0-5000", "--out",
                                  (dir / (video ? "clip.mp4" : "f_%05d.png")).string()},
                                 err_file);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && fs::is_empty(dir))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
  if (video) {
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// A frame that takes seconds shows how far it is on a terminal's progress line.
TEST(RenderOutputCli, ALongFrameShowsItsProgress) {
  if (run_command("command -v script >/dev/null").code != 0) GTEST_SKIP() << "no script(1) for a terminal";
  const fs::path dir = scratch_dir("long-frame");
  // One processor: the frame takes seconds on any machine (about 3.5 s on a fast one; the line
  // shows the fraction once a frame has taken a second).
  const std::string cmd = kExe + " render --size 960x540 --time 1 --threads 1 --set 'Motion Blur=on' "
                          "--set 'Motion Blur Samples=64' --set 'Antialiasing=Ultra (9x)'" + kModule +
                          " --out " + (dir / "heavy.png").string();
  const CommandResult r = run_command("script -qfec \"" + cmd + "\" /dev/null");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("% of this frame"), std::string::npos) << r.out;
  // and nothing of the sort when stderr is not a terminal
  const CommandResult plain = run_command(cmd + " --force");
  EXPECT_EQ(plain.err.find("% of this frame"), std::string::npos) << plain.err;
}

TEST(RenderOutputCli, ASceneZoomOfZeroOrBelowIsRefused) {
  const fs::path dir = scratch_dir("zoom");
  std::ofstream(dir / "zero.json") << R"({"camera": {"zoom": 0}})";
  std::ofstream(dir / "keyed.json") << R"({"camera": {"zoom": [[0, 800], [2, -5]]}})";
  std::ofstream(dir / "fine.json") << R"({"camera": {"zoom": [[0, 800], [2, 400]]}})";
  for (const char* name : {"zero.json", "keyed.json"}) {
    SCOPED_TRACE(name);
    const CommandResult r = render("--time 0 --scene " + q(dir / name) + " --out " + q(dir / "x.png"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("camera zoom must be above 0"), std::string::npos) << r.err;
  }
  EXPECT_EQ(render("--time 0 --scene " + q(dir / "fine.json") + " --out " + q(dir / "x.png")).code, 0);
}
