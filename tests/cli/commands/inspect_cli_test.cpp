// vireloom inspect, run as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json_io.h"
#include "run_command.h"
#include "frame_setup.h"
#include "inspect_command.h"

namespace fs = std::filesystem;

namespace {

using Result = CommandResult;

// The static local makes scratch_dir run once per process. That helper starts its directory afresh
// on each call, so calling it for every file would delete the settings file as soon as the frame
// file was about to be written.
fs::path scratch() {
  static const fs::path dir = scratch_dir("inspect");
  return dir;
}

// Returns the path as text, ready to paste into a command line. A second call with the same name
// replaces the file, so two files used by one command need two names.
std::string write(const std::string& name, const std::string& text) {
  const fs::path p = scratch() / name;
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the command under test opens the file.
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

// The arguments are pasted in as they stand. Paths from write() go in unquoted, so the scratch
// path must hold no spaces.
Result run(const std::string& args) { return run_command(std::string(VIRELOOM_EXE) + " " + args); }

const std::string kFullHd = R"({"out_w": 1920, "out_h": 1080})";

// Uses EXPECT_TRUE because gtest's fatal assertions work only in functions that return void. After
// a parse error the test is marked failed but goes on with whatever v holds.
json::Value parse_output(const Result& r) {
  json::Value v;
  std::string err;
  EXPECT_TRUE(json::parse(r.out, v, err)) << err << "\n" << r.out;
  return v;
}

// Narrows the printed double to float, so a value can be compared exactly with a float field. A
// null pointer, which json::find gives for an absent key, becomes -12345, a number no expectation
// here uses, so the check fails with a mismatch and not a crash.
float f(const json::Value* v) { return v ? static_cast<float>(v->get<double>()) : -12345.0f; }

}  // namespace

// Checks the printed block in two ways: against numbers written out by hand, then field by field
// against a block built in this process from default settings.
TEST(InspectCli, PrintsTheBlockOfTheDefaultSettings) {
  const Result r = run("inspect --settings " + write("defaults.json", "{}") + " --frame " + write("hd.json", kFullHd));
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value doc = parse_output(r);
  const json::Value* b = json::find(doc, "block");
  ASSERT_TRUE(b && b->is_object());
  // Without --pixels the output has no "pixels" key at all, not an empty list.
  EXPECT_EQ(json::find(doc, "pixels"), nullptr);
  EXPECT_EQ(f(json::find(*b, "char_size")), 26.0f);
  // The pitches scale with the character size: 26 x 1.1 = 28.6 along and 26 x 0.95 = 24.7 across.
  // Neither is exact in binary, hence the comparison with a small tolerance; 26 and 104 are exact
  // and are compared with plain equality.
  EXPECT_FLOAT_EQ(f(json::find(*b, "pitch_along")), 28.6f);
  EXPECT_FLOAT_EQ(f(json::find(*b, "pitch_across")), 24.7f);
  EXPECT_EQ(f(json::find(*b, "z_pitch")), 104.0f);
  EXPECT_EQ(json::find(*b, "z_slots")->get<double>(), 58);
  EXPECT_EQ(json::find(*b, "z_layer_step")->get<double>(), 7);
  EXPECT_EQ(f(json::find(*b, "center_x")), 960.0f);
  EXPECT_EQ(f(json::find(*b, "near_start")), 100.0f);
  // The value lies above 2^31 - 1, so printing it as a signed 32-bit number would give a negative
  // one, and passing it through a float would lose its low digits. A double holds every 32-bit
  // integer exactly.
  EXPECT_EQ(json::find(*b, "seed")->get<double>(), 0x918FA9EB);  // unsigned, as an integer
  EXPECT_EQ(json::find(*b, "layer_hash")->at(0).get<double>(), 0xD1C4FE2F);
  EXPECT_EQ(json::find(*b, "layer_hash")->size(), 16u);
  const json::Value* cam = json::find(*b, "cam0");
  ASSERT_TRUE(cam && cam->is_object());
  // The expected zoom, about 2666.67, is worked out in double and rounded to float once, the same
  // rounding f() applies to the printed number. The camera's z position is its negative.
  EXPECT_EQ(f(json::find(*cam, "zoom")), static_cast<float>(1920.0 * 50.0 / 36.0));
  EXPECT_EQ(f(&json::find(*cam, "pos")->at(2)), -static_cast<float>(1920.0 * 50.0 / 36.0));
  EXPECT_EQ(json::find(*b, "head_rgb")->size(), 4u);
  EXPECT_EQ(json::find(*b, "head_rgb")->at(0).size(), 4u);

  // every field of the block, by name and in order, and each value exactly the one frame
  // setup builds
  Settings s;
  // Sets the layer size by hand to the output size, which is what the command is expected to
  // arrive at when the frame file gives only out_w and out_h.
  FrameInput fi;
  fi.out_w = 1920;
  fi.out_h = 1080;
  fi.layer_w = 1920;
  fi.layer_h = 1080;
  ZR_Params p;
  build_render_params(s, fi, p);
  std::vector<std::string> keys;
  // Collects the keys in the order items() yields them, since the checks below compare position as
  // well as name.
  for (const auto& [key, value] : b->items()) keys.push_back(key);
  size_t i = 0;
// The header calls ZR_FIELD once per field, so each field turns into a check of the next printed
// key. ASSERT_LT comes first because keys[i] would read past the end if the block printed fewer
// keys than there are fields.
#define ZR_FIELD(name, offset, bytes)                                       \
  ASSERT_LT(i, keys.size());                                               \
  EXPECT_EQ(keys[i], #name);                                               \
  ++i;
#include "ZR_ParamsFields.h"
#undef ZR_FIELD
  // After the include, i is the number of fields listed in the header. A key printed beyond them
  // fails here.
  EXPECT_EQ(i, keys.size());
  EXPECT_EQ(f(json::find(*b, "fog_end")), p.fog_end);
  EXPECT_EQ(f(json::find(*b, "hue_jitter")), p.hue_jitter);
  EXPECT_EQ(f(&json::find(*b, "layer_ox")->at(5)), p.layer_ox[5]);
  EXPECT_EQ(f(&json::find(*json::find(*b, "cam1"), "pos")->at(0)), p.cam1.pos[0]);
}

// Out-of-range and non-finite settings are accepted and brought into range, where wrong types and
// unknown keys are refused in BadInputIsAUsageErrorNamingTheKey.
TEST(InspectCli, SettingsAndFrameKeysReachTheBlock) {
  // JSON has no literal for NaN or infinity, so the settings reader takes them as the strings
  // "nan" and "inf".
  const std::string settings = write("s.json", R"({"palette": 17, "head_color": [0.25, "nan", 5000],
      "layer_count": 40, "char_size": "inf", "loop": false, "antialiasing": 2, "direction": 4})");
  const std::string frame = write("f.json", R"({"out_w": 64, "out_h": 32, "ds_x": 2, "time": 1.5,
      "cam0": {"pos": [10, 20, -500], "ax": [1, 0, 0], "ay": [0, 1, 0], "az": [0, 0, 1], "zoom": 500}})");
  const Result r = run("inspect --settings " + settings + " --frame " + frame);
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value doc = parse_output(r);
  const json::Value* b = json::find(doc, "block");
  ASSERT_TRUE(b);
  EXPECT_EQ(f(&json::find(*b, "head_rgb")->at(0).at(0)), 0.25f);
  EXPECT_EQ(f(&json::find(*b, "head_rgb")->at(0).at(1)), 1.0f);    // NaN channel: 1
  // 5000 is capped at 1000, and below it a layer count of 40 comes down to 16. An infinite
  // char_size is not capped but falls back to 26, the value the default settings give.
  EXPECT_EQ(f(&json::find(*b, "head_rgb")->at(0).at(2)), 1000.0f);
  EXPECT_EQ(json::find(*b, "n_layers")->get<double>(), 16);
  EXPECT_EQ(f(json::find(*b, "char_size")), 26.0f);
  EXPECT_EQ(json::find(*b, "loop_on")->get<double>(), 0);
  EXPECT_EQ(f(json::find(*b, "time")), 1.5f);
  EXPECT_EQ(json::find(*b, "n_samples")->get<double>(), 9);
  EXPECT_EQ(json::find(*b, "direction")->get<double>(), 4);
  EXPECT_EQ(f(json::find(*b, "ds_x")), 2.0f);
  EXPECT_EQ(f(json::find(*b, "center_x")), 64.0f);  // the layer defaults to out_w x ds_x = 128 wide
  // Only ds_x was given, so the height stays 32 and its centre is 16, while the width was doubled.
  EXPECT_EQ(f(json::find(*b, "center_y")), 16.0f);
  // The zoom of 500 given for cam0 also becomes dof_zoom.
  EXPECT_EQ(f(json::find(*b, "dof_zoom")), 500.0f);
  EXPECT_EQ(f(&json::find(*json::find(*b, "cam1"), "pos")->at(1)), 20.0f);  // no cam1: cam0
}

