// The frame scheduler: thread planning, the job loop, abort, the count of renders in
// progress, pictures that do not depend on the threads that drew them, and the render pool
// whose workers serve the calls (reuse, calls on several threads, shutdown, idle workers,
// fork).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cpu_images.h"
#include "render_tile.h"
#include "frame_scheduler.h"
#include "one_processor.h"
#include "platform.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(PlanCpuThreads, SharesProcessorsAndCaps) {
  const struct {
    int32_t requested, os_count, others;
    int64_t jobs;
    int32_t threads;
  } cases[] = {
      {0, 8, 0, 1000, 8},      // lone render
      {0, 8, 1, 1000, 4},      // second of two
      {0, 8, 2, 1000, 2},      // 8 / 3
      {0, 8, 3, 1000, 2},      // three others
      {0, 8, 7, 1000, 1},
      {0, 8, 8, 1000, 1},      // eight or more others: no worker
      {0, 8, 500, 1000, 1},
      {0, 8, -3, 1000, 8},     // a negative count divides by 1
      {0, 0, 0, 1000, 4},      // processor count unknown: 4
      {0, -1, 1, 1000, 2},
      {-5, 0, 0, 1000, 4},     // any non-positive request is automatic
      {0, 256, 0, 1000, 64},   // MAX_CPU_THREADS
      {0, 256, 1, 1000, 64},
      {0, 256, 3, 1000, 64},
      {0, 256, 4, 1000, 51},
      {100, 8, 0, 1000, 64},   // a fixed count is capped too ...
      {100, 8, 0, 3, 3},       // ... and never exceeds the jobs
      {0, 8, 0, 3, 3},
      {5, 1, 9, 1000, 5},      // a fixed count ignores processors and others
      {1, 64, 0, 1000, 1},
      {4, 8, 0, 0, 1},         // at least the calling thread
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_cpu_threads(c.requested, c.os_count, c.others, c.jobs), c.threads)
        << "requested " << c.requested << ", " << c.os_count << " processors, " << c.others << " others, "
        << c.jobs << " jobs";
  }
}

// Records which thread ran each job, and how often.
struct JobLog {
  explicit JobLog(int64_t n) : runs(static_cast<size_t>(n)), on_caller(static_cast<size_t>(n)) {}
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<bool>> on_caller;
  std::thread::id caller = std::this_thread::get_id();
  std::function<void(int64_t)> job() {
    return [this](int64_t j) {
      runs[static_cast<size_t>(j)].fetch_add(1);
      on_caller[static_cast<size_t>(j)] = std::this_thread::get_id() == caller;
    };
  }
  int caller_jobs() const {
    int n = 0;
    for (const auto& c : on_caller) n += c.load();
    return n;
  }
};

#if defined(__linux__)
// A process held to some processors (taskset, a farm's allocation, vireloom --threads) counts
// those, not the machine's: else each render starts a thread per processor of the machine.
TEST(PlanCpuThreads, AutomaticCountIsTheProcessorsTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(logical_processor_count(), CPU_COUNT(&all));
  int counted = 0;
  std::thread held([&counted] {  // affinity is per thread: the test's own stays as it is
    const OneProcessor one;
    if (one.held()) counted = logical_processor_count();
  });
  held.join();
  EXPECT_EQ(counted, 1);
}
#endif

TEST(RunJobs, EveryJobRunsExactlyOnce) {
  for (int32_t threads : {1, 2, 7, 64}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    JobLog log(2000);
    std::mutex m;
    std::set<std::thread::id> ids;
    const auto record = log.job();
    const bool done = run_jobs(
        2000, threads,
        [&](int64_t j) {
          record(j);
          std::lock_guard<std::mutex> lock(m);
          ids.insert(std::this_thread::get_id());
        },
        {});
    EXPECT_TRUE(done);
    for (int64_t j = 0; j < 2000; ++j) ASSERT_EQ(log.runs[static_cast<size_t>(j)].load(), 1) << "job " << j;
    EXPECT_LE(ids.size(), static_cast<size_t>(threads));
    if (threads == 1) {
      EXPECT_EQ(log.caller_jobs(), 2000);
    }
  }
}

