// Files beneath a held folder: names that would leave it, links at any depth (dangling, to a
// file, to a folder, also to a folder inside), writes that never overwrite unasked and never
// leave a temporary file, the whole file system as the folder, and links swapped in and out
// while files are written and read. Every test runs on the openat2 resolution (where the kernel
// has it) and on the one-folder-at-a-time walk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "confined_dir.h"
#include "folder_tree.h"
#include "frame_output.h"

namespace fs = std::filesystem;

namespace {

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const char* walk_name(ConfinedWalk w) { return w == ConfinedWalk::walk ? "Walk" : "Automatic"; }

class ConfinedDirTest : public ::testing::TestWithParam<ConfinedWalk> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    base_ = fs::canonical(fs::temp_directory_path()) / ("vireloom-confined-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(base_);
    in_ = base_ / "root";
    out_ = base_ / "outside";
    fs::create_directories(in_);
    fs::create_directories(out_);
    std::string error;
    ASSERT_TRUE(root_.open(in_.string(), error, "the root", GetParam())) << error;
    if (GetParam() == ConfinedWalk::walk) {
      EXPECT_FALSE(root_.uses_openat2());
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_, in_, out_;
  ConfinedDir root_;
};

TEST_P(ConfinedDirTest, NamesThatAreNotInsideAreRefusedBeforeAnythingIsMade) {
  spit(out_ / "x.json", "OUTSIDE");
  const std::string names[] = {"",       "/abs.json", "../x.json",   "a/../../outside/x.json", "a/..", "..", ".",
                               "./x.json", "a//b.json", "a/",          "sub\\x.json", std::string("a\0b.json", 8),
                               "a/./b.json"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string error, text;
    ConfinedKind kind;
    EXPECT_EQ(root_.write(name, "IN", 2, true, error), ConfinedStatus::bad_name);
    EXPECT_EQ(error, "\"" + name + "\" is not a name inside the root");
    EXPECT_EQ(root_.read(name, text, error), ConfinedStatus::bad_name);
    EXPECT_EQ(root_.kind(name, kind, error), ConfinedStatus::bad_name);
    EXPECT_EQ(root_.make_folders(name, error), ConfinedStatus::bad_name);
    EXPECT_EQ(root_.remove(name, error), ConfinedStatus::bad_name);
  }
  EXPECT_TRUE(fs::is_empty(in_));  // not even the folder "a" of "a/../../x.json"
  EXPECT_EQ(tree(out_), (std::map<std::string, std::string>{{"x.json", "OUTSIDE"}}));
}

// A link at any place of a name is refused by every operation, and nothing it points to is
// made, changed, read or removed.
TEST_P(ConfinedDirTest, LinksAnywhereInANameAreRefusedNotFollowed) {
  spit(out_ / "x.json", "OUTSIDE");
  spit(out_ / "secret.json", "SECRET");
  fs::create_directories(in_ / "a" / "b");
  fs::create_directories(in_ / "real");
  spit(in_ / "real" / "x.json", "REAL");
  fs::create_symlink(out_ / "new.json", in_ / "dangle.json");        // points at nothing yet
  fs::create_symlink(out_ / "secret.json", in_ / "file.json");       // at a file
  fs::create_symlink(out_, in_ / "L");                               // at a folder, at each depth
  fs::create_symlink(out_, in_ / "a" / "L");
  fs::create_symlink(out_, in_ / "a" / "b" / "L");
  fs::create_symlink("../outside", in_ / "a" / "rel");               // relative
  fs::create_symlink(in_ / "real", in_ / "inner");                   // at a folder inside
  const auto outside_before = tree(out_);
  const auto inside_before = tree(in_);
  struct Case {
    std::string name, link;
  } cases[] = {
      {"dangle.json", "dangle.json"}, {"file.json", "file.json"}, {"L/x.json", "L"},
      {"a/L/x.json", "a/L"},          {"a/b/L/x.json", "a/b/L"},  {"a/rel/x.json", "a/rel"},
      {"inner/x.json", "inner"},      {"a/L/new/x.json", "a/L"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string where = k.link == k.name ? "\"" + k.name + "\"" : "\"" + k.link + "\" in \"" + k.name + "\"";
    std::string error, text;
    ConfinedKind kind;
    for (bool replace : {false, true}) {
      EXPECT_EQ(root_.write(k.name, "IN", 2, replace, error), ConfinedStatus::link);
      EXPECT_EQ(error, where + " is a link, and links inside the root are not followed");
    }
    ConfinedFile file;
    EXPECT_EQ(root_.create(k.name, true, file, error), ConfinedStatus::link);
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(root_.read(k.name, text, error), ConfinedStatus::link);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(root_.kind(k.name, kind, error), ConfinedStatus::link);
    if (k.link != k.name) {
      EXPECT_EQ(root_.remove(k.name, error), ConfinedStatus::link);
      EXPECT_EQ(root_.make_folders(k.name, error), ConfinedStatus::link);
      std::vector<std::string> names;
      EXPECT_EQ(root_.list(k.link, names, error), ConfinedStatus::link);
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(root_.can_write_in(k.link, error), ConfinedStatus::link);
    }
  }
  EXPECT_EQ(tree(out_), outside_before);
  EXPECT_EQ(tree(in_), inside_before);
  EXPECT_FALSE(fs::exists(out_ / "new.json"));
}

TEST_P(ConfinedDirTest, WritesMakeTheirFoldersAndNeverOverwriteUnasked) {
  std::string error, text;
  ASSERT_EQ(root_.write("looks/fire/a.json", "one", 3, false, error), ConfinedStatus::ok) << error;
  EXPECT_EQ(slurp(in_ / "looks" / "fire" / "a.json"), "one");
  EXPECT_EQ(root_.write("looks/fire/a.json", "two", 3, false, error), ConfinedStatus::exists);
  EXPECT_EQ(error, "looks/fire/a.json already exists");
  EXPECT_EQ(slurp(in_ / "looks" / "fire" / "a.json"), "one");
  ASSERT_EQ(root_.write("looks/fire/a.json", "three", 5, true, error), ConfinedStatus::ok) << error;
  ASSERT_EQ(root_.read("looks/fire/a.json", text, error), ConfinedStatus::ok) << error;
  EXPECT_EQ(text, "three");
  // A file that appears while another is written is not overwritten either.
  ConfinedFile late;
  ASSERT_EQ(root_.create("late.json", false, late, error), ConfinedStatus::ok) << error;
  ASSERT_EQ(::write(late.fd(), "mine", 4), 4);
  spit(in_ / "late.json", "theirs");
  EXPECT_EQ(late.commit(false, error), ConfinedStatus::exists);
  EXPECT_EQ(slurp(in_ / "late.json"), "theirs");
  // A fill that fails leaves nothing.
  EXPECT_EQ(root_.write("looks/failed.json", false,
                        [](int, std::string& e) {
                          e = "no bytes today";
                          return false;
                        },
                        error),
            ConfinedStatus::failed);
  EXPECT_EQ(error, "no bytes today");
  // Folders and files where the other is wanted.
  EXPECT_EQ(root_.write("looks/fire", "x", 1, true, error), ConfinedStatus::not_file);
  EXPECT_EQ(root_.write("looks/fire/a.json/b.json", "x", 1, true, error), ConfinedStatus::not_folder);
  EXPECT_EQ(error, "\"looks/fire/a.json\" in \"looks/fire/a.json/b.json\" is not a folder");
  ConfinedKind kind;
  ASSERT_EQ(root_.kind("looks/fire", kind, error), ConfinedStatus::ok);
  EXPECT_EQ(kind, ConfinedKind::folder);
  ASSERT_EQ(root_.kind("nowhere/x.json", kind, error), ConfinedStatus::ok);
  EXPECT_EQ(kind, ConfinedKind::none);
  // No temporary names are left behind.
  EXPECT_EQ(tree(in_), (std::map<std::string, std::string>{{"late.json", "theirs"},
                                                           {"looks", "/"},
                                                           {"looks/fire", "/"},
                                                           {"looks/fire/a.json", "three"}}));
}

TEST_P(ConfinedDirTest, OnlyPlainFilesAreRead) {
  ASSERT_EQ(mkfifo((in_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(in_ / "folder");
  std::string error, text;
  // A pipe is never opened for reading (which would wait for a writer).
  EXPECT_EQ(root_.read("pipe", text, error), ConfinedStatus::not_file);
  EXPECT_EQ(error, "\"pipe\" is not a file");
  EXPECT_EQ(root_.read("folder", text, error), ConfinedStatus::not_file);
  EXPECT_EQ(root_.read("missing.json", text, error), ConfinedStatus::missing);
  EXPECT_EQ(root_.read("nowhere/missing.json", text, error), ConfinedStatus::missing);
  EXPECT_EQ(error, "\"nowhere\" in \"nowhere/missing.json\" does not exist");
}

// A temporary name of this process that someone filled in advance (here with a link out) is
// taken over, never written through.
TEST_P(ConfinedDirTest, APlantedTemporaryNameIsNotFollowed) {
  fs::create_symlink(out_ / "planted", in_ / partial_name("x.json"));
  std::string error;
  ASSERT_EQ(root_.write("x.json", "IN", 2, false, error), ConfinedStatus::ok) << error;
  EXPECT_EQ(slurp(in_ / "x.json"), "IN");
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_EQ(tree(in_).size(), 1u);
}

// Writers of one name in one process take turns on its temporary name: each file is whole.
TEST_P(ConfinedDirTest, WritersOfOneNameTakeTurns) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const std::string text(100000, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) {
        std::string error;
        if (root_.write("same.json", text.data(), text.size(), true, error) == ConfinedStatus::ok) ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 120);
  const std::string text = slurp(in_ / "same.json");
  ASSERT_EQ(text.size(), 100000u);
  EXPECT_EQ(text, std::string(100000, text[0]));
  EXPECT_EQ(tree(in_).size(), 1u);
}

// "/" as the folder: every name of the file system is inside it, links still refused.
TEST_P(ConfinedDirTest, TheWholeFileSystemAsTheFolder) {
  ConfinedDir all;
  std::string error, text;
  ASSERT_TRUE(all.open("/", error, "", GetParam())) << error;
  EXPECT_EQ(all.path(), "/");
  const std::string rel = in_.string().substr(1);  // canonical: no links on the way
  ASSERT_EQ(all.write(rel + "/sub/x.json", "IN", 2, false, error), ConfinedStatus::ok) << error;
  ASSERT_EQ(all.read(rel + "/sub/x.json", text, error), ConfinedStatus::ok) << error;
  EXPECT_EQ(text, "IN");
  EXPECT_EQ(slurp(in_ / "sub" / "x.json"), "IN");
  fs::create_symlink(out_, in_ / "L");
  EXPECT_EQ(all.write(rel + "/L/x.json", "IN", 2, false, error), ConfinedStatus::link);
  EXPECT_EQ(error, "\"" + rel + "/L\" in \"" + rel + "/L/x.json\" is a link, and links inside / are not followed");
  EXPECT_EQ(all.write("/" + rel + "/y.json", "IN", 2, false, error), ConfinedStatus::bad_name);
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_P(ConfinedDirTest, TheFolderIsHeldNotItsName) {
  std::string error, text;
  ASSERT_EQ(root_.write("a.json", "first", 5, false, error), ConfinedStatus::ok) << error;
  // The folder's name now leads elsewhere; the held folder is still the one written in.
  fs::rename(in_, base_ / "moved");
  fs::create_symlink(out_, in_);
  ASSERT_EQ(root_.write("b.json", "second", 6, false, error), ConfinedStatus::ok) << error;
  ASSERT_EQ(root_.read("a.json", text, error), ConfinedStatus::ok) << error;
  EXPECT_EQ(text, "first");
  EXPECT_EQ(slurp(base_ / "moved" / "b.json"), "second");
  EXPECT_TRUE(fs::is_empty(out_));
}

// renameat2's exchange of two names; 0, or the reason it failed.
int exchange(const fs::path& a, const fs::path& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// How often each outcome came in a race, for the log.
void record(const char* what, int ok, int refused, int tries) {
  ::testing::Test::RecordProperty(what, std::to_string(ok) + " ok, " + std::to_string(refused) + " refused of " +
                                            std::to_string(tries));
}

constexpr int kRaceTries = 2000;
constexpr auto kRaceTime = std::chrono::seconds(1);

// One thread swaps a real folder and a link to a folder outside in and out of one name; the
// other writes and reads through that name. Nothing outside is ever written or read.
TEST_P(ConfinedDirTest, AFolderLinkSwappedInAndOutIsNeverFollowed) {
  fs::create_directories(in_ / "d");
  spit(in_ / "d" / "x.json", "inside");
  spit(out_ / "x.json", "OUTSIDE");
  fs::create_symlink(out_, in_ / "d.swap");
  std::atomic<bool> stop{false};
  int swap_error = 0;
  std::thread swapper([&] {
    while (!stop.load() && (swap_error = exchange(in_ / "d", in_ / "d.swap")) == 0) {
    }
  });
  int ok = 0, refused = 0, outside_reads = 0, tries = 0;
  const auto end = std::chrono::steady_clock::now() + kRaceTime;
  for (; tries < kRaceTries && std::chrono::steady_clock::now() < end; ++tries) {
    std::string error, text;
    const ConfinedStatus w = root_.write("d/x.json", "inside", 6, true, error);
    const ConfinedStatus r = root_.read("d/x.json", text, error);
    if (r == ConfinedStatus::ok && text != "inside") ++outside_reads;
    (w == ConfinedStatus::ok ? ok : refused)++;
  }
  stop.store(true);
  swapper.join();
  ASSERT_EQ(swap_error, 0) << std::strerror(swap_error);
  record("folder_swap_writes", ok, refused, tries);
  EXPECT_EQ(outside_reads, 0);
  EXPECT_EQ(tree(out_), (std::map<std::string, std::string>{{"x.json", "OUTSIDE"}}));
}

// The same with a file: a link to a file outside and the real file swap names, while the name
// is written (replacing) and read. A write that replaces the link ends the race, so the link is
// made again whenever it is gone.
TEST_P(ConfinedDirTest, AFileLinkSwappedInAndOutIsNeverFollowed) {
  spit(in_ / "f.json", "inside");
  spit(out_ / "secret.json", "OUTSIDE");
  fs::create_symlink(out_ / "secret.json", in_ / "f.swap");
  std::atomic<bool> stop{false};
  int swap_error = 0;
  std::thread swapper([&] {
    while (!stop.load() && (swap_error = exchange(in_ / "f.json", in_ / "f.swap")) == 0) {
      if (!fs::is_symlink(in_ / "f.json") && !fs::is_symlink(in_ / "f.swap")) {
        fs::create_symlink(out_ / "secret.json", in_ / "f.link");
        fs::rename(in_ / "f.link", in_ / "f.swap");
      }
    }
  });
  int ok = 0, refused = 0, outside_reads = 0, tries = 0;
  const auto end = std::chrono::steady_clock::now() + kRaceTime;
  for (; tries < kRaceTries && std::chrono::steady_clock::now() < end; ++tries) {
    std::string error, text;
    const ConfinedStatus w = root_.write("f.json", "written", 7, true, error);
    (w == ConfinedStatus::ok ? ok : refused)++;
    for (int i = 0; i < 4; ++i) {
      if (root_.read("f.json", text, error) == ConfinedStatus::ok && text != "inside" && text != "written")
        ++outside_reads;
    }
  }
  stop.store(true);
  swapper.join();
  ASSERT_EQ(swap_error, 0) << std::strerror(swap_error);
  record("file_swap_writes", ok, refused, tries);
  EXPECT_EQ(outside_reads, 0);
  EXPECT_EQ(tree(out_), (std::map<std::string, std::string>{{"secret.json", "OUTSIDE"}}));
}

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedDirTest, ::testing::Values(ConfinedWalk::automatic, ConfinedWalk::walk),
                         [](const ::testing::TestParamInfo<ConfinedWalk>& info) { return walk_name(info.param); });

}  // namespace
