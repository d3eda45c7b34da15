// EXISTS subqueries and pattern comprehensions. Matching a graph pattern
// inside an expression is not built yet: both record an evaluation error
// (so a statement that uses one fails with a clear message instead of a
// wrong answer) and yield Null.
#include "executor/eval/eval_errors.hpp"
#include "executor/eval/eval_internal.hpp"

namespace zelk::executor::detail {

namespace {
constexpr const char* kUnsupported =
    "pattern predicates (EXISTS subqueries and pattern comprehensions) are not supported yet";
}  // namespace

ZelkValue eval_exists_subquery(const ResolvedExpr::ExistsSubquery& /*e*/, const Row& /*row*/,
                               const EvalContext& /*ctx*/) {
  set_eval_error(kUnsupported);
  return ZelkValue();
}

ZelkValue eval_pattern_comprehension(const ResolvedExpr::PatternComprehension& /*e*/,
                                     const Row& /*row*/, const EvalContext& /*ctx*/) {
  set_eval_error(kUnsupported);
  return ZelkValue();
}

}  // namespace zelk::executor::detail