TEST(RunJobs, AbortCheckIsAskedBeforeEachCallerJobAndOnceAtTheEnd) {
  for (int64_t jobs : {0, 1, 5, 130}) {
    int calls = 0;
    JobLog log(jobs);
    EXPECT_TRUE(run_jobs(jobs, 1, log.job(), [&] {
      ++calls;
      return false;
    }));
    EXPECT_EQ(calls, jobs + 1) << jobs << " jobs";
  }
}

TEST(RunJobs, ImmediateAbortRunsNothingOnTheCallingThread) {
  for (int32_t threads : {1, 4}) {
    JobLog log(500);
    int calls = 0;
    EXPECT_FALSE(run_jobs(500, threads, log.job(), [&] {
      ++calls;
      return true;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.caller_jobs(), 0) << threads << " threads";
  }
}

TEST(RunJobs, AbortLeavesTheJobsHandedOutSoFarDoneAndNoOthers) {
  // Jobs are handed out in index order and each one taken runs to its end, so an abort
  // leaves a prefix of the jobs done, each once. Worker jobs are held until well after the
  // abort's answer (the calling thread marks the queue stopped just after it), so the workers
  // cannot finish the frame first, and each must stop after the job it holds.
  for (int32_t threads : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    JobLog log(5000);
    std::atomic<bool> answered{false}, released{false};
    std::thread releaser([&] {
      while (!answered.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      released = true;
    });
    const auto record = log.job();
    auto job = [&](int64_t j) {
      record(j);
      if (std::this_thread::get_id() != log.caller) {
        while (!released.load()) std::this_thread::yield();
      }
    };
    int calls = 0;
    EXPECT_FALSE(run_jobs(5000, threads, job, [&] {
      if (++calls < 4) return false;
      answered = true;
      return true;
    }));
    releaser.join();
    size_t done = 0;
    while (done < log.runs.size() && log.runs[done].load() == 1) ++done;
    for (size_t j = done; j < log.runs.size(); ++j) ASSERT_EQ(log.runs[j].load(), 0) << "job " << j;
    EXPECT_EQ(log.caller_jobs(), 3);
    EXPECT_GE(done, 3u);
    EXPECT_LE(done, 3u + static_cast<size_t>(threads - 1));
  }
}

TEST(RunJobs, JobThatThrowsOnAWorkerIsRethrownAfterTheJoin) {
  // The calling thread's first job waits until a worker has thrown, so a worker surely does.
  std::atomic<bool> thrown{false};
  std::atomic<int> ran{0};
  const std::thread::id caller = std::this_thread::get_id();
  auto job = [&](int64_t) {
    ran.fetch_add(1);
    if (std::this_thread::get_id() != caller) {
      if (!thrown.exchange(true)) throw std::runtime_error("worker job failed");
      return;
    }
    while (!thrown.load()) std::this_thread::yield();
  };
  EXPECT_THROW(run_jobs(200, 4, job, {}), std::runtime_error);
  EXPECT_TRUE(thrown.load());
  EXPECT_EQ(ran.load(), 200);  // the others went on; nothing is left half-handed
}

TEST(RunJobs, ExceptionOnTheCallingThreadStopsAndJoinsTheWorkers) {
  // Leaving with joinable threads would end the process; reaching the checks is the test.
  std::atomic<int> worker_jobs{0};
  std::atomic<bool> caller_failed{false};
  const std::thread::id caller = std::this_thread::get_id();
  // Workers hold their first job until the calling thread's job has failed, so they cannot
  // finish the frame first, however the threads are scheduled.
  auto job = [&](int64_t) {
    if (std::this_thread::get_id() == caller) {
      caller_failed.store(true);
      throw std::runtime_error("caller job failed");
    }
    while (!caller_failed.load()) std::this_thread::yield();
    worker_jobs.fetch_add(1);
  };
  EXPECT_THROW(run_jobs(1 << 24, 4, job, {}), std::runtime_error);
  EXPECT_LT(worker_jobs.load(), 1 << 24);  // the stop flag ended them early

  // The workers' jobs are held until the third check, so they cannot use up every job before
  // the calling thread gets there, however the threads are scheduled.
  std::atomic<int> calls{0};
  auto throwing_check = [&]() -> bool {
    if (calls.fetch_add(1) + 1 == 3) throw std::runtime_error("abort check failed");
    return false;
  };
  auto held_job = [&](int64_t) {
    if (std::this_thread::get_id() == caller) return;
    while (calls.load() < 3) std::this_thread::yield();
  };
  EXPECT_THROW(run_jobs(1 << 20, 4, held_job, throwing_check), std::runtime_error);
}

TEST(RenderFrameCpu, EmptyOutputDoesNothing) {
  unsigned char byte = 0x5A;
  const ZR_Params p = flat_block(4, 4, ZR_BG_COLOR, 1.0f, 1.0f, 1.0f);
  const PixelView views[] = {
      {nullptr, 4, 4, 16, PIXEL_ARGB8, 0, 0},  // no buffer
      {&byte, 0, 4, 16, PIXEL_ARGB8, 0, 0},
      {&byte, 4, 0, 16, PIXEL_ARGB8, 0, 0},
      {&byte, -1, 4, 16, PIXEL_ARGB8, 0, 0},
      {&byte, 4, -7, 16, PIXEL_ARGB8, 0, 0},
  };
  for (const PixelView& v : views) {
    int calls = 0;
    EXPECT_TRUE(render_frame_cpu(p, nullptr, v, 0, [&] {
      ++calls;
      return true;
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(active_cpu_render_count(), 0);
    EXPECT_EQ(byte, 0x5A);
  }
}

TEST(RenderFrameCpu, CoversEveryPixelOfAnyShape) {
  const struct {
    int32_t width, height, threads;
  } cases[] = {{1, 1, 0}, {1, 1, 8}, {65, 3, 0}, {65, 3, 2}, {100, 2, 3}, {130, 1, 64}, {64, 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.threads << " threads");
    Image out(c.width, c.height, PIXEL_ARGB8, 0xA5, 4);
    EXPECT_TRUE(render_frame_cpu(flat_block(c.width, c.height, ZR_BG_COLOR, 0.0f, 1.0f, 0.0f), nullptr, out.view,
                                 c.threads, {}));
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        uint8_t b[4];
        out.get(x, y, b);
        ASSERT_EQ(b[0], 255) << x << "," << y;
        ASSERT_EQ(b[2], 255) << x << "," << y;
      }
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out.at(c.width, y)[i], 0xA5) << "padding of row " << y;
    }
  }
}

TEST(RenderFrameCpu, CountsItselfWhileRunning) {
  Image out(8, 2, PIXEL_ARGB8);
  int32_t seen = -1;
  EXPECT_TRUE(render_frame_cpu(flat_block(8, 2, ZR_BG_COLOR), nullptr, out.view, 0, [&] {
    seen = active_cpu_render_count();
    return false;
  }));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(active_cpu_render_count(), 0);

  // and stops counting when the call is left by an exception
  EXPECT_THROW(render_frame_cpu(flat_block(8, 2, ZR_BG_COLOR), nullptr, out.view, 2,
                                []() -> bool { throw std::runtime_error("abort check failed"); }),
               std::runtime_error);
  EXPECT_EQ(active_cpu_render_count(), 0);
}

TEST(RenderFrameCpu, AbortStopsTheFrameWithLaterTilesUntouched) {
  // One thread: the abort on the fourth question leaves exactly the first three tiles.
  const int32_t w = 100, h = 2 * TILE_H;  // 2 x 2 tiles
  Image out(w, h, PIXEL_ARGB8, 0xA5);
  int calls = 0;
  EXPECT_FALSE(render_frame_cpu(flat_block(w, h, ZR_BG_COLOR, 1.0f, 1.0f, 1.0f), nullptr, out.view, 1,
                                [&] { return ++calls == 4; }));
  EXPECT_EQ(calls, 4);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int64_t job = int64_t{y / TILE_H} * 2 + x / TILE_W;
      uint8_t b[4];
      out.get(x, y, b);
      EXPECT_EQ(b[0], job < 3 ? 255 : 0xA5) << x << "," << y;
    }
  }

  // With workers the abort still decides the result.
  const int32_t big_h = 64 * TILE_H;  // 128 tiles for 4 threads
  Image wide(w, big_h, PIXEL_ARGB8, 0xA5);
  calls = 0;
  EXPECT_FALSE(render_frame_cpu(sample_xy_block(w, big_h, 0.0f), nullptr, wide.view, 4,
                                [&] { return ++calls == 2; }));
  EXPECT_EQ(active_cpu_render_count(), 0);
}

// Renders with the given thread count and returns the hash of the whole buffer.
uint64_t frame_hash(const ZR_Params& p, PixelLayout layout, int32_t threads) {
  Image out(p.out_w, p.out_h, layout, 0xA5, 8);
  EXPECT_TRUE(render_frame_cpu(p, nullptr, out.view, threads, {}));
  return hash_bytes(out.bytes);
}

TEST(RenderFrameCpu, PictureDoesNotDependOnTheThreadCount) {
  const struct {
    const char* what;
    ZR_Params block;
  } blocks[] = {{"xy", sample_xy_block(192, 108, 2.0f)}, {"z", sample_z_block(192, 108, 3.5f)}};
  const uint64_t blank = [] {
    Image untouched(192, 108, PIXEL_ARGB8, 0xA5, 8);
    return hash_bytes(untouched.bytes);
  }();
  for (const auto& b : blocks) {
    for (PixelLayout layout : {PIXEL_ARGB_FLOAT, PIXEL_ARGB8}) {
      SCOPED_TRACE(testing::Message() << b.what << " block, layout " << layout);
      Image reference(192, 108, layout, 0xA5, 8);
      render_spans(b.block, nullptr, reference.view);
      const uint64_t expected = hash_bytes(reference.bytes);
      ASSERT_NE(expected, blank);
      for (int32_t threads : {1, 3, 16, 64}) EXPECT_EQ(frame_hash(b.block, layout, threads), expected) << threads;
    }
  }
}

TEST(RenderFrameCpu, ConcurrentCallsEachGetTheirOwnPicture) {
  constexpr int kCalls = 4;
  std::vector<ZR_Params> blocks;
  std::vector<uint64_t> expected;
  for (int i = 0; i < kCalls; ++i) {
    blocks.push_back(i % 2 ? sample_z_block(96, 54, 0.7f * i) : sample_xy_block(96, 54, 0.7f * i));
    Image ref(96, 54, PIXEL_ARGB_FLOAT, 0xA5, 8);
    render_spans(blocks.back(), nullptr, ref.view);
    expected.push_back(hash_bytes(ref.bytes));
  }
  std::vector<uint64_t> got(kCalls);
  std::vector<int32_t> most_seen(kCalls, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kCalls) std::this_thread::yield();
      Image out(96, 54, PIXEL_ARGB_FLOAT, 0xA5, 8);
      EXPECT_TRUE(render_frame_cpu(blocks[static_cast<size_t>(i)], nullptr, out.view, 0, [&] {
        most_seen[static_cast<size_t>(i)] = std::max(most_seen[static_cast<size_t>(i)], active_cpu_render_count());
        return false;
      }));
      got[static_cast<size_t>(i)] = hash_bytes(out.bytes);
    });
  }
  for (std::thread& t : callers) t.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << "call " << i;
    EXPECT_GE(most_seen[static_cast<size_t>(i)], 1);
    EXPECT_LE(most_seen[static_cast<size_t>(i)], kCalls);
  }
  EXPECT_EQ(active_cpu_render_count(), 0);
}

}  // namespace

