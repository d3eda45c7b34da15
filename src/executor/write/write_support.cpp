/*
 * Turns evaluated expressions into the stored values, property maps and change lists that the
 * write operators put into the graph, beside small helpers for errors, ticks and expression tests.
 * A value goes through stored_form to to_stored_value, which applies the size and nesting limits
 * before converting; map literals take that path entry by entry. A SharedWriteValues cache, where
 * the caller gives one, spares later rows the evaluation, the conversion or both. Null is not
 * stored: a property map leaves it out or refuses it through refuse_null, and a SET map turns it
 * into a removal.
 */
#include "executor/write/write_support.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "executor/eval/property.hpp"
#include "executor/value/conversion.hpp"
#include "executor/value/value_size.hpp"
#include "store/graph/write_error.hpp"
#include "store/intern.hpp"

namespace zelk::executor {

WriteValue<ZelkValue> eval_checked(const ResolvedExpr& expr, const Row& row,
                                   const EvalContext& ctx) {
  auto value = eval_expr_result(expr, row, ctx);
  if (!value) return std::unexpected(from_eval(std::move(value.error())));
  return std::move(*value);
}

WriteValue<store::PropertyValue> to_stored_value(ZelkValue value, std::string_view key) {
  // The stored form holds the value unfolded: one whose unfolding would add
  // past the bounds of value_size.hpp is refused before anything is
  // converted or written.
  if (unfolding_adds_past_limits(value)) {
    return std::unexpected(
        ExecutorError::runtime_error("property `" + std::string(key) + "`: " + value_too_large_message()));
  }
  if (nests_deeper_than(value, store::kMaxValueNesting)) {
    return std::unexpected(ExecutorError::runtime_error(
        "property `" + std::string(key) + "`: property value nesting exceeds " +
        std::to_string(store::kMaxValueNesting) + " levels"));
  }
  auto stored = zelk_value_to_property(std::move(value));
  // A value that cannot be stored fails here with the conversion's own text, without the property
  // key that the two refusals above add.
  if (!stored) return std::unexpected(ExecutorError::runtime_error(stored.error().display()));
  return std::move(*stored);
}

WriteValue<store::PropertyValue> stored_form(const ResolvedExpr& expr, ZelkValue value,
                                             std::string_view key, SharedWriteValues* shared) {
  if (shared == nullptr) {
    if (value.is_null()) return store::PropertyValue();
    return to_stored_value(std::move(value), key);
  }
  // Asked before the Null test because callers skip evaluating a kept expression and pass a
  // default value in its place. Testing that placeholder first could drop a property that has a
  // kept value.
  if (const store::PropertyValue* kept = shared->value(expr)) return *kept;
  if (const store::PropertyValue* kept = shared->same_payload(expr, value)) return *kept;
  if (value.is_null()) {
    // Null is offered as a stored value as well, so for a row-independent expression value() then
    // returns a pointer to a Null rather than no pointer, and later rows need not evaluate it.
    shared->offer(expr, store::PropertyValue());
    return store::PropertyValue();
  }
  // A list or map the row shares is kept for the next rows, by a copy
  // that shares it in turn (the conversion reads it in place).
  const bool remember = !value.is_unshared();
  ZelkValue held = remember ? value : ZelkValue();
  // The move empties value, which is why held was copied before it. A failed conversion returns
  // before either cache is filled.
  auto stored = to_stored_value(std::move(value), key);
  if (!stored) return stored;
  shared->offer(expr, *stored);
  if (remember) shared->remember(expr, held, *stored);
  return stored;
}

namespace {

// The map an entry `r.key` reads its value from, when `r` holds a map in
// the row (the rows of UNWIND over a list of maps), or null.
const ZelkValue* row_map_of(const ResolvedExpr& expr, const Row& row) noexcept {
  // Just the shape `r.key` with r itself a variable qualifies. For `r.a.b` the inner expression is
  // a Property, so the answer is null, as it is when r is not in the row or holds something other
  // than a map. The pointer leads into the row and is good only while the row is unchanged.
  const auto* property = expr.get_if<ResolvedExpr::Property>();
  if (property == nullptr) return nullptr;
  const auto* var = property->expr->get_if<ResolvedExpr::Variable>();
  if (var == nullptr) return nullptr;
  const ZelkValue* base = row.get(var->id);
  return base != nullptr && base->is_map() ? base : nullptr;
}

}  // namespace

WriteValue<store::PropertyMap> eval_property_literal(const ResolvedExpr::Map& literal,
                                                     std::span<const store::Name> keys, const Row& row,
                                                     const EvalContext& ctx, std::vector<ZelkValue>& values,
                                                     SharedWriteValues* shared,
                                                     const NullPropertyRefusal* refuse_null) {
  // Every entry is evaluated, in written order, before any is converted.
  values.clear();
  values.reserve(literal.entries.size());
  for (const auto& [key, e] : literal.entries) {
    // A kept entry evaluated without an error before and gives what it gave.
    if (shared != nullptr && shared->value(e) != nullptr) {
      // The placeholder keeps values[i] in step with literal.entries[i]; stored_form finds the
      // kept form again and ignores it. For {a: $p, b: r.x} the second row evaluates b alone.
      values.emplace_back();
      continue;
    }
    // A key read from a map in the row is what evaluating the entry gives:
    // the lookup can neither fail nor tick the statement clock, so it is
    // made directly.
    if (const ZelkValue* map = row_map_of(e, row)) {
      // The unchecked get_if is sound because row_map_of returns a map only for a Property
      // expression.
      values.push_back(eval_property(*map, e.get_if<ResolvedExpr::Property>()->property, ctx.store));
      continue;
    }
    auto v = eval_checked(e, row, ctx);
    if (!v) return std::unexpected(std::move(v.error()));
    values.push_back(std::move(*v));
  }
  return stored_property_map(literal, keys, values, shared, refuse_null);
}

WriteValue<store::PropertyMap> stored_property_map(const ResolvedExpr::Map& literal,
                                                   std::span<const store::Name> keys,
                                                   std::vector<ZelkValue>& values,
                                                   SharedWriteValues* shared,
                                                   const NullPropertyRefusal* refuse_null) {
  // The entries are converted in written order and sorted by key once.
  store::PropertyMap::Entries entries;
  entries.reserve(values.size());
  // Relies on values holding one slot per literal entry, in written order, as
  // eval_property_literal fills it. The slots are moved from, so the caller must refill them
  // before another call.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [key, expr] = literal.entries[i];
    auto stored = stored_form(expr, std::move(values[i]), key, shared);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->is_null()) {
      if (refuse_null != nullptr) return std::unexpected((*refuse_null)(key));
      continue;
    }
    // keys is either empty, and the name is interned here, or parallel to the literal's entries.
    // The index must be the entry's position, not the number stored so far: in {a: null, b: 2}, b
    // takes keys[1] although it is the first entry added.
    entries.emplace_back(keys.empty() ? store::intern(key) : keys[i], std::move(*stored));
  }
  return store::PropertyMap::from_entries(std::move(entries));
}

