// The vireloom glyphs command, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

CommandResult run(const std::string& args) {
  // the glyph sheets and exports go to stdout files; messages come on stderr
  CommandResult r = run_command(std::string(VIRELOOM_EXE) + " " + args);
  r.out += r.err;
  return r;
}

fs::path scratch(const char* name) { return scratch_dir(name); }

int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

TEST(CliGlyphs, ListsEverySetWithItsRange) {
  const CommandResult r = run("glyphs");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count_lines(r.out), 24);  // heading + 23 sets
  EXPECT_NE(r.out.find("3     Japanese (Kana + Kanji)       215    293"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("22    Mix: All Sets                1603   1407"), std::string::npos) << r.out;
}

TEST(CliGlyphs, ExportWritesFilesOfExactSizes) {
  const fs::path dir = scratch("export");
  const CommandResult r = run("glyphs --export " + dir.string());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fs::file_size(dir / "atlas.bin"), 5763072u);
  EXPECT_EQ(fs::file_size(dir / "gtab.bin"), 3010u * 2);
  EXPECT_EQ(fs::file_size(dir / "ink.bin"), 1408u * 4);
  EXPECT_EQ(fs::file_size(dir / "metrics.bin"), 1407u * 16 * 4);
  std::ifstream json(dir / "charsets.json");
  const std::string text((std::istreambuf_iterator<char>(json)), {});
  EXPECT_NE(text.find("{\"index\": 10, \"name\": \"Alphanumeric\", \"start\": 998, \"count\": 62}"), std::string::npos);

  // the glyph table in the file is little-endian: entry 1603 is glyph 0, entry 3009 glyph 1406
  std::ifstream gtab(dir / "gtab.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(gtab)), {});
  auto entry = [&](int i) { return static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8; };
  EXPECT_EQ(entry(1603), 0);
  EXPECT_EQ(entry(3009), 1406);

  // nothing is overwritten without --force
  const CommandResult again = run("glyphs --export " + dir.string());
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.out.find("--force"), std::string::npos) << again.out;
  EXPECT_EQ(run("glyphs --export " + dir.string() + " --force").code, 0);
}

TEST(CliGlyphs, SheetIsAPngOfTheSet) {
  const fs::path dir = scratch("sheet");
  for (const std::string set : {"0", "\"Korean (Hangul)\"", "all"}) {
    const fs::path out = dir / "sheet.png";
    fs::remove(out);
    const CommandResult r = run("glyphs --sheet " + set + " --out " + out.string());
    ASSERT_EQ(r.code, 0) << set << ": " << r.out;
    std::ifstream f(out, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << set;
  }
}

TEST(CliGlyphs, BadInputGetsOneLineAndExitCode2) {
  const fs::path dir = scratch("bad");
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"glyphs --sheet 23 --out " + (dir / "a.png").string(), "unknown character set"},
      {"glyphs --sheet Klingon --out " + (dir / "a.png").string(), "unknown character set"},
      {"glyphs --sheet latin --out " + (dir / "a.png").string(), "unknown character set"},  // names are exact
      {"glyphs --sheet 1 --out " + (dir / "missing" / "a.png").string(), "cannot write"},
      {"glyphs --sheet 1", "needs --out"},
      {"glyphs --export /proc/vireloom-no-such-dir", "cannot"},
      {"glyphs --frobnicate", "unknown option"},
      {"frobnicate", "unknown command"},
  };
  for (const Case& c : cases) {
    const CommandResult r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "a.png"));
}
