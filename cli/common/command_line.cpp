/*
 * Builds the command line on CLI11, prints its help and turns parse results into messages and exit
 * codes. Commands and options are registered through CommandTable, which keeps two maps beside the
 * library's objects: info_ with the texts of each command, and needs_ with what a value option
 * expects. parse runs the library, then finish_parse looks for what the library let through, such
 * as unknown words and values left out. A result of -1 means that a command was chosen and can
 * run; any other is the exit code to end with.
 */
#include "command_line.h"

#include <charconv>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "cli_common.h"
#include "value_text.h"

namespace {

// Where the help text of an option starts.
constexpr size_t kHelpColumn = 22;

// Used wherever no command has been chosen. Its empty name is what makes usage_error point to the
// "commands" instead of the "options".
const CommandInfo kProgram = {
    "", "", "vireloom COMMAND [OPTIONS]", "",
    "vireloom COMMAND --help (or vireloom help COMMAND) shows the options of a command.\n"
    "Exit codes: 0 success, 1 a render or module error, 2 bad usage."};

// Later lines are indented by seven spaces, the length of "usage: ", so that a usage of several
// lines stays aligned.
std::string usage_lines(const CommandInfo& info) {
  std::string out;
  std::istringstream lines(info.usage);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    out += (first ? "usage: " : "       ") + line + "\n";
    first = false;
  }
  return out;
}

// Gives "-h, --help" or "--settings S.json". The library keeps the names without their dashes, so
// they are put back here.
std::string option_head(const CLI::Option& o) {
  std::string head;
  for (const std::string& s : o.get_snames()) head += (head.empty() ? "-" : ", -") + s;
  for (const std::string& l : o.get_lnames()) head += (head.empty() ? "--" : ", --") + l;
  if (!o.get_type_name().empty()) head += " " + o.get_type_name();
  return head;
}

// The help of a command with its usage line first, as the programs of this kind print it,
// and each option's text in a column of its own.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const std::map<const CLI::App*, const CommandInfo*>& info) : info_(info) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const auto found = info_.find(app);
    // The program itself is not in the map and falls back to kProgram.
    const CommandInfo& info = found == info_.end() ? kProgram : *found->second;
    std::string out = usage_lines(info) + "\n";
    if (*info.description) out += std::string(info.description) + "\n\n";
    if (!app->get_parent()) {
      out += "commands:\n";
      // The empty filter asks for all registered subcommands; the call without an argument would
      // give only the parsed ones.
      for (const CLI::App* sub : app->get_subcommands({})) {
        std::string line = "  " + sub->get_name();
        // Summaries start at column 12, or one space after a name too long for that: "  params"
        // has 8 characters and is filled up to 12.
        line.resize(std::max<size_t>(line.size() + 1, 12), ' ');
        out += line + sub->get_description() + "\n";
      }
      out += "\n";
    }
    for (const CLI::Option* o : app->get_options()) out += option_text(*o);
    if (*info.footer) out += "\n" + std::string(info.footer) + "\n";
    return out;
  }

 private:
  static std::string option_text(const CLI::Option& o) {
    std::string head = "  " + option_head(o);
    // At least two spaces part the head from its text. A head of 20 characters is filled up to 22;
    // one of 21 grows to 23, and its text starts one column late.
    head.resize(head.size() + 2 > kHelpColumn ? head.size() + 2 : kHelpColumn, ' ');
    std::string out = head;
    for (const char c : o.get_description()) {
      out += c;
      if (c == '\n') out.append(kHelpColumn, ' ');
    }
    return out + "\n";
  }

  // A reference because the formatter is made while the map is still empty, and commands added
  // later must be found through it. It is valid only as long as the table that owns the map.
  const std::map<const CLI::App*, const CommandInfo*>& info_;
};

std::string with_suggestion(const std::string& message, const std::string& suggestion) {
  return suggestion.empty() ? message : message + " (did you mean " + suggestion + "?)";
}

std::vector<std::string> long_names(const CLI::App& cmd) {
  std::vector<std::string> names;
  for (const CLI::Option* o : cmd.get_options()) {
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  }
  return names;
}

// "--out" of "--out=x", for telling options from values.
std::string option_name(const std::string& arg) { return arg.substr(0, arg.find('=')); }

}  // namespace

