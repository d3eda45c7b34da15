// The list-iterating expressions: ANY / ALL / NONE / SINGLE, the list
// comprehension and REDUCE. Each walks its list in one copy of the row,
// binding its variable to each element in turn (moved into the slot, or for
// ANY / ALL / NONE / SINGLE over a variable's list copied from it in place;
// never behind a shared pointer, never reaching the caller's row), with one
// evaluation tick per element before it is bound; a tick that stops the walk
// makes the whole expression Null.
#include <algorithm>
#include <type_traits>
#include <variant>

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
  // A computed list held alone gives its elements up; one shared with
  // another value (a row's) is read in place like a borrowed one.
  const bool give_up = !list.is_borrowed() && owned.is_unshared();
  const ZelkValue::List& elements = list.is_borrowed() ? list->as_list() : std::as_const(owned).as_list();
  const std::size_t n = elements.size();
  std::size_t satisfied = 0;
  if (n > 0) {
    Row scope = row;
    for (std::size_t i = 0; i < n; ++i) {
      if (!eval_tick()) return ZelkValue();
      if (give_up) {
        scope.insert_inline(e.variable, std::move(owned.as_list()[i]));
      } else {
        scope.insert_inline(e.variable, elements[i]);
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
  // Elements of a list held alone are moved into the binding, those of a
  // shared one (a variable's) copied, which shares their own contents.
  const bool give_up = list.is_unshared();
  const ZelkValue::List& elements = std::as_const(list).as_list();
  ZelkValue::List out;
  out.reserve(elements.size());
  if (elements.empty()) return ZelkValue(std::move(out));
  Row scope = row;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!eval_tick()) return ZelkValue();
    if (give_up) {
      scope.insert_inline(e.variable, std::move(list.as_list()[i]));
    } else {
      scope.insert_inline(e.variable, elements[i]);
    }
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

thread_local constinit const ZelkValue* consumable_slot = nullptr;

namespace {

// How often `expr` reads `var`, counting up to 2 (two or more give 2). A
// subquery that names the variable counts as 2: it reads a copy of the row
// as often as its pattern matches.
int reads_of(const ResolvedExpr& expr, VarId var) {
  using E = ResolvedExpr;
  int n = 0;
  auto add = [&](const ResolvedExpr& sub) {
    if (n < 2) n += reads_of(sub, var);
  };
  auto add_opt = [&](const auto& sub) {
    if (sub) add(*sub);
  };
  auto reads = [&](const std::vector<VarId>& vars) {
    if (std::find(vars.begin(), vars.end(), var) != vars.end()) n = 2;
  };
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, E::Variable>) {
          n = node.id == var ? 1 : 0;
        } else if constexpr (std::is_same_v<T, E::Property> || std::is_same_v<T, E::Unary>) {
          add(*node.expr);
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          add(*node.lhs);
          add(*node.rhs);
        } else if constexpr (std::is_same_v<T, E::Function>) {
          for (const ResolvedExpr& a : node.args) add(a);
        } else if constexpr (std::is_same_v<T, E::List>) {
          for (const ResolvedExpr& a : node.items) add(a);
        } else if constexpr (std::is_same_v<T, E::Map>) {
          for (const auto& entry : node.entries) add(entry.second);
        } else if constexpr (std::is_same_v<T, E::Case>) {
          // The input and the conditions may all be read; of the results
          // only the one chosen is: they count as their largest.
          add_opt(node.input);
          int chosen = node.else_expr ? reads_of(*node.else_expr, var) : 0;
          for (const auto& [when, then] : node.alternatives) {
            add(when);
            chosen = std::max(chosen, reads_of(then, var));
          }
          if (n < 2) n += chosen;
        } else if constexpr (std::is_same_v<T, E::ListPredicate>) {
          add(*node.list);
          add(*node.predicate);
        } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
          add(*node.list);
          add_opt(node.filter);
          add_opt(node.map_expr);
        } else if constexpr (std::is_same_v<T, E::Reduce>) {
          add(*node.init);
          add(*node.list);
          add(*node.expr);
        } else if constexpr (std::is_same_v<T, E::MapProjection>) {
          add(*node.base);
          for (const auto& selector : node.selectors) {
            if (const auto* l = selector.template get_if<analyzer::ResolvedMapSelector::Literal>()) {
              add(*l->value);
            }
          }
        } else if constexpr (std::is_same_v<T, E::Index>) {
          add(*node.expr);
          add(*node.index);
        } else if constexpr (std::is_same_v<T, E::Slice>) {
          add(*node.expr);
          add_opt(node.from);
          add_opt(node.to);
        } else if constexpr (std::is_same_v<T, E::ExistsSubquery> ||
                             std::is_same_v<T, E::PatternComprehension>) {
          reads(node.reads);
        }
      },
      expr.node);
  return n < 2 ? n : 2;
}

// Makes a slot the consumable one for the life of the scope (one step of a
// REDUCE), then puts back what an enclosing REDUCE had set.
class ConsumableScope {
 public:
  explicit ConsumableScope(const ZelkValue* slot) noexcept : saved_(consumable_slot) {
    consumable_slot = slot;
  }
  ~ConsumableScope() { consumable_slot = saved_; }
  ConsumableScope(const ConsumableScope&) = delete;
  ConsumableScope& operator=(const ConsumableScope&) = delete;

 private:
  const ZelkValue* saved_;
};

}  // namespace

ZelkValue eval_reduce(const ResolvedExpr::Reduce& e, const Row& row, const EvalContext& ctx) {
  ZelkValue accumulator = eval_expr(*e.init, row, ctx);
  ZelkValue list = eval_expr(*e.list, row, ctx);
  if (!list.is_list()) return ZelkValue();
  const bool give_up = list.is_unshared();
  const ZelkValue::List& elements = std::as_const(list).as_list();
  if (elements.empty()) return accumulator;
  // A step that reads the accumulator once takes it over (acc + [x], [acc]);
  // a step that reads it more often shares it at each read, and a write to
  // it (acc + [x] beside another read) then copies it.
  const bool consumable = reads_of(*e.expr, e.accumulator) == 1;
  Row scope = row;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!eval_tick()) return ZelkValue();
    scope.insert_inline(e.accumulator, std::move(accumulator));
    if (give_up) {
      scope.insert_inline(e.variable, std::move(list.as_list()[i]));
    } else {
      scope.insert_inline(e.variable, elements[i]);
    }
    const ConsumableScope step(consumable ? scope.get(e.accumulator) : nullptr);
    accumulator = eval_expr(*e.expr, scope, ctx);
  }
  return accumulator;
}

}  // namespace zelk::executor::detail
