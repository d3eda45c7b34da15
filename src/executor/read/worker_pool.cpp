#include "executor/read/worker_pool.hpp"

#include <atomic>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::executor {

namespace {

tbb::task_arena& arena() {
  // Built on first use and never destroyed: jobs still queued at exit must
  // not meet a dead arena.
  static tbb::task_arena* a = new tbb::task_arena(tbb::info::default_concurrency());
  return *a;
}

// In a child process made by fork(), the pool's work runs on the calling
// thread: the arena's threads are not there, and threads of the parent that
// were inside it at the fork still hold their places in it, so a child
// that entered it could wait for a place for good.
bool on_caller() noexcept { return util::fork_guard::forked_child(); }

std::atomic<std::uint64_t> g_parallel_runs{0};

}  // namespace

void parallel_chunks(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  if (on_caller()) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // The calling thread may wait outside the arena, where nothing of the
  // pool's runs: the hand-off is marked from here.
  const util::sanitizer::PoolHandOff hand_off;
  arena().execute(hand_off.task([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      hand_off.task([&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                      }));
  }));
  hand_off.taken_back();
}

std::size_t pool_concurrency() { return static_cast<std::size_t>(arena().max_concurrency()); }

namespace detail {

void enqueue_release(std::function<void()> job) {
  if (on_caller()) {
    job();
    return;
  }
  arena().enqueue(std::move(job));
}

std::uint64_t parallel_runs() noexcept { return g_parallel_runs.load(std::memory_order_relaxed); }
void count_parallel_run() noexcept { g_parallel_runs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace zelk::executor
