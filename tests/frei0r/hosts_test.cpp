// The plug-ins in the real hosts: ffmpeg's frei0r_src and frei0r filters, and MLT (melt's command
// lines, read by MLT's own melt producer), run as a user runs them with FREI0R_PATH at the build's
// plug-in folder. Skipped where a host is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "frei0r_plugin.h"
#include "glyph_pack.h"
#include "image_read.h"
#include "palettes.h"
#include "run_command.h"
#include "value_text.h"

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

// The test command installs melt and MLT's headers: there a missing one is a fault, not a skip.
bool skip_without(const std::string& why) {
  if (why.empty()) return false;
  if (std::getenv("VIRELOOM_REQUIRE_MELT")) ADD_FAILURE() << why;
  return true;
}

const std::string kMltFrames = VL_MLT_FRAMES;

bool mlt_has_plugins() {
  if (kMltFrames.empty()) return !skip_without("built without MLT's headers (libmlt-dev)");
  const CommandResult r =
      run_command(kEnv + "'" + kMltFrames + "' --has frei0r.vireloom_rain frei0r.vireloom_rain_filter");
  return !skip_without(r.code == 0 ? "" : "MLT does not load the plug-ins: " + r.err);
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

// A profile of that size at 4 frames per second.
std::filesystem::path melt_profile(const std::filesystem::path& dir, int w, int h) {
  const auto path = dir / "profile";
  std::ofstream(path) << "description=test\nwidth=" << w << "\nheight=" << h
                      << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << w
                      << "\ndisplay_aspect_den=" << h << "\nframe_rate_num=4\nframe_rate_den=1\ncolorspace=709\n";
  return path;
}

// `clip` is what follows melt's options on its command line; the frames are those melt's
// `-consumer avformat:OUT f=rawvideo pix_fmt=rgba` writes (the same bytes), taken without its
// consumer thread, which does not always start (mlt_frames.cpp).
std::string melt_to_raw(const std::filesystem::path& profile, const std::string& clip,
                        const std::filesystem::path& out) {
  return kEnv + "'" + kMltFrames + "' '" + profile.string() + "' '" + out.string() + "' " + clip;
}

// The frames melt renders of `clip` into the raw file `out`.
std::vector<Rgba8> melt_frames(const std::filesystem::path& profile, const std::string& clip,
                               const std::filesystem::path& out, int width, int height) {
  const CommandResult r = run_command(melt_to_raw(profile, clip, out));
  EXPECT_EQ(r.code, 0) << r.err;
  return read_frames(out, width, height);
}

// `vireloom render`'s frames 0 to frames - 1 of the pairs, as 8-bit PNGs read back.
std::vector<Rgba8> vireloom_frames(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& pairs,
                                   const Frei0rClip& clip) {
  std::string sets;
  for (const auto& [name, value] : pairs) sets += " --set '" + name + "=" + value + "'";
  const std::string rate = std::to_string(clip.fps_num) + "/" + std::to_string(clip.fps_den);
  const CommandResult r = run_command(std::string("'") + VIRELOOM_EXE + "' render --quiet --force --size " +
                                      std::to_string(clip.width) + "x" + std::to_string(clip.height) + " --fps " + rate +
                                      " --frames 0-" + std::to_string(clip.frames - 1) + sets + " --out '" +
                                      (dir / "render_%04d.png").string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Rgba8> frames;
  for (long n = 0; n < clip.frames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "render_%04ld.png", n);
    frames.push_back(png_bytes((dir / name).string()));
  }
  return frames;
}

// An export's command line with its output replaced: `from` (which must be there) becomes `to`.
std::string with_output(std::string command, const std::string& from, const std::string& to) {
  const size_t at = command.find(from);
  EXPECT_NE(at, std::string::npos) << command;
  if (at != std::string::npos) command.replace(at, from.size(), to);
  return command;
}

// ffmpeg with the test's plug-ins and quiet: an export's "ffmpeg ..." as the user pastes it.
std::string quiet_ffmpeg(const std::string& command) {
  EXPECT_EQ(command.rfind("ffmpeg ", 0), 0u) << command;
  return kEnv + "ffmpeg -hide_banner -loglevel error -y " + command.substr(7);
}

const std::string kProRes = " -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le rain.mov";

// The pairs of the exports below: an item holding ':' (ffmpeg's option separator), a colour
// holding ',' (MLT's keyframe separator is ';', its time '='), a fast rain that steps often.
const std::vector<std::pair<std::string, std::string>> kExported = {
    {"Palette", "Red"}, {"Character Set", "Mix: All Sets"}, {"Head Color", "16,32,48"}, {"Speed (cells per sec)", "40"}};

// ffmpeg hands frei0r_src its time rounded to whole milliseconds; Frame Rate rounds it back to
// the frame, so every frame is vireloom render's, byte for byte.
TEST(Frei0rHosts, FfmpegExportRendersVireloomRendersFrames) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("ffmpeg_export");
  Frei0rClip clip;
  clip.width = 80;
  clip.height = 48;
  clip.frames = 32;  // frame 31 is at 1291.67 ms, handed over as 1292
  const Frei0rExport e = frei0r_export(Frei0rHost::ffmpeg, kExported, clip);
  const std::string raw = (dir / "rain.raw").string();
  const CommandResult r = run_command(quiet_ffmpeg(with_output(e.command, kProRes, " -f rawvideo -pix_fmt rgba '" + raw + "'")));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<Rgba8> frames = read_frames(raw, clip.width, clip.height);
  const std::vector<Rgba8> expected = vireloom_frames(dir, kExported, clip);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t n = 0; n < frames.size(); ++n) EXPECT_EQ(max_difference(frames[n], expected[n]), 0) << "frame " << n;

  // Without Frame Rate the milliseconds show: frame 31 steps early.
  const std::string unsnapped = with_output(e.command, "Frame Rate=24;", "");
  ASSERT_EQ(run_command(quiet_ffmpeg(with_output(unsnapped, kProRes, " -f rawvideo -pix_fmt rgba '" + raw + "'"))).code, 0);
  EXPECT_GT(max_difference(read_frames(raw, clip.width, clip.height).at(31), expected[31]), 32);

  // The command as printed: ProRes 4444 keeps the transparency; its 10-bit Y'CbCr is within 2
  // of each 8-bit channel.
  const std::string mov = (dir / "rain.mov").string();
  ASSERT_EQ(run_command(quiet_ffmpeg(with_output(with_output(e.command, "-frames:v 32", "-frames:v 2"), "rain.mov", "'" + mov + "'"))).code, 0);
  ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -y -i '" + mov + "' -f rawvideo -pix_fmt rgba '" + raw + "'").code, 0);
  const std::vector<Rgba8> decoded = read_frames(raw, clip.width, clip.height);
  ASSERT_EQ(decoded.size(), 2u);
  size_t clear = 0;
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_LE(max_difference(decoded[n], expected[n]), 2) << "frame " << n;
    for (size_t i = 3; i < decoded[n].size(); i += 4) clear += decoded[n][i] == 0;
  }
  EXPECT_GT(clear, 0u);
}

