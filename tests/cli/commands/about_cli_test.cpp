// vireloom about, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_expect.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

// A newline closes a line and opens none: "a\n" is one line, "a\n\n" is two with the second empty,
// and "" has none.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    const size_t lf = s.find('\n', start);
    // For a last line without a newline, lf is npos and substr clamps the count to what is left.
    // The loop must then break, as npos + 1 is 0 and start would go back to the beginning.
    out.push_back(s.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

}  // namespace

TEST(CliAbout, PrintsTheAboutTextOneLinePerLine) {
  for (const std::string& args : {std::string("about"), std::string("about --module ") + VL_MODULE_PATH}) {
    SCOPED_TRACE(args);
    const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " " + args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> l = lines(r.out);
    // Stops the test here on a wrong count, as l[3] may not exist.
    ASSERT_EQ(l.size(), 6u) << r.out;
    EXPECT_EQ(l[0], "Vireloom v1.0.0");
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3], "Created by Oxtarn");
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliAbout, BadUsageAndMissingModules) {
  const struct {
    const char* args;
    int code;
    const char* says;  // on stderr
  } cases[] = {
      {"about --frobnicate", 2, "unknown option --frobnicate"},
      {"about --module", 2, "--module needs a path"},
      {"about --module=", 2, "--module needs a path"},
      {"about --module /nonexistent/Vireloom.so", 1, "/nonexistent/Vireloom.so"},
  };
  // expect_refused traces the command line itself, so a failure names its case without a
  // SCOPED_TRACE in this loop.
  for (const auto& c : cases) expect_refused(std::string(VIRELOOM_EXE) + " " + c.args, c.code, c.says);
  expect_help("about");
}

TEST(CliAbout, PrefersTheModuleNextToTheProgram) {
  const fs::path dir = scratch_dir("beside");
  fs::copy_file(VIRELOOM_EXE, dir / "vireloom");
  fs::permissions(dir / "vireloom", fs::perms::owner_all);
  // A file of the module's name beside the copy that is no module: the copy must try it.
  const fs::path beside = dir / fs::path(VL_MODULE_PATH).filename();
  // Written and closed within this statement, before the copy is run.
  std::ofstream(beside) << "not a module";
  const CommandResult r = run_command((dir / "vireloom").string() + " about");
  EXPECT_EQ(r.code, 1) << r.err;
  // Exit code 1 alone could have another cause; the path ties the failure to this file.
  EXPECT_NE(r.err.find(beside.string()), std::string::npos) << r.err;
}

TEST(CliProgram, HelpAndVersion) {
  const std::string exe = VIRELOOM_EXE;
  const CommandResult help = run_command(exe + " help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: vireloom COMMAND", 0), 0u) << help.out;
  // The newline, two spaces and trailing space match a command's own entry in the list, not the
  // same word inside a description.
  for (const char* command : {"about", "glyphs", "header", "inspect", "render", "params"})
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  EXPECT_EQ(run_command(exe + " --help").out, help.out);
  // Both spellings must give one text, so only their equality is checked.
  EXPECT_EQ(run_command(exe + " help render").out, run_command(exe + " render --help").out);
  expect_refused(exe + " help rendr", 2, "unknown command rendr");
  const CommandResult version = run_command(exe + " --version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "vireloom 1.0.0\n");
  // no command: the list of commands, as an error
  const CommandResult none = run_command(exe);
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  // The same text as help, but on stderr with stdout empty, so a script reading the output does
  // not take it for a result.
  EXPECT_EQ(none.err, help.out);
}
