// Small builders shared by the syntax-tree tests: records with fixed spans and
// the debug text each of them prints as.
#pragma once

#include <cstdint>
#include <string>

#include "ast/ast.hpp"

namespace zelk::ast::testing {

inline Span S(std::uint64_t start, std::uint64_t end) { return Span{start, end}; }
inline std::string ST(std::uint64_t start, std::uint64_t end) {
  return "Span { start: " + std::to_string(start) + ", end: " + std::to_string(end) + " }";
}

inline Variable V(const std::string& name, std::uint64_t start, std::uint64_t end) {
  return Variable{name, S(start, end)};
}
inline std::string VT(const std::string& name, std::uint64_t start, std::uint64_t end) {
  return "Variable { name: \"" + name + "\", span: " + ST(start, end) + " }";
}

// The variable x at 0..1 as an expression.
inline Expr X() { return Expr(V("x", 0, 1)); }
inline std::string XT() { return "Variable(" + VT("x", 0, 1) + ")"; }

// An integer literal.
inline Expr I(std::int64_t value, std::uint64_t start, std::uint64_t end) {
  return Expr::Integer{value, S(start, end)};
}
inline std::string IT(std::int64_t value, std::uint64_t start, std::uint64_t end) {
  return "Integer(" + std::to_string(value) + ", " + ST(start, end) + ")";
}

// The node pattern (n) at 0..3, and its text.
inline NodePattern N() {
  NodePattern node;
  node.variable = V("n", 1, 2);
  node.span = S(0, 3);
  return node;
}
inline std::string NT() {
  return "NodePattern { variable: Some(" + VT("n", 1, 2) + "), labels: [], properties: None, span: " +
         ST(0, 3) + " }";
}

// The pattern element (n) and the one-part pattern (n).
inline PatternElement E() { return PatternElement::NodeChain{N(), {}, S(0, 3)}; }
inline std::string ET() { return "NodeChain { head: " + NT() + ", chain: [], span: " + ST(0, 3) + " }"; }
inline Pattern P() { return Pattern{{PatternPart{std::nullopt, E(), S(0, 3)}}, S(0, 3)}; }
inline std::string PT() {
  return "Pattern { parts: [PatternPart { binding: None, element: " + ET() + ", span: " + ST(0, 3) +
         " }], span: " + ST(0, 3) + " }";
}

// The projection body of RETURN x (x at 7..8), and the single-part query
// RETURN x at 0..8.
inline ProjectionBody body_x_projection() {
  ProjectionBody body;
  body.items.push_back(ProjectionItem::Expression{Expr(V("x", 7, 8)), std::nullopt, S(7, 8)});
  body.span = S(7, 8);
  return body;
}
inline SinglePartQuery return_x_query() {
  SinglePartQuery q;
  q.return_clause = Return{body_x_projection(), S(0, 8)};
  q.span = S(0, 8);
  return q;
}

}  // namespace zelk::ast::testing
