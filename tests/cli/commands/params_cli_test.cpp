// vireloom params, run as a user runs it: the JSON list of the registered parameters, the
// readable panel, values given with --set and --preset, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json_io.h"
#include "cli_expect.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

// Only builds the command line, so that the same text can go to run_command or to expect_refused.
std::string vireloom(const std::string& args) { return std::string(VIRELOOM_EXE) + " params " + args; }

// The parsed --json output, one object per parameter.
std::vector<json::Value> params_json(const std::string& args) {
  // For requests that should succeed. Stderr must be empty, so values that draw a warning cannot
  // be used through this helper.
  const CommandResult r = run_command(vireloom("--json " + args));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json::Value doc;
  std::string error;
  EXPECT_TRUE(json::parse(r.out, doc, error)) << error;
  // Copies the elements out of the document, which ends with this function.
  return std::vector<json::Value>(doc.begin(), doc.end());
}

// The pointer leads into params, so it is valid only while that vector lives unchanged. The first
// match wins, and an unknown name gives null.
const json::Value* by_name(const std::vector<json::Value>& params, const std::string& name) {
  for (const json::Value& p : params) {
    const json::Value* n = json::find(p, "name");
    if (n && n->get<std::string>() == name) return &p;
  }
  return nullptr;
}

// Gathers the names into a set, so panel order plays no part in comparisons and entries sharing a
// name count once.
std::set<std::string> disabled_names(const std::vector<json::Value>& params) {
  std::set<std::string> out;
  for (const json::Value& p : params) {
    if (!json::find(p, "enabled")->get<bool>()) out.insert(json::find(p, "name")->get<std::string>());
  }
  return out;
}

// The controls that are off when nothing is given. The cases below can be read as changes to this
// list.
const std::set<std::string> kDisabledByDefault = {
    "Z Stream Depth", "Z Character Spacing", "Z Stream Spacing", "Focus Offset",     "Aperture",
    "Head Color",     "Trail Color",         "Tail Color",       "Background Color", "Motion Blur Samples"};

// The directory is named after the preset, because a shared one would be emptied by the next call.
// Presets with different names can therefore exist side by side; the same name again replaces the
// earlier file.
std::string write_preset(const std::string& name, const std::string& text) {
  const fs::path path = scratch_dir("preset-" + name) / name;  // each call starts its directory afresh
  std::ofstream(path) << text;
  return path.string();
}

}  // namespace

