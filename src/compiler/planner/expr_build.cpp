/*
 * Builds and takes apart resolved expressions for query planning. Small constructors make single
 * nodes, and the predicate builders for labels, property maps and relationship uniqueness are put
 * together from them. Other functions go the opposite way: they split a condition at its ANDs,
 * look for aggregates, or recognise a simple shape on a given variable. An empty optional from a
 * predicate builder means there is no condition to test, so callers must handle it apart from a
 * predicate. No state is kept between calls.
 */
#include "compiler/planner/expr_build.hpp"

#include <utility>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "analyzer/resolved/debug_text.hpp"
#include "util/internal_error.hpp"

namespace zelk::compiler {

using analyzer::BinaryOp;
using analyzer::ListPredicateKind;

ResolvedExpr var_expr(VarId v) { return ResolvedExpr::Variable{v}; }

ResolvedExpr property_of(VarId v, std::string key) {
  return ResolvedExpr::Property{var_expr(v), std::move(key)};
}

ResolvedExpr binary(ResolvedExpr lhs, BinaryOp op, ResolvedExpr rhs) {
  return ResolvedExpr::Binary{std::move(lhs), op, std::move(rhs)};
}

// The name must be in the builtin catalogue; missing is the message of the broken invariant if it
// is not. The check has to come before spec is dereferenced.
ResolvedExpr builtin_call(std::string_view name, std::vector<ResolvedExpr> args,
                          const char* missing) {
  const analyzer::BuiltinSpec* spec = analyzer::builtins_meta::builtin_spec(name);
  check_invariant(spec != nullptr, missing);
  return ResolvedExpr::Function{FunctionId::builtin(*spec), false, std::move(args)};
}

// Chains to the left in the given order: a, b, c become (a AND b) AND c. A single predicate comes
// back unwrapped, and an empty list gives nothing.
std::optional<ResolvedExpr> and_all(std::vector<ResolvedExpr> predicates) {
  if (predicates.empty()) return std::nullopt;
  ResolvedExpr out = std::move(predicates.front());
  for (std::size_t i = 1; i < predicates.size(); ++i) {
    out = binary(std::move(out), BinaryOp::And, std::move(predicates[i]));
  }
  return out;
}

// Copies the conjuncts out in reading order and leaves the input as it is. Only ANDs at the top
// are split: (a AND b) AND (c OR d) gives a, b and c OR d. A predicate without AND comes back as
// the only element.
std::vector<ResolvedExpr> split_conjuncts(const ResolvedExpr& predicate) {
  std::vector<ResolvedExpr> out;
  std::vector<const ResolvedExpr*> stack{&predicate};
  while (!stack.empty()) {
    const ResolvedExpr* top = stack.back();
    stack.pop_back();
    const auto* bin = top->get_if<ResolvedExpr::Binary>();
    if (bin != nullptr && bin->op == BinaryOp::And) {
      // The right side goes on first so that the left side is popped first, which keeps the order
      // of the text.
      stack.push_back(bin->rhs.get());
      stack.push_back(bin->lhs.get());
    } else {
      out.push_back(*top);
    }
  }
  return out;
}

bool expr_contains_aggregate(const ResolvedExpr& expr) {
  std::vector<const ResolvedExpr*> stack{&expr};
  while (!stack.empty()) {
    const ResolvedExpr* e = stack.back();
    stack.pop_back();
    if (const auto* f = e->get_if<ResolvedExpr::Function>()) {
      // One aggregate settles the answer. The arguments of any other function are searched, so an
      // aggregate nested inside a plain call is found.
      if (f->function.is_aggregate()) return true;
      for (const ResolvedExpr& a : f->args) stack.push_back(&a);
    } else if (const auto* p = e->get_if<ResolvedExpr::Property>()) {
      stack.push_back(p->expr.get());
    } else if (const auto* b = e->get_if<ResolvedExpr::Binary>()) {
      stack.push_back(b->lhs.get());
      stack.push_back(b->rhs.get());
    } else if (const auto* u = e->get_if<ResolvedExpr::Unary>()) {
      stack.push_back(u->expr.get());
    } else if (const auto* l = e->get_if<ResolvedExpr::List>()) {
      for (const ResolvedExpr& i : l->items) stack.push_back(&i);
    } else if (const auto* m = e->get_if<ResolvedExpr::Map>()) {
      for (const auto& entry : m->entries) stack.push_back(&entry.second);
    } else if (const auto* c = e->get_if<ResolvedExpr::Case>()) {
      // The input and the ELSE part of a CASE may be absent. Null must not reach the stack, since
      // every popped pointer is dereferenced.
      if (c->input) stack.push_back(c->input.get());
      for (const auto& alt : c->alternatives) {
        stack.push_back(&alt.first);
        stack.push_back(&alt.second);
      }
      if (c->else_expr) stack.push_back(c->else_expr.get());
    }
  }
  return false;
}

// Both tests matter: a function that is not a builtin does not match, even under the same name.
bool is_builtin_named(const FunctionId& id, std::string_view name) {
  return id.is_builtin() && id.eq_ignore_ascii_case(name);
}

// Accepts a call with exactly one argument that is the bare variable v, under either name. With
// the name id, id(v) matches, while id(DISTINCT v) and id(v.x) do not.
bool is_id_call_of(const ResolvedExpr& expr, VarId v, std::string_view name_a,
                   std::string_view name_b) {
  const auto* f = expr.get_if<ResolvedExpr::Function>();
  if (f == nullptr || f->distinct || f->args.size() != 1) return false;
  const auto* arg = f->args.front().get_if<ResolvedExpr::Variable>();
  if (arg == nullptr || arg->id != v) return false;
  return f->function.eq_ignore_ascii_case(name_a) || f->function.eq_ignore_ascii_case(name_b);
}

// Matches a property read directly from v: v.a gives "a". In v.a.b the base is itself a property,
// so the result is empty.
std::optional<std::string> property_key_of(const ResolvedExpr& expr, VarId v) {
  const auto* p = expr.get_if<ResolvedExpr::Property>();
  if (p == nullptr) return std::nullopt;
  const auto* base = p->expr->get_if<ResolvedExpr::Variable>();
  if (base == nullptr || base->id != v) return std::nullopt;
  return p->property;
}

// Mirrors the shape of the groups: [[A, B], [C]] becomes (has A OR has B) AND has C.
std::optional<ResolvedExpr> build_label_predicate(VarId v, const LabelGroups& groups) {
  std::vector<ResolvedExpr> group_predicates;
  for (const auto& group : groups) {
    std::optional<ResolvedExpr> any;
    for (const std::string& label : group) {
      ResolvedExpr call = builtin_call("node.has_label", {var_expr(v), analyzer::literal_string(label)},
                                       "node.has_label is a builtin");
      any = any ? binary(std::move(*any), BinaryOp::Or, std::move(call)) : std::move(call);
    }
    if (any) group_predicates.push_back(std::move(*any));
  }
  return and_all(std::move(group_predicates));
}

// A map written out in the query becomes one equality per entry: {a: 1, b: 2} gives v.a = 1 AND
// v.b = 2, and an empty map gives no condition. Any other expression is tested key by key at run
// time. There key_var is bound by the list predicate, so it must not be v or occur in properties,
// or it would hide that variable.
std::optional<ResolvedExpr> build_property_predicate(VarId v, const ResolvedExpr& properties,
                                                     VarId key_var) {
  if (const auto* map = properties.get_if<ResolvedExpr::Map>()) {
    std::vector<ResolvedExpr> equalities;
    for (const auto& [key, value] : map->entries) {
      equalities.push_back(binary(property_of(v, key), BinaryOp::Eq, value));
    }
    return and_all(std::move(equalities));
  }
  // A map that is only known when the statement runs (a parameter).
  constexpr const char* kMissing = "the property map test uses catalogue builtins";
  // A CASE without an input, so its WHEN is a condition by itself. A value that is already a map
  // is used as it is; only other values go through the cast.
  ResolvedExpr checked_map = ResolvedExpr::Case{
      nullptr,
      {{binary(builtin_call("type.of", {properties}, kMissing), BinaryOp::Eq,
               analyzer::literal_string("MAP")),
        properties}},
      builtin_call("cast.to", {properties, analyzer::literal_type_name("MAP")}, kMissing)};
  ResolvedExpr keys = builtin_call("value.keys", {std::move(checked_map)}, kMissing);
  ResolvedExpr stored = ResolvedExpr::Index{
      builtin_call("value.properties", {var_expr(v)}, kMissing), var_expr(key_var)};
  ResolvedExpr wanted = ResolvedExpr::Index{properties, var_expr(key_var)};
  // True when each key of the map has an equal stored value. A map without keys passes, in line
  // with the written-out empty map.
  ResolvedExpr every = ResolvedExpr::ListPredicate{
      ListPredicateKind::All, key_var, std::move(keys),
      binary(std::move(stored), BinaryOp::Eq, std::move(wanted))};
  // The operator tests its left side only; the null literal just fills the right side that a
  // binary node needs. For a null map this is false, which makes the whole AND false whatever the
  // key test yields.
  ResolvedExpr present = binary(properties, BinaryOp::IsNotNull, analyzer::literal_null());
  return binary(std::move(present), BinaryOp::And, std::move(every));
}

// elem_var is used only when both sides are lists. For new [r1, r2] and old [r2, r3] the none()
// predicate finds r2 in old and is false; an empty new list makes it true.
ResolvedExpr build_rel_distinct_predicate(VarId new_rel, bool new_list, VarId old_rel,
                                          bool old_list, VarId elem_var) {
  if (!new_list && !old_list) return binary(var_expr(new_rel), BinaryOp::Ne, var_expr(old_rel));
  if (!new_list || !old_list) {
    // Exactly one side is a list here, so the test is the same whichever of the two it is.
    const VarId single = new_list ? old_rel : new_rel;
    const VarId list = new_list ? new_rel : old_rel;
    return ResolvedExpr::Unary{analyzer::UnaryOp::Not,
                               binary(var_expr(single), BinaryOp::In, var_expr(list))};
  }
  return ResolvedExpr::ListPredicate{ListPredicateKind::None, elem_var, var_expr(new_rel),
                                     binary(var_expr(elem_var), BinaryOp::In, var_expr(old_rel))};
}

std::string expr_text(const ResolvedExpr& expr) { return analyzer::debug_text(expr); }

}  // namespace zelk::compiler
