/*
 * Turns text a user types into checked parameter values, prints values back as text, and builds
 * ffmpeg and melt command lines that carry such text. On the way in, a pair is split at its first
 * separator, the name is looked up in the rule list, a reader chosen by the rule's kind fills a
 * TextValue, and check_value has the last word on range. Names of parameters and of popup items go
 * through the same search, so both get the same shortcuts and suggestions. Functions that can fail
 * return false or -1 and leave a message in `error`. No state is kept between calls; the views
 * used while searching borrow from the caller's strings.
 */
#include "value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// A fixed ASCII set rather than std::isspace, whose answer depends on the locale and which is
// undefined for a negative char, such as a UTF-8 byte where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's buffer, so it must not outlive it. Text of nothing but
// spaces comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Folds ASCII letters alone. Other bytes pass unchanged, so UTF-8 text stays intact but its
    // accented letters match only in the same case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// "A", "B" or "C"
std::string alternatives(const std::vector<std::string_view>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before every name but the first, and the last one gets " or ": three
    // names give "A", "B" or "C", two give "A" or "B".
    if (i) s += i + 1 == names.size() ? " or " : ", ";
    s += quoted(names[i]);
  }
  return s;
}

// The name without a trailing unit or note: "Speed (cells per sec)" is also "Speed".
std::string_view short_name(std::string_view name) {
  const size_t open = name.rfind(" (");
  // rfind cuts at the last " (", so "A (b) (c)" becomes "A (b)". name.back() is reached only once
  // " (" was found, so it never sees an empty name.
  if (open == std::string_view::npos || name.back() != ')') return name;
  return name.substr(0, open);
}

// Names to search. Loose names may also be found by their short name or a unique prefix, and
// are the ones suggested; the others (rows without a value) only by their whole name.
struct NameList {
  // Two parallel vectors, one entry each per name. The names are borrowed, so the rules or items
  // they point into must outlive the list.
  std::vector<std::string_view> names;
  std::vector<bool> loose;
};

// At most one of the three is filled. An empty query leaves all of them at their defaults, which
// callers report as not found without a suggestion.
struct NameSearch {
  int index = -1;                      // the one name meant
  std::vector<std::string_view> many;  // or the names it could mean
  std::vector<std::string_view> near;  // or the nearest, when it means none
};

// q must already be lower case and not empty: every loose name would start with an empty prefix.
std::vector<int> matches(const NameList& list, const std::string& q, bool prefix) {
  std::vector<int> found;
  for (size_t i = 0; i < list.names.size(); ++i) {
    if (!list.loose[i]) continue;
    // The prefix pass compares against the full name, so a query that runs on into the unit, such
    // as "speed (c", still finds "Speed (cells per sec)".
    const std::string name = lower(prefix ? list.names[i] : short_name(list.names[i]));
    if (prefix ? name.rfind(q, 0) == 0 : name == q) found.push_back(static_cast<int>(i));
  }
  return found;
}

// Up to four loose names close to q: a few typing slips away, or holding it whole.
std::vector<std::string_view> nearest(const NameList& list, const std::string& q) {
  // The tolerance grows with the query: one slip up to 4 characters, two up to 8, three beyond. A
  // looser limit on short words would suggest nearly anything.
  const size_t limit = q.size() <= 4 ? 1 : q.size() <= 8 ? 2 : 3;
  std::vector<std::pair<size_t, int>> scored;
  for (size_t i = 0; i < list.names.size(); ++i) {
    if (!list.loose[i]) continue;
    const std::string name = lower(list.names[i]);
    // Taking the smaller of the two distances keeps a long unit in brackets from counting as
    // typing slips.
    size_t d = std::min(edit_distance(q, name), edit_distance(q, lower(short_name(list.names[i]))));
    // A name that contains the query is admitted at the limit itself, so it never ranks ahead of a
    // closer misspelling. Queries under three characters are left out because they occur inside
    // too many names.
    if (d > limit && q.size() >= 3 && name.find(q) != std::string::npos) d = limit;
    if (d <= limit) scored.emplace_back(d, static_cast<int>(i));
  }
  // Stable, so names at the same distance keep their list order and the message does not vary.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> out;
  for (size_t k = 0; k < scored.size() && k < 4; ++k) out.push_back(list.names[scored[k].second]);
  return out;
}

