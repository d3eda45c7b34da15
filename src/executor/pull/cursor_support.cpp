/*
 * Drives a push sink by pulls and turns its Stop into the error left in the context.
 */
#include "executor/pull/cursor_support.hpp"

#include "executor/read/row_sets.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

ExecutorError SinkEnv::take_error() {
  if (!ctx.error) throw InternalError("a read operator stopped without an error");
  ExecutorError e = std::move(*ctx.error);
  ctx.error.reset();
  return e;
}

RowBuffer::~RowBuffer() { discard_rows(std::move(rows_)); }

PullResult PerRowSinkSource::next_row(Row& out) {
  for (;;) {
    if (buffer_.pop(out)) return true;
    PullResult r = input_->next_row(in_);
    if (!r || !*r) return r;
    // Stop counts as a failure here, not an early end, so the sink must set ctx.error first.
    if (sink_->push(in_) == Step::Stop) return std::unexpected(env_.take_error());
  }
}

}  // namespace zelk::executor