// Pins the registered list: its length, the exact keys for each type, and a sample of ranges,
// defaults and item lists.
TEST(CliParams, JsonListsTheRegisteredParametersWithTheKeysOfTheirType) {
  const std::vector<json::Value> params = params_json("");
  // The count takes in entries that hold no value, such as group starts and group ends.
  ASSERT_EQ(params.size(), 76u);
  const std::vector<std::string> common = {"index", "id", "name", "type", "supervise", "start_collapsed",
                                           "disabled_at_setup", "enabled"};
  // Keys an entry has in addition to the common ones. A type not listed here fails the test, so a
  // new kind of parameter needs a row.
  const std::map<std::string, std::vector<std::string>> extra = {
      {"no_data", {}},
      {"group_start", {}},
      {"group_end", {}},
      {"popup", {"default", "items"}},
      {"float_slider",
       {"valid_min", "valid_max", "slider_min", "slider_max", "default", "precision", "percent"}},
      {"slider", {"valid_min", "valid_max", "slider_min", "slider_max", "default"}},
      {"checkbox", {"default", "label"}},
      {"color", {"default"}},
      {"angle", {"default"}},
  };
  for (size_t i = 0; i < params.size(); ++i) {
    const json::Value& p = params[i];
    SCOPED_TRACE(i + 1);
    ASSERT_TRUE(p.is_object());
    // The index is the position counted from 1. The id is a separate number: Loop Duration (sec)
    // has id 82 in a list of 76.
    EXPECT_EQ(json::find(p, "index")->get<double>(), static_cast<double>(i + 1));
    const auto kind = extra.find(json::find(p, "type")->get<std::string>());
    // Has to be fatal, since kind is dereferenced a few lines further down.
    ASSERT_NE(kind, extra.end()) << json::find(p, "type")->get<std::string>();
    std::set<std::string> expected(common.begin(), common.end());
    expected.insert(kind->second.begin(), kind->second.end());
    std::set<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.insert(key);
    // The sets must be equal, so a surplus key fails just as an absent one does.
    EXPECT_EQ(keys, expected);
    // Nothing has been set: the panel shows the registered states.
    EXPECT_EQ(json::find(p, "enabled")->get<bool>(), !json::find(p, "disabled_at_setup")->get<bool>());
  }
  EXPECT_EQ(disabled_names(params), kDisabledByDefault);

  const json::Value* loop = by_name(params, "Loop Duration (sec)");
  ASSERT_TRUE(loop);
  EXPECT_EQ(json::find(*loop, "id")->get<double>(), 82);
  // Compared as text to pin the short form. 0.05 has no exact binary value, and a float widened to
  // double would read 0.0500000007.
  EXPECT_EQ(json::number_text(*json::find(*loop, "valid_min")), "0.05");
  EXPECT_EQ(json::find(*loop, "valid_max")->get<double>(), 36000);
  // The slider covers a narrower range than the values accepted: 0.5 to 30 inside 0.05 to 36000.
  // The seed below does the same, with 1000 on the slider and 1000000 allowed.
  EXPECT_EQ(json::number_text(*json::find(*loop, "slider_min")), "0.5");
  EXPECT_EQ(json::find(*loop, "slider_max")->get<double>(), 30);
  EXPECT_EQ(json::find(*loop, "precision")->get<double>(), 2);
  const json::Value* seed = by_name(params, "Random Seed");
  EXPECT_EQ(json::find(*seed, "valid_max")->get<double>(), 1000000);
  EXPECT_EQ(json::find(*seed, "slider_max")->get<double>(), 1000);
  const json::Value* spacing = by_name(params, "Character Spacing");
  EXPECT_TRUE(json::find(*spacing, "percent")->get<bool>());
  // A percentage is listed as the number 110 plus the percent flag, not as 1.1. The readable table
  // prints it as 110%.
  EXPECT_EQ(json::find(*spacing, "default")->get<double>(), 110);
  const json::Value* charset = by_name(params, "Character Set");
  ASSERT_EQ(json::find(*charset, "items")->size(), 23u);
  // Item 22 is the last of the 23, as items count from 0.
  EXPECT_EQ(json::find(*charset, "items")->at(22).get<std::string>(), "Mix: All Sets");
  EXPECT_EQ(json::find(*by_name(params, "Palette"), "items")->back().get<std::string>(), "Custom");
  EXPECT_TRUE(json::find(*by_name(params, "Palette"), "supervise")->get<bool>());
  const json::Value* head = by_name(params, "Head Color");
  ASSERT_EQ(json::find(*head, "default")->size(), 3u);
  EXPECT_EQ(json::find(*head, "default")->at(0).get<double>(), 217);
  EXPECT_EQ(json::find(*head, "default")->at(2).get<double>(), 224);
  EXPECT_EQ(json::find(*by_name(params, "Loop"), "label")->get<std::string>(), "Seamless");
  EXPECT_EQ(json::find(*by_name(params, "Motion Blur"), "default")->get<double>(), 0);
  EXPECT_TRUE(json::find(*by_name(params, "Camera"), "start_collapsed")->get<bool>());
  // Position 13 in the vector is the parameter with index 14. A group end has an empty name, so
  // by_name cannot pick out a particular one.
  EXPECT_EQ(json::find(params[13], "type")->get<std::string>(), "group_end");
  EXPECT_EQ(json::find(params[13], "name")->get<std::string>(), "");
  EXPECT_EQ(json::find(params[0], "type")->get<std::string>(), "no_data");
}

