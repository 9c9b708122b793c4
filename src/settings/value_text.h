// The Name=Value language in which users give the effect's parameters: `vireloom --set`, the
// command's presets (through the same text), the reference host and the frei0r plug-ins' Settings
// string all read values here, so a form one accepts the others accept too.
//
//   name     the panel's name, any case: "Speed (cells per sec)"; also without its trailing
//            "(...)" ("speed"), or any prefix that names one parameter only ("Layer C")
//   popup    an item by name, with the same forgiveness ("toward camera", "Neon"), or by its
//            number from 0 ("Character Set=9" is the set `vireloom glyphs` lists as 9)
//   checkbox on/off, true/false, yes/no, 1/0, any case
//   number   as the panel shows it: "14", "-2.5", "1e3"; a percent parameter may end in "%"
//   colour   "#RRGGBB", "R,G,B" or "[R,G,B]", whole channels 0 to 255
//
// "Name=Value" and "Name: Value" are the same pair; spaces around names, values, channels and
// brackets do not count. Values outside a parameter's valid range are refused, with the range
// named. Nothing here knows the effect: a parameter is described by a ValueRule, which the
// effect's settings table and the reference host's registered parameters both give.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class ValueKind { none, popup, checkbox, whole, number, angle, color };

// One parameter as the language sees it.
struct ValueRule {
  std::string name;
  ValueKind kind = ValueKind::none;      // none: a row with a name but no value (a group)
  std::vector<std::string> items;        // popups, in stored order
  double min = -std::numeric_limits<double>::infinity();  // whole and number: the valid range;
  double max = std::numeric_limits<double>::infinity();   // numbers compare in single precision
  bool percent = false;
};

// A value in the panel's own units: popups their 0-based item, checkboxes 0 or 1, numbers as
// shown, angles in degrees; colours 0..1 per channel (number unused).
struct TextValue {
  double number = 0;
  float color[3] = {0, 0, 0};
};

// The parameter a name means (see above), or -1 with an error that names the nearest
// parameters. Rows of kind none are found by their whole name only.
int find_parameter(const std::vector<ValueRule>& params, std::string_view name, std::string& error);

// The value that text gives the parameter, checked against its range.
bool parse_value(const ValueRule& rule, std::string_view text, TextValue& value, std::string& error);

// Whether a value, however it was obtained, is one the panel would let a user give.
bool check_value(const ValueRule& rule, const TextValue& value, std::string& error);

// "Name=Value" or "Name: Value" into its trimmed halves.
bool split_assignment(std::string_view pair, std::string& name, std::string& value, std::string& error);

struct Assignment {
  int index = -1;  // into the parameter list
  TextValue value;
};

// One pair against a parameter list: its parameter and its value.
bool parse_assignment(const std::vector<ValueRule>& params, std::string_view pair, Assignment& out,
                      std::string& error);

// A list of pairs separated by ';' or line breaks, trimmed, empty ones left out.
std::vector<std::string> split_assignments(std::string_view text);

// The printer: the text that reads back as `value` ("Toward Camera (Z)", "on", "1.4", "38,255,89").
// Colour channels are rounded to 8 bits within 0..255.
std::string format_value(const ValueRule& rule, const TextValue& value);
std::string format_assignment(const ValueRule& rule, const TextValue& value);

// What a parameter takes, for messages: "1 to 16", "0.1 to 2000", the items quoted and
// comma-separated, "on or off"; empty for angles, colours and rows without a value.
std::string range_text(const ValueRule& rule);

// The number of one-character insertions, deletions and substitutions that turn a into b: how
// near a misspelt name is (for parameters and items here, for options in the command).
size_t edit_distance(std::string_view a, std::string_view b);

// A number as messages write it: up to seven significant digits ("0.1", "36000").
std::string number_text(double value);

// The frei0r plug-ins' Settings string for the host it is pasted into, and a command line that
// renders the clip there. Each host mangles a different form:
//
//   ffmpeg  "Name=Value;..." inside filter_params='...', with Time Scale=0.001 (ffmpeg's frei0r time
//           is in milliseconds) and Frame Rate (ffmpeg rounds that time to whole milliseconds;
//           the plug-in rounds it back to the frame). ffmpeg reads ':' in an option's value as the
//           next option, so a ':' is written "\:"; ffmpeg removes the backslash again.
//   mlt     "Name: Value; ..." with Frame Rate: melt, Kdenlive and Shotcut take a property
//           holding '=' for keyframes and hand on the last value alone ("16,32,48"); ';', ',' and
//           ':' pass. A value that holds '=' is wrapped as the one keyframe 0="...".
//
// `values` are Name=Value pairs of the language above (names and values as --set takes them: the
// studio's values, a preset's); a value that is empty is left out. The command renders the source
// at the clip's size and exact rate into a ProRes 4444 file that keeps the rain's transparency,
// as `vireloom render --out rain.mov` does, or the filter over input.mp4 into H.264.
enum class Frei0rHost { ffmpeg, mlt };

struct Frei0rClip {
  int width = 1920;
  int height = 1080;
  long fps_num = 24;  // the exact rate: 24/1, 30000/1001
  long fps_den = 1;
  long frames = 120;
  bool filter = false;  // the filter over input.mp4 rather than the source
};

struct Frei0rExport {
  std::string settings;  // what to paste into the host's Settings field (for ffmpeg, between the quotes)
  std::string command;   // a shell command line
};

Frei0rExport frei0r_export(Frei0rHost host, const std::vector<std::pair<std::string, std::string>>& values,
                           const Frei0rClip& clip);

// The Frame Rate value of a rate: "24", "29.97" (which the plug-ins read as 30000/1001, as
// vireloom render's --fps does), "12.5".
std::string frame_rate_text(long fps_num, long fps_den);
