/*
 * Converts between what a frei0r host holds (doubles, colours, strings) and the Settings record.
 * Two tables are built on first use and then only read: the host's parameter list and the rules
 * for the Settings text. Their indices differ, since the host's list starts with the Settings
 * string and skips valueless panel entries, while the rules follow panel positions. Host values go
 * straight into a record, whereas text is first parsed into a SettingsText, whose assignments the
 * caller applies afterwards to override what the record holds.
 */
#include "frei0r_params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

extern "C" {
#include <frei0r.h>
}

namespace {

constexpr char kTimeScaleName[] = "Time Scale";
constexpr char kFrameRateName[] = "Frame Rate";
constexpr char kGlyphPackName[] = "Glyph Pack";
// Indices past the panel's in the Settings string's names.
constexpr int kTimeScaleRule = PARAM_COUNT;
// These positions must match the order in which settings_text_params appends its extra rules,
// because parse_settings_text picks its branch by index.
constexpr int kFrameRateRule = PARAM_COUNT + 1;
constexpr int kGlyphPackRule = PARAM_COUNT + 2;

// Each num is a numerator over 1001. In plain thousandths 23.976 would become 2997/125, slightly
// slower than 24000/1001, and frame times would drift apart over a long clip.
constexpr struct {
  double fps;
  long num;
} kNtscRates[] = {{23.976, 24000}, {29.97, 30000}, {47.952, 48000}, {59.94, 60000}, {119.88, 120000}};

int frei0r_type(const SettingRow& s) {
  switch (s.kind) {
    case SettingKind::checkbox:
      return F0R_PARAM_BOOL;
    case SettingKind::color:
      return F0R_PARAM_COLOR;
    default:
      return F0R_PARAM_DOUBLE;
  }
}

// The value a fresh panel holds: colours as their 8-bit defaults deliver them.
TextValue panel_default(const SettingRow& s) {
  TextValue v;
  v.number = s.default_value;
  v.color[0] = static_cast<float>(default_byte(s.default_color.r)) / 255.0f;
  v.color[1] = static_cast<float>(default_byte(s.default_color.g)) / 255.0f;
  v.color[2] = static_cast<float>(default_byte(s.default_color.b)) / 255.0f;
  return v;
}

// The panel's default as the Settings string would write it.
std::string default_text(const SettingRow& s) {
  return "default " + format_value(value_rule(s), panel_default(s));
}

std::string explanation(const SettingRow& s) {
  switch (s.kind) {
    case SettingKind::number:
    case SettingKind::whole:
    case SettingKind::seed: {
      // The ends shown are the slider's, which 0 and 1 stand for, not the valid range, which may
      // reach further.
      std::string e = "0..1 = " + number_text(s.slider_min) + " to " + number_text(s.slider_max);
      if (s.percent) e += " percent";
      return e + "; " + default_text(s);
    }
    case SettingKind::popup: {
      std::string e = "item k at k/" + std::to_string(s.item_count - 1) + ":";
      for (int k = 0; k < s.item_count; ++k) e += (k ? " | " : " ") + std::string(s.items[k]);
      return e;
    }
    case SettingKind::angle:
      return "0..1 = 0 to 360 degrees";
    case SettingKind::checkbox:
      return default_text(s);
    case SettingKind::color:
      return default_text(s) + " of 255";
  }
  return "";
}

// A NaN x passes through unchanged, because both comparisons with it are false. Callers that round
// the result must test for NaN first.
double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// A whole-number slider's value within its valid range.
int whole_value(const SettingRow& s, double x) {
  // Clamping comes before rounding so that a huge or infinite x cannot overflow the conversion to
  // int.
  return static_cast<int>(std::lround(clamp(x, s.valid_min, s.valid_max)));
}

// The panel's parameters by position, then the one name only the plug-ins have.
const std::vector<ValueRule>& settings_text_params() {
  static const std::vector<ValueRule> params = [] {
    std::vector<ValueRule> v = panel_value_rules();
    ValueRule time_scale;
    time_scale.name = kTimeScaleName;
    time_scale.kind = ValueKind::number;
    v.push_back(time_scale);
    ValueRule frame_rate;
    frame_rate.name = kFrameRateName;
    frame_rate.kind = ValueKind::number;
    frame_rate.min = 0;
    frame_rate.max = kMaxFrameRate;
    v.push_back(frame_rate);
    // Kind none: found by its whole name only, so that no shorter name another parameter answers
    // to today becomes ambiguous; its value is a path, read here, not by the language.
    ValueRule glyph_pack;
    glyph_pack.name = kGlyphPackName;
    v.push_back(glyph_pack);
    return v;
  }();
  return params;
}

// True only when the entire text is one number that fits a long; from_chars accepts neither spaces
// nor a leading plus. On failure out may still have changed: "24x" stores 24 and returns false.
bool read_whole(std::string_view t, long& out) {
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size();
}

// "30000/1001" or a number, as vireloom render's --fps takes them.
bool read_frame_rate(const ValueRule& rule, const std::string& text, FrameRate& rate, std::string& error) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    TextValue v;
    if (!parse_value(rule, text, v, error)) return false;
    rate = frame_rate_of(v.number);
    return true;
  }
  long n = 0, d = 0;
  std::string_view t = text;
  // from_chars does not skip blanks, so this is what lets "30000 / 1001" be read.
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  if (read_whole(trimmed(t.substr(0, slash)), n) && read_whole(trimmed(t.substr(slash + 1)), d) && n >= 1 &&
      d >= 1 && d <= 1001000 && n <= kMaxFrameRate * d) {
    // The lowest terms keep the products in frame_time small: 48000/2000 becomes 24/1. A fraction
    // needs n of at least 1, so off is written as a plain 0, not as 0/1. The rate is assigned only
    // on success.
    const long g = std::gcd(n, d);
    rate = FrameRate{n / g, d / g};
    return true;
  }
  error = std::string(kFrameRateName) + " takes frames per second from 0 (off) to " + number_text(kMaxFrameRate) +
          ", also N/D as 30000/1001, not \"" + text + "\"";
  return false;
}

