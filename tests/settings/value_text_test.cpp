// The Name=Value language: one table of the forms it accepts (with the value each gives, as the
// printer writes it back) and the forms it refuses (with the exact message), read once by the
// shared parser against the panel's parameters; then the same table through the two users that
// read values from people, `vireloom params --set` (the reference host with the built module, and
// the command itself) and the frei0r plug-ins' Settings string, which must accept and refuse alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frei0r_params.h"
#include "param_table.h"
#include "reference_host.h"
#include "run_command.h"
#include "value_text.h"

namespace {

struct Form {
  const char* pair;
  const char* accepted;  // the assignment as the printer writes it back; null when refused
  const char* refusal;   // the exact message when refused
};

const Form kForms[] = {
    // Names: any case, spaces around them, without the trailing "(...)", a unique prefix.
    {"Layer Count=8", "Layer Count=8", nullptr},
    {"  Layer Count = 8  ", "Layer Count=8", nullptr},
    {"layer count=8", "Layer Count=8", nullptr},
    {"Layer C=8", "Layer Count=8", nullptr},
    {"speed=20", "Speed (cells per sec)=20", nullptr},
    {"Gap Length=3", "Gap Length (cells)=3", nullptr},
    {"Palette: Cyan", "Palette=Cyan", nullptr},
    // Popup items: the same forgiveness, or their number from 0.
    {"Palette=cyan", "Palette=Cyan", nullptr},
    {"Palette=Neon", "Palette=Neon (Cyan + Magenta)", nullptr},
    {"Direction=toward", "Direction=Toward Camera (Z)", nullptr},
    {"Character Set=9", "Character Set=Latin", nullptr},
    {"Character Set=Mix: All Sets", "Character Set=Mix: All Sets", nullptr},
    {"Character Set: Mix: All Sets", "Character Set=Mix: All Sets", nullptr},
    {"Antialiasing=High", "Antialiasing=High (4x)", nullptr},
    // Checkboxes, numbers as the panel shows them.
    {"Loop=OFF", "Loop=off", nullptr},
    {"Motion Blur=yes", "Motion Blur=on", nullptr},
    {"Animate Gaps=0", "Animate Gaps=off", nullptr},
    {"Density=55%", "Density=55", nullptr},
    {"Density=55 %", "Density=55", nullptr},
    {"Hue Shift=-370", "Hue Shift=-370", nullptr},
    {"Random Seed=+42", "Random Seed=42", nullptr},
    {"Trail Falloff=1.4", "Trail Falloff=1.4", nullptr},
    {"Speed (cells per sec)=0.1", "Speed (cells per sec)=0.1", nullptr},
    {"Trail Length (cells)=1e3", "Trail Length (cells)=1000", nullptr},
    // Colours, with spaces anywhere around the channels and brackets.
    {"Background Color=1,2,3", "Background Color=1,2,3", nullptr},
    {"Background Color=1 ,2,3", "Background Color=1,2,3", nullptr},
    {"Background Color= 1,2,3", "Background Color=1,2,3", nullptr},
    {"Background Color=[ 1,2,3 ]", "Background Color=1,2,3", nullptr},
    {"Background Color=[1, 2, 3]", "Background Color=1,2,3", nullptr},
    {"Background Color=#0A0b10", "Background Color=10,11,16", nullptr},
    // Refused: values outside the valid range or of the wrong form.
    {"Layer Count=17", nullptr, "Layer Count must be a whole number from 1 to 16"},
    {"Layer Count=2.5", nullptr, "Layer Count must be a whole number from 1 to 16"},
    {"Speed (cells per sec)=0.05", nullptr, "Speed (cells per sec) must be a number from 0.1 to 2000"},
    {"Character Size=1e9", nullptr, "Character Size must be a number from 1 to 4000"},
    {"Density=lots", nullptr, "Density takes a number from 1 to 100, not \"lots\""},
    {"Density=nan", nullptr, "Density takes a number from 1 to 100, not \"nan\""},
    {"Density=0x10", nullptr, "Density takes a number from 1 to 100, not \"0x10\""},
    {"Character Size=26%", nullptr, "Character Size takes a number from 1 to 4000, not \"26%\""},
    {"Hue Shift=inf", nullptr, "Hue Shift takes a number, not \"inf\""},
    {"Loop=maybe", nullptr, "Loop is a checkbox: on or off, not \"maybe\""},
    {"Blending=Mix", nullptr, "Blending has no item \"Mix\"; its items are \"Add (Light)\", \"Solid (Occlude)\""},
    {"Mirror Characters=Mirored", nullptr,
     "Mirror Characters has no item \"Mirored\"; its items are \"Off\", \"Mirrored\", \"Random Mix\"; "
     "did you mean \"Mirrored\"?"},
    {"Palette=C", nullptr, "Palette item \"C\" could be \"Classic Green\", \"Cyan\" or \"Custom\""},
    {"Antialiasing=3", nullptr,
     "Antialiasing has no item 3 (they are numbered from 0 to 2); its items are \"Normal\", \"High (4x)\", "
     "\"Ultra (9x)\""},
    {"Background Color=256,0,0", nullptr,
     "Background Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"256,0,0\""},
    {"Background Color=1,2", nullptr,
     "Background Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"1,2\""},
    {"Background Color=1,2,3,4", nullptr,
     "Background Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"1,2,3,4\""},
    {"Background Color=1.5,2,3", nullptr,
     "Background Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"1.5,2,3\""},
    {"Background Color=[1,2,3", nullptr,
     "Background Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"[1,2,3\""},
    {"Background Color=#FF80", nullptr,
     "Background Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"#FF80\""},
    // Refused: names that are no parameter's, or not one parameter's.
    {"Rain=1", nullptr, "Rain has no value to set"},
    {"Oxtarn=1", nullptr, "Oxtarn has no value to set"},
    {"Colour=1", nullptr, "unknown parameter \"Colour\""},
    {"Sped=3", nullptr, "unknown parameter \"Sped\"; did you mean \"Speed (cells per sec)\"?"},
    {"size=3", nullptr, "unknown parameter \"size\"; did you mean \"Character Size\" or \"Glow Size\"?"},
    {"trail=3", nullptr,
     "parameter \"trail\" could be \"Trail Length (cells)\", \"Trail Variation\", \"Trail Falloff\" or "
     "\"Trail Color\""},
    {"Layer Count 8", nullptr, "\"Layer Count 8\" is not of the form Name=Value"},
    {"=5", nullptr, "\"=5\" is not of the form Name=Value"},
};

bool same_value(const TextValue& a, const TextValue& b) {
  return a.number == b.number && a.color[0] == b.color[0] && a.color[1] == b.color[1] && a.color[2] == b.color[2];
}

TEST(ValueText, EveryFormIsReadOrRefusedAsTheTableSays) {
  const std::vector<ValueRule>& panel = panel_value_rules();
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.pair);
    Assignment a;
    std::string error;
    const bool ok = parse_assignment(panel, f.pair, a, error);
    ASSERT_EQ(ok, f.accepted != nullptr) << error;
    if (ok) {
      EXPECT_EQ(format_assignment(panel[a.index], a.value), f.accepted);
    } else {
      EXPECT_EQ(error, f.refusal);
    }
  }
}

// The reference host with the built module: what `vireloom --set` and presets go through.
TEST(ValueText, TheCommandAndTheFrei0rPluginsAcceptAndRefuseAlike) {
  HostSession host;
  std::string error;
  ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
  const std::vector<ValueRule>& panel = panel_value_rules();
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.pair);
    Assignment expected;
    std::string refusal;
    const bool ok = parse_assignment(panel, f.pair, expected, refusal);

