// The vireloom glyphs command, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

// Runs the built executable as a child process and judges it by exit code, printed text and the
// files left in a scratch directory. Most tests go through run, which joins stderr onto stdout;
// the two that make packs call run_command directly because they check the streams apart. Binary
// results are decoded by hand, so the byte layout is pinned as well as the messages. Some commands
// reuse files left by earlier ones in the same test, which is how --force is checked.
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
  // The sizes follow from 1407 glyphs: at 4096 bytes each the atlas is 5763072 bytes.
  EXPECT_EQ(fs::file_size(dir / "atlas.bin"), 5763072u);
  // Two bytes an entry; set 22 starts at 1603 and has 1407 entries, so the table ends at 3010.
  EXPECT_EQ(fs::file_size(dir / "gtab.bin"), 3010u * 2);
  EXPECT_EQ(fs::file_size(dir / "ink.bin"), 1408u * 4);
  EXPECT_EQ(fs::file_size(dir / "metrics.bin"), 1407u * 16 * 4);
  std::ifstream json(dir / "charsets.json");
  const std::string text((std::istreambuf_iterator<char>(json)), {});
  EXPECT_NE(text.find("{\"index\": 10, \"name\": \"Alphanumeric\", \"start\": 998, \"count\": 62}"), std::string::npos);

  // the glyph table in the file is little-endian: entry 1603 is glyph 0, entry 3009 glyph 1406
  std::ifstream gtab(dir / "gtab.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(gtab)), {});
  // The unsigned char casts stop a byte of 0x80 or more from being sign-extended into the high
  // bits. Entry 3009 is bytes 6018 and 6019, 0x7E and 0x05, giving 0x057E, which is 1406.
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
  // A set can be given by index, by full name or as all; the inner quotes keep the shell from
  // splitting the name or parsing its brackets.
  for (const std::string set : {"0", "\"Korean (Hangul)\"", "all"}) {
    const fs::path out = dir / "sheet.png";
    // Otherwise the picture from the previous pass could satisfy the check when nothing new was
    // written.
    fs::remove(out);
    const CommandResult r = run("glyphs --sheet " + set + " --out " + out.string());
    ASSERT_EQ(r.code, 0) << set << ": " << r.out;
    std::ifstream f(out, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    // sig has no terminating NUL, so the length is given; a file shorter than 8 bytes leaves zeros
    // in it and fails the comparison.
    EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << set;
  }
}

TEST(CliGlyphs, BadInputGetsOneLineAndExitCode2) {
  const fs::path dir = scratch("bad");
  struct Case {
    std::string args;
    std::string says;
  };
  // Indices run from 0 to 22, so 23 is the first past the end. The test does not create the
  // missing folder, so there the write itself fails.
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

namespace {

const std::string kFonts = "/usr/share/fonts/truetype/dejavu/";
// scripts/setup.sh installs it (fonts-noto-color-emoji)
const std::string kColourFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Builds the value from the highest byte down: 89 05 00 00 gives 0x0589, which is 1417. The caller
// must make sure that at + 4 lies within b.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Rounds up to a multiple of 16 and leaves exact multiples alone: 48 stays 48, 49 becomes 64.
size_t align16(size_t n) { return (n + 15) / 16 * 16; }

}  // namespace

TEST(CliGlyphs, MakesAPackOfTheTextsCharactersAfterTheBuiltInSets) {
  const fs::path dir = scratch("make");
  const fs::path pack = dir / "vireloom.vlglyphs";
  const std::string make = "glyphs --make " + pack.string() + " --font " + kFonts + "DejaVuSansMono-Bold.ttf";
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " " + make + " --text 'VIRELOOM 2027'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Ten characters remain of VIRELOOM 2027: the second O and the second 2 are dropped and the
  // space is not drawn.
  EXPECT_EQ(r.out, "10 glyphs, set \"DejaVu Sans Mono Bold\", in " + pack.string() + " (5.6 MiB)\n");

  const std::string b = read_bytes(pack);
  ASSERT_GE(b.size(), 48u);
  EXPECT_EQ(b.substr(0, 8), "VLGLYPHS");
  const uint32_t glyphs = le32(b, 12), entries = le32(b, 16), sets = le32(b, 20), name_bytes = le32(b, 24);
  EXPECT_EQ(glyphs, 1407u + 10);
  EXPECT_EQ(entries, 3010u + 10);
  EXPECT_EQ(sets, 24u);
  EXPECT_EQ(le32(b, 32), b.size());
  // the code points follow the atlas, the ink areas and the metrics (16 floats a glyph); the
  // names come last, the pack's own set after the built-in ones
  const size_t code_points = align16(align16(align16(48 + glyphs * 4096ull) + (glyphs + 1) * 4ull) + glyphs * 64ull);
  std::string drawn;
  // Glyphs below 1407 are the built-in ones. The cast loses nothing because the text is ASCII, and
  // the result shows that characters keep their order of first appearance.
  for (uint32_t g = 1407; g < glyphs; ++g) drawn += static_cast<char>(le32(b, code_points + 4 * g));
  EXPECT_EQ(drawn, "VIRELOM207");
  // Steps over 4 bytes a glyph of code points, 2 bytes an entry and 8 bytes a set, with sections
  // padded to 16; 1417 glyphs, 3020 entries and 24 sets give 5912368.
  const size_t names = align16(align16(code_points + glyphs * 4ull) + entries * 2ull) + sets * 8ull;
  const std::string all_names = b.substr(align16(names), name_bytes);
  EXPECT_EQ(all_names.rfind("Kelvane Code", 0), 0u);  // the built-in names first
  // NULs end the names, so without a length the string would stop at the first one: 13 + 1 + 21 +
  // 1 is 36.
  EXPECT_NE(all_names.find(std::string("Mix: All Sets\0DejaVu Sans Mono Bold\0", 36)), std::string::npos);

  // a pure function of the fonts and the text: again, from a file, and with --force
  std::ofstream(dir / "chars.txt") << "VIRELOOM\n2027\n";
  const fs::path again = dir / "again.vlglyphs";
  const CommandResult from_file = run_command(std::string(VIRELOOM_EXE) + " glyphs --make " + again.string() +
                                              " --font " + kFonts + "DejaVuSansMono-Bold.ttf --characters " +
                                              (dir / "chars.txt").string());
  ASSERT_EQ(from_file.code, 0) << from_file.err;
  // The file has newlines where the argument had a space; none are drawn, so the bytes must match.
  EXPECT_EQ(read_bytes(again), b);
  const CommandResult forced = run_command(std::string(VIRELOOM_EXE) + " " + make + " --text 'VIRELOOM 2027' --force");
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(read_bytes(pack), b);

  // another name, another rule: other bytes
  const CommandResult named = run_command(std::string(VIRELOOM_EXE) + " " + make +
                                          " --text 'VIRELOOM 2027' --force --name 'Rain Type' --size-rule fill");
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_NE(named.out.find("set \"Rain Type\""), std::string::npos) << named.out;
  EXPECT_NE(read_bytes(pack), b);
}

TEST(CliGlyphs, MakeRefusesWhatItCannotDrawAndWritesNothing) {
  ASSERT_TRUE(fs::is_regular_file(kColourFont)) << kColourFont << " is missing: scripts/setup.sh installs fonts-noto-color-emoji";
  const fs::path dir = scratch("make-refused");
  const std::string mono = " --font " + kFonts + "DejaVuSansMono.ttf";
  std::ofstream(dir / "notes.txt") << "a font it is not\n";
  // A lone 0xE9 after three ASCII bytes, hence byte 3 in the expected message, counted from 0.
  std::ofstream(dir / "latin1.txt") << "caf\xE9\n";
  std::ofstream(dir / "blank.txt") << " \n\t\n";
  std::ofstream(dir / "huge.txt") << std::string((1u << 20) + 1, 'a');
  std::ofstream(dir / "taken.vlglyphs") << "mine\n";
  std::string many;  // 4097 different characters
  // Encodes three-byte UTF-8 by hand: U+4E00 becomes E4 B8 80. The text is 12291 bytes, far below
  // the 1 MiB cap, so it is the number of different characters that gets it refused.
  for (uint32_t cp = 0x4E00; cp < 0x4E00 + 4097; ++cp) {
    many += static_cast<char>(0xE0 | cp >> 12);
    many += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    many += static_cast<char>(0x80 | (cp & 0x3F));
  }
  std::ofstream(dir / "many.txt") << many;
  const std::string out = " --make " + (dir / "pack.vlglyphs").string();
  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  // The exit code depends on where the text came from: bad UTF-8 or blank text gives 1 from a file
  // and 2 from --text. A colour font is refused even behind a font that could draw the text.
  // --name latin clashes although --sheet latin finds no set, so the name check is looser than the
  // lookup.
  const Case cases[] = {
      // fonts and files: 1
      {out + mono + " --text 'a\u222Eb'", 1, "the font has no U+222E '\u222E' (DejaVuSansMono.ttf)"},
      {out + " --font " + (dir / "notes.txt").string() + " --text a", 1, "notes.txt: not a font file"},
      {out + " --font " + dir.string() + " --text a", 1, "not a file"},
      {out + " --font " + kColourFont + " --text '\U0001F600'", 1, kColourFont + " is a colour font"},
      {out + mono + " --font " + kColourFont + " --text a", 1, kColourFont + " is a colour font"},
      {out + mono + " --characters " + (dir / "latin1.txt").string(), 1, "latin1.txt: the text is not valid UTF-8 (byte 3)"},
      {out + mono + " --characters " + (dir / "blank.txt").string(), 1, "no characters"},
      {out + mono + " --characters " + (dir / "huge.txt").string(), 1, "huge.txt: it is 1048577 bytes, more than the 1 MiB"},
      {out + mono + " --characters " + (dir / "many.txt").string(), 1, "4097 different characters; a pack holds at most 4096"},
      {out + mono + " --characters " + (dir / "absent.txt").string(), 1, "cannot read"},
      // usage: 2
      {out + mono + " --text $'ab\\xff'", 2, "--text: the text is not valid UTF-8 (byte 2)"},
      {out + mono + " --text ' \t '", 2, "no characters to draw"},
      {out + mono + " --text ab --name latin", 2, "taken by a built-in set"},
      {out + mono + " --text ab --name 'A name far longer than thirty-one bytes'", 2, "longer than 31 bytes"},
      {out + mono + " --text ab --size-rule big", 2, "--size-rule is keep or fill"},
      {out + " --text ab", 2, "--make needs --font"},
      {out + mono, 2, "--text TEXT or --characters"},
      {out + mono + " --text ab --characters " + (dir / "blank.txt").string(), 2, "one of them"},
      {mono + " --text ab", 2, "go with --make"},
      {out + mono + " --text ab --sheet 1", 2, "--make goes alone"},
      {" --make " + (dir / "taken.vlglyphs").string() + mono + " --text ab", 2, "--force"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // bash for the $'...' of raw bytes
    const CommandResult r = run_command("bash -c " + std::string("\"") + VIRELOOM_EXE + " glyphs" + c.args + "\"");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A successful run prints a line such as 10 glyphs, set, so this text would mean a pack was
    // reported.
    EXPECT_EQ(r.out.find("glyphs, set"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "pack.vlglyphs"));
  EXPECT_EQ(read_bytes(dir / "taken.vlglyphs"), "mine\n");
  // A refused run must not leave a temporary file beside the target either.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST(CliGlyphs, HelpTellsHowToMakeAPack) {
  const CommandResult r = run("glyphs --help");
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* part : {"--make PACK", "--font FILE", "--characters FILE.txt", "--size-rule keep|fill", "4096"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}
