// Builders shared by the executor tests: values, hand-built resolved
// expressions, and a small graph.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/resolved/expr.hpp"
#include "executor/eval/eval.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor::test {

using analyzer::BinaryOp;
using analyzer::ResolvedExpr;
using analyzer::UnaryOp;
using analyzer::VarId;

// Each item converts to ZelkValue by itself, so list({1, 2.5}) can hold an integer beside a float.
inline ZelkValue list(std::initializer_list<ZelkValue> items) { return ZelkValue(ZelkValue::List(items)); }

// Elements of an initializer_list are const, so each pair is copied into v first; only v itself
// can then be moved into the map.
inline ZelkValue map(std::initializer_list<std::pair<std::string, ZelkValue>> entries) {
  ValueMap::Entries v;
  for (const auto& e : entries) v.emplace_back(e.first, e.second);
  return ZelkValue(ValueMap::from_entries(std::move(v)));
}

// Keys are interned here, so that tests can write plain strings where the property map takes
// interned ones.
inline store::PropertyMap props(std::initializer_list<std::pair<std::string, store::PropertyValue>> entries) {
  store::PropertyMap m;
  for (const auto& e : entries) m.insert(store::intern(e.first), e.second);
  return m;
}

// Expressions.
inline ResolvedExpr var(std::uint32_t id) { return ResolvedExpr::Variable{VarId(id)}; }
inline ResolvedExpr lit(std::int64_t v) { return analyzer::literal_integer(v); }
inline ResolvedExpr litf(double v) { return analyzer::literal_float(v); }
inline ResolvedExpr lits(std::string v) { return analyzer::literal_string(std::move(v)); }
inline ResolvedExpr litb(bool v) { return analyzer::literal_bool(v); }
inline ResolvedExpr null_lit() { return analyzer::literal_null(); }
// Both operands are taken by value and moved into the node, so nested calls hand their subtrees
// upward as the tree is built.
inline ResolvedExpr bin(ResolvedExpr l, BinaryOp op, ResolvedExpr r) {
  return ResolvedExpr::Binary{std::move(l), op, std::move(r)};
}
inline ResolvedExpr prop(ResolvedExpr base, std::string key) {
  return ResolvedExpr::Property{std::move(base), std::move(key)};
}
// Builds an expression whose items still have to be evaluated, where list() builds a finished
// value.
inline ResolvedExpr list_expr(std::vector<ResolvedExpr> items) { return ResolvedExpr::List{std::move(items)}; }

// An evaluation fixture: a graph, parameters, and helpers that evaluate.
struct EvalFixture {
  store::InMemoryGraph graph;
  ParamMap params;
  // Built anew for each evaluation from the current members, so a test may add nodes or parameters
  // between two calls.
  EvalContext ctx() const { return EvalContext{graph, params}; }
  // The empty default row suits expressions that read no variable; as a temporary it lives until
  // the caller's full expression ends.
  ZelkValue eval(const ResolvedExpr& e, const Row& row = Row()) const {
    return eval_expr(e, row, ctx());
  }
  // For expressions expected to fail: the error comes back as text to compare, which the return
  // type of eval has no room for.
  std::expected<ZelkValue, std::string> result(const ResolvedExpr& e, const Row& row = Row()) const {
    return eval_expr_result(e, row, ctx());
  }
};

}  // namespace zelk::executor::test
