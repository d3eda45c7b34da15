/*
 * Pulls rows into the caller's row until the predicate is truthy; a rejected row is overwritten by
 * the next pull.
 */
#include "executor/pull/rows/filter.hpp"

namespace zelk::executor {

PullResult FilterSource::next_row(Row& out) {
  for (;;) {
    PullResult r = input_->next_row(out);
    if (!r || !*r) return r;
    auto v = eval_expr_result(predicate_, out, env_.eval);
    if (!v) return std::unexpected(from_eval(std::move(v.error())));
    if (v->is_truthy()) return true;
  }
}

}  // namespace zelk::executor
