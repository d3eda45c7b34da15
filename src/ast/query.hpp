// The query level of the syntax tree: a regular query with its UNION parts,
// the single query in its two shapes, the query part that ends in WITH, and
// the standalone procedure call.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "ast/box.hpp"
#include "ast/reading_clause.hpp"
#include "ast/span.hpp"
#include "ast/updating_clause.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

struct Return {
  ProjectionBody body;
  Span span;  // the RETURN clause, keyword included
};

// A query part that ends the query: reading clauses, then updating clauses,
// then an optional RETURN.
struct SinglePartQuery {
  std::vector<ReadingClause> reading_clauses;
  std::vector<UpdatingClause> updating_clauses;
  std::optional<Return> return_clause;
  Span span;
};

// Clauses up to and including a WITH.
struct QueryPart {
  std::vector<ReadingClause> reading_clauses;
  std::vector<UpdatingClause> updating_clauses;
  With with;
  Span span;
};

struct MultiPartQuery {
  std::vector<QueryPart> query_parts;  // never empty when lowered
  Box<SinglePartQuery> tail;           // the part after the last WITH
  Span span;
};

struct SingleQuery {
  using SinglePart = SinglePartQuery;
  using MultiPart = MultiPartQuery;
  using Node = std::variant<SinglePartQuery, MultiPartQuery>;

  SingleQuery() = default;
  ZELK_AST_VARIANT_ACCESS(SingleQuery)

  Node node;
};

// One UNION [ALL] and the single query after it.
struct UnionPart {
  bool all = false;
  SingleQuery query;
  Span span;  // from UNION to the end of query
};

struct RegularQuery {
  SingleQuery first;
  std::vector<UnionPart> unions;  // empty without UNION
  Span span;
};

// A standalone CALL names either an invocation with an argument list (possibly
// empty, `name()`) or a bare name without one (`CALL db.labels`).
struct StandaloneProcedure {
  using Invocation = ProcedureInvocation;
  using Name = ProcedureName;
  using Node = std::variant<ProcedureInvocation, ProcedureName>;

  StandaloneProcedure() = default;
  ZELK_AST_VARIANT_ACCESS(StandaloneProcedure)

  Node node;
};

struct StandaloneCall {
  StandaloneProcedure procedure;
  std::vector<YieldItem> yield_items;  // empty without YIELD and for YIELD *
  bool yield_star = false;
  Span span;
};

struct Query {
  using Regular = RegularQuery;
  using StandaloneCall = ast::StandaloneCall;
  using Node = std::variant<RegularQuery, ast::StandaloneCall>;

  Query() = default;
  ZELK_AST_VARIANT_ACCESS(Query)

  Node node;
};

}  // namespace zelk::ast
