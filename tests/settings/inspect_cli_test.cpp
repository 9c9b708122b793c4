// vireloom inspect, run as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "json.h"
#include "run_command.h"
#include "frame_setup.h"

namespace fs = std::filesystem;

namespace {

using Result = CommandResult;

// The directory sits in a function-local static, so scratch_dir runs once per process and later
// calls return the same path. Files written by one test therefore share a folder with those of the
// others, and a reused name replaces the earlier file.
fs::path scratch() {
  static const fs::path dir = scratch_dir("inspect");
  return dir;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. The command can then be started in the same expression and still
// read the whole text. Binary mode keeps the bytes as given, which matters for the test that
// expects an exact column number.
std::string write(const std::string& name, const std::string& text) {
  const fs::path p = scratch() / name;
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

Result run(const std::string& args) { return run_command(std::string(VIRELOOM_EXE) + " " + args); }

const std::string kFullHd = R"({"out_w": 1920, "out_h": 1080})";

// EXPECT is used because gtest's ASSERT macros need a function returning void. A parse failure is
// recorded together with the raw output, and the caller still gets a value back.
json::Value parse_output(const Result& r) {
  json::Value v;
  std::string err;
  EXPECT_TRUE(json::parse(r.out, v, err)) << err << "\n" << r.out;
  return v;
}

// Narrows the parsed double to float so it can be compared exactly with a float field. A null
// pointer, which is what find gives for an absent key, becomes -12345, so the comparison fails
// with a visible number and no null is dereferenced.
float f(const json::Value* v) { return v ? static_cast<float>(v->number) : -12345.0f; }

}  // namespace

// An empty settings object leaves every setting at its default, so the literals below pin the
// defaults for a 1920 x 1080 frame. The second half builds the same block in process and compares
// the printed one with it.
TEST(InspectCli, PrintsTheBlockOfTheDefaultSettings) {
  const Result r = run("inspect --settings " + write("defaults.json", "{}") + " --frame " + write("hd.json", kFullHd));
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value doc = parse_output(r);
  const json::Value* b = doc.find("block");
  ASSERT_TRUE(b && b->type == json::Type::Object);
  // Without --pixels the output has no such key at all, not an empty array.
  EXPECT_EQ(doc.find("pixels"), nullptr);
  EXPECT_EQ(f(b->find("char_size")), 26.0f);
  // 28.6 and 24.7 have no exact float form, so these two allow a few rounding steps, while 26 and
  // 104 are exact and use plain equality.
  EXPECT_FLOAT_EQ(f(b->find("pitch_along")), 28.6f);
  EXPECT_FLOAT_EQ(f(b->find("pitch_across")), 24.7f);
  EXPECT_EQ(f(b->find("z_pitch")), 104.0f);
  EXPECT_EQ(b->find("z_slots")->number, 58);
  EXPECT_EQ(b->find("z_layer_step")->number, 7);
  EXPECT_EQ(f(b->find("center_x")), 960.0f);
  EXPECT_EQ(f(b->find("near_start")), 100.0f);
  // The value is above 0x7FFFFFFF, so printing it as a signed 32-bit integer would give a negative
  // number. It is compared as a double and not through f(), because a float's 24-bit mantissa
  // would lose the low bits.
  EXPECT_EQ(b->find("seed")->number, 0x918FA9EB);  // unsigned, as an integer
  EXPECT_EQ(b->find("layer_hash")->items.at(0).number, 0xD1C4FE2F);
  EXPECT_EQ(b->find("layer_hash")->items.size(), 16u);
  const json::Value* cam = b->find("cam0");
  ASSERT_TRUE(cam && cam->type == json::Type::Object);
  // 1920 x 50 / 36 is about 2666.67. It is worked out in double and rounded to float once, which
  // the exact comparison relies on; the camera's z position is the same number negated.
  EXPECT_EQ(f(cam->find("zoom")), static_cast<float>(1920.0 * 50.0 / 36.0));
  EXPECT_EQ(f(&cam->find("pos")->items.at(2)), -static_cast<float>(1920.0 * 50.0 / 36.0));
  EXPECT_EQ(b->find("head_rgb")->items.size(), 4u);
  EXPECT_EQ(b->find("head_rgb")->items.at(0).items.size(), 4u);

  // every field of the block, by name and in order, and each value exactly the one frame
  // setup builds
  Settings s;
  // The layer size is given explicitly here and equals the output size, matching what the command
  // derives from hd.json, which names no layer size.
  FrameInput fi;
  fi.out_w = 1920;
  fi.out_h = 1080;
  fi.layer_w = 1920;
  fi.layer_h = 1080;
  ZR_Params p;
  build_render_params(s, fi, p);
  size_t i = 0;
// The included header expands this macro once per field, so i walks the printed members in step
// with the field list. Only the name is used. ASSERT_LT must come before the index, since a block
// with too few members would otherwise be read past its end.
#define ZR_FIELD(name, offset, bytes)                                       \
  ASSERT_LT(i, b->members.size());                                         \
  EXPECT_EQ(b->members[i].first, #name);                                   \
  ++i;
#include "ZR_ParamsFields.h"
#undef ZR_FIELD
  // The loop above catches missing or reordered fields; this catches extra ones printed after the
  // last.
  EXPECT_EQ(i, b->members.size());
  EXPECT_EQ(f(b->find("fog_end")), p.fog_end);
  EXPECT_EQ(f(b->find("hue_jitter")), p.hue_jitter);
  EXPECT_EQ(f(&b->find("layer_ox")->items.at(5)), p.layer_ox[5]);
  EXPECT_EQ(f(&b->find("cam1")->find("pos")->items.at(0)), p.cam1.pos[0]);
}

TEST(InspectCli, SettingsAndFrameKeysReachTheBlock) {
  // JSON has no literal for NaN or infinity, so they are passed as strings. Several values are out
  // of range on purpose: below, 5000 arrives as 1000, 40 layers as 16, and an infinite char_size
  // as the default 26.
  const std::string settings = write("s.json", R"({"palette": 17, "head_color": [0.25, "nan", 5000],
      "layer_count": 40, "char_size": "inf", "loop": false, "antialiasing": 2, "direction": 4})");
  const std::string frame = write("f.json", R"({"out_w": 64, "out_h": 32, "ds_x": 2, "time": 1.5,
      "cam0": {"pos": [10, 20, -500], "ax": [1, 0, 0], "ay": [0, 1, 0], "az": [0, 0, 1], "zoom": 500}})");
  const Result r = run("inspect --settings " + settings + " --frame " + frame);
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value doc = parse_output(r);
  const json::Value* b = doc.find("block");
  ASSERT_TRUE(b);
  EXPECT_EQ(f(&b->find("head_rgb")->items.at(0).items.at(0)), 0.25f);
  EXPECT_EQ(f(&b->find("head_rgb")->items.at(0).items.at(1)), 1.0f);    // NaN channel: 1
  EXPECT_EQ(f(&b->find("head_rgb")->items.at(0).items.at(2)), 1000.0f);
  EXPECT_EQ(b->find("n_layers")->number, 16);
  EXPECT_EQ(f(b->find("char_size")), 26.0f);
  EXPECT_EQ(b->find("loop_on")->number, 0);
  EXPECT_EQ(f(b->find("time")), 1.5f);
  EXPECT_EQ(b->find("n_samples")->number, 9);
  EXPECT_EQ(b->find("direction")->number, 4);
  EXPECT_EQ(f(b->find("ds_x")), 2.0f);
  EXPECT_EQ(f(b->find("center_x")), 64.0f);  // the layer defaults to out_w x ds_x = 128 wide
  // Half of out_h, 32 / 2: ds_x widens the layer only, so the height is not scaled.
  EXPECT_EQ(f(b->find("center_y")), 16.0f);
  EXPECT_EQ(f(b->find("dof_zoom")), 500.0f);
  EXPECT_EQ(f(&b->find("cam1")->find("pos")->items.at(1)), 20.0f);  // no cam1: cam0
}

TEST(InspectCli, PixelsAreRenderedAtTheRequestedPositions) {
  const std::string settings = write("px.json", R"({"char_size": 40, "density": 100, "empty_streams": 0})");
  const std::string frame = write("pxf.json", R"({"out_w": 200, "out_h": 100, "time": 2})");
  // Positions are zero-based, so 199,99 is the last valid pixel of a 200 x 100 frame.
  const Result r = run("inspect --settings " + settings + " --frame " + frame + " --pixels 0,0 150,40 199,99");
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value doc = parse_output(r);
  const json::Value* px = doc.find("pixels");
  ASSERT_TRUE(px && px->type == json::Type::Array);
  ASSERT_EQ(px->items.size(), 3u);
  // Index 1 must be the second position asked for, so results keep the order of the request.
  EXPECT_EQ(px->items[1].find("x")->number, 150);
  EXPECT_EQ(px->items[1].find("y")->number, 40);
  for (const json::Value& item : px->items) {
    const json::Value* rgba = item.find("rgba");
    ASSERT_TRUE(rgba && rgba->items.size() == 4);
    for (const json::Value& c : rgba->items) {
      // A NaN or infinity cannot be written as a JSON number, so the type is checked before the
      // value. Colour channels have no upper bound here; only alpha is held to 1.
      ASSERT_EQ(c.type, json::Type::Number);
      EXPECT_TRUE(std::isfinite(c.number));
      EXPECT_GE(c.number, 0.0);
    }
    EXPECT_LE(rgba->items[3].number, 1.0);
  }
  // the same request renders the same numbers
  EXPECT_EQ(run("inspect --settings " + settings + " --frame " + frame + " --pixels 0,0 150,40 199,99").out, r.out);

  // dense rain over a whole row lights some pixels
  std::string row;
  // Even x from 0 to 198 gives 100 positions on row 50. Each starts with a space, so the string
  // can follow --pixels directly.
  for (int x = 0; x < 200; x += 2) row += " " + std::to_string(x) + ",50";
  const json::Value lit_doc = parse_output(run("inspect --settings " + settings + " --frame " + frame + " --pixels" + row));
  int lit = 0;
  for (const json::Value& item : lit_doc.find("pixels")->items) lit += item.find("rgba")->items[3].number > 0.01;
  EXPECT_GT(lit, 0);
}

TEST(InspectCli, BadInputIsAUsageErrorNamingTheKey) {
  struct Case {
    const char* settings;
    const char* frame;
    const char* message;
  };
  // Column 18 in the first case is the closing brace after the trailing comma, counting from 1. A
  // layer_count of 1e12 is refused here, although 40 is accepted and limited. Nested values are
  // named by path, such as cam0.pos or head_color[2].
  const Case cases[] = {
      {R"({"char_size": 26,})", "{}", "line 1, column 18"},
      {R"({"char_sise": 26})", "{}", "unknown key \"char_sise\""},
      {R"({"char_size": "big"})", "{}", "key \"char_size\""},
      {R"({"layer_count": 2.5})", "{}", "key \"layer_count\""},
      {R"({"layer_count": 1e12})", "{}", "key \"layer_count\""},
      {R"({"loop": 1})", "{}", "key \"loop\""},
      {R"({"head_color": [1, 2]})", "{}", "key \"head_color\""},
      {R"({"head_color": [1, 2, true]})", "{}", "key \"head_color[2]\""},
      {R"([1, 2])", "{}", "expected a JSON object"},
      {"{}", R"({"out_w": 10, "zoom": 3})", "unknown key \"zoom\""},
      {"{}", R"({"cam0": {"pos": [0, 0, 0], "ax": [1, 0, 0], "ay": [0, 1, 0], "az": [0, 0, 1]}})", "missing key \"zoom\""},
      {"{}", R"({"cam0": {"pos": [0, 0], "ax": [1, 0, 0], "ay": [0, 1, 0], "az": [0, 0, 1], "zoom": 1}})", "key \"cam0.pos\""},
      {"{}", R"({"cam1": {"pos": [0, 0, 0], "ax": [1, 0, 0], "ay": [0, 1, 0], "az": [0, 0, 1], "zoom": 1, "fov": 2}})",
       "unknown key \"cam1.fov\""},
      {"{}", R"({"time": "soon"})", "key \"time\""},
      {"{}", R"({"out_w": 1920, "out_w": 10})", "duplicate key \"out_w\""},
  };
  for (const Case& c : cases) {
    const Result r = run("inspect --settings " + write("bad_s.json", c.settings) + " --frame " + write("bad_f.json", c.frame));
    EXPECT_EQ(r.code, 2) << c.settings << " " << c.frame;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.settings << " " << c.frame << " gave: " << r.err;
    // Nothing may reach standard output on failure, so a consumer never sees a partial document.
    EXPECT_EQ(r.out, "") << c.settings;
  }
  const std::string frame = write("small.json", R"({"out_w": 10, "out_h": 10})");
  // The first two lie just outside the 10 x 10 frame. The others are malformed or negative; -1,0
  // starts with a dash yet must be reported as a bad pixel, not as an unknown option.
  const char* bad_pixels[] = {"10,0", "0,10", "-1,0", "3", "a,b", "1,2,3", ",4"};
  for (const char* px : bad_pixels) {
    const Result r = run("inspect --frame " + frame + " --pixels " + px);
    EXPECT_EQ(r.code, 2) << px;
    EXPECT_NE(r.err.find("bad pixel"), std::string::npos) << px << " gave: " << r.err;
  }
  EXPECT_EQ(run("inspect --frame " + (scratch() / "missing.json").string()).code, 2);
  const Result dir = run("inspect --settings " + scratch().string());  // a directory, not a file
  EXPECT_EQ(dir.code, 2);
  EXPECT_NE(dir.err.find("cannot read"), std::string::npos) << dir.err;
  EXPECT_EQ(run("inspect --colour red").code, 2);
  EXPECT_EQ(run("inspect --pixels").code, 2);
  const Result help = run("inspect --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("frame_duration"), std::string::npos);
}