namespace {

TEST(TileRuns, CoverTheFrameInOrderAndShrinkTowardItsEnd) {
  const struct {
    int64_t tiles;
    int32_t threads;
  } cases[] = {{0, 4}, {1, 1}, {5, 1}, {7, 15}, {2040, 6}, {2040, 15}, {100000, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tiles << " tiles, " << c.threads << " threads");
    const std::vector<int64_t> runs = tile_runs(c.tiles, c.threads);
    ASSERT_GE(runs.size(), 1u);
    EXPECT_EQ(runs.front(), 0);
    EXPECT_EQ(runs.back(), c.tiles);
    for (size_t i = 1; i < runs.size(); ++i) {
      const int64_t size = runs[i] - runs[i - 1];
      EXPECT_GE(size, 1);
      if (c.threads == 1) {
        EXPECT_EQ(size, 1);  // one thread: tile by tile, as the abort rule expects
      }
      if (i >= 2) {
        EXPECT_LE(size, runs[i - 1] - runs[i - 2]);
      }
    }
    // the last runs are single tiles, so no thread is left with a long one at the end
    if (c.tiles > 0) {
      EXPECT_EQ(runs[runs.size() - 1] - runs[runs.size() - 2], 1);
    }
  }
}

}  // namespace

namespace {

// Holds every job that arrives until `count` are held at once, so that `count` threads must take
// part in the call (a thread holds one job at a time). Gives up after a minute: a call given too
// few threads then fails instead of hanging.
class Gathering {
 public:
  explicit Gathering(int count) : count_(count) {}
  bool arrive() {
    std::unique_lock<std::mutex> lock(m_);
    if (++arrived_ >= count_) all_.notify_all();
    return all_.wait_for(lock, std::chrono::minutes(1), [this] { return arrived_ >= count_; });
  }

