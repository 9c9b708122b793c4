// The log file: its line format, its size limit, concurrent writers, the temporary directory it
// lives in, and what a planted file or link in that (shared) directory cannot make it do.
#include "log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform_files.h"

namespace fs = std::filesystem;

namespace {

// Reads the bytes untranslated, so a stray carriage return would show up in the text. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so the bytes are on file before
// the log is called.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The current local time in the log's own stamp format. Taken before and after a call, two of
// these bracket the stamp the log wrote.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Group 1 is the stamp, group 2 the message. The dot does not match a line feed, so a match also
// proves that the text is a single line.
const std::regex kLine(R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] (.*))");

// Runs each test with TMPDIR pointing at a fresh directory of its own.
class LogFile : public ::testing::Test {
 protected:
  // mkdtemp fills in the X characters in place, so the pattern has to be a writable array and
  // holds the real path afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/vl-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The value is copied because setenv may invalidate the pointer getenv returned. The flag
    // tells a variable that was unset from one that was empty.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old, had_tmpdir_ = true;
    use_tmpdir(dir_.string());
  }
  // The environment belongs to the whole process, so the old state must be back before another
  // test runs.
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // log_path() keeps naming the file in dir_ after this call, so a test that moves TMPDIR has to
  // build its own path.
  static void use_tmpdir(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }
  fs::path log_path() const { return dir_ / "Vireloom.log"; }

  fs::path dir_;
  std::string saved_;
  bool had_tmpdir_ = false;
};

}  // namespace

TEST_F(LogFile, LinesAreTimeStampedAndAppended) {
  const std::string before = local_stamp();
  log_message("GPU device %u (%s) not used, rendering on the CPU: %s", 3u, "OpenCL", "no OpenCL device/context");
  log_message("CPU fallback: out of memory");
  const std::string after = local_stamp();

  const std::string text = read_file(log_path());
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  // Relies on the check above that the text ends in a line feed. Without one, find would return
  // npos, lf + 1 would wrap to 0 and the loop would never end.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  const char* messages[] = {"GPU device 3 (OpenCL) not used, rendering on the CPU: no OpenCL device/context",
                            "CPU fallback: out of memory"};
  for (int i = 0; i < 2; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
    // Same fixed-width format: string order is time order.
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);
    EXPECT_EQ(m[2].str(), messages[i]);
  }
}

TEST_F(LogFile, ALineFeedInAnArgumentContinuesOnUnstampedLines) {
  log_message("clBuildProgram failed %d: %s", -11, "line one\nline two");
  const std::string text = read_file(log_path());
  std::smatch m;
  // The match has to cover the whole file, so a second stamp before "line two" would fail it.
  const std::regex whole(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] clBuildProgram failed -11: line one\nline two\n)");
  EXPECT_TRUE(std::regex_match(text, whole)) << text;
}

// The size that counts is the one found before the append. A file of exactly the limit is kept
// although the new line takes it past the limit; one byte more and it is emptied.
TEST_F(LogFile, AFileOverTheLimitIsEmptiedFirst) {
  const struct {
    std::size_t size;
    bool emptied;
  } cases[] = {
      {kLogSizeLimit - 1, false}, {kLogSizeLimit, false}, {kLogSizeLimit + 1, true}, {3 * kLogSizeLimit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("existing size " + std::to_string(c.size));
    const std::string old(c.size, 'o');
    write_file(log_path(), old);
    log_message("after %zu", c.size);
    const std::string text = read_file(log_path());
    const std::string kept = c.emptied ? "" : old;
    ASSERT_GT(text.size(), kept.size());
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
    std::smatch m;
    // What remains after the kept bytes, less the closing line feed. The size check above keeps
    // the subtraction from wrapping.
    const std::string line = text.substr(kept.size(), text.size() - kept.size() - 1);
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line.substr(0, 80);
    EXPECT_EQ(m[2].str(), "after " + std::to_string(c.size));
    // Each case starts without a log file.
    fs::remove(log_path());
  }
}

TEST_F(LogFile, ConcurrentWritersNeverInterleave) {
  // Lines longer than a stdio buffer reach the file in several writes, which would interleave
  // without the log's lock.
  constexpr int kThreads = 2;
  constexpr int kPerThread = 40;
  const std::string payload(10000, 'x');
  // Holds each thread until both are running, so that their writes overlap.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) log_message("T%d %d %s", t, i, payload.c_str());
    });
  }
  for (std::thread& th : threads) th.join();

  const std::string text = read_file(log_path());
  // Parsed by hand: a regex over the 10,000-character payload recurses once per character.
  const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  // The message number expected next from each thread. Order is checked within a thread only,
  // since the threads may take turns in any way.
  int next[kThreads] = {};
  int count = 0;
  for (std::size_t start_at = 0; start_at < text.size();) {
    const std::size_t lf = text.find('\n', start_at);
    ASSERT_NE(lf, std::string::npos);
    const std::string l = text.substr(start_at, lf - start_at);
    // 22 is the length of the stamp prefix: two brackets, 19 characters of date and time, and a
    // space.
    ASSERT_GT(l.size(), 22u) << "broken line " << count;
    ASSERT_TRUE(std::regex_match(l.substr(0, 22), stamp)) << "broken line " << count << ": " << l.substr(0, 60);
    int t = -1, i = -1, used = 0;
    // %n stores the characters consumed but is not counted in the result, hence 2. For "T1 7 "
    // used is 5, so the payload starts at 22 + 5 = 27.
    ASSERT_EQ(std::sscanf(l.c_str() + 22, "T%d %d %n", &t, &i, &used), 2) << "broken line " << count;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l.substr(0, 60);
    const std::string rest = l.substr(22 + static_cast<std::size_t>(used));
    ASSERT_EQ(rest, payload) << "broken line " << count << ": " << l.substr(0, 60);
    EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
    ++count;
    start_at = lf + 1;
  }
  // 2 x 40 = 80 lines: no message may be lost either.
  EXPECT_EQ(count, kThreads * kPerThread);
}