// What a host that mangled the string may have done to a pair that cannot be read: empty when
// nothing points to a host.
std::string mangled_hint(const std::string& pair) {
  if (pair.find('\\') != std::string::npos)
    return "a '\\' is the escape of ffmpeg's filter_params ('\\:' for ':'), which ffmpeg takes off; other hosts hand "
           "it on: write ':' as it is there";
  // A pair that still has its separator arrived whole, so its own error line is enough.
  if (pair.find_first_of("=:") != std::string::npos) return "";
  return "MLT (melt, Kdenlive, Shotcut) reads a property holding '=' as keyframes and hands on only the last "
         "value; there write Name: Value pairs separated by ';' (Palette: Red; Head Color: 16,32,48), as "
         "`vireloom params --frei0r mlt` prints them";
}

}  // namespace

// Counts back from the end, so Frame Rate and Glyph Pack must stay the last two entries, in that
// order, in frei0r_params.
int frame_rate_param() { return static_cast<int>(frei0r_params().size()) - 2; }
int glyph_pack_param() { return static_cast<int>(frei0r_params().size()) - 1; }

FrameRate frame_rate_of(double fps) {
  // Written as a negated test so that NaN also counts as off.
  if (!(fps > 0) || fps > kMaxFrameRate) return FrameRate{};
  for (const auto& r : kNtscRates) {
    // The match is on the short decimal as typed; 23.9761 misses it and is rounded to 23976
    // thousandths, giving 2997/125.
    if (std::fabs(fps - r.fps) < 1e-9) return FrameRate{r.num, 1001};
  }
  const long n = std::lround(fps * 1000);
  // A positive rate under half a thousandth rounds to 0 and is treated as off. Otherwise the
  // fraction is reduced: 12.5 gives 12500/1000, then 25/2.
  if (n < 1) return FrameRate{};
  const long g = std::gcd(n, 1000L);
  return FrameRate{n / g, 1000 / g};
}