// Each case lists the complete set of disabled controls, so a control wrongly switched on or off
// shows up even if the case is not about it.
TEST(CliParams, ValuesGivenFirstDecideWhichControlsAreEnabled) {
  // The raw string needs its json delimiter: the key "Speed (cells per sec)" contains a closing
  // bracket followed by a quote, which would end a plain raw string there.
  const std::string preset = write_preset("panel.json", R"json({
    "Loop": false,
    "Background": "Solid Color",
    "Motion Blur": true,
    "Head Color": [255, 0, 0],
    "Speed (cells per sec)": [[0, 10], [2, 40]],
    "Palette": [[0, "Fire"], [1, "Custom"]]
  })json");
  // Starting from the ten controls disabled by default, Palette=Custom frees the three colours and
  // leaves seven. The Z direction frees three Z controls and disables two flat spacings, and a
  // custom depth of field frees two more, again giving seven. The preset frees Background Color
  // and Motion Blur Samples but disables Loop Duration (sec), giving nine. Both --set NAME and
  // --set=NAME forms appear.
  const struct {
    std::string args;
    std::set<std::string> disabled;
  } cases[] = {
      {"--set \"Palette=Custom\"",
       {"Z Stream Depth", "Z Character Spacing", "Z Stream Spacing", "Focus Offset", "Aperture", "Background Color",
        "Motion Blur Samples"}},
      {"--set \"Direction=Toward Camera (Z)\" --set=\"Depth of Field=Custom\"",
       {"Character Spacing", "Column Spacing", "Head Color", "Trail Color", "Tail Color", "Background Color",
        "Motion Blur Samples"}},
      {"--set \"Depth of Field=From Comp Camera\"", kDisabledByDefault},
      // At time 0 the animated palette is "Fire"; the preset's other values apply.
      {"--preset " + preset,
       {"Z Stream Depth", "Z Character Spacing", "Z Stream Spacing", "Focus Offset", "Aperture", "Head Color",
        "Trail Color", "Tail Color", "Loop Duration (sec)"}},
      // A --set overrides the preset whatever the order on the line.
      {"--set Loop=on --preset " + preset,
       {"Z Stream Depth", "Z Character Spacing", "Z Stream Spacing", "Focus Offset", "Aperture", "Head Color",
        "Trail Color", "Tail Color"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::vector<json::Value> params = params_json(c.args);
    ASSERT_EQ(params.size(), 76u);
    // The comparison is exact in both directions: no control may be disabled beyond those listed.
    EXPECT_EQ(disabled_names(params), c.disabled);
    // What was registered does not change with the values.
    EXPECT_TRUE(json::find(*by_name(params, "Head Color"), "disabled_at_setup")->get<bool>());
    // The preset case disables this control in the panel, yet its registered flag stays false;
    // enabled and disabled_at_setup are separate facts.
    EXPECT_FALSE(json::find(*by_name(params, "Loop Duration (sec)"), "disabled_at_setup")->get<bool>());
  }
}

// Reads the table as text lines and checks order by line number and content by searching within a
// row.
TEST(CliParams, TheTableShowsThePanelGroupedWithStatesAndValues) {
  const CommandResult r =
      run_command(vireloom("--set \"Palette=Custom\" --set \"Head Color=#FF8000\" --set \"Layer Count=8\""));
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t start = 0; start < r.out.size();) {
    // Without a final newline lf is npos, substr then takes the rest, and start moves to the end
    // to finish the loop. A newline at the very end adds no empty line.
    const size_t lf = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, lf - start));
    start = lf == std::string::npos ? r.out.size() : lf + 1;
  }
  // Gives the first line containing the text, or -1. The search text must therefore be specific:
  // "Loop*" does not match the earlier heading "Loop and Random", which plain "Loop" would.
  auto line_of = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  // An absent row becomes an empty string, in which every search fails, so no index of -1 reaches
  // the vector.
  auto row = [&](const std::string& text) {
    const int i = line_of(text);
    return i < 0 ? std::string() : lines[i];
  };
  // Groups in panel order, each before its controls; group ends are not rows.
  const char* groups[] = {"Characters", "Rain", "Empty Spaces", "Layers and Depth", "Camera  (starts collapsed)",
                          "Color and Glow  (starts collapsed)", "Loop and Random", "Render  (starts collapsed)"};
  // The Palette row stands above all the groups and is the starting point for the order check.
  int last = line_of("Palette*");
  ASSERT_GE(last, 0) << r.out;
  for (const char* g : groups) {
    const int at = line_of(std::string("  ") + g);
    // Each heading must come below the previous one. A heading that is not found gives -1 and
    // fails here too.
    EXPECT_GT(at, last) << g;
    last = at;
  }
  EXPECT_GT(line_of("Z Stream Depth"), line_of("Layers and Depth"));
  EXPECT_LT(line_of("Z Stream Depth"), line_of("Camera  (starts"));
  // #FF8000 is shown in decimal: FF is 255, 80 is 128 and 00 is 0.
  EXPECT_NE(row("Head Color").find("255,128,0"), std::string::npos) << row("Head Color");
  // Head Color is enabled only because the command also set Palette=Custom. The word "enabled"
  // does not occur inside "disabled", so the search cannot be misled.
  EXPECT_NE(row("Head Color").find("enabled"), std::string::npos);
  EXPECT_NE(row("Z Stream Depth").find("disabled"), std::string::npos);
  // The spaces on both sides keep 8 from matching inside 18 or 80. The space after 1.4 below
  // likewise rejects a longer form such as 1.4000001.
  EXPECT_NE(row("Layer Count").find(" 8 "), std::string::npos) << row("Layer Count");
  EXPECT_NE(row("Palette*").find("Custom"), std::string::npos);
  EXPECT_NE(row("Character Spacing").find("110%"), std::string::npos);
  EXPECT_NE(row("Trail Falloff").find("1.4 "), std::string::npos) << row("Trail Falloff");
  EXPECT_NE(row("Loop*").find("on (Seamless)"), std::string::npos);
}