 private:
  const int count_;
  int arrived_ = 0;
  std::mutex m_;
  std::condition_variable all_;
};

// What one call did: how often each job ran and which thread ran under each worker number.
struct CallLog {
  CallLog(int64_t jobs, int32_t threads) : runs(static_cast<size_t>(jobs)), thread_of(static_cast<size_t>(threads)) {}
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<std::thread::id>> thread_of;  // by worker number
  std::atomic<bool> misnumbered{false};                 // a number out of range, or on two threads
  std::thread::id caller = std::this_thread::get_id();

  void record(int64_t j, int32_t worker) {
    runs[static_cast<size_t>(j)].fetch_add(1);
    if (worker < 0 || static_cast<size_t>(worker) >= thread_of.size()) {
      misnumbered = true;
      return;
    }
    std::thread::id none;
    const std::thread::id me = std::this_thread::get_id();
    if (!thread_of[static_cast<size_t>(worker)].compare_exchange_strong(none, me) && none != me) misnumbered = true;
  }
  // The caller alone is number 0, and every worker number is a thread of its own.
  testing::AssertionResult numbered_one_per_thread() const {
    if (misnumbered) return testing::AssertionFailure() << "a worker number out of range or on two threads";
    std::set<std::thread::id> workers;
    for (size_t w = 0; w < thread_of.size(); ++w) {
      const std::thread::id t = thread_of[w].load();
      if (t == std::thread::id()) continue;
      if ((w == 0) != (t == caller)) return testing::AssertionFailure() << "worker " << w << " is on the wrong thread";
      if (w > 0 && !workers.insert(t).second) return testing::AssertionFailure() << "two numbers on one thread";
    }
    return testing::AssertionSuccess();
  }
  // The jobs run form a prefix, each run once; returns its length.
  size_t done_prefix() const {
    size_t done = 0;
    while (done < runs.size() && runs[done].load() == 1) ++done;
    for (size_t j = done; j < runs.size(); ++j) {
      if (runs[j].load() != 0) return SIZE_MAX;
    }
    return done;
  }
};

// A call of `threads` jobs on `threads` threads (on `pool`, else the process's) that holds
// every job until all are running, each job also doing `also`; returns the threads that ran
// them under worker numbers 1 and up.
std::set<std::thread::id> gathered_call(RenderPool* pool, int32_t threads, const WorkerJob& also = {}) {
  Gathering gathering(threads);
  CallLog log(threads, threads);
  std::atomic<bool> gathered{true};
  const WorkerJob job = [&](int64_t j, int32_t worker) {
    log.record(j, worker);
    if (also) also(j, worker);
    if (!gathering.arrive()) gathered = false;
  };
  EXPECT_TRUE(pool ? pool->run(threads, threads, job, {}) : run_worker_jobs(threads, threads, job, {}));
  EXPECT_TRUE(gathered.load()) << "the call did not get " << threads - 1 << " workers";
  EXPECT_EQ(log.done_prefix(), static_cast<size_t>(threads));
  EXPECT_TRUE(log.numbered_one_per_thread());
  std::set<std::thread::id> workers;
  for (size_t w = 1; w < log.thread_of.size(); ++w) workers.insert(log.thread_of[w].load());
  return workers;
}

TEST(RenderPool, LaterCallsReuseTheWorkersOfEarlierOnes) {
  const std::set<std::thread::id> first = gathered_call(nullptr, 6);
  ASSERT_EQ(first.size(), 5u);
  const int32_t workers = render_pool().worker_count();
  EXPECT_GE(workers, 5);
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(gathered_call(nullptr, 6), first) << "call " << call;
    EXPECT_EQ(render_pool().worker_count(), workers) << "call " << call;
  }
  // A smaller call takes some of the same threads, a larger one adds to them.
  const std::set<std::thread::id> smaller = gathered_call(nullptr, 3);
  EXPECT_TRUE(std::includes(first.begin(), first.end(), smaller.begin(), smaller.end()));
  const std::set<std::thread::id> larger = gathered_call(nullptr, 9);
  EXPECT_TRUE(std::includes(larger.begin(), larger.end(), first.begin(), first.end()));
}