// The profile that melt's consumer properties in an export's command line make.
std::filesystem::path export_profile(const std::filesystem::path& dir, const std::string& command) {
  const size_t at = command.find(" width=");
  EXPECT_NE(at, std::string::npos) << command;
  std::string lines = "description=export\n" + command.substr(at + 1);
  for (char& c : lines) c = c == ' ' ? '\n' : c;
  const auto path = dir / "export_profile";
  std::ofstream(path) << lines << "\ncolorspace=709\n";
  return path;
}

// The clip of an export's melt command line: what comes between melt and its consumer.
std::string export_clip(const std::string& command) {
  EXPECT_EQ(command.rfind("melt ", 0), 0u) << command;
  return command.substr(5, command.find(" -consumer ") - 5);
}

TEST(Frei0rHosts, MeltExportRendersVireloomRendersFrames) {
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
  const auto dir = scratch_dir("melt_export");
  Frei0rClip clip;
  clip.width = 80;
  clip.height = 46;
  clip.fps_num = 30000;
  clip.fps_den = 1001;
  clip.frames = 6;
  const Frei0rExport e = frei0r_export(Frei0rHost::mlt, kExported, clip);
  const CommandResult r = run_command(melt_to_raw(export_profile(dir, e.command), export_clip(e.command), dir / "rain.raw"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<Rgba8> frames = read_frames(dir / "rain.raw", clip.width, clip.height);
  const std::vector<Rgba8> expected = vireloom_frames(dir, kExported, clip);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t n = 0; n < frames.size(); ++n) EXPECT_EQ(max_difference(frames[n], expected[n]), 0) << "frame " << n;
}

// What each host hands the plug-in of an export's string, seen in the plug-in's message about a
// value that is no item: the string arrives whole, escapes and all taken off.
TEST(Frei0rHosts, HostsHandTheExportsStringOnIntact) {
  const bool ffmpeg = ffmpeg_has_frei0r();
  const bool mlt = mlt_has_plugins();
  const auto dir = scratch_dir("export_escapes");
  Frei0rClip clip;
  clip.width = 16;
  clip.height = 8;
  clip.frames = 1;
  const std::string odd = "x|y'z\\$\"`;w";  // ends at ';': the language splits there
  if (ffmpeg) {
    const Frei0rExport e = frei0r_export(Frei0rHost::ffmpeg, {{"Palette", odd}}, clip);
    const CommandResult r = run_command(quiet_ffmpeg(with_output(e.command, kProRes, " -f null -")));
    EXPECT_EQ(r.code, 0) << e.command << "\n" << r.err;
    EXPECT_NE(r.err.find("Palette has no item \"x|y'z\\$\"`\""), std::string::npos) << e.command << "\n" << r.err;
  }
  if (mlt) {
    const Frei0rExport e = frei0r_export(Frei0rHost::mlt, {{"Palette", "b=c"}, {"Head Color", "1,2,3"}}, clip);
    const CommandResult r = run_command(melt_to_raw(export_profile(dir, e.command), export_clip(e.command), dir / "o.raw"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Palette has no item \"b=c\""), std::string::npos) << e.command << "\n" << r.err;
    EXPECT_EQ(r.err.find("Head Color"), std::string::npos) << r.err;
  }
}

// The form MLT mangles: it takes "Name=Value;..." for keyframes and hands on the last value. The
// plug-in says so and what to write instead.
TEST(Frei0rHosts, MeltSaysWhatItDidToNameEqualsValue) {
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
  const auto dir = scratch_dir("melt_mangled");
  const CommandResult r = run_command(melt_to_raw(melt_profile(dir, 16, 8),
      "frei0r.vireloom_rain out=0 'Settings=Palette=Red;Head Color=16,32,48'", dir / "o.raw"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Vireloom: Settings: \"16,32,48\" is not of the form Name=Value\n"
            "MLT (melt, Kdenlive, Shotcut) reads a property holding '=' as keyframes and hands on only the last "
            "value; there write Name: Value pairs separated by ';' (Palette: Red; Head Color: 16,32,48), as "
            "`vireloom params --frei0r mlt` prints them\n");
}

// A recipe of docs/frei0r-and-editors.md: the command line there that starts with `start` and
// holds `having`.
std::string guide_recipe(const std::string& start, const std::string& having) {
  std::ifstream in(VL_FREI0R_GUIDE);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    " + start, 0) == 0 && line.find(having) != std::string::npos) return line.substr(4);
  }
  ADD_FAILURE() << "the guide has no recipe " << start << "... " << having;
  return "";
}

// The recipe made smaller or pointed at the test's files: each `from` must be there.
std::string adapted(std::string recipe, const std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& [from, to] : changes) recipe = with_output(recipe, from, to);
  return recipe;
}