// Whole name in any case first, then the short name, then a prefix; several at one step are
// ambiguous.
NameSearch search(const NameList& list, std::string_view query) {
  NameSearch r;
  const std::string q = lower(trim(query));
  if (q.empty()) return r;
  // This pass ignores `loose`, so a row without a value is found here and parse_value can then say
  // it has no value to set. It also lets a full name win over longer names that start with it. Of
  // duplicate names, the first is taken.
  for (size_t i = 0; i < list.names.size(); ++i) {
    if (lower(list.names[i]) == q) {
      r.index = static_cast<int>(i);
      return r;
    }
  }
  // The short-name pass runs first, so "speed" means "Speed (cells per sec)" even beside a "Speed
  // Variation", which only a prefix would match. Several hits in a pass end the search there; the
  // later pass is not used to break the tie.
  for (bool prefix : {false, true}) {
    const std::vector<int> found = matches(list, q, prefix);
    if (found.size() == 1) {
      r.index = found[0];
      return r;
    }
    if (found.size() > 1) {
      for (int i : found) r.many.push_back(list.names[i]);
      return r;
    }
  }
  r.near = nearest(list, q);
  return r;
}

// Empty when there is nothing to suggest, so callers can append it unconditionally.
std::string did_you_mean(const std::vector<std::string_view>& near) {
  return near.empty() ? "" : "; did you mean " + alternatives(near) + "?";
}

std::string item_list(const ValueRule& rule) {
  std::string s;
  for (size_t i = 0; i < rule.items.size(); ++i) s += (i ? ", " : "") + quoted(rule.items[i]);
  return s;
}

