// vireloom about, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

// Splits at '\n', which ends a line rather than starting one: "a\n\nb\n" gives "a", "" and "b",
// with no item for the final newline, and "" gives none.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    const size_t lf = s.find('\n', start);
    // Without a further newline lf is npos, so the count is huge and substr stops at the end of s.
    // The break has to come before lf + 1, since npos + 1 wraps to 0 and would start again from
    // the top.
    out.push_back(s.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

}  // namespace

TEST(CliAbout, PrintsTheAboutTextOneLinePerLine) {
  // Without --module the program finds a module itself; both ways must print the same.
  for (const std::string& args : {std::string("about"), std::string("about --module ") + VL_MODULE_PATH}) {
    SCOPED_TRACE(args);
    const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " " + args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> l = lines(r.out);
    // An ASSERT, because the checks below index l.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " " + c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const CommandResult help = run_command(std::string(VIRELOOM_EXE) + " about --help");
  EXPECT_EQ(help.code, 0);
  // rfind from position 0 can match only at the start.
  EXPECT_EQ(help.out.rfind("usage: vireloom about", 0), 0u) << help.out;
}

TEST(CliAbout, PrefersTheModuleNextToTheProgram) {
  const fs::path dir = scratch_dir("beside");
  fs::copy_file(VIRELOOM_EXE, dir / "vireloom");
  fs::permissions(dir / "vireloom", fs::perms::owner_all);
  // A file of the module's name beside the copy that is no module: the copy must try it.
  const fs::path beside = dir / fs::path(VL_MODULE_PATH).filename();
  // The temporary stream closes at the semicolon, so the file is complete before the copy runs.
  std::ofstream(beside) << "not a module";
  const CommandResult r = run_command((dir / "vireloom").string() + " about");
  EXPECT_EQ(r.code, 1) << r.err;
  // The path in the message shows that the copy tried this file and did not pass it over for
  // another module.
  EXPECT_NE(r.err.find(beside.string()), std::string::npos) << r.err;
}
