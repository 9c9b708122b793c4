#include "frame_scheduler.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "glyph_set.h"
#include "platform.h"
#include "render_tile.h"

namespace {

std::atomic<int32_t> active_cpu_renders{0};

// Holds one place in active_cpu_renders for the life of a call, however it is left.
struct CountedRender {
  const int32_t others = active_cpu_renders.fetch_add(1);
  CountedRender() = default;
  CountedRender(const CountedRender&) = delete;
  CountedRender& operator=(const CountedRender&) = delete;
  ~CountedRender() { active_cpu_renders.fetch_sub(1); }
};

// What the threads of one run_jobs call share; lives on the calling thread's stack.
struct JobQueue {
  int64_t job_count;
  const WorkerJob* job;
  std::atomic<int64_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // written once, by the worker that set `failed`; read after the joins
};

// noexcept and a catch-all: an exception escaping a thread would end the process.
void work(JobQueue& q, int32_t worker) noexcept {
  try {
    while (!q.stop.load()) {
      const int64_t j = q.next.fetch_add(1);
      if (j >= q.job_count) return;
      (*q.job)(j, worker);
    }
  } catch (...) {
    if (!q.failed.exchange(true)) q.failure = std::current_exception();
  }
}

// Worker threads of one call. The normal path joins them itself; if the call is left by an
// exception instead, they are told to stop and joined here, so no thread outlives the call.
struct Workers {
  JobQueue& queue;
  std::vector<std::thread> threads;

  explicit Workers(JobQueue& q) : queue(q) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    if (threads.empty()) return;
    queue.stop.exchange(true);
    join();
  }
  void join() {
    for (std::thread& t : threads) t.join();  // in creation order
    threads.clear();
  }
};

}  // namespace

int32_t active_cpu_render_count() { return active_cpu_renders.load(); }

std::vector<int64_t> tile_runs(int64_t tile_count, int32_t thread_count) {
  std::vector<int64_t> starts;
  if (tile_count < 1) return {0};
  const int64_t share = 4 * int64_t{thread_count > 1 ? thread_count : 1};
  for (int64_t t = 0; t < tile_count;) {
    starts.push_back(t);
    const int64_t run = thread_count > 1 ? std::max<int64_t>(1, (tile_count - t) / share) : 1;
    t += run;
  }
  starts.push_back(tile_count);
  return starts;
}

int32_t plan_cpu_threads(int32_t requested, int32_t os_count, int32_t others, int64_t job_count) {
  int64_t wanted = requested;
  if (requested < 1) {
    const int64_t processors = os_count < 1 ? 4 : os_count;
    wanted = processors / ((others > 0 ? int64_t{others} : 0) + 1);
    if (wanted < 1) wanted = 1;
  }
  int64_t n = wanted < MAX_CPU_THREADS ? wanted : MAX_CPU_THREADS;
  if (job_count < n) n = job_count;
  return n < 1 ? 1 : static_cast<int32_t>(n);
}

bool run_jobs(int64_t job_count, int32_t thread_count, const std::function<void(int64_t)>& job,
              const AbortCheck& abort_check) {
  return run_worker_jobs(job_count, thread_count, [&job](int64_t j, int32_t) { job(j); }, abort_check);
}

bool run_worker_jobs(int64_t job_count, int32_t thread_count, const WorkerJob& job, const AbortCheck& abort_check) {
  JobQueue queue;
  queue.job_count = job_count;
  queue.job = &job;

  Workers workers(queue);
  const int32_t planned = thread_count > 1 ? thread_count - 1 : 0;
  workers.threads.reserve(static_cast<size_t>(planned));  // may throw; nothing is running yet
  for (int32_t i = 0; i < planned; ++i) {
    try {
      workers.threads.emplace_back(work, std::ref(queue), i + 1);
    } catch (...) {
      // The system refuses more threads: go on with those that exist. The calling thread
      // always works, so the frame still renders.
      break;
    }
  }

  bool finished = false;
  for (;;) {
    if (abort_check && abort_check()) {
      queue.stop.exchange(true);
      break;
    }
    const int64_t j = queue.next.fetch_add(1);
    if (j >= job_count) {
      finished = true;
      break;
    }
    job(j, 0);
  }
  workers.join();
  if (queue.failure) std::rethrow_exception(queue.failure);
  return finished;
}

bool render_frame_cpu(const ZR_Params& params, const PixelView* source, const PixelView& output,
                      int32_t requested_threads, const AbortCheck& abort_check) {
  if (!output.data || output.width < 1 || output.height < 1) return true;
  const CountedRender counted;

  const TileJob closure{tiles_across(output.width), &params, source, &output};
  const int64_t job_count = int64_t{closure.tiles_across} * tiles_down(output.height);
  const int32_t os_count = requested_threads >= 1 ? 0 : logical_processor_count();
  const int32_t threads = plan_cpu_threads(requested_threads, os_count, counted.others, job_count);

  // The glyph set's first call builds tables and may throw; make it here, where the
  // exception can still leave the call, rather than inside a job.
  glyph_set();
  // Each thread makes its own cache with its first job, so that no thread waits while the
  // others' are cleared; an allocation failure there ends the frame through run_jobs.
  std::vector<TileCachePtr> caches(static_cast<size_t>(threads));
  const std::vector<int64_t> runs = tile_runs(job_count, threads);
  return run_worker_jobs(
      static_cast<int64_t>(runs.size()) - 1, threads,
      [&closure, &caches, &params, &runs](int64_t j, int32_t worker) {
        TileCachePtr& cache = caches[static_cast<size_t>(worker)];
        if (!cache) cache = new_tile_cache(params);
        for (int64_t t = runs[static_cast<size_t>(j)]; t < runs[static_cast<size_t>(j) + 1]; ++t)
          render_tile(t, closure, *cache);
      },
      abort_check);
}