double mean_difference(const Rgba8& a, const Rgba8& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

Rgba8 cropped(const Rgba8& frame, int width, int height, int to_width) {
  Rgba8 out;
  for (int y = 0; y < height; ++y)
    out.insert(out.end(), frame.begin() + y * width * 4, frame.begin() + (y * width + to_width) * 4);
  return out;
}

// Vertical video over a solid colour, flattened on purpose into yuv420p: vireloom render's
// frames, as near as 4:2:0 Y'CbCr comes. Over transparency ffmpeg drops the alpha and the straight
// colour shows at full strength: every glow a solid box, far from the picture.
TEST(Frei0rHosts, GuideVerticalVideoRecipe) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("recipe_vertical");
  const std::string recipe = guide_recipe("ffmpeg -f lavfi -i \"frei0r_src=size=1088x1920", "vertical.mp4");
  const std::string mp4 = (dir / "vertical.mp4").string(), raw = (dir / "vertical.raw").string();
  const auto run = [&](const std::string& command) {
    ASSERT_EQ(run_command(quiet_ffmpeg(command)).code, 0) << command;
    ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -y -i '" + mp4 + "' -f rawvideo -pix_fmt rgba '" + raw + "'").code, 0);
  };
  const std::vector<std::pair<std::string, std::string>> smaller = {
      {"size=1088x1920", "size=64x112"}, {"crop=1080:1920", "crop=56:112"}, {"-t 5", "-frames:v 2"}, {"vertical.mp4", "'" + mp4 + "'"}};
  run(adapted(recipe, smaller));
  Frei0rClip clip;
  clip.width = 64;
  clip.height = 112;
  clip.fps_num = 30;
  clip.frames = 2;
  const std::vector<Rgba8> expected = vireloom_frames(dir, {{"Background", "Solid Color"}}, clip);
  const std::vector<Rgba8> frames = read_frames(raw, 56, 112);
  ASSERT_EQ(frames.size(), 2u);
  for (size_t n = 0; n < 2; ++n) EXPECT_LT(mean_difference(frames[n], cropped(expected[n], 64, 112, 56)), 2.0) << n;

  std::vector<std::pair<std::string, std::string>> transparent = smaller;
  transparent.emplace_back(";Background=Solid Color", "");
  run(adapted(recipe, transparent));
  EXPECT_GT(mean_difference(read_frames(raw, 56, 112).at(1), cropped(expected[1], 64, 112, 56)), 8.0);
}