TEST(RenderPool, CallsOnSeveralThreadsAtOnceEachHaveWorkersOfTheirOwn) {
  // Calls that end normally, that the check stops and whose jobs throw, side by side: each
  // call's jobs run once on its own numbered threads, whatever the others do.
  enum Kind { kWhole, kAborted, kThrows };
  constexpr int kCallers = 6, kCallsEach = 12;
  constexpr int64_t kJobs = 300;
  constexpr int32_t kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int call = 0; call < kCallsEach; ++call) {
        const Kind kind = static_cast<Kind>((c + call) % 3);
        CallLog log(kJobs, kThreads);
        const WorkerJob job = [&](int64_t j, int32_t worker) {
          log.record(j, worker);
          if (kind == kThrows && j == 40) throw std::runtime_error("job failed");
        };
        int checks = 0;
        const AbortCheck check = [&] { return kind == kAborted && ++checks == 30; };
        bool whole = false, thrown = false;
        try {
          whole = run_worker_jobs(kJobs, kThreads, job, check);
        } catch (const std::runtime_error&) {
          thrown = true;
        }
        // (the workers may finish a call's jobs before the check would have stopped it)
        const size_t done = log.done_prefix();
        const bool right = kind == kWhole     ? whole && done == kJobs
                           : kind == kAborted ? !thrown && (whole ? done == kJobs : checks == 30 && done >= 29)
                                              : thrown && log.runs[40].load() == 1;
        if (!right || done == SIZE_MAX || !log.numbered_one_per_thread()) {
          ADD_FAILURE() << "caller " << c << ", call " << call << ", kind " << kind << ": whole " << whole
                        << ", thrown " << thrown << ", jobs done " << done;
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(render_pool().worker_count(), MAX_CPU_THREADS - 1);
  // and the pool serves the next call whole
  EXPECT_EQ(gathered_call(nullptr, 5).size(), 4u);
}

TEST(RenderPool, ShutDownEndsTheWorkersAndLaterCallsRunOnTheCallingThread) {
  RenderPool pool;
  EXPECT_EQ(pool.worker_count(), 0);  // none until a call wants them
  EXPECT_EQ(gathered_call(&pool, 5).size(), 4u);
  EXPECT_EQ(pool.worker_count(), 4);
  pool.shut_down();
  EXPECT_EQ(pool.worker_count(), 0);
  CallLog log(200, 5);
  EXPECT_TRUE(pool.run(200, 5, [&log](int64_t j, int32_t w) { log.record(j, w); }, {}));
  EXPECT_EQ(log.done_prefix(), 200u);
  for (size_t w = 1; w < log.thread_of.size(); ++w) EXPECT_EQ(log.thread_of[w].load(), std::thread::id()) << w;
  pool.shut_down();  // twice is no harm, nor is the destructor after it
}

TEST(RenderPool, ShutDownDuringACallLeavesTheRestToItsCallingThread) {
  // The workers hold their first jobs until the shutdown has begun; the caller holds one of its
  // own until it is over. No worker may take a job after that, and every job still runs once.
  RenderPool pool;
  constexpr int64_t kJobs = 2000;
  CallLog log(kJobs, 4);
  std::atomic<bool> worker_running{false}, shutting{false}, shut{false}, worker_after_shut{false};
  std::atomic<int64_t> caller_jobs{0};
  bool whole = false;
  std::thread caller([&] {
    log.caller = std::this_thread::get_id();
    whole = pool.run(kJobs, 4, [&](int64_t j, int32_t w) {
      log.record(j, w);
      if (w != 0) {
        if (shut.load()) worker_after_shut = true;
        worker_running = true;
        while (!shutting.load()) std::this_thread::yield();
      } else if (caller_jobs.fetch_add(1) == 100) {
        while (!shut.load()) std::this_thread::yield();
      }
    }, {});
  });
  while (!worker_running.load()) std::this_thread::yield();
  shutting = true;
  pool.shut_down();
  EXPECT_EQ(pool.worker_count(), 0);
  shut = true;
  caller.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(log.done_prefix(), static_cast<size_t>(kJobs));
  EXPECT_FALSE(worker_after_shut.load());
  EXPECT_TRUE(log.numbered_one_per_thread());
}

TEST(RenderPool, IdleWorkersEndAndLaterCallsStartOthers) {
  // The process's pool on Windows: each worker holds the module, so an idle one ends.
  RenderPool pool(std::chrono::milliseconds(1));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(gathered_call(&pool, 4).size(), 3u) << "round " << round;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (pool.worker_count() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pool.worker_count(), 0) << "round " << round;
  }
}