    std::string host_error;
    ASSERT_EQ(host_set_assignment(host, f.pair, host_error), ok) << host_error;
    std::string frei0r_errors;
    const SettingsText text = parse_settings_text(f.pair, frei0r_errors);
    if (!ok) {
      EXPECT_EQ(host_error, refusal);
      // A pair without a name has a line more: what a host may have done to the string.
      EXPECT_EQ(frei0r_errors.substr(0, refusal.size() + 1), refusal + "\n");
      EXPECT_TRUE(text.assignments.empty());
      continue;
    }
    // The host holds the value at the parameter's position, a popup as its 1-based item.
    const ParamValue held = host_value_at(host, expected.index, 0);
    const bool popup = panel[expected.index].kind == ValueKind::popup;
    EXPECT_EQ(held.number, popup ? expected.value.number + 1 : expected.value.number);
    if (panel[expected.index].kind == ValueKind::color) {
      EXPECT_EQ(held.color.red, expected.value.color[0]);
      EXPECT_EQ(held.color.blue, expected.value.color[2]);
    }
    EXPECT_EQ(frei0r_errors, "");
    ASSERT_EQ(text.assignments.size(), 1u);
    EXPECT_EQ(text.assignments[0].setting, param_table[expected.index].setting);
    EXPECT_TRUE(same_value(text.assignments[0].value, expected.value));
  }
}

