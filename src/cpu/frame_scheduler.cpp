#include "frame_scheduler.h"

#if defined(__SANITIZE_ADDRESS__) && !defined(_WIN32) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define VL_LEAK_CHECKS 1
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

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

constexpr int32_t kMaxWorkers = MAX_CPU_THREADS - 1;

// What the threads of one run call share; lives on the calling thread's stack.
struct JobQueue {
  int64_t job_count;
  const WorkerJob* job;
  std::atomic<int64_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // written once, by the worker that set `failed`; read once all have left
  // The calling thread and the workers serving the call. Whoever takes it to 0 is the last to
  // touch the call; a worker then says so under `lock`, which the calling thread waits on.
  std::atomic<int32_t> serving{1};
  std::mutex lock;
  std::condition_variable left;
  bool all_left = false;
  int32_t taken[kMaxWorkers];  // the pool's slots of the call's workers
  int32_t taken_count = 0;
  ThreadProcessors processors;  // the calling thread's, which its workers run on too
};

// noexcept and a catch-all: an exception escaping a thread would end the process. A worker
// also stops when its pool shuts down (the calling thread then finishes the jobs).
void work(JobQueue& q, int32_t worker, const std::atomic<bool>& pool_stopping) noexcept {
  try {
    while (!q.stop.load() && !pool_stopping.load(std::memory_order_relaxed)) {
      const int64_t j = q.next.fetch_add(1);
      if (j >= q.job_count) return;
      (*q.job)(j, worker);
    }
  } catch (...) {
    if (!q.failed.exchange(true)) q.failure = std::current_exception();
  }
}

// A worker's last touch of a call.
void leave_call(JobQueue& q) {
  if (q.serving.fetch_sub(1) != 1) return;
  std::lock_guard<std::mutex> guard(q.lock);
  q.all_left = true;
  q.left.notify_one();
}

}  // namespace

// One worker's place in the pool. A slot keeps its address for the pool's life, so its thread
// can be handed a pointer to it. A worker waits on its own slot, so waking one wakes no other.
struct WorkerSlot {
  RenderPool::State* pool = nullptr;
  std::mutex lock;               // guards queue, index and stop
  std::condition_variable wake;  // told when `queue` is set or `stop`
  JobQueue* queue = nullptr;     // a call for this worker to serve
  int32_t index = 0;             // its number in that call
  bool stop = false;
  bool live = false;  // a thread serves this slot; guarded by the pool's lock
#if !defined(_WIN32)
  std::thread thread;  // joined when the slot is started again or the pool shuts down
#endif
};

struct RenderPool::State {
  explicit State(std::chrono::milliseconds idle) : idle_exit(idle) {
    for (WorkerSlot& s : slots) s.pool = this;
  }
  const std::chrono::milliseconds idle_exit;
  // Guards the members below but `stopping_flag`, and each slot's `live`. A thread that needs a
  // slot's lock as well takes this one first.
  std::mutex lock;
  WorkerSlot slots[kMaxWorkers];
  int32_t idle[kMaxWorkers];  // idle slots, the one idle for the shortest time last
  int32_t idle_count = 0;
  int32_t live = 0;
  bool stopping = false;
  std::atomic<bool> stopping_flag{false};  // `stopping`, as the workers read it between jobs
  std::condition_variable ended;            // told when a worker ends
  State* before_fork = nullptr;  // the parent's, which a forked child never touches (nor frees)
};

namespace {

using PoolState = RenderPool::State;

int32_t slot_number(const PoolState& p, const WorkerSlot& slot) { return static_cast<int32_t>(&slot - p.slots); }

// Takes the slot out of the idle list; false when it is not there.
bool leave_idle_list(PoolState& p, const WorkerSlot& slot) {
  int32_t* const end = p.idle + p.idle_count;
  int32_t* const at = std::find(p.idle, end, slot_number(p, slot));
  if (at == end) return false;
  std::copy(at + 1, end, at);
  --p.idle_count;
  return true;
}

// The worker's next call and its number there, or null when the worker is to end: its pool
// stops, or it has been idle in the pool for idle_exit (a worker that has left a call but is
// not back in the idle list waits on). The slot is free once this returns null.
JobQueue* next_call(PoolState& p, WorkerSlot& slot, int32_t& index) {
  const auto called = [&slot] { return slot.queue || slot.stop; };
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(slot.lock);
      if (p.idle_exit <= std::chrono::milliseconds::zero()) slot.wake.wait(lock, called);
      else slot.wake.wait_for(lock, p.idle_exit, called);
      if (JobQueue* q = std::exchange(slot.queue, nullptr)) {
        index = slot.index;
        return q;
      }
    }
    std::lock_guard<std::mutex> pool_lock(p.lock);
    std::lock_guard<std::mutex> lock(slot.lock);
    if (slot.queue || (!slot.stop && !leave_idle_list(p, slot))) continue;  // taken meanwhile, or not idle
    slot.live = false;
    --p.live;
    p.ended.notify_all();
    return nullptr;
  }
}

