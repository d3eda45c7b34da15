#include "executor/read/worker_pool.hpp"

#include <atomic>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "util/fork_guard.hpp"

namespace zelk::executor {

namespace {

// Set in a child process forked after the arena was made. The arena's
// threads are not in the child, and threads of the parent that were inside
// it at the fork still hold their places in it, so a child that entered it
// could wait for a place for good: the child runs the pool's work on the
// calling thread instead (a forked child has no worker threads to share it
// with anyway).
std::atomic<bool> g_on_caller{false};

tbb::task_arena& arena() {
  // Built on first use and never destroyed: jobs still queued at exit must
  // not meet a dead arena.
  static tbb::task_arena* a = [] {
    auto* made = new tbb::task_arena(tbb::info::default_concurrency());
    util::fork_guard::hold_across_fork(
        util::fork_guard::Order::WorkerPool, "worker pool",
        {.child = [](void*) noexcept { g_on_caller.store(true, std::memory_order_relaxed); }});
    return made;
  }();
  return *a;
}

std::atomic<std::uint64_t> g_parallel_runs{0};

}  // namespace

void parallel_chunks(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  if (g_on_caller.load(std::memory_order_relaxed)) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                      });
  });
}

std::size_t pool_concurrency() { return static_cast<std::size_t>(arena().max_concurrency()); }

namespace detail {

void enqueue_release(std::function<void()> job) {
  if (g_on_caller.load(std::memory_order_relaxed)) {
    job();
    return;
  }
  arena().enqueue(std::move(job));
}

std::uint64_t parallel_runs() noexcept { return g_parallel_runs.load(std::memory_order_relaxed); }
void count_parallel_run() noexcept { g_parallel_runs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace zelk::executor