// The command itself, as a user runs it.
TEST(ValueText, VireloomParamsSetTakesTheSameForms) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.pair);
    const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " params --set '" + f.pair + "'");
    if (f.accepted) {
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, std::string("vireloom: ") + f.refusal + "\n");
    }
  }
}

// What the printer writes reads back as the same value, for every default and every item.
TEST(ValueText, ThePrinterWritesWhatTheParserReadsBack) {
  for (const SettingRow& s : setting_table) {
    SCOPED_TRACE(s.name);
    const ValueRule rule = value_rule(s);
    std::vector<TextValue> values(1);
    values[0].number = s.default_value;
    values[0].color[0] = static_cast<float>(default_byte(s.default_color.r)) / 255.0f;
    values[0].color[1] = static_cast<float>(default_byte(s.default_color.g)) / 255.0f;
    values[0].color[2] = static_cast<float>(default_byte(s.default_color.b)) / 255.0f;
    for (int k = 0; k < s.item_count; ++k) values.push_back(TextValue{static_cast<double>(k), {0, 0, 0}});
    if (s.kind == SettingKind::number) values.push_back(TextValue{s.valid_min, {0, 0, 0}});
    for (const TextValue& v : values) {
      if (s.kind != SettingKind::color) {
        TextValue plain;
        plain.number = v.number;
        const std::string text = format_value(rule, plain);
        TextValue back;
        std::string error;
        ASSERT_TRUE(parse_value(rule, text, back, error)) << text << ": " << error;
        EXPECT_EQ(static_cast<float>(back.number), static_cast<float>(v.number)) << text;
        continue;
      }
      const std::string text = format_value(rule, v);
      TextValue back;
      std::string error;
      ASSERT_TRUE(parse_value(rule, text, back, error)) << text << ": " << error;
      EXPECT_TRUE(same_value(back, v)) << text;
    }
  }
}

// "Time Scale" belongs to the plug-ins alone: their host's clock, not a panel parameter.
TEST(ValueText, OnlyThePluginsKnowTheTimeScale) {
  std::string errors;
  const SettingsText text = parse_settings_text("time scale = 0.001; Palette=Fire", errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(text.time_scale, 0.001);
  ASSERT_EQ(text.assignments.size(), 1u);
  std::string error;
  Assignment a;
  EXPECT_FALSE(parse_assignment(panel_value_rules(), "Time Scale=0.001", a, error));
  EXPECT_EQ(error, "unknown parameter \"Time Scale\"");
}

// The Settings string of each host, and the command line around it. ffmpeg reads the string
// through three levels of escapes (filter graph, options, frei0r parameters); MLT reads a
// property holding '=' as keyframes.
struct ExportCase {
  Frei0rHost host;
  std::vector<std::pair<std::string, std::string>> values;
  Frei0rClip clip;
  const char* settings;
  const char* command;
};

TEST(ValueText, Frei0rExportsWriteTheFormEachHostPassesOn) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Palette", "Red"}, {"Head Color", "16,32,48"}, {"Character Set", "Mix: All Sets"}, {"Glow", " "}};
  const Frei0rClip hd;
  Frei0rClip vertical;
  vertical.width = 1080;
  vertical.height = 1920;
  vertical.fps_num = 30000;
  vertical.fps_den = 1001;
  vertical.frames = 150;
  Frei0rClip filter = vertical;
  filter.filter = true;
  const ExportCase cases[] = {
      {Frei0rHost::ffmpeg, values, hd,
       "Time Scale=0.001;Frame Rate=24;Palette=Red;Head Color=16,32,48;Character Set=Mix\\: All Sets",
       "ffmpeg -f lavfi -i \"frei0r_src=size=1920x1080:framerate=24:filter_name=vireloom_rain:filter_params='Time "
       "Scale=0.001;Frame Rate=24;Palette=Red;Head Color=16,32,48;Character Set=Mix\\: All Sets'\" -frames:v 120 "
       "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le rain.mov"},
      {Frei0rHost::mlt, values, hd, "Frame Rate: 24; Palette: Red; Head Color: 16,32,48; Character Set: Mix: All Sets",
       "melt frei0r.vireloom_rain out=119 \"Settings=Frame Rate: 24; Palette: Red; Head Color: 16,32,48; Character "
       "Set: Mix: All Sets\" -consumer avformat:rain.mov vcodec=prores_ks vprofile=4444 pix_fmt=yuva444p10le "
       "mlt_image_format=rgba an=1 width=1920 height=1080 frame_rate_num=24 frame_rate_den=1 sample_aspect_num=1 sample_aspect_den=1 "
       "display_aspect_num=1920 display_aspect_den=1080 progressive=1"},
      // 1080 is no multiple of 16: rendered 1088 wide and cropped.
      {Frei0rHost::ffmpeg, {{"Background", "Solid Color"}}, vertical, "Time Scale=0.001;Frame Rate=29.97;Background=Solid Color",
       "ffmpeg -f lavfi -i \"frei0r_src=size=1088x1920:framerate=30000/1001:filter_name=vireloom_rain:filter_params='Time "
       "Scale=0.001;Frame Rate=29.97;Background=Solid Color',crop=1080:1920:0:0\" -frames:v 150 -c:v prores_ks "
       "-profile:v 4444 -pix_fmt yuva444p10le rain.mov"},
      {Frei0rHost::ffmpeg, {}, filter, "Time Scale=0.001;Frame Rate=29.97",
       "ffmpeg -i input.mp4 -vf \"format=rgba,pad=1088:1920,frei0r=filter_name=vireloom_rain_filter:filter_params='Time "
       "Scale=0.001;Frame Rate=29.97',crop=1080:1920:0:0\" -c:v libx264 -pix_fmt yuv420p rained.mp4"},
      {Frei0rHost::mlt, {}, filter, "Frame Rate: 29.97",
       "melt input.mp4 -filter frei0r.vireloom_rain_filter \"Settings=Frame Rate: 29.97\" -consumer avformat:rained.mp4 "
       "vcodec=libx264 pix_fmt=yuv420p width=1080 height=1920 frame_rate_num=30000 frame_rate_den=1001 "
       "sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=1080 display_aspect_den=1920 progressive=1"},
      // MLT takes a string holding '=' as keyframes unless it is the one keyframe 0="..."
      // (hosts_test pastes such strings into the real hosts).
      {Frei0rHost::mlt, {{"A", "b=c"}}, hd, "0=\"Frame Rate: 24; A: b=c\"", nullptr},
  };
  for (const ExportCase& c : cases) {
    const Frei0rExport e = frei0r_export(c.host, c.values, c.clip);
    EXPECT_EQ(e.settings, c.settings);
    if (c.command) {
      EXPECT_EQ(e.command, c.command);
    }
  }
}