// Returns an empty string when no known name is close enough, and with_suggestion then leaves the
// message as it is.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = std::string::npos;
  // Names of up to 11 characters may differ by two edits, longer ones by three: "--pixel" has 7 /
  // 4 = 1, raised to 2, while 20 / 4 = 5 is cut to 3. The dashes count as characters.
  const size_t allowed = std::max<size_t>(2, std::min<size_t>(3, name.size() / 4));
  for (const std::string& k : known) {
    // An abbreviation names the option it begins.
    if (name.size() >= 4 && k.rfind(name, 0) == 0) return k;
    const size_t d = edit_distance(name, k);
    // Strictly less, so that of equally close names the first in the list wins.
    if (d <= allowed && d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

int usage_error(const CommandInfo& info, const std::string& message) {
  fail(kExitUsage, message);
  const std::string usage = usage_lines(info);
  // Only the first usage line is shown, to keep the error short; the line after it points to the
  // full help.
  std::fputs(usage.substr(0, usage.find('\n') + 1).c_str(), stderr);
  const std::string command = *info.name ? std::string("vireloom ") + info.name : "vireloom";
  std::fprintf(stderr, "Run %s --help for the %s.\n", command.c_str(), *info.name ? "options" : "commands");
  return kExitUsage;
}

CommandTable::CommandTable() : app_("", "vireloom") {
  app_.formatter(std::make_shared<HelpFormatter>(info_));
  app_.set_help_flag("-h,--help", "print this help");
  app_.set_version_flag("--version", std::string("vireloom ") + VL_VERSION, "print the program's version");
  // Unknown words are let through so that finish_parse can name them and suggest a near match;
  // otherwise the library would throw first.
  app_.allow_extras();
  // Zero commands are allowed here because finish_parse handles that case with the help or a
  // suggestion.
  app_.require_subcommand(0, 1);
}

CLI::App& CommandTable::add_command(const CommandInfo& info) {
  CLI::App* cmd = app_.add_subcommand(info.name, info.summary);
  cmd->allow_extras();
  // Keeps the address and not a copy, so info has to outlive the table, as the commands'
  // namespace-level constants do.
  info_[cmd] = &info;
  return *cmd;
}

CLI::Option* CommandTable::add_value(CLI::App& cmd, const std::string& name, std::string& to,
                                     const std::string& value_name, const std::string& help,
                                     const std::string& needs) {
  CLI::Option* o = cmd.add_option(name, to, help);
  // When the option is repeated the last value wins: "--size 10x10 --size 20x20" leaves 20x20.
  o->type_name(value_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  needs_[o] = needs;
  return o;
}

CLI::Option* CommandTable::add_repeated(CLI::App& cmd, const std::string& name, std::vector<std::string>& to,
                                        const std::string& value_name, const std::string& help,
                                        const std::string& needs) {
  CLI::Option* o = cmd.add_option(name, to, help);
  // Each occurrence takes exactly one value and all occurrences are kept, so a word after the
  // value is not swallowed.
  o->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  needs_[o] = needs;
  return o;
}

CLI::Option* CommandTable::add_list(CLI::App& cmd, const std::string& name, std::vector<std::string>& to,
                                    const std::string& value_name, const std::string& help, const std::string& needs) {
  CLI::Option* o = cmd.add_option(name, to, help);
  // One occurrence takes all the values that follow it, so "--pixels 1,2 3,4" stores two entries.
  o->type_name(value_name)->expected(1, CLI::detail::expected_max_vector_size);
  needs_[o] = needs;
  return o;
}

// A switch gets no entry in needs_, which is how finish_parse knows not to check it for a value.
CLI::Option* CommandTable::add_switch(CLI::App& cmd, const std::string& name, bool& to, const std::string& help) {
  return cmd.add_flag(name, to, help);
}

CLI::Option* CommandTable::add_module(CLI::App& cmd, std::string& to) {
  return add_value(cmd, "--module", to, "PATH",
                   "the effect module (default: the one next to vireloom, else the built one)", "a path");
}

CLI::Option* CommandTable::add_glyphs(CLI::App& cmd, std::string& to) {
  return add_value(cmd, "--glyphs", to, "PACK",
                   "a glyph pack (vireloom glyphs --make): its sets follow the built-in ones in\n"
                   "Character Set, chosen by name (--set \"Character Set=Title\")",
                   "a pack file");
}

// An option that is not in needs_, or a name the command does not know, is described as needing "a
// value".
std::string CommandTable::option_needs(const CLI::App& cmd, const std::string& name) const {
  const CLI::Option* o = cmd.get_option_no_throw(name);
  const auto found = o ? needs_.find(o) : needs_.end();
  return name + " needs " + (found == needs_.end() ? "a value" : found->second);
}

// Also called after parsing was cut short by an exception; null then means that no command had
// been reached.
const CLI::App* CommandTable::chosen() const {
  const std::vector<const CLI::App*> subs = app_.get_subcommands({});
  for (const CLI::App* s : subs) {
    if (s->parsed()) return s;
  }
  return nullptr;
}

std::string CommandTable::help(const CLI::App* cmd) const {
  return app_.get_formatter()->make_help(cmd ? cmd : &app_, "", CLI::AppFormatMode::Normal);
}

int CommandTable::parse(int argc, const char* const* argv) {
  // Skips the program name. With argc 0 there is none, and adding 1 would put the start of the
  // range past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return parse(std::move(args));
}

int CommandTable::parse(std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());  // CLI::App takes them last first
  std::string error;
  // The handlers go from special to general: help, version and mismatch all derive from
  // ParseError, so that one has to come last.
  try {
    app_.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(help(chosen()).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::printf("vireloom %s\n", VL_VERSION);
    return kExitOk;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--out: 1 required PATTERN missing": the option's name comes first.
    const std::string what = e.what();
    const CLI::App* cmd = chosen();
    error = option_needs(cmd ? *cmd : app_, what.substr(0, what.find(':')));
  } catch (const CLI::ParseError& e) {
    error = e.what();
  }
  return finish_parse(error);
}

// Reports the first problem found, in the order parse error, missing command, value left out,
// leftover word.
int CommandTable::finish_parse(const std::string& parse_error) {
  const CLI::App* cmd = chosen();
  const CommandInfo& info = cmd ? *info_.at(cmd) : kProgram;
  if (!parse_error.empty()) return usage_error(info, parse_error);
  if (!cmd) {
    const std::vector<std::string> rest = app_.remaining();
    if (rest.empty()) {
      // No arguments at all counts as bad usage, so the help goes to stderr with code 2, while
      // --help prints it to stdout with code 0.
      std::fputs(help(nullptr).c_str(), stderr);
      return kExitUsage;
    }
    std::vector<std::string> commands;
    for (const CLI::App* s : app_.get_subcommands({})) commands.push_back(s->get_name());
    if (rest.front().rfind("-", 0) == 0)
      return usage_error(info, with_suggestion("unknown option " + option_name(rest.front()),
                                               nearest_name(option_name(rest.front()), long_names(app_))));
    return usage_error(info, with_suggestion("unknown command " + rest.front(), nearest_name(rest.front(), commands)));
  }
  // CLI::App gives an option its value whatever the value looks like ("--out -x.png" is a
  // file name); one of this command's own options in its place, or nothing ("--out="), means
  // the value was left out.
  const std::vector<std::string> names = long_names(*cmd);
  // This has to come before the leftover check. In "--settings --frame F.json" the library stores
  // "--frame" as the settings file and leaves F.json over; the useful message is that --settings
  // needs a file name, not that F.json is unexpected.
  for (const CLI::Option* o : cmd->get_options()) {
    if (!needs_.count(o)) continue;  // not a value option of the table
    for (const std::string& value : o->results()) {
      if (value.empty() || (value.rfind("--", 0) == 0 && std::count(names.begin(), names.end(), option_name(value))))
        return usage_error(info, option_needs(*cmd, "--" + o->get_lnames().front()));
    }
  }
  const std::vector<std::string> rest = cmd->remaining();
  if (!rest.empty()) {
    const std::string& first = rest.front();
    // A lone "-" is reported as an unexpected argument, not as an option.
    if (first.rfind("-", 0) == 0 && first.size() > 1)
      return usage_error(info, with_suggestion("unknown option " + option_name(first),
                                               nearest_name(option_name(first), names)));
    return usage_error(info, "unexpected argument " + first);
  }
  return -1;
}

// The whole text must be the number: "12px" stops before the end and fails, as do an empty string,
// a leading space or plus sign, and a value too large for long. out changes only on success.
bool parse_whole(std::string_view s, long& out) {
  long v = 0;
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, v);
  if (s.empty() || r.ec != std::errc() || r.ptr != end) return false;
  out = v;
  return true;
}

// Both limits are included: with 1 to 30000, 1 and 30000 pass and 0 fails, leaving out as it was.
bool parse_whole(std::string_view s, long lo, long hi, long& out) {
  long v = 0;
  if (!parse_whole(s, v) || v < lo || v > hi) return false;
  out = v;
  return true;
}
