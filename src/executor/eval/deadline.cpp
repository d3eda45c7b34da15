/*
 * Defines the per-thread deadline state and its two clock checks, of which the one behind
 * eval_tick latches the tripped flag.
 */
#include "executor/eval/deadline.hpp"

namespace zelk::executor {

namespace detail {

[[gnu::tls_model("initial-exec")]] thread_local constinit std::optional<Deadline> active_deadline;
[[gnu::tls_model("initial-exec")]] thread_local constinit std::uint32_t eval_tick_count = 0;
[[gnu::tls_model("initial-exec")]] thread_local constinit bool eval_tripped = false;

bool tick_reads_clock() noexcept {
  if (!active_deadline) return true;
  if (MonotonicClock::now() >= *active_deadline) {
    eval_tripped = true;
    return false;
  }
  return true;
}

}  // namespace detail

bool deadline_passed() noexcept {
  // Testing the flag first spares a clock read and still answers true once the deadline has been
  // replaced or removed.
  if (detail::eval_tripped) return true;
  return detail::active_deadline && MonotonicClock::now() >= *detail::active_deadline;
}

}  // namespace zelk::executor
