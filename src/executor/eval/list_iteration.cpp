// The list-iterating expressions: ANY / ALL / NONE / SINGLE, the list
// comprehension and REDUCE. Each walks its list in one copy of the row,
// binding its variable to each element in turn (moved into the slot, or for
// ANY / ALL / NONE / SINGLE over a variable's list copied from it in place;
// never behind a shared pointer, never reaching the caller's row), with one
// evaluation tick per element before it is bound; a tick that stops the walk
// makes the whole expression Null.
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_internal.hpp"

namespace zelk::executor::detail {

ZelkValue eval_list_predicate(const ResolvedExpr::ListPredicate& e, const Row& row,
                              const EvalContext& ctx) {
  // A list read from a variable is walked in place (its elements copied one
  // by one into the binding), a computed one is consumed.
  EvalRef list = eval_ref(*e.list, row, ctx);
  if (list->is_null()) return ZelkValue();
  if (!list->is_list()) return ZelkValue(false);
  ZelkValue owned;
  if (!list.is_borrowed()) owned = std::move(list).take();
  const std::size_t n = list.is_borrowed() ? list->as_list().size() : owned.as_list().size();
  std::size_t satisfied = 0;
  if (n > 0) {
    Row scope = row;
    for (std::size_t i = 0; i < n; ++i) {
      if (!eval_tick()) return ZelkValue();
      if (list.is_borrowed()) {
        scope.insert_inline(e.variable, list->as_list()[i]);
      } else {
        scope.insert_inline(e.variable, std::move(owned.as_list()[i]));
      }
      if (eval_expr(*e.predicate, scope, ctx).is_truthy()) ++satisfied;
    }
  }
  switch (e.kind) {
    case analyzer::ListPredicateKind::Any: return ZelkValue(satisfied != 0);
    case analyzer::ListPredicateKind::All: return ZelkValue(satisfied == n);
    case analyzer::ListPredicateKind::None: return ZelkValue(satisfied == 0);
    case analyzer::ListPredicateKind::Single: return ZelkValue(satisfied == 1);
  }
  return ZelkValue();
}

ZelkValue eval_list_comprehension(const ResolvedExpr::ListComprehension& e, const Row& row,
                                  const EvalContext& ctx) {
  ZelkValue list = eval_expr(*e.list, row, ctx);
  if (!list.is_list()) return ZelkValue();
  auto& elements = list.as_list();
  ZelkValue::List out;
  out.reserve(elements.size());
  if (elements.empty()) return ZelkValue(std::move(out));
  Row scope = row;
  for (ZelkValue& element : elements) {
    if (!eval_tick()) return ZelkValue();
    scope.insert_inline(e.variable, std::move(element));
    if (e.filter && !eval_expr(*e.filter, scope, ctx).is_truthy()) continue;
    if (e.map_expr) {
      out.push_back(eval_expr(*e.map_expr, scope, ctx));
    } else {
      // The bound element itself; the slot is rebound before it is read again.
      out.push_back(scope.take_value(e.variable));
    }
  }
  return ZelkValue(std::move(out));
}

ZelkValue eval_reduce(const ResolvedExpr::Reduce& e, const Row& row, const EvalContext& ctx) {
  ZelkValue accumulator = eval_expr(*e.init, row, ctx);
  ZelkValue list = eval_expr(*e.list, row, ctx);
  if (!list.is_list()) return ZelkValue();
  auto& elements = list.as_list();
  if (elements.empty()) return accumulator;
  Row scope = row;
  for (ZelkValue& element : elements) {
    if (!eval_tick()) return ZelkValue();
    scope.insert_inline(e.accumulator, std::move(accumulator));
    scope.insert_inline(e.variable, std::move(element));
    accumulator = eval_expr(*e.expr, scope, ctx);
  }
  return accumulator;
}

}  // namespace zelk::executor::detail