// Each refusal must say what would have been accepted, and not merely that the input was wrong.
TEST(CliParams, RefusalsNameTheParameterAndWhatItTakes) {
  const std::string not_object = write_preset("list.json", "[1, 2]");
  const std::string broken = write_preset("broken.json", "{\"Loop\": ");
  const std::string unknown = write_preset("unknown.json", "{\"Colour\": 1}");
  const std::string bad_key = write_preset("badkey.json", "{\"Layer Count\": [[0, 4], [1]]}");
  // Only the second keyframe is out of range, so checking just the value at time 0 would miss it.
  const std::string bad_range = write_preset("badrange.json", "{\"Layer Count\": [[0, 4], [1, 40]]}");
  const std::string bad_type = write_preset("badtype.json", "{\"Density\": {\"x\": 1}}");
  // The messages are plain pointers, and one points into broken, whose path the error must
  // contain. That string has to outlive the table.
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"--set \"Colour=1\"", "unknown parameter \"Colour\""},
      {"--set \"Palette=Mauve\"", "Palette has no item \"Mauve\"; its items are \"Classic Green\", \"Purple\""},
      {"--set \"Layer Count=17\"", "Layer Count must be a whole number from 1 to 16"},
      {"--set \"Loop Duration (sec)=0.01\"", "Loop Duration (sec) must be a number from 0.05 to 36000"},
      {"--set \"Density=lots\"", "Density takes a number from 1 to 100, not \"lots\""},
      {"--set \"Loop=sometimes\"", "Loop is a checkbox: on or off"},
      {"--set \"Head Color=256,0,0\"", "Head Color is a colour"},
      {"--set \"Rain=1\"", "Rain has no value to set"},
      {"--set \"Layer Count\"", "is not of the form Name=Value"},
      {"--set", "--set needs"},
      {"--preset", "--preset needs a file"},
      {"--preset /nonexistent/preset.json", "cannot read the preset /nonexistent/preset.json"},
      {"--preset " + not_object, "a preset is a JSON object"},
      {"--preset " + broken, broken.c_str()},
      {"--preset " + unknown, "unknown parameter \"Colour\""},
      {"--preset " + bad_key, "Layer Count: a keyframe is [seconds, value]"},
      {"--preset " + bad_range, "Layer Count must be a whole number from 1 to 16"},
      {"--preset " + bad_type, "Density: a value is a string"},
      {"--frobnicate", "unknown option --frobnicate"},
  };
  for (const auto& c : cases) expect_refused(vireloom(c.args), 2, c.says);
  const CommandResult missing = run_command(vireloom("--module /nonexistent/Vireloom.so"));
  // A module that cannot be loaded gives 1, whereas a mistake on the command line gives 2.
  EXPECT_EQ(missing.code, 1);
  expect_help("params");
}