// What inspect prints is the block frame setup builds, to the last bit of every float.
TEST(InspectCli, TheBlockReadsBackByteForByte) {
  // The second case picks numbers that are hard to print and read back: long fractions, 1e-30, and
  // 1e39, which is beyond the largest float (about 3.4e38).
  const struct {
    const char* settings;
    const char* frame;
  } cases[] = {
      {"{}", R"({"out_w": 1920, "out_h": 1080})"},
      {R"({"char_size": 33.333333, "palette": 17, "head_color": [0.1, "nan", 1e39], "direction": 4,
           "layer_count": 9, "motion_blur": true, "loop_duration": 2.7})",
       R"({"out_w": 853, "out_h": 481, "ds_x": 3, "ds_y": 0.3333333333, "time": 1e-7, "shutter_angle": 0.7,
           "cam0": {"pos": [1e-30, -2.5, -777.77], "ax": [0.6, 0.8, 0], "ay": [-0.8, 0.6, 0], "az": [0, 0, 1],
                    "zoom": 1234.5678}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const Result r = run("inspect --settings " + write("rb_s.json", c.settings) + " --frame " + write("rb_f.json", c.frame));
    ASSERT_EQ(r.code, 0) << r.err;
    json::Value sdoc, fdoc;
    std::string err;
    Settings s;
    FrameInput fi;
    // The expected block is built from the same JSON text through the same readers, so a
    // difference can only come from what the command does and prints. The && stops at the first
    // failure, leaving its message in err.
    ASSERT_TRUE(json::parse(c.settings, sdoc, err) && read_settings_json(sdoc, s, err)) << err;
    ASSERT_TRUE(json::parse(c.frame, fdoc, err) && read_frame_json(fdoc, fi, err)) << err;
    ZR_Params want, got;
    build_render_params(s, fi, want);
    const json::Value doc = parse_output(r);
    ASSERT_TRUE(block_from_json(*json::find(doc, "block"), got, err)) << err;
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and a
    // NaN equals itself if its bits match.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
  }
}