TEST(ValueText, FrameRateTextIsWhatThePluginsAndRenderReadAsTheRate) {
  EXPECT_EQ(frame_rate_text(24, 1), "24");
  EXPECT_EQ(frame_rate_text(25, 2), "12.5");
  EXPECT_EQ(frame_rate_text(24000, 1001), "23.976");
  EXPECT_EQ(frame_rate_text(60000, 1001), "59.94");
  EXPECT_EQ(frame_rate_text(25000, 1001), "25000/1001");
  // 29.97 names 30000/1001: the rate of exactly 29.97 frames a second keeps its fraction
  EXPECT_EQ(frame_rate_text(2997, 100), "2997/100");
  EXPECT_EQ(frame_rate_text(2397, 100), "23.97");
  for (const char* text : {"24", "12.5", "23.976", "29.97", "119.88", "25000/1001", "2997/100"}) {
    std::string errors;
    const SettingsText t = parse_settings_text(std::string("Frame Rate=") + text, errors);
    EXPECT_EQ(errors, "") << text;
    EXPECT_TRUE(t.frame_rate_given) << text;
  }
  std::string errors;
  EXPECT_EQ(parse_settings_text("Frame Rate=29.97", errors).frame_rate.num, 30000);
  EXPECT_EQ(parse_settings_text("Frame Rate=25000/1001", errors).frame_rate.den, 1001);
  EXPECT_EQ(parse_settings_text("Frame Rate=0", errors).frame_rate.num, 0);
  EXPECT_EQ(errors, "");
  parse_settings_text("Frame Rate=24/0;Frame Rate=2000;Frame Rate=fast", errors);
  EXPECT_EQ(errors,
            "Frame Rate takes frames per second from 0 (off) to 1000, also N/D as 30000/1001, not \"24/0\"\n"
            "Frame Rate must be a number from 0 to 1000\n"
            "Frame Rate takes a number from 0 to 1000, not \"fast\"\n");
}

TEST(ValueText, PairsSplitAtSemicolonsAndLineBreaks) {
  EXPECT_EQ(split_assignments(" A=1 ;;\r\nB: x y\n;C=[1, 2, 3]  "),
            (std::vector<std::string>{"A=1", "B: x y", "C=[1, 2, 3]"}));
  EXPECT_TRUE(split_assignments(" ; \n").empty());
}

}  // namespace
