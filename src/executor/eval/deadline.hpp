// The per-thread deadline state of a statement, and the evaluation tick.
//
// Three pieces of per-thread state, read and written without locks:
//   the active deadline: an instant of the monotonic clock, or none; the
//     statement roads install it around a statement (DeadlineScope) and
//     restore the previous one afterwards; evaluation only reads it;
//   the tick counter: a wrapping 32-bit count of evaluation steps that
//     nothing resets;
//   the tripped flag: set once a passed deadline has been seen; a set flag
//     counts as a passed deadline everywhere. Evaluation sets it and never
//     clears it; the statement roads clear it.
//
// Every step of a list iteration (and of a pattern match) runs eval_tick,
// which reads the clock only on every 256th tick of the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelk::executor {

using MonotonicClock = std::chrono::steady_clock;
using Deadline = MonotonicClock::time_point;

namespace detail {
// Read on every evaluation step and every step of a walk. In the Python
// module, a shared object, the default model would reach them through a
// call to __tls_get_addr on each access; initial-exec reads them at a fixed
// offset from the thread pointer. The few bytes come out of the static TLS
// space the C library keeps spare for libraries loaded later.
[[gnu::tls_model("initial-exec")]] extern thread_local constinit std::optional<Deadline> active_deadline;
[[gnu::tls_model("initial-exec")]] extern thread_local constinit std::uint32_t eval_tick_count;
[[gnu::tls_model("initial-exec")]] extern thread_local constinit bool eval_tripped;
bool tick_reads_clock() noexcept;
}  // namespace detail

inline std::optional<Deadline> active_deadline() noexcept { return detail::active_deadline; }
inline void set_active_deadline(std::optional<Deadline> deadline) noexcept {
  detail::active_deadline = deadline;
}

inline bool eval_tripped() noexcept { return detail::eval_tripped; }
inline void set_eval_tripped() noexcept { detail::eval_tripped = true; }
inline void clear_eval_tripped() noexcept { detail::eval_tripped = false; }
inline std::uint32_t eval_tick_count() noexcept { return detail::eval_tick_count; }

// One evaluation step: true to go on, false to stop. Stops at once when the
// tripped flag is set; otherwise counts the step, and on every 256th step of
// the thread with a deadline installed reads the clock, setting the tripped
// flag (and stopping) when the deadline has passed.
inline bool eval_tick() noexcept {
  if (detail::eval_tripped) return false;
  if ((++detail::eval_tick_count & 0xFFu) != 0) return true;
  return detail::tick_reads_clock();
}

// Whether the statement must stop: the tripped flag is set, or a deadline is
// installed and the clock has reached it (the check of operators and
// cursors; it reads the clock every time and does not set the flag).
bool deadline_passed() noexcept;

// Installs a deadline (or none) for the life of the scope and restores the
// previous one at its end.
class DeadlineScope {
 public:
  explicit DeadlineScope(std::optional<Deadline> deadline) noexcept
      : previous_(detail::active_deadline) {
    detail::active_deadline = deadline;
  }
  ~DeadlineScope() { detail::active_deadline = previous_; }
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  std::optional<Deadline> previous_;
};

}  // namespace zelk::executor
