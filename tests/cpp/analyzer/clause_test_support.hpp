// Helpers for the clause-level analyzer tests: parse a statement with the
// real parser and analyze it with a fresh Analyzer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/resolved/debug_text.hpp"
#include "parser/parse_query.hpp"

namespace zelk::analyzer::clause_test {

// The analysis of `text`; a parse error fails the test and yields an
// UnsupportedFeature carrying the parser's message.
inline Result<ResolvedQuery> analyze_text(std::string_view text) {
  auto document = parser::parse_query(text);
  if (!document) {
    ADD_FAILURE() << "parse error in: " << text;
    return std::unexpected(unsupported("parse error"));
  }
  Analyzer analyzer;
  return analyzer.analyze(*document);
}

// The resolved query of a statement that must be accepted.
inline ResolvedQuery accepted(std::string_view text) {
  Result<ResolvedQuery> result = analyze_text(text);
  if (!result) {
    ADD_FAILURE() << "refused: " << text << "\n  with: " << result.error().display();
    return ResolvedQuery{};
  }
  return std::move(*result);
}

// The message of the error a refused statement gets; "<accepted>" if none.
inline std::string refusal(std::string_view text) {
  Result<ResolvedQuery> result = analyze_text(text);
  if (result) return "<accepted>";
  return result.error().display();
}

// The clause at `index` of the first single query as variant A.
template <class A>
const A& clause_at(const ResolvedQuery& query, std::size_t index) {
  static const A kEmpty{};
  if (index >= query.clauses.size() || !query.clauses[index].is<A>()) {
    ADD_FAILURE() << "clause " << index << " is missing or of another kind";
    return kEmpty;
  }
  return *query.clauses[index].get_if<A>();
}

// The column names of a list of projections, in order.
inline std::vector<std::string> names_of(const std::vector<ResolvedProjection>& items) {
  std::vector<std::string> out;
  for (const ResolvedProjection& item : items) out.push_back(item.name ? *item.name : "<null>");
  return out;
}

inline std::string var(std::uint32_t id) { return "Variable(VarId(" + std::to_string(id) + "))"; }

}  // namespace zelk::analyzer::clause_test
