// The evaluation error channel: one message slot per thread.
//
// Expression evaluation does not fail by return value. A failing step (an
// integer overflow, a bad builtin argument) calls set_eval_error and yields
// Null; evaluation of the surrounding expression goes on, and the last
// message recorded wins. eval_expr_result (executor/eval/eval.hpp) empties
// the slot before an expression and takes the message after it. Each thread
// has its own slot: no lock, and the workers of a parallel read see only
// their own messages. None of these calls back into evaluation.
#pragma once

#include <optional>
#include <string>

namespace zelk::executor {

namespace detail {
// Whether the calling thread's slot holds a message (read on every
// evaluation; a plain flag so the test costs one thread-local load, at a
// fixed offset from the thread pointer as the deadline's state).
[[gnu::tls_model("initial-exec")]] extern thread_local constinit bool eval_error_set;
}  // namespace detail

// Stores the message, replacing any message already in the slot.
void set_eval_error(std::string message);

// Empties the slot.
void clear_eval_error_slow() noexcept;
inline void clear_eval_error() noexcept {
  if (detail::eval_error_set) clear_eval_error_slow();
}

// Moves the message out, leaving the slot empty.
std::optional<std::string> take_eval_error_slow() noexcept;
inline std::optional<std::string> take_eval_error() noexcept {
  if (!detail::eval_error_set) return std::nullopt;
  return take_eval_error_slow();
}

inline bool has_eval_error() noexcept { return detail::eval_error_set; }

}  // namespace zelk::executor