// The rain over transparency kept in ProRes 4444: vireloom render's frames within ProRes's 2.
TEST(Frei0rHosts, GuideTransparencyKeptRecipe) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("recipe_alpha");
  const std::string mov = (dir / "rain.mov").string(), raw = (dir / "rain.raw").string();
  const std::string recipe = adapted(guide_recipe("ffmpeg -f lavfi -i \"frei0r_src=size=1280x720", "prores_ks"),
                                     {{"size=1280x720", "size=80x48"}, {"-t 5", "-frames:v 2"}, {"rain.mov", "'" + mov + "'"}});
  ASSERT_EQ(run_command(quiet_ffmpeg(recipe)).code, 0) << recipe;
  ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -y -i '" + mov + "' -f rawvideo -pix_fmt rgba '" + raw + "'").code, 0);
  Frei0rClip clip;
  clip.width = 80;
  clip.height = 48;
  clip.fps_num = 25;
  clip.frames = 2;
  const std::vector<Rgba8> expected = vireloom_frames(dir, {{"Palette", "Cyan"}}, clip);
  const std::vector<Rgba8> frames = read_frames(raw, 80, 48);
  ASSERT_EQ(frames.size(), 2u);
  size_t clear = 0;
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_LE(max_difference(frames[n], expected[n]), 2) << n;
    for (size_t i = 3; i < frames[n].size(); i += 4) clear += frames[n][i] == 0;
  }
  EXPECT_GT(clear, 0u);
}