// A worker's whole life: serves the calls it is handed until it is to end, each on the
// processors of the call's thread, as a thread started for the call would have run.
void serve(WorkerSlot& slot) noexcept {
  PoolState& p = *slot.pool;
  ThreadProcessors mine = thread_processors();
  int32_t index = 0;
  while (JobQueue* q = next_call(p, slot, index)) {
    if (!(q->processors == mine)) {
      hold_thread_to(q->processors);
      mine = q->processors;
    }
    work(*q, index, p.stopping_flag);
    leave_call(*q);
  }
}

#if defined(_WIN32)
void serve_slot(void* slot) { serve(*static_cast<WorkerSlot*>(slot)); }
#endif

// Gives the slot's worker the call (holding the pool's lock); it is woken later.
void hand_call(WorkerSlot& slot, JobQueue& q) {
  q.serving.fetch_add(1);
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.queue = &q;
  slot.index = ++q.taken_count;
}

// Starts a thread for a free slot, holding the pool's lock; false when the system refuses.
bool start_worker(WorkerSlot& slot) {
#if defined(_WIN32)
  if (!start_module_thread(serve_slot, &slot)) return false;
#else
  try {
    if (slot.thread.joinable()) slot.thread.join();  // it has ended; it only has to return
    slot.thread = std::thread(serve, std::ref(slot));
  } catch (...) {
    return false;
  }
#endif
  slot.live = true;
  ++slot.pool->live;
  return true;
}

// Hands up to `wanted` workers to the call, idle ones first, then new ones while the pool has
// room; they are numbered 1 .. n. Returns n.
int32_t hand_out_workers(PoolState& p, JobQueue& q, int32_t wanted) {
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.stopping) return 0;
  while (q.taken_count < wanted && p.idle_count > 0) {
    const int32_t s = p.idle[--p.idle_count];
    q.taken[q.taken_count] = s;
    hand_call(p.slots[s], q);
  }
  for (WorkerSlot& slot : p.slots) {
    if (q.taken_count >= wanted) break;
    if (slot.live) continue;
    q.taken[q.taken_count] = slot_number(p, slot);
    hand_call(slot, q);  // before the thread starts, which finds the call waiting
    if (!start_worker(slot)) {
      std::lock_guard<std::mutex> slot_guard(slot.lock);
      slot.queue = nullptr;
      --q.taken_count;
      q.serving.fetch_sub(1);
      break;
    }
  }
  return q.taken_count;
}

// hand_out_workers, then wakes the workers, out of the pool's lock: other calls need not wait
// for that (nor do new workers, which find the call when they start).
int32_t take_workers(PoolState& p, JobQueue& q, int32_t wanted) {
  const int32_t got = hand_out_workers(p, q, wanted);
  for (int32_t i = 0; i < got; ++i) p.slots[q.taken[i]].wake.notify_one();
  return got;
}