TEST_F(LogFile, APlantedSymbolicLinkIsNotFollowed) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  // Longer than the limit: following the link would also truncate it.
  const std::string victim_bytes(kLogSizeLimit + 10, 'v');
  write_file(elsewhere / "victim", victim_bytes);

  const struct {
    const char* what;
    fs::path target;
  } cases[] = {{"link to an existing file", elsewhere / "victim"}, {"dangling link", elsewhere / "created"}};
  // The first link would expose a write through it, the second an open that creates its target.
  // The link itself must also survive, neither replaced nor removed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_symlink(c.target, log_path());
    log_message("must not arrive");
    EXPECT_TRUE(fs::is_symlink(log_path()));
    EXPECT_EQ(read_file(elsewhere / "victim"), victim_bytes);
    EXPECT_FALSE(fs::exists(elsewhere / "created"));
    fs::remove(log_path());
  }
}

// A hard link is a regular file under a second name, so refusing symbolic links does not catch it.
TEST_F(LogFile, APlantedHardLinkIsNotWrittenThrough) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  write_file(elsewhere / "victim", "precious\n");
  fs::create_hard_link(elsewhere / "victim", log_path());
  log_message("must not arrive");
  EXPECT_EQ(read_file(elsewhere / "victim"), "precious\n");
}

// Root is not held back by permission bits, so an unchanged file shows that the log itself refuses
// a file it does not own.
TEST_F(LogFile, AnotherUsersFileIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  write_file(log_path(), "theirs\n");
  ASSERT_EQ(chown(log_path().c_str(), 65534, 65534), 0);
  log_message("must not arrive");
  EXPECT_EQ(read_file(log_path()), "theirs\n");
}

// Nothing has the pipe open for reading, and a plain open for writing waits for a reader.
TEST_F(LogFile, APlantedFifoDoesNotBlockTheCaller) {
  ASSERT_EQ(mkfifo(log_path().c_str(), 0666), 0);
  log_message("must not block");  // a blocking open would hang here
  EXPECT_TRUE(fs::is_fifo(log_path()));
}

TEST_F(LogFile, IsCreatedReadableAndWritableByItsOwnerOnly) {
  // With no mask, the mode seen is the one the log asked for. Under a mask of 077, even a request
  // for 0666 would end up as 0600 and hide the difference.
  const mode_t old_mask = umask(0);
  log_message("first");
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(LogFile, DirectoryPathsUpTo992CharactersAreUsed) {
  // A directory whose path, with the separator the log adds, has exactly `length` characters.
  auto directory_of_length = [&](const char* tag, std::size_t length) {
    std::string p = (dir_ / tag).string();
    while (p.size() + 1 + 200 + 1 + 10 < length) p += "/" + std::string(200, 'd');
    // Sized so that path and separator come to length. The loop above leaves this last name 10 to
    // 210 characters, never empty and below the usual 255 limit for one name.
    p += "/" + std::string(length - p.size() - 2, 'e');
    fs::create_directories(p);
    EXPECT_EQ(p.size() + 1, length);
    return fs::path(p);
  };
  const struct {
    std::size_t length;
    bool logged;
  } cases[] = {{992, true}, {993, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("directory of " + std::to_string(c.length) + " characters");
    // Each case gets its own subtree, so neither finds the other's file.
    const fs::path d = directory_of_length(c.logged ? "used" : "dropped", c.length);
    use_tmpdir(d.string());
    log_message("long directory");
    EXPECT_EQ(fs::exists(d / "Vireloom.log"), c.logged);
  }
}

// The log does not create the directory it is pointed at.
TEST_F(LogFile, AMissingDirectoryDropsTheMessage) {
  use_tmpdir((dir_ / "missing").string());
  log_message("nowhere to go");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(TempDirectory, TmpdirWithOneTrailingSeparatorElseTheSystemDefault) {
  const struct {
    const char* tmpdir;  // null: unset
    const char* expected;
  } cases[] = {
      {"/var/scratch", "/var/scratch/"},
      {"/var/scratch/", "/var/scratch/"},
      {"/", "/"},
      {"", "/tmp/"},
      {nullptr, "/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    char buffer[64];
    // The result is the length without the terminating null.
    const std::size_t n = temp_directory(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(n, std::string(c.expected).size());
  }
}

// 13 characters need 14 bytes with the terminator. The result is 13 both times, so a caller learns
// that nothing was written by seeing a result not below its buffer size.
TEST(TempDirectory, APathThatDoesNotFitIsNotWrittenButMeasured) {
  setenv("TMPDIR", "/var/scratch", 1);  // "/var/scratch/": 13 characters
  char fits[14];
  EXPECT_EQ(temp_directory(fits, sizeof fits), 13u);
  EXPECT_EQ(std::string(fits), "/var/scratch/");
  char short_by_one[13] = "untouched";
  EXPECT_EQ(temp_directory(short_by_one, sizeof short_by_one), 13u);
  EXPECT_EQ(std::string(short_by_one), "untouched");
}
