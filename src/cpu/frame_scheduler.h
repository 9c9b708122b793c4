// Renders a whole output view on the CPU: the calling thread plus workers of the process's
// render pool pull tile jobs from one shared counter until every job is done or the host asks
// to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "KelvaneTypes.h"
#include "glyph_set.h"
#include "pixel_view.h"

// Returns true when the host asks the render to stop. An empty check never stops it.
using AbortCheck = std::function<bool()>;

constexpr int32_t MAX_CPU_THREADS = 64;

// Renders every tile of `output`; `source` (may be null) is passed through to the jobs.
// requested_threads >= 1 fixes the thread count (calling thread included), anything else
// shares the logical processors among the CPU renders in progress. Only the calling thread
// asks abort_check, once before each job it takes. Returns false when the check stopped the
// render (the output then holds the tiles finished so far), true when every job ran or the
// output has no data, width or height. Exceptions (out of memory while starting) leave the
// call only after every worker has left it.
bool render_frame_cpu(const ZR_Params& params, const PixelView* source, const PixelView& output,
                      int32_t requested_threads, const AbortCheck& abort_check);
// The same with the glyphs of `glyphs` (a glyph pack's; null: the built-in set), which the
// block's glyph range must fit.
bool render_frame_cpu(const ZR_Params& params, const GlyphSet* glyphs, const PixelView* source,
                      const PixelView& output, int32_t requested_threads, const AbortCheck& abort_check);

// render_frame_cpu calls in progress in this process.
int32_t active_cpu_render_count();

// Threads, calling thread included, for a frame of job_count jobs: `requested` when it is at
// least 1; otherwise os_count (4 when below 1) divided among this call and `others` already
// running. Never more than MAX_CPU_THREADS or job_count, never less than 1.
int32_t plan_cpu_threads(int32_t requested, int32_t os_count, int32_t others, int64_t job_count);

// The scheduling loop itself, which knows nothing of pixels: runs jobs 0 .. job_count - 1
// on the calling thread and up to thread_count - 1 workers of the render pool (fewer when the
// pool has no more to give or the system refuses threads), in increasing index order of
// hand-out. Returns false when abort_check stopped it. A job that throws on a worker ends that
// worker's part in the call; once every worker has left the call the first such exception is
// rethrown here.
bool run_jobs(int64_t job_count, int32_t thread_count, const std::function<void(int64_t)>& job,
              const AbortCheck& abort_check);

// A job that also learns which thread runs it: 0 for the calling thread, 1 .. thread_count - 1
// for the workers, so that each thread can keep scratch memory of its own.
using WorkerJob = std::function<void(int64_t job, int32_t worker)>;

// run_jobs for jobs that take the thread's index.
bool run_worker_jobs(int64_t job_count, int32_t thread_count, const WorkerJob& job, const AbortCheck& abort_check);

// Worker threads that outlive the calls they serve, so that a frame does not pay for starting
// and joining threads. Each call takes idle workers for itself alone (starting more while the
// pool holds fewer than MAX_CPU_THREADS - 1) and gives them back when its jobs are done; its
// workers are numbered 1 .. n for that call only. Calls on several threads at once each get
// workers of their own rather than one queue of everyone's jobs: how many is already their
// share of the processors (plan_cpu_threads), a worker that stays with one call keeps its
// scratch memory for that call's tiles, and one call's abort or failure touches no other.
// Idle workers sleep until a call wakes them.
class RenderPool {
 public:
  // idle_exit above zero: a worker idle that long ends, and a later call starts another.
  explicit RenderPool(std::chrono::milliseconds idle_exit = std::chrono::milliseconds::zero());
  ~RenderPool();  // shut_down
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // run_worker_jobs on this pool's workers.
  bool run(int64_t job_count, int32_t thread_count, const WorkerJob& job, const AbortCheck& abort_check);

  // Workers started and not yet ended.
  int32_t worker_count() const;

  // Has every worker leave the call it serves after its current job and end, and waits until
  // they have (joined; on Windows, where each holds the module while it runs, until each has
  // stopped serving). Calls in progress finish on their calling threads; later calls run on
  // the calling thread alone.
  void shut_down();

  // In the child of a fork, where none of the workers exist: forgets them, whatever state the
  // fork caught them in, so that the child's calls start workers of their own.
  void forget_after_fork();

  struct State;  // the workers and their slots, in frame_scheduler.cpp

 private:
  std::unique_ptr<State> state_;
};

// The process's render pool, made on first use; run_jobs and run_worker_jobs use it. Its
// workers start with the first call that wants them. When the code is unloaded (or the process
// exits) they are stopped and joined first; on Windows, where that would wait on the loader,
// each worker keeps the module loaded instead and ends after seconds without work. A forked
// child forgets the parent's workers.
RenderPool& render_pool();

// The jobs of a frame of tile_count tiles on thread_count threads, as the first tile of each
// run of consecutive tiles (row-major), then tile_count. Neighbouring tiles share cells and
// glyphs, which a thread that renders a run of them finds in its own processor's cache (at 15
// threads that saves a sixth of the CPU time); runs shrink toward the end of the frame, to a
// quarter of the remaining tiles' share per thread, so that the threads still finish
// together. One thread takes the tiles one by one.
std::vector<int64_t> tile_runs(int64_t tile_count, int32_t thread_count);
