// Reading clauses (MATCH, OPTIONAL MATCH, UNWIND, in-query CALL, CALL { })
// and the projections that close a query part: WITH, the projection body that
// WITH and RETURN share, projection items, ORDER BY items, procedure names and
// YIELD items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/box.hpp"
#include "ast/expr.hpp"
#include "ast/pattern.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

struct RegularQuery;

// A procedure's dotted name: namespace parts then the final name, each as
// written (backquotes removed, case kept): db.index.vector.queryNodes has four.
struct ProcedureName {
  std::vector<std::string> parts;
  Span span;
};

struct ProcedureInvocation {
  ProcedureName name;
  std::vector<Expr> args;  // empty for ()
  Span span;
};

// One YIELD item. The output it selects is `field` when present, else the
// variable's name; the name it binds is always the variable's.
//   YIELD score AS s   field "score", variable s (span of s)
//   YIELD score        no field, variable score (span of the whole item)
struct YieldItem {
  Variable variable;
  std::optional<std::string> field;
  Span span;
};

enum class SortDirection : std::uint8_t { Asc, Desc };

struct SortItem {
  Expr expr;
  SortDirection direction = SortDirection::Asc;  // Asc when none is written
  Span span;
};

// One written expression of a projection. Declared outside ProjectionItem so
// its default member initializers are complete before the variant below asks
// whether it can be default constructed.
struct ProjectionExpression {
  Expr expr;
  std::optional<Variable> alias;  // the variable after AS
  Span span;
  // The expression as written, white space at the ends trimmed: the column
  // name of an unaliased RETURN item whose derived name another item shares.
  std::string text = {};
};

struct ProjectionItem {
  using Expression = ProjectionExpression;
  struct Star {  // every variable in scope
    Span span;
  };
  using Node = std::variant<Expression, Star>;

  ProjectionItem() = default;
  ZELK_AST_VARIANT_ACCESS(ProjectionItem)

  Node node;
};

// Everything after WITH or RETURN (up to WHERE for WITH).
struct ProjectionBody {
  bool distinct = false;
  std::vector<ProjectionItem> items;
  std::vector<SortItem> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  Span span;
};

// The WITH that ends a query part; where_ filters the projected rows.
struct With {
  ProjectionBody body;
  std::optional<Expr> where_;
  Span span;
};

struct ReadingClause {
  struct Match {
    bool optional;  // OPTIONAL MATCH
    Pattern pattern;
    std::optional<Expr> where_;
    Span span;
  };
  struct Unwind {
    Expr expr;
    Variable variable;
    Span span;
  };
  // CALL p(...) [YIELD ...] [WHERE ...] inside a query. YIELD * leaves no
  // mark: yield_items is empty, as without YIELD.
  struct InQueryCall {
    ProcedureInvocation procedure;
    std::vector<YieldItem> yield_items;
    std::optional<Expr> where_;
    Span span;
  };
  // CALL { query }.
  struct CallSubquery {
    Box<RegularQuery> query;
    Span span;
  };
  using Node = std::variant<Match, Unwind, InQueryCall, CallSubquery>;

  ReadingClause() = default;
  ZELK_AST_VARIANT_ACCESS(ReadingClause)
  ZELK_AST_DEEP_VALUE(ReadingClause)

  Span span() const;

  Node node;
};

}  // namespace zelk::ast

// A CALL { } clause holds a whole query; query.hpp completes RegularQuery.
#include "ast/query.hpp"  // IWYU pragma: export
