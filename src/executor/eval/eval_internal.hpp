// The cases of eval_expr that live in their own files: list iteration
// (list_iteration.cpp) and the pattern predicates (pattern.cpp). Private to
// the evaluator.
#pragma once

#include "executor/eval/eval.hpp"

namespace zelk::executor::detail {

ZelkValue eval_list_predicate(const ResolvedExpr::ListPredicate& e, const Row& row,
                              const EvalContext& ctx);
ZelkValue eval_list_comprehension(const ResolvedExpr::ListComprehension& e, const Row& row,
                                  const EvalContext& ctx);
ZelkValue eval_reduce(const ResolvedExpr::Reduce& e, const Row& row, const EvalContext& ctx);

ZelkValue eval_exists_subquery(const ResolvedExpr::ExistsSubquery& e, const Row& row,
                               const EvalContext& ctx);
ZelkValue eval_pattern_comprehension(const ResolvedExpr::PatternComprehension& e, const Row& row,
                                     const EvalContext& ctx);

}  // namespace zelk::executor::detail