// The workers of one call. The calling thread leaves the call last: it takes the call back
// from workers that have not woken to it yet (a small frame is often done by then), waits
// until the others have left, then gives them all back to the pool. If the call is left by an
// exception, they are told to stop first, so that no worker still serves a queue that is gone.
struct CallWorkers {
  JobQueue& queue;
  PoolState* pool = nullptr;  // set once workers serve the call
  explicit CallWorkers(JobQueue& q) : queue(q) {}
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;
  ~CallWorkers() {
    if (!pool) return;
    queue.stop.exchange(true);
    wait_until_left();
  }
  void wait_until_left() {
    for (int32_t i = 0; i < queue.taken_count; ++i) {
      WorkerSlot& slot = pool->slots[queue.taken[i]];
      std::lock_guard<std::mutex> guard(slot.lock);
      if (slot.queue == &queue) {
        slot.queue = nullptr;
        queue.serving.fetch_sub(1);  // never the last: the calling thread's own is still there
      }
    }
    if (queue.serving.fetch_sub(1) != 1) {
      std::unique_lock<std::mutex> lock(queue.lock);
      queue.left.wait(lock, [this] { return queue.all_left; });
    }
    std::lock_guard<std::mutex> guard(pool->lock);
    for (int32_t i = 0; i < queue.taken_count && !pool->stopping; ++i) pool->idle[pool->idle_count++] = queue.taken[i];
    pool = nullptr;
  }
};

// The calling thread's part: asks the check before each job it takes.
bool run_on_caller(JobQueue& queue, const AbortCheck& abort_check) {
  for (;;) {
    if (abort_check && abort_check()) {
      queue.stop.exchange(true);
      return false;
    }
    const int64_t j = queue.next.fetch_add(1);
    if (j >= queue.job_count) return true;
    (*queue.job)(j, 0);
  }
}

#if defined(_WIN32)
// A worker holds the module loaded (see render_pool), so an idle one lets go of it after a while.
constexpr std::chrono::milliseconds kProcessPoolIdleExit{5000};
#else
constexpr std::chrono::milliseconds kProcessPoolIdleExit = std::chrono::milliseconds::zero();
#endif

// One call: its jobs on the calling thread and on the workers `pool` (may be null) gives it.
bool run_call(PoolState* pool, int64_t job_count, int32_t thread_count, const WorkerJob& job,
              const AbortCheck& abort_check) {
  JobQueue queue;
  queue.job_count = job_count;
  queue.job = &job;

  // The calling thread takes a job too: a worker more than the jobs after it would find none.
  const int64_t wanted = std::min<int64_t>({int64_t{thread_count} - 1, kMaxWorkers, job_count - 1});
  CallWorkers workers(queue);
  if (pool && wanted > 0) {
    queue.processors = thread_processors();
    if (take_workers(*pool, queue, static_cast<int32_t>(wanted)) > 0) workers.pool = pool;
  }

  const bool finished = run_on_caller(queue, abort_check);
  if (workers.pool) workers.wait_until_left();
  if (queue.failure) std::rethrow_exception(queue.failure);
  return finished;
}

std::atomic<RenderPool*> process_pool{nullptr};

#if !defined(_WIN32)
void forget_workers_in_child() {
  if (RenderPool* pool = process_pool.load()) pool->forget_after_fork();
}

// Stops the process's workers when the code is unloaded or the process exits, before the code
// they run goes away. The pool itself is never destroyed: a call still in progress on another
// thread then finishes on that thread.
struct ProcessPoolStop {
  ProcessPoolStop() = default;
  ProcessPoolStop(const ProcessPoolStop&) = delete;
  ProcessPoolStop& operator=(const ProcessPoolStop&) = delete;
  ~ProcessPoolStop() {
    if (RenderPool* pool = process_pool.load()) pool->shut_down();
  }
} process_pool_stop;
#endif

RenderPool* make_process_pool() {
  RenderPool* pool = new RenderPool(kProcessPoolIdleExit);
#if defined(VL_LEAK_CHECKS)
  // Kept on purpose past the module's unloading (its few kilobytes), as the comment above says.
  __lsan_ignore_object(pool);
#endif
#if !defined(_WIN32)
  // Handlers registered from a shared library are dropped when it is unloaded.
  pthread_atfork(nullptr, nullptr, forget_workers_in_child);
#endif
  process_pool.store(pool);
  return pool;
}

}  // namespace

RenderPool::RenderPool(std::chrono::milliseconds idle_exit) : state_(std::make_unique<State>(idle_exit)) {}

RenderPool::~RenderPool() { shut_down(); }

int32_t RenderPool::worker_count() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->live;
}

