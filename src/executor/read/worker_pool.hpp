// The work-stealing pool of the read executor (oneTBB): one process-wide
// arena sized to the machine, used for the parallel read road and for
// dropping large row sets off the calling thread.
//
// parallel_chunks runs body(chunk) for chunk 0 .. count-1 on the pool and
// waits for all of them; the calling thread takes part. It is safe to call
// from a pool worker (the work nests in the same arena). Bodies must not
// throw.
//
// release_async hands a value to the pool to be destroyed there and returns
// at once; the job only frees memory and is never awaited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "util/sanitizer.hpp"

namespace zelk::executor {

void parallel_chunks(std::size_t count, const std::function<void(std::size_t)>& body);

// The number of threads the pool may use (the calling thread included).
std::size_t pool_concurrency();

namespace detail {
void enqueue_release(std::function<void()> job);
// How many parallel operator runs the read executor started (tests read it
// to tell which road a run took).
std::uint64_t parallel_runs() noexcept;
void count_parallel_run() noexcept;
}  // namespace detail

template <class T>
void release_async(T&& value) {
  auto holder = std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(value));
  // Handed over on the value's own address, which lives until the job frees it.
  util::sanitizer::handed_over(holder.get());
  detail::enqueue_release([holder = std::move(holder)]() mutable {
    util::sanitizer::taken_over(holder.get());
    holder.reset();
  });
}

}  // namespace zelk::executor
