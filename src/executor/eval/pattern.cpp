// EXISTS subqueries and pattern comprehensions: the graph pattern is matched
// by the read executor's pattern matcher (executor/read/pattern_match.hpp).
// A row-independent one is matched once per context that keeps values
// (subquery_cache.hpp) and its value handed to every row.
#include "executor/eval/eval_internal.hpp"
#include "executor/eval/subquery_cache.hpp"
#include "executor/read/match/pattern_match.hpp"

namespace zelk::executor::detail {

ZelkValue eval_exists_subquery(const ResolvedExpr::ExistsSubquery& e, const Row& row,
                               const EvalContext& ctx) {
  if (e.row_independent && ctx.subqueries != nullptr) {
    return ctx.subqueries->value(&e, [&] { return match_exists_subquery(e, row, ctx); });
  }
  return match_exists_subquery(e, row, ctx);
}

ZelkValue eval_pattern_comprehension(const ResolvedExpr::PatternComprehension& e,
                                     const Row& row, const EvalContext& ctx) {
  if (e.row_independent && ctx.subqueries != nullptr) {
    return ctx.subqueries->value(&e, [&] { return match_pattern_comprehension(e, row, ctx); });
  }
  return match_pattern_comprehension(e, row, ctx);
}

}  // namespace zelk::executor::detail
