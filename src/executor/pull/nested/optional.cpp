#include "executor/pull/nested/optional.hpp"

#include "executor/pull/builder.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/read/row_sets.hpp"

namespace zelk::executor {

OptionalMatchSource::~OptionalMatchSource() {
  if (cached_) discard_rows(std::move(*cached_));
}

PullResult OptionalMatchSource::next_row(Row& out) {
  for (;;) {
    if (!has_current_) {
      PullResult r = input_->next_row(current_);
      if (!r || !*r) return r;
      matched_ = false;
      if (streaming_) {
        auto inner = build_streaming_dispatch(plan_, op_.inner, graph_, params_, Row(current_));
        if (!inner) return std::unexpected(std::move(inner.error()));
        inner_ = std::move(*inner);
      } else {
        if (!cached_) {
          auto inner = build_streaming_dispatch(plan_, op_.inner, graph_, params_, std::nullopt);
          if (!inner) return std::unexpected(std::move(inner.error()));
          auto rows = drain(**inner);
          if (!rows) return std::unexpected(std::move(rows.error()));
          cached_ = std::move(*rows);
        }
        cached_at_ = 0;
      }
      has_current_ = true;
    }
    const Row* candidate = nullptr;
    if (streaming_) {
      PullResult r = inner_->next_row(candidate_);
      if (!r) return r;
      if (*r) candidate = &candidate_;
    } else if (cached_at_ < cached_->size()) {
      candidate = &(*cached_)[cached_at_++];
    }
    if (candidate != nullptr) {
      if (!rows_compatible(current_, *candidate)) continue;
      matched_ = true;
      out = join_rows(current_, *candidate);
      return true;
    }
    inner_.reset();
    has_current_ = false;
    if (matched_) {
      current_ = Row();
      continue;
    }
    out = null_extend_optional_row(std::move(current_), op_.new_vars);
    current_ = Row();
    return true;
  }
}

}  // namespace zelk::executor
