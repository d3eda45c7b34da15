// The cases of eval_expr that live in their own files: list iteration
// (list_iteration.cpp) and the pattern predicates (pattern.cpp). Private to
// the evaluator.
#pragma once

#include "executor/eval/eval.hpp"

namespace zelk::executor::detail {

// The accumulator slot of the REDUCE step being evaluated on this thread,
// when the step expression reads the accumulator exactly once; null
// otherwise. When that one read is an operand of an addition, the addition
// takes the value over instead of copying it: nothing else can look at the
// slot before REDUCE rebinds it, so appending to an accumulator costs the
// appended part, not a copy of the whole. Other reads still copy: taking
// the accumulator into a list literal ([acc]) would nest a value one level
// deeper per element at no cost, and values nested a million levels deep
// overflow the stack of every walk over them, their release included.
extern thread_local constinit const ZelkValue* consumable_slot;

// A value read in place from a row slot, as an owned value for an addition:
// taken over when it is the consumable accumulator slot, copied otherwise.
inline ZelkValue take_lent(const ZelkValue& value) {
  if (&value != consumable_slot) return value;
  consumable_slot = nullptr;
  return std::move(const_cast<ZelkValue&>(value));
}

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
