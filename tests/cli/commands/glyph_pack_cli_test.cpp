// vireloom with a glyph pack (--glyphs): the pack's sets are chosen by name like the built-in
// ones, built-in looks are unchanged by it, and a bad pack is refused before anything renders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli_expect.h"
#include "run_command.h"
#include "sample_pack.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program as a user would, through command lines, and judges it by exit code,
// printed text and the bytes of the files it writes. A fixture gives each test a fresh folder
// holding one valid pack, whose set "Title" lands at index 23, right after the built-in sets.
// Rendering tests write pairs of images that differ only in the options under test, then compare
// them byte for byte; the others look for exact fragments of the listings or error messages.
const std::string kExe = VIRELOOM_EXE;
// Starts with a space so it can be appended straight to a command. Only the render and params
// commands get it; inspect and glyphs are run without it.
const std::string kModule = " --module " + std::string(VL_MODULE_PATH);

class GlyphPackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vl_pack_cli_" + std::to_string(::getpid()));
    // Clears anything an earlier process with the same id left behind, so that a stale image can't
    // stand in for a new one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // "Title": copies of the Latin set's glyphs, in its order, so it draws as Latin does.
    pack_ = write("title.vlg", glyph_pack_bytes(copied_pack_glyphs(latin_glyphs())));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a command is given its path.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  // A file that can't be opened reads as an empty string, and two of those compare equal, so tests
  // assert the exit code before comparing.
  std::string bytes_of(const std::string& name) {
    std::ifstream f(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Size, time and bit depth are fixed here, so two renders differ only through `args`. The whole
  // command is one string: callers put single quotes around settings that contain spaces.
  CommandResult render(const std::string& out, const std::string& args) {
    return run_command(kExe + " render --quiet --size 96x54 --time 1.5 --bpc 16" + kModule + " --out " +
                       (dir_ / out).string() + " " + args);
  }

  fs::path dir_;
  std::string pack_;
};

TEST_F(GlyphPackCli, APacksSetIsChosenByNameAndDrawsItsGlyphs) {
  ASSERT_EQ(render("title.png", "--glyphs " + pack_ + " --set 'Character Set=Title'").code, 0);
  ASSERT_EQ(render("latin.png", "--set 'Character Set=Latin'").code, 0);
  ASSERT_EQ(render("code.png", "").code, 0);
  EXPECT_EQ(bytes_of("title.png"), bytes_of("latin.png")) << "copies of Latin's glyphs draw as Latin";
  // Guards the check above: if the Character Set setting were ignored, Title and Latin would match
  // as well, but so would the default look.
  EXPECT_NE(bytes_of("title.png"), bytes_of("code.png"));
}

TEST_F(GlyphPackCli, BuiltInLooksAreTheSameWithAPack) {
  // The empty string is the default look. "Mix: All Sets" matters most here, as the pack's extra
  // set must not join the mix.
  const char* looks[] = {"", "--set 'Character Set=Mix: All Sets'", "--set 'Direction=Away from Camera (Z)'",
                         "--set 'Antialiasing=High (4x)' --set 'Stroke Weight=40'"};
  int n = 0;
  for (const char* look : looks) {
    SCOPED_TRACE(look);
    const std::string a = "with_" + std::to_string(n) + ".png", b = "without_" + std::to_string(n) + ".png";
    ++n;
    ASSERT_EQ(render(a, std::string("--glyphs ") + pack_ + " " + look).code, 0);
    ASSERT_EQ(render(b, look).code, 0);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
  }
}

TEST_F(GlyphPackCli, ParamsListThePacksSetsAfterTheBuiltInOnes) {
  const CommandResult with = run_command(kExe + " params --json" + kModule + " --glyphs " + pack_);
  ASSERT_EQ(with.code, 0) << with.err;
  // Matching both names with the comma between them checks the order too: Title comes directly
  // after the last built-in entry.
  EXPECT_NE(with.out.find("\"Mix: All Sets\", \"Title\""), std::string::npos);
  const CommandResult without = run_command(kExe + " params --json" + kModule);
  EXPECT_EQ(without.out.find("\"Title\""), std::string::npos);
}

TEST_F(GlyphPackCli, InspectBuildsTheBlockOverThePacksTable) {
  // Spells out {"charset":23} byte by byte because write() takes unsigned chars; 23 is the pack's
  // first set.
  const std::string settings = write("s.json", {'{', '"', 'c', 'h', 'a', 'r', 's', 'e', 't', '"', ':', '2', '3', '}'});
  const CommandResult r = run_command(kExe + " inspect --settings " + settings + " --glyphs " + pack_);
  ASSERT_EQ(r.code, 0) << r.err;
  // The pack's 26 glyphs are numbered on from the built-in table, so Title covers 3010 to 3035.
  EXPECT_NE(r.out.find("\"glyph_start\": 3010"), std::string::npos) << r.out.substr(0, 400);
  EXPECT_NE(r.out.find("\"glyph_count\": 26"), std::string::npos);
}

TEST_F(GlyphPackCli, GlyphsListsAndDrawsThePacksSets) {
  const CommandResult list = run_command(kExe + " glyphs --glyphs " + pack_);
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("23    Title                        3010     26"), std::string::npos) << list.out;
  const std::string sheet = (dir_ / "title_sheet.png").string(), latin = (dir_ / "latin_sheet.png").string();
  ASSERT_EQ(run_command(kExe + " glyphs --glyphs " + pack_ + " --sheet Title --out " + sheet).code, 0);
  ASSERT_EQ(run_command(kExe + " glyphs --sheet Latin --out " + latin).code, 0);
  // the same glyphs drawn, under another heading and other glyph numbers
  EXPECT_EQ(fs::file_size(sheet) > 1000, true);
  EXPECT_NE(bytes_of("title_sheet.png"), bytes_of("latin_sheet.png"));
  expect_refused(kExe + " glyphs --sheet Title --out " + (dir_ / "no.png").string(), 2, "unknown character set");
  // With one pack set the valid indices end at 23, so 24 is the first one past the end.
  expect_refused(kExe + " glyphs --glyphs " + pack_ + " --sheet 24 --out " + (dir_ / "no.png").string(), 2,
                 "an index 0-23");
}

TEST_F(GlyphPackCli, ABadPackIsRefusedBeforeAnythingIsWritten) {
  std::vector<unsigned char> damaged = glyph_pack_bytes(copied_pack_glyphs({812}));
  damaged[20] = 0xFF;  // the set count
  const std::string bad = write("bad.vlg", damaged);
  const std::string out = (dir_ / "x.png").string();
  const std::string render_cmd = kExe + " render --quiet --size 32x18" + kModule + " --out " + out;
  expect_refused(render_cmd + " --glyphs " + (dir_ / "none.vlg").string(), 2, "--glyphs ");
  expect_refused(render_cmd + " --glyphs " + bad, 2, "not a usable glyph pack");
  // The same setting that works with the pack is refused without it.
  expect_refused(render_cmd + " --set 'Character Set=Title'", 2, "Character Set");
  // All three commands share this output path, so one check at the end covers them all.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