// ffmpeg 5.1's frei0r filter hands no time, over a file too: with Frame Rate the plug-in counts
// its own frames, so the rain moves and frame n is the composite at n / rate, said once.
TEST(Frei0rHosts, GuideFilterOverAClipRecipe) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("recipe_filter");
  const std::string clip = (dir / "clip.mkv").string(), in = (dir / "in.raw").string(), out = (dir / "out.raw").string();
  const int w = 48, h = 32;
  ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 3 "
                        "-c:v ffv1 '" + clip + "'").code, 0);
  ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -y -i '" + clip + "' -f rawvideo -pix_fmt rgba '" + in + "'").code, 0);
  const std::string recipe = adapted(guide_recipe("ffmpeg -i clip.mp4 ", "vireloom_rain_filter"),
                                     {{"clip.mp4", "'" + clip + "'"}, {"-pix_fmt yuv420p rained.mp4", "-f rawvideo -pix_fmt rgba '" + out + "'"}});
  const CommandResult r = run_command(quiet_ffmpeg(recipe));
  ASSERT_EQ(r.code, 0) << recipe << "\n" << r.err;
  const std::string said = "vireloom_rain_filter: warning: the host gives no time";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, r.err.find(said) + 1), std::string::npos) << r.err;
  const std::vector<Rgba8> inputs = read_frames(in, w, h), frames = read_frames(out, w, h);
  ASSERT_EQ(inputs.size(), 3u);
  ASSERT_EQ(frames.size(), 3u);
  Settings s = panel_defaults();
  s.background = ZR_BG_ORIGINAL;
  s.palette = palette("Fire");
  for (size_t n = 0; n < 3; ++n)
    EXPECT_LE(max_difference(frames[n], reference_frame(s, w, h, n / 25.0, &inputs[n])), 1) << "frame " << n;
  EXPECT_GT(max_difference(frames[0], frames[2]), 32);
}

// A glyph pack named in ffmpeg's string, with its set: the CPU renderer's frames with the pack,
// byte for byte, and nothing said.
TEST(Frei0rHosts, GuideGlyphPackRecipe) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("recipe_glyph_pack");
  const std::string pack_path = (dir / "title.vlglyphs").string(), raw = (dir / "title.raw").string();
  {
    const std::vector<unsigned char> bytes = title_pack_bytes();
    std::ofstream(pack_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  }
  std::string error;
  const std::shared_ptr<const GlyphPack> pack = load_glyph_pack(pack_path, error);
  ASSERT_NE(pack, nullptr) << error;
  const std::string recipe = adapted(guide_recipe("ffmpeg -f lavfi -i \"frei0r_src=size=1280x720", "Glyph Pack="),
                                     {{"size=1280x720", "size=64x48"},
                                      {"/home/me/title.vlglyphs", pack_path},
                                      {"-t 5", "-frames:v 3"},
                                      {"-pix_fmt yuv420p title.mp4", "-f rawvideo -pix_fmt rgba '" + raw + "'"}});
  const CommandResult r = run_command(quiet_ffmpeg(recipe));
  ASSERT_EQ(r.code, 0) << recipe << "\n" << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<Rgba8> frames = read_frames(raw, 64, 48);
  ASSERT_EQ(frames.size(), 3u);
  Settings s = panel_defaults();
  s.background = ZR_BG_COLOR;
  s.charset = ZR_CHARSET_COUNT;
  Settings builtin = s;
  builtin.charset = 0;
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(frames[n], source_frame_8bit(s, 64, 48, n / 25.0, pack->set())) << "frame " << n;
    EXPECT_NE(frames[n], source_frame_8bit(builtin, 64, 48, n / 25.0, pack->set())) << "frame " << n;
  }
}