double frame_time(const FrameRate& rate, long long frame) {
  // The product is formed in whole numbers, so only the division rounds. The rate must be on, as
  // num 0 would divide by zero.
  return static_cast<double>(frame * rate.den) / static_cast<double>(rate.num);
}

double frame_time(const FrameRate& rate, double seconds) {
  // llround returns long long, which selects the overload above rather than this one again. At
  // 24/1, a host time of 0.042 s is 1.008 frames, so frame 1 and 1/24 s.
  return frame_time(rate, std::llround(seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den)));
}

std::string item_name(const ParamEntry& p, int k) {
  const SettingRow* s = p.setting;
  return s && s->items && k >= 0 && k < s->item_count ? s->items[k] : std::string();
}

const std::vector<Frei0rParam>& frei0r_params() {
  static const std::vector<Frei0rParam> params = [] {
    std::vector<Frei0rParam> v;
    v.push_back(Frei0rParam{"Settings", F0R_PARAM_STRING, nullptr,
                            "Name=Value (or Name: Value) pairs separated by ';', the names and values of "
                            "vireloom render --set, over the other parameters; Time Scale=0.001 for a host "
                            "whose time is in milliseconds, Frame Rate=24 for its frames' times as vireloom "
                            "render's; in MLT (Kdenlive, Shotcut) write Name: Value"});
    for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
      const ParamEntry& p = param_table[i];
      // Entries without a setting are left out, so a host index is not a param_table index; go
      // through the entry pointer instead.
      if (p.setting) v.push_back(Frei0rParam{p.name, frei0r_type(*p.setting), &p, explanation(*p.setting)});
    }
    v.push_back(Frei0rParam{kFrameRateName, F0R_PARAM_DOUBLE, nullptr,
                            "frames per second as they are, not 0..1: 0 to 1000, default 0 (off); the host's time "
                            "rounded to the nearest frame of that rate, which gives vireloom render's frames where "
                            "the host rounds its time (ffmpeg: to milliseconds)"});
    v.push_back(Frei0rParam{kGlyphPackName, F0R_PARAM_STRING, nullptr,
                            "the path of a glyph pack file (vireloom glyphs --make), read when it changes; its "
                            "sets are named in Settings as Character Set=Name; empty (default) = the built-in "
                            "sets; a file that cannot be read is said on stderr and the built-in sets draw"});
    return v;
  }();
  return params;
}

Settings frei0r_default_settings(bool filter) {
  Settings s;
  for (const Frei0rParam& fp : frei0r_params()) {
    if (fp.entry) apply_value(*fp.entry->setting, panel_default(*fp.entry->setting), s);
  }
  // Must follow the loop, which would otherwise put the panel's default background back.
  if (filter) s.background = ZR_BG_ORIGINAL;
  return s;
}

void settings_set_double(const ParamEntry& p, double value, Settings& s) {
  // The entry must have a setting; unlike the colour functions, this one does not check.
  const SettingRow& r = *p.setting;
  const double x = r.slider_min + value * (r.slider_max - r.slider_min);
  switch (r.kind) {
    case SettingKind::number:
      s.*r.float_field = static_cast<float>(x);
      break;
    case SettingKind::whole:
    case SettingKind::seed:
      // Rounding a NaN has no defined result, so the field is left alone.
      if (!std::isnan(x)) s.*r.int_field = whole_value(r, x);
      break;
    case SettingKind::popup:
      // With 5 items, 0.4 becomes 1.6 and picks item 2; values outside 0..1 pick the first or last
      // item.
      if (!std::isnan(value))
        s.*r.int_field = static_cast<int>(std::lround(clamp(value, 0.0, 1.0) * (r.item_count - 1)));
      break;
    case SettingKind::checkbox:
      // NaN fails the comparison and so switches the box off.
      s.*r.bool_field = value >= 0.5;
      break;
    case SettingKind::angle:
      s.*r.float_field = static_cast<float>(value * 360.0);
      break;
    case SettingKind::color:
      break;
  }
}

