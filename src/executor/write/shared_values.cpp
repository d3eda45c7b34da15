/*
 * Spares a write statement from converting the same value again for each row, in two ways. An
 * expression whose result cannot change between rows has its offered stored form kept, and the
 * value, map and changes lookups hand it back. For a list or map, the last value remembered for an
 * expression is held with its stored form, which same_payload returns while later values share
 * that payload. Both tables are keyed by the address of the expression, so an expression has to
 * stay in place while they are in use, and equal expressions written twice have separate entries.
 */
#include "executor/write/shared_values.hpp"

#include <set>

namespace zelk::executor {

using analyzer::ResolvedExpr;
using analyzer::ResolvedMapSelector;

namespace {

// Whether a call of the function may differ between rows with the same
// arguments: it draws a new value per call, or it reads the graph, which a
// write statement changes as it goes.
bool call_varies(const analyzer::FunctionId& id) {
  // Anything but a builtin counts as varying, since nothing here tells what it does.
  if (!id.is_builtin() || analyzer::builtins_meta::draws_per_call(id)) return true;
  const std::string_view ns = id.namespace_name();
  return ns == "index" || ns == "node" || ns == "edge" || ns == "path";
}

}  // namespace

// Walks the tree with an explicit stack and stops at the first part that could vary; an
// unrecognised kind of expression counts as varying.
bool is_row_independent(const ResolvedExpr& root) {
  // The variables the expression binds itself; the analysis numbers every
  // binding apart, so a read of one of these is a read of that binding.
  std::set<analyzer::VarId> inner;
  std::vector<const ResolvedExpr*> todo{&root};
  auto push = [&](const ResolvedExpr& e) { todo.push_back(&e); };
  while (!todo.empty()) {
    const ResolvedExpr& e = *todo.back();
    todo.pop_back();
    if (e.is<ResolvedExpr::Literal>() || e.is<ResolvedExpr::Parameter>()) continue;
    if (const auto* v = e.get_if<ResolvedExpr::Variable>()) {
      // A binding expression is popped before its children, so its variables are already in
      // `inner` here. In [x IN [1, 2] | x + n.age], x passes but n does not, and the answer is
      // false.
      if (!inner.contains(v->id)) return false;
    } else if (const auto* p = e.get_if<ResolvedExpr::Property>()) {
      push(*p->expr);
    } else if (const auto* b = e.get_if<ResolvedExpr::Binary>()) {
      push(*b->lhs);
      push(*b->rhs);
    } else if (const auto* u = e.get_if<ResolvedExpr::Unary>()) {
      push(*u->expr);
    } else if (const auto* f = e.get_if<ResolvedExpr::Function>()) {
      if (call_varies(f->function)) return false;
      for (const ResolvedExpr& arg : f->args) push(arg);
    } else if (const auto* l = e.get_if<ResolvedExpr::List>()) {
      for (const ResolvedExpr& item : l->items) push(item);
    } else if (const auto* m = e.get_if<ResolvedExpr::Map>()) {
      for (const auto& entry : m->entries) push(entry.second);
    } else if (const auto* c = e.get_if<ResolvedExpr::Case>()) {
      if (c->input) push(*c->input);
      // Every branch must qualify, including those a given row would not take.
      for (const auto& [when, then] : c->alternatives) {
        push(when);
        push(then);
      }
      if (c->else_expr) push(*c->else_expr);
    } else if (const auto* q = e.get_if<ResolvedExpr::ListPredicate>()) {
      inner.insert(q->variable);
      push(*q->list);
      push(*q->predicate);
    } else if (const auto* q = e.get_if<ResolvedExpr::ListComprehension>()) {
      inner.insert(q->variable);
      push(*q->list);
      if (q->filter) push(*q->filter);
      if (q->map_expr) push(*q->map_expr);
    } else if (const auto* r = e.get_if<ResolvedExpr::Reduce>()) {
      inner.insert(r->accumulator);
      inner.insert(r->variable);
      push(*r->init);
      push(*r->list);
      push(*r->expr);
    } else if (const auto* mp = e.get_if<ResolvedExpr::MapProjection>()) {
      push(*mp->base);
      for (const ResolvedMapSelector& s : mp->selectors) {
        if (const auto* lit = s.get_if<ResolvedMapSelector::Literal>()) push(*lit->value);
      }
    } else if (const auto* i = e.get_if<ResolvedExpr::Index>()) {
      push(*i->expr);
      push(*i->index);
    } else if (const auto* s = e.get_if<ResolvedExpr::Slice>()) {
      push(*s->expr);
      if (s->from) push(*s->from);
      if (s->to) push(*s->to);
    } else {
      // EXISTS and pattern comprehensions read the changing graph.
      return false;
    }
  }
  return true;
}

// Null when the expression has no entry or its entry holds another type: one kept as
// PropertyChanges gives null when asked for a PropertyMap.
template <class T>
const T* SharedWriteValues::kept(const ResolvedExpr& expr) const {
  auto it = entries_.find(&expr);
  return it == entries_.end() ? nullptr : std::get_if<T>(&it->second.kept);
}

template <class T>
void SharedWriteValues::keep(const ResolvedExpr& expr, const T& stored) {
  // The tree is walked only at the first offer; the entry records the verdict even when it is
  // false, so later rows skip the walk.
  auto [it, fresh] = entries_.try_emplace(&expr);
  if (fresh) it->second.independent = is_row_independent(expr);
  if (it->second.independent) it->second.kept = stored;
}

// item_value skips evaluation when this is non-null and passes Null along instead, so the caller
// must then use the kept form and not the value it was given.
const store::PropertyValue* SharedWriteValues::value(const ResolvedExpr& expr) const {
  return kept<store::PropertyValue>(expr);
}
const store::PropertyMap* SharedWriteValues::map(const ResolvedExpr& expr) const {
  return kept<store::PropertyMap>(expr);
}
const PropertyChanges* SharedWriteValues::changes(const ResolvedExpr& expr) const {
  return kept<PropertyChanges>(expr);
}

void SharedWriteValues::offer(const ResolvedExpr& expr, const store::PropertyValue& stored) {
  keep(expr, stored);
}
void SharedWriteValues::offer(const ResolvedExpr& expr, const store::PropertyMap& stored) {
  keep(expr, stored);
}
void SharedWriteValues::offer(const ResolvedExpr& expr, const PropertyChanges& stored) {
  keep(expr, stored);
}

// The result points into the entry for this expression, which the next remember for it overwrites.
const store::PropertyValue* SharedWriteValues::same_payload(const ResolvedExpr& expr,
                                                            const ZelkValue& value) const {
  if (!value.is_list() && !value.is_map()) return nullptr;
  auto it = last_.find(&expr);
  return it != last_.end() && shares_payload(it->second.value, value) ? &it->second.stored : nullptr;
}

void SharedWriteValues::remember(const ResolvedExpr& expr, const ZelkValue& value,
                                 const store::PropertyValue& stored) {
  // A payload that nothing else shares is not worth holding, as no later row could bring it again.
  if ((!value.is_list() && !value.is_map()) || value.is_unshared()) return;
  // One value per expression: with payloads A, A, B, A each remembered in turn, the second row
  // matches, B replaces A, and the fourth row misses.
  Last& last = last_[&expr];
  last.value = value;
  last.stored = stored;
}

}  // namespace zelk::executor