WriteValue<store::PropertyMap> eval_properties_expr(const ResolvedExpr& expr, const Row& row,
                                                    const EvalContext& ctx, SharedWriteValues* shared,
                                                    const NullPropertyRefusal* refuse_null) {
  // A literal is handled entry by entry instead of as one map, so that its row-independent entries
  // can be kept on their own: in {a: $p, b: r.x}, a is converted once although the map as a whole
  // changes with the row.
  if (const auto* literal = expr.get_if<ResolvedExpr::Map>()) {
    std::vector<ZelkValue> values;
    return eval_property_literal(*literal, {}, row, ctx, values, shared, refuse_null);
  }
  if (shared != nullptr) {
    // A kept map is returned without asking refuse_null, so one expression has to come with the
    // same refusal for as long as the cache lives.
    if (const store::PropertyMap* kept = shared->map(expr)) return *kept;
  }
  auto v = eval_checked(expr, row, ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_map()) {
    return std::unexpected(
        ExecutorError::with_found(ExecutorError::Kind::ExpectedPropertyMap, value_kind(*v)));
  }
  auto stored = property_map_of(std::move(v->as_map()), refuse_null);
  if (stored && shared != nullptr) shared->offer(expr, *stored);
  return stored;
}

WriteValue<PropertyChanges> eval_set_map(const ResolvedExpr& expr, const Row& row,
                                         const EvalContext& ctx, SharedWriteValues& shared) {
  // Only the computed-map path at the end offers a change list, so a literal finds nothing here
  // and relies on what is kept for its entries.
  if (const PropertyChanges* kept = shared.changes(expr)) return *kept;
  PropertyChanges out;
  // For a literal, e is the entry's own expression and serves as its cache key. A computed map has
  // no expression per entry, so the cache is withheld: kept under the shared expr, the first value
  // of {a: 1, b: 2} would be given to b as well.
  auto convert = [&](std::string key, const ResolvedExpr* e, ZelkValue value) -> WriteResult {
    auto stored = e != nullptr ? stored_form(*e, std::move(value), key, &shared)
                               : stored_form(expr, std::move(value), key, nullptr);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->is_null()) {
      out.emplace_back(std::move(key), std::nullopt);
    } else {
      out.emplace_back(std::move(key), std::move(*stored));
    }
    return {};
  };
  if (const auto* literal = expr.get_if<ResolvedExpr::Map>()) {
    // Evaluated in written order, as the map value would be, then taken in
    // key order: a kept entry is neither evaluated nor converted again.
    const std::size_t n = literal->entries.size();
    std::vector<ZelkValue> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      const ResolvedExpr& e = literal->entries[i].second;
      if (shared.value(e) != nullptr) continue;
      auto v = eval_checked(e, row, ctx);
      if (!v) return std::unexpected(std::move(v.error()));
      values[i] = std::move(*v);
    }
    // Positions are sorted rather than entries, so each key stays paired with its slot in values:
    // {b: 1, a: 2} gives the order 1, 0. Evaluation errors thus surface in written order,
    // conversion errors in key order.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
      return literal->entries[a].first < literal->entries[b].first;
    });
    out.reserve(n);
    for (std::size_t i : order) {
      const auto& [key, e] = literal->entries[i];
      if (auto done = convert(key, &e, std::move(values[i])); !done) return std::unexpected(std::move(done.error()));
    }
    return out;
  }
  auto v = eval_checked(expr, row, ctx);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_map()) {
    return std::unexpected(
        ExecutorError::with_found(ExecutorError::Kind::ExpectedPropertyMap, value_kind(*v)));
  }
  out.reserve(v->as_map().size());
  for (auto& [key, value] : v->as_map().take_entries()) {
    if (auto done = convert(std::move(key), nullptr, std::move(value)); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // Reached only when every entry has converted, so a partial list is not kept.
  shared.offer(expr, out);
  return out;
}

WriteValue<store::PropertyMap> property_map_of(ValueMap map,
                                               const NullPropertyRefusal* refuse_null) {
  store::PropertyMap out;
  out.reserve(map.size());
  for (auto& [key, value] : map.take_entries()) {
    if (value.is_null()) {
      if (refuse_null != nullptr) return std::unexpected((*refuse_null)(key));
      continue;
    }
    auto stored = to_stored_value(std::move(value), key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The key is given away only after the conversion, which still reads it for its error text.
    out.insert(store::intern_owned(std::move(key)), std::move(*stored));
  }
  return out;
}

std::string bound_var_name(const Row& row, VarId var) {
  // A variable missing from the row is shown by its debug text; one that is present gives its
  // column name, or the unnamed form when it has none.
  const RowEntry* e = row.entry(var);
  if (e == nullptr) return analyzer::debug_text(var);
  if (e->column_name()) return *e->column_name();
  return unnamed_column(var);
}

ExecutorError write_refusal(const store::GraphWriteError& error) {
  return ExecutorError::runtime_error(error.message);
}

ExecutorError missing_node_delete_error(std::uint64_t id) {
  return ExecutorError::runtime_error("failed to delete node " + std::to_string(id) +
                                      " because it does not exist");
}

WriteResult row_tick() {
  // Lets a loop over rows stop at the deadline even where a row evaluates no expression; a refused
  // tick is reported as a timeout.
  if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
  return {};
}

bool reads_values_only(const analyzer::ResolvedExpr& root, bool properties) {
  using analyzer::ResolvedExpr;
  // An explicit stack keeps deep expressions off the call stack; it holds pointers into root,
  // which must stay unchanged during the walk. One unaccepted node decides the answer. For `r.a +
  // 1`, Binary pushes the property read and the literal; the literal passes, and the property read
  // passes only when properties is true.
  std::vector<const ResolvedExpr*> todo{&root};
  while (!todo.empty()) {
    const ResolvedExpr& e = *todo.back();
    todo.pop_back();
    if (e.is<ResolvedExpr::Variable>() || e.is<ResolvedExpr::Literal>() ||
        e.is<ResolvedExpr::Parameter>()) {
      continue;
    }
    if (const auto* b = e.get_if<ResolvedExpr::Binary>()) {
      todo.push_back(&*b->lhs);
      todo.push_back(&*b->rhs);
    } else if (const auto* u = e.get_if<ResolvedExpr::Unary>()) {
      todo.push_back(&*u->expr);
    } else if (const auto* l = e.get_if<ResolvedExpr::List>()) {
      for (const ResolvedExpr& item : l->items) todo.push_back(&item);
    } else if (const auto* m = e.get_if<ResolvedExpr::Map>()) {
      for (const auto& entry : m->entries) todo.push_back(&entry.second);
    } else if (!properties) {
      return false;
    } else if (const auto* p = e.get_if<ResolvedExpr::Property>()) {
      todo.push_back(&*p->expr);
    } else if (const auto* i = e.get_if<ResolvedExpr::Index>()) {
      todo.push_back(&*i->expr);
      todo.push_back(&*i->index);
    } else {
      // An expression kind not named above is refused, so a kind added later counts as unfit until
      // it gets a branch here.
      return false;
    }
  }
  return true;
}

}  // namespace zelk::executor
