/*
 * Checks time around another cursor's pulls, both before and after each one.
 */
#include "executor/pull/deadline_source.hpp"

namespace zelk::executor {

RowSourcePtr DeadlineSource::wrap(RowSourcePtr inner, std::optional<Deadline> deadline) {
  if (!deadline) return inner;
  return std::make_unique<DeadlineSource>(std::move(inner), *deadline);
}

PullResult DeadlineSource::next_row(Row& out) {
  ++pulls_;
  if (pulls_ % kClockEvery == 0 && MonotonicClock::now() >= deadline_) {
    return std::unexpected(ExecutorError::query_timeout());
  }
  PullResult r = inner_->next_row(out);
  if (!r) return r;
  // Tested even when the inner cursor reports its end, so an end reached after the flag tripped
  // becomes a timeout too.
  if (eval_tripped()) {
    if (*r) out = Row();
    return std::unexpected(ExecutorError::query_timeout());
  }
  return r;
}

}  // namespace zelk::executor
