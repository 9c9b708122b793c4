// vireloom header, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli_expect.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

// Builds command lines for the header command, runs them and checks its two uses: drawing the row
// to a PNG with --out, and reporting what a click at a point would do with --click. Pictures are
// judged by exit code and by the size png_size reads from the file, not by their pixels. Refusals
// and help go through the shared helpers expect_refused and expect_help.
std::string run_header(const std::string& args) { return std::string(VIRELOOM_EXE) + " header " + args; }

// Width and height from a PNG's header chunk; 0, 0 when the file is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length is tested first because compare throws when its start lies past the end, and
  // because the height occupies bytes 20 to 23. A missing file reads as empty and gives 0, 0 too.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  // PNG stores numbers with the highest byte first: 00 00 01 26 is 294.
  auto be32 = [&](size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

}  // namespace

TEST(CliHeader, DrawsTheRowAtEitherScaleInAnyTheme) {
  const fs::path dir = scratch_dir("header");
  // Colours may be written with or without a #, which the shell does not take for a comment in the
  // middle of a word.
  const struct {
    const char* options;
    std::uint32_t width, height;
  } cases[] = {
      {"", 294, 54},
      {"--scale 1 --theme light", 294, 54},
      {"--scale 2 --theme dark", 588, 108},
      {"--scale=2 --theme=2B2B2B,D0D0D0,#4AA0FF", 588, 108},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // A new name for each case keeps the refusal to overwrite out of this loop; row1.png, from the
    // case without options, is used again below.
    const fs::path out = dir / ("row" + std::to_string(++n) + ".png");
    const CommandResult r = run_command(run_header("--out " + out.string() + " " + c.options));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(png_size(out), std::make_pair(c.width, c.height));
  }
  // An existing picture is kept unless --force is given.
  const fs::path out = dir / "row1.png";
  EXPECT_EQ(run_command(run_header("--out " + out.string())).code, 2);
  // The other scale makes the replacement visible: 588x108 instead of the 294x54 drawn first.
  EXPECT_EQ(run_command(run_header("--out " + out.string() + " --force --scale 2")).code, 0);
  EXPECT_EQ(png_size(out), std::make_pair(588u, 108u));
}

TEST(CliHeader, ReportsWhatAClickDoesWithoutStartingABrowser) {
  const struct {
    const char* at;
    const char* first_line;
    const char* also;  // somewhere in the output
  } cases[] = {
      {"6,9", "web link: " VL_MAKER_URL, "pointer: finger"},
      {"150,33", "web link: " VL_MAKER_URL, "pointer: finger"},
      {"219,40", "About:", "\nVireloom v1.0.0\n"},
      {"55,20", "nothing", "pointer: unchanged"},
      {"-5,-5", "nothing", "pointer: unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const CommandResult r = run_command(run_header(std::string("--click ") + c.at));
    ASSERT_EQ(r.code, 0) << r.err;
    // With no newline in the output, find gives npos and the whole text is compared.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << r.out;
    EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
  }
}

TEST(CliHeader, BadUsage) {
  // Giving neither or both of --out and --click gets the same message, since exactly one is
  // wanted.
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"", "give either --out FILE.png or --click X,Y"},
      {"--out a.png --click 1,2", "give either --out FILE.png or --click X,Y"},
      {"--click 1", "--click takes X,Y"},
      {"--click 1,", "--click takes X,Y"},
      {"--click ,2", "--click takes X,Y"},
      {"--click 1,2x", "--click takes X,Y"},
      {"--out a.png --scale 3", "--scale is 1 or 2"},
      {"--out a.png --theme blue", "--theme is dark, light or PANEL,TEXT,ACCENT"},
      {"--out a.png --theme 112233,445566", "--theme is dark, light or PANEL,TEXT,ACCENT"},
      {"--out a.png --theme 112233,445566,77889G", "--theme is dark, light or PANEL,TEXT,ACCENT"},
      {"--out", "--out needs a value"},
      {"--frobnicate", "unknown option --frobnicate"},
  };
  for (const auto& c : cases) expect_refused(run_header(c.args), 2, c.says);
  expect_help("header");
}