// At most eight digits, so the later std::stod cannot overflow or throw and the double holds the
// number exactly. Longer digit strings are searched for as names.
bool is_index(std::string_view t) {
  return !t.empty() && t.size() < 9 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole finite number, in the C locale whatever the process's is (a plug-in's host may have
// set one that writes decimal commas).
bool read_number(std::string_view t, double& out) {
  // from_chars does not accept a leading '+', so one is dropped. It stays when another sign
  // follows, which makes "+-5" fail instead of reading as -5.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  if (t.empty()) return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out, std::chars_format::general);
  // Requiring `end` at the end of the text refuses trailing characters such as "14px". The finite
  // test is needed because from_chars also reads "inf" and "nan".
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(out);
}

bool read_channel(std::string_view t, float& out) {
  double c;
  // The test is on the value, not the spelling: "2.0" and "1e2" pass as 2 and 100, while "2.5" and
  // "256" are refused.
  if (!read_number(trim(t), c) || c < 0 || c > 255 || std::floor(c) != c) return false;
  out = static_cast<float>(c) / 255.0f;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On failure some channels may already be written. parse_value passes a local value, so a
// half-read colour does not reach its caller.
bool read_color(std::string_view t, float rgb[3]) {
  // Trimmed again because spaces may stand just inside the brackets. The hex form is tested
  // afterwards, so it may be bracketed too.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = trim(t.substr(1, t.size() - 2));
  if (t.size() == 7 && t[0] == '#') {
    for (int i = 0; i < 3; ++i) {
      const int hi = hex_digit(t[1 + 2 * i]), lo = hex_digit(t[2 + 2 * i]);
      if (hi < 0 || lo < 0) return false;
      rgb[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return true;
  }
  for (int i = 0; i < 3; ++i) {
    const size_t comma = t.find(',');
    // The first two channels must be followed by a comma and the third must not: "1,2" fails at i
    // = 1 and "1,2,3,4" at i = 2.
    if ((i < 2) == (comma == std::string_view::npos)) return false;
    if (!read_channel(t.substr(0, comma), rgb[i])) return false;
    t = i < 2 ? t.substr(comma + 1) : std::string_view();
  }
  return true;
}

bool read_item(const ValueRule& rule, std::string_view t, TextValue& v, std::string& error) {
  // Digits are tried as an index before any name, so an item whose name is a short run of digits
  // is reached by its position, not by that name.
  if (is_index(t)) {
    v.number = std::stod(std::string(t));
    return true;  // check_value refuses a number past the last item
  }
  NameList list;
  for (const std::string& item : rule.items) list.names.push_back(item);
  list.loose.assign(list.names.size(), true);
  const NameSearch found = search(list, t);
  if (found.index >= 0) {
    v.number = found.index;
    return true;
  }
  if (!found.many.empty()) {
    error = rule.name + " item " + quoted(t) + " could be " + alternatives(found.many);
  } else {
    error = rule.name + " has no item " + quoted(t) + "; its items are " + item_list(rule) + did_you_mean(found.near);
  }
  return false;
}

bool read_checkbox(const ValueRule& rule, std::string_view t, TextValue& v, std::string& error) {
  const std::string l = lower(t);
  if (l == "on" || l == "1" || l == "true" || l == "yes") {
    v.number = 1;
  } else if (l == "off" || l == "0" || l == "false" || l == "no") {
    v.number = 0;
  } else {
    error = rule.name + " is a checkbox: on or off, not " + quoted(t);
    return false;
  }
  return true;
}

bool read_numeric(const ValueRule& rule, std::string_view t, TextValue& v, std::string& error) {
  std::string_view n = t;
  // The sign is dropped without scaling: "50%" and "50 %" both give 50, the number the panel
  // shows. For other parameters the '%' stays and read_number refuses it.
  if (rule.percent && !n.empty() && n.back() == '%') n = trim(n.substr(0, n.size() - 1));
  if (read_number(n, v.number)) return true;
  const std::string range = range_text(rule);
  error = rule.name + " takes a number" + (range.empty() ? "" : " from " + range) + ", not " + quoted(t);
  return false;
}

std::string shortest(double x) {
  char buf[64];
  // Narrowed first so that to_chars finds the shortest digits that read back as the same float:
  // 1.4f prints as "1.4", not as the longer expansion of its double. Below 1e7 in magnitude the
  // fixed form avoids an exponent; larger values may take one.
  const float f = static_cast<float>(x);
  const auto [end, ec] = std::fabs(f) < 1e7f ? std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed)
                                             : std::to_chars(buf, buf + sizeof buf, f);
  return ec == std::errc() ? std::string(buf, end) : number_text(x);
}

int to_byte(float c) {
  // Written as a negation so that NaN also gives 0 and never reaches lround. Values from 1 up,
  // infinity included, give 255; 0.5 gives 127.5, rounded to 128.
  if (!(c > 0)) return 0;
  return c >= 1 ? 255 : static_cast<int>(std::lround(c * 255.0f));
}

}  // namespace

// The usual edit-distance table kept as a single row: after step i, row[j] is the distance from
// the first i characters of a to the first j of b. It counts bytes and is case-sensitive, so the
// search lowers both sides first.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] must be saved before it is overwritten: it is the deletion neighbour now
      // and the diagonal one for the next column.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string number_text(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", value);
  return buf;
}

std::string range_text(const ValueRule& rule) {
  switch (rule.kind) {
    case ValueKind::popup:
      return item_list(rule);
    case ValueKind::checkbox:
      return "on or off";
    case ValueKind::whole:
      return number_text(rule.min) + " to " + number_text(rule.max);
    case ValueKind::number:
      // One open limit is enough to give no range; callers test for the empty string and leave out
      // the "from ... to ..." part.
      if (!std::isfinite(rule.min) || !std::isfinite(rule.max)) return "";
      return number_text(static_cast<float>(rule.min)) + " to " + number_text(static_cast<float>(rule.max));
    default:
      return "";
  }
}

int find_parameter(const std::vector<ValueRule>& params, std::string_view name, std::string& error) {
  NameList list;
  for (const ValueRule& p : params) {
    list.names.push_back(p.name);
    // Nameless rows are kept out of the loose search, since an empty name is one edit away from
    // any one-letter query and would be suggested.
    list.loose.push_back(p.kind != ValueKind::none && !p.name.empty());
  }
  const NameSearch found = search(list, name);
  // Every rule was added to the list, in order, even those without a value, so the search index is
  // also the index into params.
  if (found.index >= 0) return found.index;
  if (!found.many.empty()) {
    error = "parameter " + quoted(trim(name)) + " could be " + alternatives(found.many);
  } else {
    error = "unknown parameter " + quoted(trim(name)) + did_you_mean(found.near);
  }
  return -1;
}

bool check_value(const ValueRule& rule, const TextValue& v, std::string& error) {
  const double x = v.number;
  // The finite test matters here because floor(infinity) equals infinity and would pass as whole.
  const bool whole = std::isfinite(x) && std::floor(x) == x;
  switch (rule.kind) {
    case ValueKind::popup:
      if (whole && x >= 0 && x < static_cast<double>(rule.items.size())) return true;
      error = rule.name + " has no item " + number_text(x) + " (they are numbered from 0 to " +
              std::to_string(rule.items.size() - 1) + "); its items are " + item_list(rule);
      return false;
    case ValueKind::checkbox:
      if (x == 0 || x == 1) return true;
      error = rule.name + " is a checkbox: on (1) or off (0)";
      return false;
    case ValueKind::whole:
      if (whole && x >= rule.min && x <= rule.max) return true;
      error = rule.name + " must be a whole number from " + range_text(rule);
      return false;
    case ValueKind::number:
      // The limits are single-precision: 0.1 is accepted against a limit of 0.1f.
      if (std::isfinite(x) && static_cast<float>(x) >= static_cast<float>(rule.min) &&
          static_cast<float>(x) <= static_cast<float>(rule.max))
        return true;
      error = rule.name + " must be a number" + (range_text(rule).empty() ? "" : " from " + range_text(rule));
      return false;
    case ValueKind::angle:
      if (std::isfinite(x)) return true;
      error = rule.name + " must be a number of degrees";
      return false;
    case ValueKind::color:
      for (float c : v.color) {
        // There is no upper limit: channels above 1 are accepted, although text can only produce 0
        // to 1.
        if (!std::isfinite(c) || c < 0) {
          error = rule.name + " must be a colour with channels of 0 or more";
          return false;
        }
      }
      return true;
    default:
      error = rule.name + " has no value to set";
      return false;
  }
}

bool parse_value(const ValueRule& rule, std::string_view text, TextValue& value, std::string& error) {
  const std::string_view t = trim(text);
  // Everything is read into a local copy, so `value` keeps its old contents when reading or
  // checking fails.
  TextValue v;
  bool read = false;
  switch (rule.kind) {
    case ValueKind::popup:
      read = read_item(rule, t, v, error);
      break;
    case ValueKind::checkbox:
      read = read_checkbox(rule, t, v, error);
      break;
    case ValueKind::whole:
    case ValueKind::number:
    case ValueKind::angle:
      read = read_numeric(rule, t, v, error);
      break;
    case ValueKind::color:
      read = read_color(t, v.color);
      if (!read) error = rule.name + " is a colour: #RRGGBB or R,G,B with channels 0 to 255, not " + quoted(t);
      break;
    default:
      error = rule.name + " has no value to set";
      break;
  }
  // The order keeps the reader's own message when reading fails. check_value is still needed after
  // a successful read: "99" reads as a popup index and "1e9" as a number, whatever the rule's
  // range.
  if (!read || !check_value(rule, v, error)) return false;
  value = v;
  return true;
}

bool split_assignment(std::string_view pair, std::string& name, std::string& value, std::string& error) {
  const std::string_view p = trim(pair);
  // No parameter name holds either separator; an item name may, after it.
  const size_t at = p.find_first_of("=:");
  // Text with no separator and text with an empty name ("=5") are refused alike. An empty value
  // passes here and is refused later by the reader for its kind.
  if (at == std::string_view::npos || trim(p.substr(0, at)).empty()) {
    error = quoted(p) + " is not of the form Name=Value";
    return false;
  }
  name = trim(p.substr(0, at));
  // Only the first separator splits, so the value may contain more: "A=b:c" gives "A" and "b:c".
  value = trim(p.substr(at + 1));
  return true;
}

bool parse_assignment(const std::vector<ValueRule>& params, std::string_view pair, Assignment& out,
                      std::string& error) {
  std::string name, text;
  if (!split_assignment(pair, name, text, error)) return false;
  const int index = find_parameter(params, name, error);
  // parse_value writes out.value only on success and the index is set after it, so `out` changes
  // as a whole or not at all.
  if (index < 0 || !parse_value(params[index], text, out.value, error)) return false;
  out.index = index;
  return true;
}

std::vector<std::string> split_assignments(std::string_view text) {
  std::vector<std::string> pairs;
  while (true) {
    // "\r\n" counts as two separators with an empty pair between them, which is dropped. There is
    // no quoting, so a ';' always ends a pair. When no separator is left, `end` is npos and substr
    // takes the rest.
    const size_t end = text.find_first_of(";\r\n");
    const std::string_view pair = trim(text.substr(0, end));
    if (!pair.empty()) pairs.emplace_back(pair);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

std::string format_value(const ValueRule& rule, const TextValue& v) {
  switch (rule.kind) {
    case ValueKind::popup: {
      const double k = v.number;
      // The range test comes before the cast to an index. A number that is no item, NaN included,
      // is printed as a number instead.
      if (k >= 0 && k < static_cast<double>(rule.items.size()) && std::floor(k) == k)
        return rule.items[static_cast<size_t>(k)];
      return number_text(k);
    }
    case ValueKind::checkbox:
      return v.number != 0 ? "on" : "off";
    case ValueKind::whole:
      return number_text(std::round(v.number));
    case ValueKind::number:
    case ValueKind::angle:
      return shortest(v.number);
    case ValueKind::color:
      return std::to_string(to_byte(v.color[0])) + "," + std::to_string(to_byte(v.color[1])) + "," +
             std::to_string(to_byte(v.color[2]));
    default:
      return "";
  }
}

std::string format_assignment(const ValueRule& rule, const TextValue& value) {
  return rule.name + "=" + format_value(rule, value);
}

namespace {

// Each numerator goes with a denominator of 1001: 30000/1001 is 29.97003, known by its short name
// "29.97".
constexpr struct {
  const char* text;
  long num;
} kNtscRates[] = {{"23.976", 24000}, {"29.97", 30000}, {"47.952", 48000}, {"59.94", 60000}, {"119.88", 120000}};

// Backslashes before each of `specials`, and before backslashes and quotes: one level of
// ffmpeg's option and filter-graph parsing takes them off again.
std::string ffmpeg_escape(std::string_view s, std::string_view specials) {
  std::string out;
  for (char c : s) {
    // With ':' as the special, a:b\c becomes a\:b\\c. Backslashes are doubled each time, so the
    // function can be applied once per level of parsing.
    if (c == '\\' || c == '\'' || specials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A shell word in double quotes: what the shell would expand is escaped.
std::string shell_quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Inside double quotes a shell keeps a backslash unless one of these characters follows, so
    // only those are doubled, plus a final one, which would otherwise escape the closing quote.
    // Two backslashes and a colon become three and a colon, which the shell reads back as two and
    // a colon.
    const bool before_special = c == '\\' && (i + 1 == s.size() || std::string_view("$`\"\\\n").find(s[i + 1]) != std::string_view::npos);
    if (c == '$' || c == '`' || c == '"' || before_special) out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string settings_pairs(Frei0rHost host, const std::vector<std::pair<std::string, std::string>>& values,
                           const Frei0rClip& clip) {
  const bool ffmpeg = host == Frei0rHost::ffmpeg;
  const char* is = ffmpeg ? "=" : ": ";
  const char* next = ffmpeg ? ";" : "; ";
  // The first entry carries its own ';' because `next` is put before the values only. Frame Rate
  // is always written, so the values always have a pair to follow.
  std::string s = ffmpeg ? "Time Scale=0.001;" : "";
  s += std::string("Frame Rate") + is + frame_rate_text(clip.fps_num, clip.fps_den);
  for (const auto& [name, value] : values) {
    if (trim(name).empty() || trim(value).empty()) continue;
    s += next + std::string(trim(name)) + is + std::string(trim(value));
  }
  return s;
}

std::string rate_option(const Frei0rClip& clip) {
  return std::to_string(clip.fps_num) + (clip.fps_den == 1 ? "" : "/" + std::to_string(clip.fps_den));
}

// ffmpeg pads rows of a width that is no multiple of 16, which frei0r frames cannot have: the
// plug-in runs at the next multiple and the picture is cropped back.
std::string ffmpeg_command(const std::string& params, const Frei0rClip& clip) {
  const std::string w = std::to_string(clip.width), h = std::to_string(clip.height);
  // Rounds up to a multiple of 16: 1918 gives 1933 / 16 = 120, so 1920, while 1920 stays as it is.
  const std::string padded = std::to_string((clip.width + 15) / 16 * 16);
  const bool pad = clip.width % 16 != 0;
  // Cropping from 0:0 removes the padding because pad places the picture at the top left by
  // default, so the added columns lie on the right.
  const std::string crop = pad ? ",crop=" + w + ":" + h + ":0:0" : "";
  const std::string f0r = std::string("filter_name=") + (clip.filter ? "vireloom_rain_filter" : "vireloom_rain") +
                          ":filter_params=" + params;
  if (clip.filter) {
    return "ffmpeg -i input.mp4 -vf " +
           shell_quoted("format=rgba" + (pad ? ",pad=" + padded + ":" + h : std::string()) + ",frei0r=" + f0r + crop) +
           " -c:v libx264 -pix_fmt yuv420p rained.mp4";
  }
  return "ffmpeg -f lavfi -i " +
         shell_quoted("frei0r_src=size=" + (pad ? padded : w) + "x" + h + ":framerate=" + rate_option(clip) + ":" + f0r + crop) +
         " -frames:v " + std::to_string(clip.frames) + " -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le rain.mov";
}

// melt's consumer properties set its profile: the clip's size and rate, square pixels. Its
// consumer keeps the alpha channel only when it asks for RGBA frames (mlt_image_format), and
// adds a silent audio track unless told not to (an).
std::string melt_command(const std::string& settings, const Frei0rClip& clip) {
  const std::string w = std::to_string(clip.width), h = std::to_string(clip.height);
  const std::string profile = " width=" + w + " height=" + h + " frame_rate_num=" + std::to_string(clip.fps_num) +
                              " frame_rate_den=" + std::to_string(clip.fps_den) +
                              " sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=" + w +
                              " display_aspect_den=" + h + " progressive=1";
  // Quoted for the shell here and not in out.settings, which is pasted into a field that no shell
  // reads.
  const std::string property = shell_quoted("Settings=" + settings);
  if (clip.filter) {
    return "melt input.mp4 -filter frei0r.vireloom_rain_filter " + property +
           " -consumer avformat:rained.mp4 vcodec=libx264 pix_fmt=yuv420p" + profile;
  }
  // `out` is the index of the last frame, counted from 0: 120 frames give out=119. A count of zero
  // or less still gives out=0, a single frame.
  return "melt frei0r.vireloom_rain out=" + std::to_string(std::max(clip.frames, 1L) - 1) + " " + property +
         " -consumer avformat:rain.mov vcodec=prores_ks vprofile=4444 pix_fmt=yuva444p10le mlt_image_format=rgba an=1" +
         profile;
}

}  // namespace

std::string frame_rate_text(long fps_num, long fps_den) {
  for (const auto& r : kNtscRates) {
    if (fps_den == 1001 && fps_num == r.num) return r.text;
  }
  // A decimal reads back as the same rate unless it is the name of an NTSC rate (2997/100 is
  // not 29.97, which names 30000/1001).
  if (fps_den >= 1 && 1000 % fps_den == 0) {
    // Reached only when the denominator divides 1000, so the quotient ends within three decimals:
    // 25/2 gives "12.5". A denominator of 3 would need endless digits and falls through to the
    // fraction.
    const std::string decimal = number_text(static_cast<double>(fps_num) / static_cast<double>(fps_den));
    bool names_ntsc = false;
    for (const auto& r : kNtscRates) names_ntsc = names_ntsc || decimal == r.text;
    if (!names_ntsc) return decimal;
  }
  return std::to_string(fps_num) + "/" + std::to_string(fps_den);
}

Frei0rExport frei0r_export(Frei0rHost host, const std::vector<std::pair<std::string, std::string>>& values,
                           const Frei0rClip& clip) {
  Frei0rExport out;
  const std::string pairs = settings_pairs(host, values, clip);
  if (host == Frei0rHost::ffmpeg) {
    // Three readings take a level of escapes off each: the filter graph, the filter's options
    // (':' ends a value), the frei0r parameters ('|' ends one). The graph's is the quotes.
    out.settings = ffmpeg_escape(ffmpeg_escape(pairs, "|"), ":");
    // These quotes are for the filter graph. A quote cannot be escaped inside them, so each one
    // closes the string, adds an escaped quote and reopens it. ffmpeg_command then adds the
    // shell's quoting around the whole, which has to be the outermost layer. out.settings itself
    // stays without either.
    std::string quoted = "'";
    for (char c : out.settings) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out.command = ffmpeg_command(quoted + "'", clip);
  } else {
    // The "Name: Value" form has no '=' of its own, so the wrapping is added only when a name or
    // value brings one in.
    out.settings = pairs.find('=') == std::string::npos ? pairs : "0=\"" + pairs + "\"";
    out.command = melt_command(out.settings, clip);
  }
  return out;
}