#if defined(__linux__)
// The processors each thread of a gathered call of 4 threads may run on, as counts.
std::multiset<int> processors_of_a_call(RenderPool& pool) {
  std::mutex m;
  std::multiset<int> counts;
  gathered_call(&pool, 4, [&](int64_t, int32_t) {
    cpu_set_t mask;
    const int n = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : -1;
    std::lock_guard<std::mutex> lock(m);
    counts.insert(n);
  });
  return counts;
}

TEST(RenderPool, WorkersRunOnTheProcessorsOfTheCallingThread) {
  // The same three workers serve a thread held to one processor, then one that may use them
  // all, then the held one again: each time they run where the calling thread may, as threads
  // it started would.
  const int all = logical_processor_count();
  if (all < 2) GTEST_SKIP() << "one processor";
  RenderPool pool;
  const auto held_call = [&pool] {
    std::multiset<int> counts;
    std::thread held([&] {
      const OneProcessor one;
      if (one.held()) counts = processors_of_a_call(pool);
    });
    held.join();
    return counts;
  };
  EXPECT_EQ(held_call(), std::multiset<int>({1, 1, 1, 1}));
  EXPECT_EQ(processors_of_a_call(pool), std::multiset<int>({all, all, all, all}));
  EXPECT_EQ(held_call(), std::multiset<int>({1, 1, 1, 1}));
  EXPECT_EQ(pool.worker_count(), 3);
}

