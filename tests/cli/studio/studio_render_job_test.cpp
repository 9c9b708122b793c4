// The whole-clip render's child process: where and how it starts, and how it is stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "run_command.h"
#include "studio_render_job.h"

namespace fs = std::filesystem;

namespace {

RenderJobStatus ended(StudioRenderJob& job) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  RenderJobStatus s = job.status();
  while (s.state == RenderJobStatus::running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s = job.status();
  }
  return s;
}

// In the folder it is handed (whatever that folder's name leads to), with a terminal as its
// stderr (where the command draws its progress line), and without the server's descriptors.
TEST(StudioRenderJob, RunsInItsFolderOnATerminalWithoutTheServersDescriptors) {
  const fs::path dir = scratch_dir("job-folder");
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const int stray = open("/dev/null", O_RDONLY);  // as a socket the server opened without O_CLOEXEC
  ASSERT_GE(stray, 0);
  StudioRenderJob job;
  std::string error;
  const std::string script = "test -t 2 || { echo 'vireloom: no terminal'; exit 1; }; if test -e /proc/self/fd/" +
                             std::to_string(stray) + "; then echo 'vireloom: a descriptor leaked'; exit 1; fi; pwd -P";
  ASSERT_TRUE(job.start("/bin/sh", {"-c", script}, "x.mp4", error, folder)) << error;
  const RenderJobStatus s = ended(job);
  EXPECT_EQ(s.state, RenderJobStatus::done) << s.message;
  EXPECT_EQ(s.message, fs::canonical(dir).string());
  EXPECT_EQ(s.file, "x.mp4");
  close(stray);
  close(folder);
}

// Stop is Ctrl-C for the render, also when the server's threads block SIGINT (they leave it
// to one thread of their own).
TEST(StudioRenderJob, StopIsAnInterruptEvenWhereTheServerBlocksIt) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  StudioRenderJob job;
  std::string error;
  ASSERT_TRUE(job.start("/bin/sleep", {"60"}, "x.png", error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  job.stop();
  const RenderJobStatus s = ended(job);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(s.state, RenderJobStatus::failed);
  EXPECT_EQ(s.message, "vireloom render ended by signal " + std::to_string(SIGINT));
}

TEST(StudioRenderJob, AProgramThatCannotStartIsRefusedAtOnce) {
  StudioRenderJob job;
  std::string error;
  EXPECT_FALSE(job.start("/nonexistent/vireloom", {"render"}, "x.png", error));
  EXPECT_EQ(error, "cannot start vireloom render: No such file or directory");
  EXPECT_EQ(job.status().state, RenderJobStatus::idle);
  // and the next start works
  ASSERT_TRUE(job.start("/bin/true", {}, "x.png", error)) << error;
  EXPECT_EQ(ended(job).state, RenderJobStatus::done);
}

}  // namespace
