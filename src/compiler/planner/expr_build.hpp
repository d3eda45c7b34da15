// Expression pieces the planners build and inspect: conjunct splitting,
// left-deep AND, the planner's aggregate test, and the label and property
// predicates of node patterns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/resolved/expr.hpp"
#include "compiler/plan/plan_types.hpp"

namespace zelk::compiler {

using analyzer::FunctionId;

// Variable(v).
ResolvedExpr var_expr(VarId v);
// Property { Variable(v), key }.
ResolvedExpr property_of(VarId v, std::string key);
// Binary { lhs, op, rhs }.
ResolvedExpr binary(ResolvedExpr lhs, analyzer::BinaryOp op, ResolvedExpr rhs);
// A call (not DISTINCT) of the catalogue builtin with this canonical name.
// A catalogue without it is a broken invariant: InternalError `missing`.
ResolvedExpr builtin_call(std::string_view name, std::vector<ResolvedExpr> args,
                          const char* missing);

// Nothing for an empty list, the predicate itself for one, otherwise the
// left-deep AND ((p1 AND p2) AND p3) ...
std::optional<ResolvedExpr> and_all(std::vector<ResolvedExpr> predicates);
// The leaves of the AND tree, left to right, as copies: a AND (b AND c)
// gives a, b, c. AND under any other operator is not split.
std::vector<ResolvedExpr> split_conjuncts(const ResolvedExpr& predicate);

// True when the expression is an aggregate call, or holds one in the base of
// a property access, an operand, a call argument, a list element, a map
// value, or a part of CASE. Other kinds answer false without looking inside.
bool expr_contains_aggregate(const ResolvedExpr& expr);

// True when `id` is a builtin whose canonical name equals `name` ignoring
// ASCII case.
bool is_builtin_named(const FunctionId& id, std::string_view name);
// `expr` is a call (not DISTINCT) with exactly one argument Variable(v) of a
// function named like `name_a` or `name_b` (ASCII case ignored).
bool is_id_call_of(const ResolvedExpr& expr, VarId v, std::string_view name_a,
                   std::string_view name_b);
// `expr` is Property { Variable(v), key }: the key, else nothing.
std::optional<std::string> property_key_of(const ResolvedExpr& expr, VarId v);

// The label test of a node: per non-empty group, the left-deep OR of
// node.has_label(v, label) calls in label order; the groups combined with
// and_all. Nothing when there is no non-empty group.
std::optional<ResolvedExpr> build_label_predicate(VarId v, const LabelGroups& groups);

// The property test of a node pattern's property map.
//   A map literal: the left-deep AND of `v.key = value` per entry, in entry
//     order; nothing for an empty map.
//   Any other expression (a parameter): every entry of the map it yields
//     must equal the node's property of the same key:
//       m IS NOT NULL AND
//       all(k IN value.keys(CASE WHEN type.of(m) = "MAP" THEN m
//                              ELSE cast.to(m, "MAP") END)
//           WHERE value.properties(v)[k] = m[k])
//     A null map matches no node; a value that is not a map fails the
//     statement through the cast ("cannot cast ... to MAP"). `key_var` is a
//     variable the planner reserves for the iteration.
std::optional<ResolvedExpr> build_property_predicate(VarId v, const ResolvedExpr& properties,
                                                     VarId key_var);

// The test that two relationships matched by one pattern are different
// relationships. A relationship matched by a variable-length step is a list
// of relationships (`*_list`), which must share no element with the other:
//   both single        new <> old
//   new single         NOT (new IN old)
//   old single         NOT (old IN new)
//   both lists         none(x IN new WHERE x IN old), `x` being `elem_var`
// Every form reads the two slots in place; none builds a list.
ResolvedExpr build_rel_distinct_predicate(VarId new_rel, bool new_list, VarId old_rel,
                                          bool old_list, VarId elem_var);

// The canonical text of an expression, by which two expressions are the same.
std::string expr_text(const ResolvedExpr& expr);

}  // namespace zelk::compiler