#if defined(__SANITIZE_THREAD__)
#define VL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VL_THREAD_SANITIZER 1
#endif
#endif

// Runs `child` in a forked child, which must answer true within half a minute. The child shuts
// the pool down itself and leaves through _exit: the leak checker's exit scan would look for
// the parent's threads, which the child does not have.
void expect_child_succeeds(const std::function<bool()>& child) {
  std::fflush(nullptr);  // nothing buffered twice
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);  // a hang ends the child with SIGALRM
    const bool ok = child();
    render_pool().shut_down();
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(RenderPool, AForkedChildStartsWorkersOfItsOwn) {
#if defined(VL_THREAD_SANITIZER)
  GTEST_SKIP() << "the thread sanitizer does not let a forked child of a threaded process start threads";
#endif
  ASSERT_EQ(gathered_call(nullptr, 5).size(), 4u);  // the parent's pool has workers
  ASSERT_GE(render_pool().worker_count(), 4);
  expect_child_succeeds([] {
    if (render_pool().worker_count() != 0) return false;  // the parent's are not here
    if (gathered_call(nullptr, 5).size() != 4u || testing::Test::HasFailure()) return false;
    Image out(96, 54, PIXEL_ARGB8, 0xA5, 8);
    Image ref(96, 54, PIXEL_ARGB8, 0xA5, 8);
    const ZR_Params p = sample_xy_block(96, 54, 1.5f);
    render_spans(p, nullptr, ref.view);
    return render_frame_cpu(p, nullptr, out.view, 4, {}) && out.bytes == ref.bytes &&
           render_pool().worker_count() == 4;
  });
  // and the parent's workers still serve it
  EXPECT_EQ(gathered_call(nullptr, 5).size(), 4u);
}
#endif

}  // namespace
