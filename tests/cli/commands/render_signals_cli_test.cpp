// SIGTERM (Slurm's scancel and time limit) and SIGHUP stop vireloom render and farm join as
// Ctrl-C does: a real process gets the real signal while it writes, removes its unfinished
// video, keeps the finished images whole, says so and exits 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image_read.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VIRELOOM_EXE;

bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1").code == 0; }

std::string text_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The files of a folder whose names start with `prefix`, hidden ones among them.
std::vector<std::string> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0 && e.is_regular_file()) names.push_back(n);
  }
  return names;
}

struct Stopped {
  bool exited = false;
  int code = -1;
  std::string err;
};

// Starts argv, waits until `writing` says it has begun to write (while it still runs), sends
// the signal, and collects how it ended.
template <class Writing>
Stopped stop_while_writing(const std::vector<std::string>& argv, int signal, const fs::path& err_file, Writing writing) {
  const pid_t pid = start_process(argv, err_file);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return {};
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !writing()) {
    if ((ended = waitpid(pid, &status, WNOHANG) == pid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(ended) << "it ended before it was signalled: " << text_of(err_file);
  if (!ended) {
    kill(pid, signal);
    waitpid(pid, &status, 0);
  }
  return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(err_file)};
}

}  // namespace

TEST(RenderSignals, StopAsCtrlCDoes) {
  const bool video = have_ffmpeg();
  const struct {
    int signal;
    const char* name;
    const char* out;  // in the scratch folder
    bool is_video;
  } cases[] = {
      {SIGTERM, "SIGTERM", "clip.mp4", true},
      {SIGHUP, "SIGHUP", "clip.mp4", true},
      {SIGTERM, "SIGTERM", "f_%06d.exr", false},
      {SIGHUP, "SIGHUP", "f_%06d.png", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    if (c.is_video && !video) continue;
    SCOPED_TRACE(std::string(c.name) + " " + c.out);
    const fs::path dir = scratch_dir("signal-" + std::to_string(index++));
    const fs::path err_file = dir.parent_path() / (dir.filename().string() + "-stderr.txt");
    const std::vector<std::string> argv = {kExe, "render", "--size", "160x90", "--frames", "0-100000", "--quiet",
                                           "--out", (dir / c.out).string()};
    // A video is being written once its hidden file has bytes; images once two are whole.
    const Stopped r = stop_while_writing(argv, c.signal, err_file, [&] {
      if (!c.is_video) return files_starting(dir, "f_").size() >= 2;
      const std::vector<std::string> partial = files_starting(dir, ".clip.mp4.partial-");
      std::error_code ec;
      return !partial.empty() && fs::file_size(dir / partial.front(), ec) > 0;
    });
    ASSERT_TRUE(r.exited) << "ended by the signal itself";
    EXPECT_EQ(r.code, 1) << r.err;
    if (c.is_video) {
      EXPECT_EQ(r.err, "vireloom: stopped by " + std::string(c.name) + "; " + (dir / c.out).string() + " was not written\n");
      EXPECT_TRUE(fs::is_empty(dir)) << "left behind: " << fs::directory_iterator(dir)->path();
      continue;
    }
    EXPECT_NE(r.err.find("vireloom: stopped by " + std::string(c.name) + " after "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 100001 frames; the finished frames are written\n"), std::string::npos) << r.err;
    EXPECT_TRUE(files_starting(dir, ".").empty()) << "a partial file is left";
    const std::vector<std::string> names = files_starting(dir, "f_");
    EXPECT_GE(names.size(), 2u);
    for (const std::string& n : names) {
      LoadedImage image;
      std::string error;
      EXPECT_TRUE(read_image((dir / n).string(), image, error)) << n << ": " << error;
      EXPECT_EQ(image.width, 160) << n;
    }
  }
}

// The join of a farm, stopped while it encodes: nothing of the video stays, and the frames
// the tasks wrote are as they were.
TEST(RenderSignals, AJoinStoppedLeavesNoVideo) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("signal-join");
  const fs::path frames = dir / "clip.frames";
  ASSERT_EQ(run_command(kExe + " render --size 160x90 --time 0 --quiet --out '" + (frames / "clip_%06d.png").string() + "'").code, 0);
  // One frame under many names: enough for the join to be encoding when the signal comes.
  constexpr int kFrames = 20000;
  for (int n = 1; n < kFrames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "clip_%06d.png", n);
    fs::create_hard_link(frames / "clip_000000.png", frames / name);
  }
  const fs::path err_file = dir.parent_path() / "signal-join-stderr.txt";
  const std::vector<std::string> argv = {kExe, "farm", "join", "--size", "160x90", "--quiet", "--frames",
                                         "0-" + std::to_string(kFrames - 1), "--out", (dir / "clip.mp4").string()};
  const Stopped r = stop_while_writing(argv, SIGTERM, err_file, [&] {
    const std::vector<std::string> partial = files_starting(dir, ".clip.mp4.partial-");
    std::error_code ec;
    return !partial.empty() && fs::file_size(dir / partial.front(), ec) > 0;
  });
  ASSERT_TRUE(r.exited) << "ended by the signal itself";
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, "vireloom: stopped by SIGTERM; " + (dir / "clip.mp4").string() + " was not written\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"clip.frames"});
  EXPECT_EQ(files_starting(frames, "clip_").size(), static_cast<size_t>(kFrames));
}