// --frei0r: the Settings string of the values that differ from the defaults, in panel order and
// in the form the host passes on, and the command line around it (the string's and command's
// forms themselves are value_text_test's).
TEST(CliParams, Frei0rPrintsTheSettingsStringOfTheValuesGiven) {
  // The preset mixes an animated value, a plain one and one equal to its default, since the string
  // treats each differently.
  const std::string preset = write_preset("look.json", R"({"Glow": [[0, 100], [1, 200]], "Head Color": [16, 32, 48],
                                                           "Layer Count": 4})");
  CommandResult r = run_command(vireloom("--frei0r mlt --preset '" + preset +
                                         "' --set Palette=Red --set 'Character Set=Mix: All Sets' --size 64x48 --fps 25"));
  ASSERT_EQ(r.code, 0) << r.err;
  // Layer Count 4 is the default: left out. Glow is animated: its value at 0 s, and a warning.
  const std::string mlt = "Frame Rate: 25; Character Set: Mix: All Sets; Palette: Red; Head Color: 16,32,48; Glow: 100";
  // The whole output is compared. out=124 is the index of the last frame: a loop of 5 s at 25 fps
  // has 125 frames, numbered from 0. The pixels are square, so the display aspect is simply 64 to
  // 48.
  EXPECT_EQ(r.out, "# Settings for melt, Kdenlive and Shotcut\n" + mlt +
                       "\n# Command line\nmelt frei0r.vireloom_rain out=124 \"Settings=" + mlt +
                       "\" -consumer avformat:rain.mov vcodec=prores_ks vprofile=4444 pix_fmt=yuva444p10le "
                       "mlt_image_format=rgba an=1 width=64 height=48 frame_rate_num=25 frame_rate_den=1 "
                       "sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=64 display_aspect_den=48 progressive=1\n");
  // Stderr is compared whole as well, so a second warning, for instance about the omitted Layer
  // Count, would fail.
  EXPECT_EQ(r.err, "vireloom: warning: Glow is animated; the Settings string holds its value at 0 seconds (keyframe the "
                   "host's own Glow parameter instead)\n");

  r = run_command(vireloom("--frei0r ffmpeg --set Palette=Red --fps 30000/1001 --set 'Loop Duration (sec)=2'"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // In the settings the rate 30000/1001 is written as 29.97, while the ffmpeg command keeps the
  // exact fraction. This form separates entries with a bare semicolon, the mlt form with a
  // semicolon and a space. Two seconds make 59.94 frames, rounded to 60.
  const std::string ffmpeg = "Time Scale=0.001;Frame Rate=29.97;Palette=Red;Loop Duration (sec)=2";
  EXPECT_NE(r.out.find("\n" + ffmpeg + "\n"), std::string::npos) << r.out;
  // One loop of 2 s at 29.97 fps.
  EXPECT_NE(r.out.find(":framerate=30000/1001:filter_name=vireloom_rain:filter_params='" + ffmpeg + "'\" -frames:v 60 "),
            std::string::npos)
      << r.out;
}

// Here the complete text of stderr is compared, so changing the wording or adding a line after it
// means changing this table.
TEST(CliParams, Frei0rRefusalsSayWhatToWrite) {
  const std::pair<const char*, const char*> cases[] = {
      {"--frei0r vlc", "--frei0r takes ffmpeg or mlt (for melt, Kdenlive and Shotcut), not vlc"},
      {"--frei0r ffmpeg --json", "--json and --frei0r print different things: give one"},
      {"--size 64x48", "--size and --fps are the frei0r command line's: give them with --frei0r ffmpeg|mlt"},
      {"--frei0r mlt --size 64", "--size takes WxH, as 1920x1080, each side 1 to 30000, not 64"},
      {"--frei0r mlt --size 0x48", "--size takes WxH, as 1920x1080, each side 1 to 30000, not 0x48"},
      {"--frei0r mlt --fps 0", "--fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not 0"},
  };
  for (const auto& [args, message] : cases) {
    const CommandResult r = run_command(vireloom(args));
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_EQ(r.err, std::string("vireloom: ") + message + "\n") << args;
    EXPECT_EQ(r.out, "") << args;
  }
}