// melt: the pack as property 61, or in Settings over it; its set named in Settings.
TEST(Frei0rHosts, MeltTakesAGlyphPack) {
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
  const auto dir = scratch_dir("melt_glyph_pack");
  const std::string pack_path = (dir / "title.vlglyphs").string();
  {
    const std::vector<unsigned char> bytes = title_pack_bytes();
    std::ofstream(pack_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  }
  std::string error;
  const std::shared_ptr<const GlyphPack> pack = load_glyph_pack(pack_path, error);
  ASSERT_NE(pack, nullptr) << error;
  Settings s = panel_defaults();
  s.charset = ZR_CHARSET_COUNT;
  const Rgba8 expected = source_frame_8bit(s, 32, 16, 0.0, pack->set());
  for (const std::string& clip :
       {"frei0r.vireloom_rain out=0 '61=" + pack_path + "' 'Settings=Character Set: Title'",
        "frei0r.vireloom_rain out=0 '61=/no/such.vlglyphs' 'Settings=Glyph Pack: " + pack_path +
            "; Character Set: Title'"}) {
    const CommandResult r = run_command(melt_to_raw(melt_profile(dir, 32, 16), clip, dir / "o.raw"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << clip;
    const std::vector<Rgba8> frames = read_frames(dir / "o.raw", 32, 16);
    ASSERT_EQ(frames.size(), 1u) << clip;
    EXPECT_EQ(frames[0], expected) << clip;
  }
}

// melt at a profile of the render's size, square pixels: vireloom render's frame, byte for byte.
TEST(Frei0rHosts, GuideMeltProfileRecipe) {
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
  const auto dir = scratch_dir("recipe_melt");
  const std::string recipe = guide_recipe("melt -profile atsc_1080p_25 frei0r.vireloom_rain", "Settings=");
  const CommandResult where = run_command("pkg-config --variable=mltdatadir mlt-framework-7");
  ASSERT_EQ(where.code, 0) << where.err;
  const std::filesystem::path profile = where.out.substr(0, where.out.find('\n')) + "/profiles/atsc_1080p_25";
  std::ifstream in(profile);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  for (const char* line : {"width=1920\n", "height=1080\n", "sample_aspect_num=1\n", "sample_aspect_den=1\n", "frame_rate_num=25\n"})
    EXPECT_NE(text.find(line), std::string::npos) << profile << " has no " << line;
  // What follows the profile on melt's command line, up to its consumer.
  const std::string clip = adapted(export_clip("melt " + recipe.substr(recipe.find("frei0r."))), {{"out=124", "out=0"}});
  const CommandResult r = run_command(melt_to_raw(profile, clip, dir / "rain.raw"));
  ASSERT_EQ(r.code, 0) << r.err;
  Frei0rClip one;
  one.fps_num = 25;
  one.frames = 1;
  const std::vector<Rgba8> frames = read_frames(dir / "rain.raw", 1920, 1080);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(max_difference(frames[0], vireloom_frames(dir, {{"Background", "Solid Color"}, {"Palette", "Cyan"}}, one)[0]), 0);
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

// Frames whose width is not a multiple of 16 (854x480, 1080x1920): ffmpeg pads their rows, so
// the recipe renders at the next multiple of 16 and crops; the plug-in warns at such a width.
TEST(Frei0rHosts, FfmpegRecipeForWidthsThatAreNotAMultipleOf16) {
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const auto dir = scratch_dir("ffmpeg_crop");
  const int w = 40, padded = 48, h = 24;
  const std::string ffmpeg = kEnv + "ffmpeg -hide_banner -loglevel error -f lavfi -i \"";
  const std::string tail = "\" -frames:v 2 -f rawvideo -pix_fmt rgba -y '";
  const std::string rain = "filter_name=vireloom_rain:filter_params='Time Scale=0.001;Palette=Red'";
  // the recipe: the source 48 wide, cropped to 40
  CommandResult r = run_command(ffmpeg + "frei0r_src=size=48x24:framerate=4:" + rain + ",crop=40:24:0:0" + tail +
                                (dir / "src.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  // the filter over a clip 40 wide: padded to 48, rained on, cropped
  const std::string clip = "testsrc2=size=40x24:rate=4,format=rgba";
  r = run_command(ffmpeg + clip + ",pad=48:24" + tail + (dir / "in48.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run_command(ffmpeg + clip +
                  ",pad=48:24,frei0r=filter_name=vireloom_rain_filter:filter_params='Time Scale=0.001;Palette=Fire'"
                  ",crop=40:24:0:0" + tail + (dir / "filter.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto crop = [&](const Rgba8& frame) {
    Rgba8 out;
    for (int y = 0; y < h; ++y)
      out.insert(out.end(), frame.begin() + y * padded * 4, frame.begin() + (y * padded + w) * 4);
    return out;
  };
  const std::vector<Rgba8> src = read_frames(dir / "src.raw", w, h), in48 = read_frames(dir / "in48.raw", padded, h),
                           filtered = read_frames(dir / "filter.raw", w, h);
  ASSERT_EQ(src.size(), 2u);
  ASSERT_EQ(in48.size(), 2u);
  ASSERT_EQ(filtered.size(), 2u);
  Settings s = panel_defaults();
  s.palette = palette("Red");
  Settings f = panel_defaults();
  f.background = 2;
  f.palette = palette("Fire");
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_LE(max_difference(src[n], crop(reference_frame(s, padded, h, n / 4.0))), 1) << "frame " << n;
    // the filter's time is ffmpeg's affair, as over testsrc2 above
    const double no_time = static_cast<double>(INT64_MIN) * 0.25 * 1000 * 0.001;
    int best = 256;
    for (double t : {n / 4.0, no_time}) best = std::min(best, max_difference(filtered[n], crop(reference_frame(f, padded, h, t, &in48[n]))));
    EXPECT_LE(best, 1) << "frame " << n;
  }
  // Without the recipe the plug-in says what is wrong, once, on stderr.
  r = run_command(ffmpeg + "frei0r_src=size=40x24:framerate=4:" + rain + tail + (dir / "sheared.raw").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string warning = "vireloom_rain: warning: frames 40 pixels wide are not a multiple of 16";
  const size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("render 48 wide and crop (crop=40:24:0:0)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "said more than once: " << r.err;
}

TEST(Frei0rHosts, MeltListsBothPlugIns) {
  const CommandResult producers = run_command(kEnv + "melt -query producers");
  if (producers.code == 127 && skip_without("no melt")) GTEST_SKIP() << "no melt";
  const CommandResult filters = run_command(kEnv + "melt -query filters");
  ASSERT_EQ(producers.code, 0) << producers.err;
  ASSERT_EQ(filters.code, 0) << filters.err;
  // Each under its own kind, whole names (the filter's name starts with the source's).
  EXPECT_NE(producers.out.find("- frei0r.vireloom_rain\n"), std::string::npos) << producers.out;
  EXPECT_EQ(producers.out.find("- frei0r.vireloom_rain_filter\n"), std::string::npos) << producers.out;
  EXPECT_NE(filters.out.find("- frei0r.vireloom_rain_filter\n"), std::string::npos) << filters.out;
  EXPECT_EQ(filters.out.find("- frei0r.vireloom_rain\n"), std::string::npos) << filters.out;
}

TEST(Frei0rHosts, MeltProducerRendersTheEffectsFrames) {
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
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
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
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
  if (!mlt_has_plugins()) GTEST_SKIP() << "no MLT with the plug-ins";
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
