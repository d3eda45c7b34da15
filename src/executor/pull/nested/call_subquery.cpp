#include "executor/pull/nested/call_subquery.hpp"

#include "executor/pull/builder.hpp"
#include "executor/read/match/optional_call.hpp"

namespace zelk::executor {

PullResult CallSubquerySource::next_row(Row& out) {
  for (;;) {
    if (body_) {
      PullResult r = body_->next_row(body_row_);
      if (!r) return r;
      if (*r) {
        out = join_rows(current_, body_row_);
        return true;
      }
      body_.reset();
      current_ = Row();
    }
    PullResult r = input_->next_row(current_);
    if (!r || !*r) return r;
    auto body = build_streaming_dispatch(plan_, op_.inner, graph_, params_, Row(current_));
    if (!body) return std::unexpected(std::move(body.error()));
    body_ = std::move(*body);
  }
}

}  // namespace zelk::executor