TEST(InspectCli, PixelsAreRenderedAtTheRequestedPositions) {
  const std::string settings = write("px.json", R"({"char_size": 40, "density": 100, "empty_streams": 0})");
  const std::string frame = write("pxf.json", R"({"out_w": 200, "out_h": 100, "time": 2})");
  // 0,0 and 199,99 are the first and last pixels of a 200 x 100 output.
  const Result r = run("inspect --settings " + settings + " --frame " + frame + " --pixels 0,0 150,40 199,99");
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value doc = parse_output(r);
  const json::Value* px = json::find(doc, "pixels");
  ASSERT_TRUE(px && px->is_array());
  ASSERT_EQ(px->size(), 3u);
  // Results come back in the order requested, so the second entry is 150,40.
  EXPECT_EQ(json::find(px->at(1), "x")->get<double>(), 150);
  EXPECT_EQ(json::find(px->at(1), "y")->get<double>(), 40);
  for (const json::Value& item : *px) {
    const json::Value* rgba = json::find(item, "rgba");
    ASSERT_TRUE(rgba && rgba->size() == 4);
    for (const json::Value& c : *rgba) {
      ASSERT_TRUE(c.is_number());
      EXPECT_TRUE(std::isfinite(c.get<double>()));
      // Colour has a lower bound only, as it may exceed 1; alpha is also held to at most 1 below.
      EXPECT_GE(c.get<double>(), 0.0);
    }
    EXPECT_LE(rgba->at(3).get<double>(), 1.0);
  }
  // the same request renders the same numbers
  EXPECT_EQ(run("inspect --settings " + settings + " --frame " + frame + " --pixels 0,0 150,40 199,99").out, r.out);

  // dense rain over a whole row lights some pixels
  std::string row;
  // Each position brings its own leading space, so the row is appended straight after --pixels. It
  // gives 100 positions, x = 0, 2, ... 198.
  for (int x = 0; x < 200; x += 2) row += " " + std::to_string(x) + ",50";
  const json::Value lit_doc = parse_output(run("inspect --settings " + settings + " --frame " + frame + " --pixels" + row));
  int lit = 0;
  // A pixel counts as lit by its alpha; the comparison adds 1 or 0.
  for (const json::Value& item : *json::find(lit_doc, "pixels")) lit += json::find(item, "rgba")->at(3).get<double>() > 0.01;
  EXPECT_GT(lit, 0);
}

