#include "executor/pull/nested/call_subquery.hpp"

#include <utility>

#include "executor/pull/builder.hpp"
#include "executor/read/match/optional_call.hpp"

namespace zelk::executor {

CallSubquerySource::CallSubquerySource(RowSourcePtr input, const store::InMemoryGraph& graph,
                                       SharedParams params, const compiler::PhysicalPlan& plan,
                                       const compiler::CallSubqueryExec& op)
    : input_(std::move(input)),
      graph_(graph),
      params_(std::move(params)),
      plan_(plan),
      op_(op),
      lent_(lent_projected_body(plan, op.inner)) {}

CallSubquerySource::~CallSubquerySource() {
  // The body's cursors of lent mode work in current_.
  lent_.reset();
}

PullResult CallSubquerySource::next_lent(Row& out) {
  LentPlan& body = *lent_;
  for (;;) {
    if (!body.running()) {
      PullResult r = body.next_outer(*input_, plan_, op_.inner, graph_, params_, current_);
      if (!r || !*r) return r;
      PullResult first = body.cursor().next_row(pending_);
      if (!first) return first;
      if (!*first) {
        body.end(current_);
        continue;
      }
    }
    PullResult r = body.cursor().next_row(body_row_);
    if (!r) return r;
    if (*r) {
      // Another body row follows: the pending one is joined in a copy of
      // the outer row, without the bindings the body holds in it now.
      out = current_;
      for (VarId v : body.fresh()) out.empty_slot(v);
      out.fill_missing_from(pending_);
      std::swap(pending_, body_row_);
      return true;
    }
    // The pending body row was the last: it is joined in the row itself.
    body.end(current_);
    current_.fill_missing_from(pending_);
    out = std::move(current_);
    return true;
  }
}

PullResult CallSubquerySource::next_row(Row& out) {
  if (lent_) return next_lent(out);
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
