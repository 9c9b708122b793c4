// The option table of the vireloom command: one CLI11 app with a subcommand per command. Each
// command adds its options here (name, value name, help text, where the value goes), so its
// --help and its parsing come from the same entries; the command's own checks of the values
// come after the parse, in its plan step.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

// What a command says of itself in its --help and usage errors.
struct CommandInfo {
  const char* name;
  const char* summary;      // one line, for the list of commands
  const char* usage;        // "vireloom render [OPTIONS]"; lines after the first start with the program name
  const char* description;  // the paragraph after the usage line
  const char* footer;       // after the options: details, exit codes
};

class CommandTable {
 public:
  CommandTable();

  // A subcommand; its options are added with the functions below.
  CLI::App& add_command(const CommandInfo& info);

  // --name VALUE (also --name=VALUE); the last one given counts. `needs` ends the message
  // "--name needs ..." when the value is missing.
  CLI::Option* add_value(CLI::App& cmd, const std::string& name, std::string& to, const std::string& value_name,
                         const std::string& help, const std::string& needs = "a value");
  // A repeatable --name VALUE, one value each time, kept in order.
  CLI::Option* add_repeated(CLI::App& cmd, const std::string& name, std::vector<std::string>& to,
                            const std::string& value_name, const std::string& help, const std::string& needs);
  // --name VALUE [VALUE...]: the values up to the next option.
  CLI::Option* add_list(CLI::App& cmd, const std::string& name, std::vector<std::string>& to,
                        const std::string& value_name, const std::string& help, const std::string& needs);
  CLI::Option* add_switch(CLI::App& cmd, const std::string& name, bool& to, const std::string& help);
  // --module PATH, of every command that loads the effect.
  CLI::Option* add_module(CLI::App& cmd, std::string& to);
  // --glyphs PACK, of every command that draws or lists the character sets.
  CLI::Option* add_glyphs(CLI::App& cmd, std::string& to);

  // Parses a command line: CLI::App's parse, then the refusals of this program's own (unknown
  // options and commands with the nearest names, a value option followed by another option).
  // Returns -1 when a command is to run (see chosen()), else the exit code, with everything
  // already printed: help and version on stdout, errors on stderr.
  int parse(int argc, const char* const* argv);
  int parse(std::vector<std::string> args);  // the arguments after the program name

  // The subcommand the command line chose, or null.
  const CLI::App* chosen() const;

  // The help text of a command (or, for null, of the program).
  std::string help(const CLI::App* cmd) const;

  CLI::App& app() { return app_; }

 private:
  int finish_parse(const std::string& parse_error);
  std::string option_needs(const CLI::App& cmd, const std::string& name) const;

  CLI::App app_;
  std::map<const CLI::App*, const CommandInfo*> info_;
  std::map<const CLI::Option*, std::string> needs_;
};

// A usage error of a command: "vireloom: message" on stderr, the command's usage line and where
// its options are explained; returns 2.
int usage_error(const CommandInfo& info, const std::string& message);

// The name in `known` nearest to `name`, or "" when none is near enough to be a likely typo.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);

// A whole number as options and query values take it: an optional '-' and decimal digits, no
// spaces or '+', within long; the second form also within lo..hi.
bool parse_whole(std::string_view s, long& out);
bool parse_whole(std::string_view s, long lo, long hi, long& out);