double settings_get_double(const ParamEntry& p, const Settings& s) {
  const SettingRow& r = *p.setting;
  switch (r.kind) {
    case SettingKind::number:
      return (static_cast<double>(s.*r.float_field) - r.slider_min) / (r.slider_max - r.slider_min);
    case SettingKind::whole:
    case SettingKind::seed:
      return (static_cast<double>(s.*r.int_field) - r.slider_min) / (r.slider_max - r.slider_min);
    case SettingKind::popup:
      // The inverse of the setter: item 2 of 5 gives 0.5. It needs a popup of at least two items,
      // as one item would divide by zero.
      return static_cast<double>(s.*r.int_field) / (r.item_count - 1);
    case SettingKind::checkbox:
      return s.*r.bool_field ? 1.0 : 0.0;
    case SettingKind::angle:
      return static_cast<double>(s.*r.float_field) / 360.0;
    case SettingKind::color:
      break;
  }
  return 0.0;
}

void settings_set_color(const ParamEntry& p, const Rgb& color, Settings& s) {
  // For an entry without a colour field this does nothing, and the getter answers black.
  if (p.setting && p.setting->rgb_field) s.*p.setting->rgb_field = color;
}

Rgb settings_get_color(const ParamEntry& p, const Settings& s) {
  return p.setting && p.setting->rgb_field ? s.*p.setting->rgb_field : Rgb{0, 0, 0};
}

SettingsText parse_settings_text(const std::string& text, std::string& errors, const GlyphSet* glyphs) {
  SettingsText out;
  std::vector<ValueRule> own_sets;
  if (glyphs && glyphs->charset_count > ZR_CHARSET_COUNT) {
    own_sets = settings_text_params();
    // The names go into a private copy, since the shared rule table serves calls without a pack
    // too.
    own_sets[PARAM_CHARSET].items.assign(glyphs->names, glyphs->names + glyphs->charset_count);
  }
  const std::vector<ValueRule>& params = own_sets.empty() ? settings_text_params() : own_sets;
  std::string hint;
  for (const std::string& pair : split_assignments(text)) {
    std::string name, value, error;
    int index = -1;
    Assignment a;
    // The name is looked up only if the pair split; otherwise index stays -1 and error holds the
    // split's message.
    bool read = split_assignment(pair, name, value, error) && (index = find_parameter(params, name, error)) >= 0;
    if (read && index == kGlyphPackRule) {
      out.glyph_pack = value;
      // Set even for an empty value, so that a pack cleared by the text differs from one not
      // mentioned.
      out.glyph_pack_given = true;
    } else if (read && index == kFrameRateRule) {
      read = read_frame_rate(params[static_cast<size_t>(index)], value, out.frame_rate, error);
      // Once a rate has been read, a later unreadable one adds an error but keeps the earlier rate
      // and its flag.
      out.frame_rate_given = out.frame_rate_given || read;
    } else if (read) {
      read = parse_value(params[static_cast<size_t>(index)], value, a.value, error);
    }
    if (!read) {
      errors += error + "\n";
      // Only the first hint found is kept, so a string broken into many pieces gets one
      // explanation after its error lines.
      if (hint.empty()) hint = mangled_hint(pair);
    } else if (index == kTimeScaleRule) {
      out.time_scale = a.value.number;
      out.time_scale_given = true;
    } else if (index != kFrameRateRule && index != kGlyphPackRule) {
      // Below PARAM_COUNT a rule's index is also its param_table index, so the setting is found
      // directly.
      out.assignments.push_back(SettingAssignment{param_table[index].setting, a.value});
    }
  }
  if (!hint.empty()) errors += hint + "\n";
  return out;
}

void apply_assignments(const std::vector<SettingAssignment>& assignments, Settings& s) {
  // Text order is kept, so when two assignments name the same parameter the later one is applied
  // last.
  for (const SettingAssignment& a : assignments) apply_value(*a.setting, a.value, s);
}
