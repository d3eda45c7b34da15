/*
 * Joins each outer row with its inner matches, or extends it once with Nulls when there are none.
 * next_row hands over to next_lent when the inner plan can work in current_ itself. Otherwise it
 * loops over candidates, taken from a cursor seeded with the outer row or from rows collected
 * once, and keeps its place between calls in has_current_, matched_ and cached_at_.
 */
#include "executor/pull/nested/optional.hpp"

#include "executor/pull/builder.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/read/row_sets.hpp"

namespace zelk::executor {

OptionalMatchSource::OptionalMatchSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                                         SharedParams params, const compiler::PhysicalPlan& plan,
                                         const compiler::OptionalMatchExec& op, bool streaming)
    : input_(std::move(input)),
      graph_(graph),
      params_(std::move(params)),
      plan_(plan),
      op_(op),
      streaming_(streaming),
      lent_(streaming ? lent_bindings(plan, op.inner) : std::nullopt) {}

OptionalMatchSource::~OptionalMatchSource() {
  // The inner cursors of lent mode work in current_.
  lent_.reset();
  if (cached_) discard_rows(std::move(*cached_));
}

PullResult OptionalMatchSource::next_lent(Row& out) {
  LentPlan& inner = *lent_;
  if (!inner.running()) {
    PullResult r = inner.next_outer(*input_, plan_, op_.inner, graph_, params_, current_);
    if (!r || !*r) return r;
    PullResult first = inner.cursor().next_row(current_);
    if (!first) return first;
    if (!*first) {
      inner.end(current_);
      out = null_extend_optional_row(std::move(current_), op_.new_vars);
      return true;
    }
    // Only the fresh variables need keeping: the other slots are the outer row's and stay the same
    // for each of its matches.
    pending_.take(current_, inner.fresh());
  }
  // With matches m1 and m2, the first call pulls both and gives m1 in a copy; the second call
  // meets the end and gives m2 in the row itself.
  PullResult r = inner.cursor().next_row(current_);
  if (!r) return r;
  if (*r) {
    // Another match follows: the pending one goes out in a copy.
    out = current_;
    pending_.put(out);
    pending_.take(current_, inner.fresh());
    return true;
  }
  // The pending match was the last: it goes out in the row itself.
  inner.end(current_);
  // Must follow end, which empties the fresh slots and would wipe the match just put back.
  pending_.put(current_);
  out = std::move(current_);
  return true;
}

PullResult OptionalMatchSource::next_row(Row& out) {
  if (lent_) return next_lent(out);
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
        // The collected rows are kept, so each outer row starts again from the first of them.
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
      // A clash skips the candidate without setting matched_, so an outer row whose candidates all
      // clash still gets its Null row.
      if (!rows_compatible(current_, *candidate)) continue;
      matched_ = true;
      out = join_rows(current_, *candidate);
      return true;
    }
    inner_.reset();
    has_current_ = false;
    // The joined rows of this outer row have already gone out; only an unmatched one goes on to
    // the Null extension.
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