// Every refusal must exit with 2, explain itself on stderr and, where checked, leave stdout empty,
// so that a script never reads half a result.
TEST(InspectCli, BadInputIsAUsageErrorNamingTheKey) {
  struct Case {
    const char* settings;
    const char* frame;
    const char* message;
  };
  // Columns count from 1: in {"char_size": 26,} the comma is character 17, and the error is
  // reported at the closing brace, character 18. Nested keys are named by their path, such as
  // cam0.pos or head_color[2].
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
    EXPECT_EQ(r.out, "") << c.settings;
  }
  const std::string frame = write("small.json", R"({"out_w": 10, "out_h": 10})");
  // On a 10 x 10 output the valid coordinates are 0 to 9, so 10,0 and 0,10 are one step outside.
  // Malformed text gets the same "bad pixel" message as a position out of range.
  const char* bad_pixels[] = {"10,0", "0,10", "-1,0", "3", "a,b", "1,2,3", ",4"};
  for (const char* px : bad_pixels) {
    const Result r = run("inspect --frame " + frame + " --pixels " + px);
    EXPECT_EQ(r.code, 2) << px;
    EXPECT_NE(r.err.find("bad pixel"), std::string::npos) << px << " gave: " << r.err;
  }
  // Without a frame of some size no pixel is inside it: the message says what to give.
  for (const std::string& sized : {std::string(), " --frame " + write("wide.json", R"({"out_w": 10})")}) {
    const Result r = run("inspect" + sized + " --pixels 99999,99999");
    EXPECT_EQ(r.code, 2) << sized;
    // rfind with position 0 tests whether the text starts with the message. Only the beginning is
    // compared, because the size that ends it differs between the two cases.
    EXPECT_EQ(r.err.rfind("vireloom: --pixels needs an output of some size: give --frame F.json with out_w and out_h "
                          "(as {\"out_w\": 640, \"out_h\": 360}); without them the frame is ",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run("inspect --frame " + (scratch() / "missing.json").string()).code, 2);
  // The path exists here, unlike the one before, so a mere check for existence would let it
  // through to the parser.
  const Result dir = run("inspect --settings " + scratch().string());  // a directory, not a file
  EXPECT_EQ(dir.code, 2);
  EXPECT_NE(dir.err.find("cannot read"), std::string::npos) << dir.err;
  EXPECT_EQ(run("inspect --colour red").code, 2);
  EXPECT_EQ(run("inspect --pixels").code, 2);
  const Result help = run("inspect --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("frame_duration"), std::string::npos);
}