void RenderPool::shut_down() {
  if (!state_) return;
  State& p = *state_;
  std::unique_lock<std::mutex> lock(p.lock);
  p.stopping = true;
  p.stopping_flag.store(true);
  p.idle_count = 0;
  for (WorkerSlot& slot : p.slots) {
    {
      std::lock_guard<std::mutex> guard(slot.lock);
      slot.stop = true;
    }
    slot.wake.notify_one();
  }
#if defined(_WIN32)
  p.ended.wait(lock, [&p] { return p.live == 0; });
#else
  lock.unlock();
  // A worker that ended itself still has a thread to join; a job that shuts the pool down on a
  // worker cannot wait for its own thread.
  for (WorkerSlot& slot : p.slots) {
    if (slot.thread.joinable() && slot.thread.get_id() != std::this_thread::get_id()) slot.thread.join();
  }
#endif
}

void RenderPool::forget_after_fork() {
  // The old state may hold a lock taken by a thread the child does not have, and threads it
  // cannot join: it is left as it is, never touched again, and kept where leak checks find it.
  if (!state_) return;
  State* const parents = state_.release();
  state_.reset(new (std::nothrow) State(parents->idle_exit));
  if (state_) state_->before_fork = parents;  // else later calls run on their calling threads
}

bool RenderPool::run(int64_t job_count, int32_t thread_count, const WorkerJob& job, const AbortCheck& abort_check) {
  return run_call(state_.get(), job_count, thread_count, job, abort_check);
}

RenderPool& render_pool() {
  static RenderPool* const pool = make_process_pool();
  return *pool;
}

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
  // One thread never wakes the pool, nor makes it.
  if (thread_count <= 1 || job_count <= 1) return run_call(nullptr, job_count, thread_count, job, abort_check);
  return render_pool().run(job_count, thread_count, job, abort_check);
}

bool render_frame_cpu(const ZR_Params& params, const PixelView* source, const PixelView& output,
                      int32_t requested_threads, const AbortCheck& abort_check) {
  return render_frame_cpu(params, nullptr, source, output, requested_threads, abort_check);
}

bool render_frame_cpu(const ZR_Params& params, const GlyphSet* glyphs, const PixelView* source,
                      const PixelView& output, int32_t requested_threads, const AbortCheck& abort_check) {
  if (!output.data || output.width < 1 || output.height < 1) return true;
  const CountedRender counted;

  // The glyph set's first call builds tables and may throw; make it here, where the
  // exception can still leave the call, rather than inside a job.
  if (!glyphs) glyphs = glyph_set();
  // The glyph range of a block made for other glyphs is cut to fit these: a wrong picture,
  // never a read beyond the glyph table.
  ZR_Params fitted;
  const ZR_Params* block = &params;
  if (params.glyph_start < 0 || params.glyph_count < 1 || params.glyph_start >= glyphs->table_size ||
      params.glyph_count > glyphs->table_size - params.glyph_start) {
    fitted = params;
    fitted.glyph_start = std::clamp(params.glyph_start, 0, glyphs->table_size - 1);
    fitted.glyph_count = std::clamp(params.glyph_count, 1, glyphs->table_size - fitted.glyph_start);
    block = &fitted;
  }
  const ZR_Params& frame = *block;
  const TileJob closure{tiles_across(output.width), &frame, source, &output, glyphs};
  const int64_t job_count = int64_t{closure.tiles_across} * tiles_down(output.height);
  const int32_t os_count = requested_threads >= 1 ? 0 : logical_processor_count();
  const int32_t threads = plan_cpu_threads(requested_threads, os_count, counted.others, job_count);

  // Each thread makes its own cache with its first job, so that no thread waits while the
  // others' are cleared; an allocation failure there ends the frame through run_jobs.
  std::vector<TileCachePtr> caches(static_cast<size_t>(threads));
  const std::vector<int64_t> runs = tile_runs(job_count, threads);
  return run_worker_jobs(
      static_cast<int64_t>(runs.size()) - 1, threads,
      [&closure, &caches, &frame, &runs](int64_t j, int32_t worker) {
        TileCachePtr& cache = caches[static_cast<size_t>(worker)];
        if (!cache) cache = new_tile_cache(frame);
        for (int64_t t = runs[static_cast<size_t>(j)]; t < runs[static_cast<size_t>(j) + 1]; ++t)
          render_tile(t, closure, *cache);
      },
      abort_check);
}
