// The cases of eval_expr that live in their own files: list iteration
// (list_iteration.cpp) and the pattern predicates (pattern.cpp). Private to
// the evaluator.
#pragma once

#include "executor/eval/eval.hpp"

namespace zelk::executor::detail {

// The accumulator slot of the REDUCE step being evaluated on this thread,
// when the step expression reads the accumulator exactly once; null
// otherwise. That one read takes the value over instead of copying it
// (a variable read as a value, an operand of an addition): nothing else can
// look at the slot before REDUCE rebinds it, so appending to an accumulator
// (acc + [x]) costs the appended part and wrapping it ([acc]) one small
// list, not a copy of the whole. Wrapping nests the value one level deeper
// per element; the walks over values take any depth (nesting.hpp). Reads
// that would be in place elsewhere (a builtin's argument, the base of a
// property access) take it over too, so what they make of it holds it alone.
extern thread_local constinit const ZelkValue* consumable_slot;

// A value read in place from a row slot, as an owned value: taken over when
// it is the consumable accumulator slot, copied otherwise.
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
