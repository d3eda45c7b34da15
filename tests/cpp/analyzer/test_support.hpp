// Shared helpers of the analyzer tests: parsing statements and pulling
// expressions out of them, and an analyzer with names already bound.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "analyzer/analyzer.hpp"
#include "analyzer/resolved/debug_text.hpp"
#include "ast/document.hpp"
#include "parser/parse_query.hpp"

namespace zelk::analyzer::testing {

inline ast::Document parse(std::string_view text) {
  auto doc = parser::parse_query(text);
  if (!doc) {
    ADD_FAILURE() << "parse failed for " << text << ": " << doc.error().display();
    return ast::Document{};
  }
  return std::move(*doc);
}

// The expression of `RETURN <text>`.
inline ast::Expr parse_expr(std::string_view text) {
  ast::Document doc = parse("RETURN " + std::string(text));
  const auto* query = doc.get_if<ast::Query>();
  if (query == nullptr) return ast::Expr{};
  const auto& regular = std::get<ast::RegularQuery>(query->node);
  const auto& single = std::get<ast::SinglePartQuery>(regular.first.node);
  const auto& item = single.return_clause->body.items.at(0);
  return std::get<ast::ProjectionItem::Expression>(item.node).expr;
}

// Binds `name` to the next VarId in the innermost scope.
inline VarId bind(Analyzer& a, std::string name) {
  const VarId id = a.next_var_id();
  a.scopes().declare(std::move(name), id);
  return id;
}

// The debug text of the analysis of `text`, or "error: <message>".
inline std::string analyze_text(Analyzer& a, std::string_view text) {
  auto r = a.analyze_expr(parse_expr(text));
  if (!r) return "error: " + r.error().display();
  return debug_text(*r);
}

inline std::string error_of(Analyzer& a, std::string_view text) {
  auto r = a.analyze_expr(parse_expr(text));
  if (r) return "ok: " + debug_text(*r);
  return r.error().display();
}

// Whether pattern analysis is available in this build (it lives with the
// clause-level analysis).
inline bool pattern_analysis_available() {
  Analyzer a;
  ast::Pattern pattern;
  pattern.parts.push_back(ast::PatternPart{std::nullopt, ast::PatternElement::NodeChain{}, {}});
  auto r = a.analyze_pattern(pattern, PatternContext::Match);
  return r || r.error().display().find("is not yet supported by the analyzer") == std::string::npos;
}

}  // namespace zelk::analyzer::testing
