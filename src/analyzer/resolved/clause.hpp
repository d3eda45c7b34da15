// The resolved clauses and the resolved query: one statement after semantic
// analysis, each clause validated and reduced to one of eleven records.
//
// Plain data owning its parts (see expr.hpp); the one shared piece is a
// projection's column name, a shared immutable string. Once
// Analyzer::analyze has returned it, a ResolvedQuery is only read, and may be
// read by several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/resolved/expr.hpp"
#include "analyzer/symbols.hpp"
#include "ast/reading_clause.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::analyzer {

using ast::SortDirection;

struct ResolvedClause;

// The shared, immutable column name of a projection.
using ColumnName = std::shared_ptr<const std::string>;

// One column of WITH or RETURN (or a hidden column of a lifted aggregate).
struct ResolvedProjection {
  ResolvedExpr expr;       // the value of the column
  VarId output;            // the variable under which the column is stored
  ColumnName name;         // the column name
  bool explicit_alias = false;  // the item carried AS alias
  Span span;               // the item's span in the query text
};

struct ResolvedSortItem {
  ResolvedExpr expr;
  SortDirection direction = SortDirection::Asc;
};

// MATCH and OPTIONAL MATCH.
struct ResolvedMatch {
  bool optional = false;
  ResolvedPattern pattern;
  std::optional<ResolvedExpr> where_;
};

struct ResolvedUnwind {
  ResolvedExpr expr;  // the list
  VarId alias;        // bound to each element
};

struct ResolvedCreate {
  ResolvedPattern pattern;
};

struct ResolvedSetItem {
  struct SetProperty {  // n.key = e
    ResolvedExpr target;
    ResolvedExpr value;
  };
  struct SetVariable {  // n = e
    VarId variable;
    ResolvedExpr value;
  };
  struct MutateVariable {  // n += e
    VarId variable;
    ResolvedExpr value;
  };
  struct SetLabels {  // n:A:B
    VarId variable;
    std::vector<std::string> labels;
  };
  using Variant = std::variant<SetProperty, SetVariable, MutateVariable, SetLabels>;

  ResolvedSetItem() = default;
  template <ast::AlternativeOf<Variant> A>
  ResolvedSetItem(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }

  Variant node;
};

struct ResolvedRemoveItem {
  struct Labels {  // n:A:B
    VarId variable;
    std::vector<std::string> labels;
  };
  struct Property {  // n.key
    ResolvedExpr expr;
  };
  using Variant = std::variant<Labels, Property>;

  ResolvedRemoveItem() = default;
  template <ast::AlternativeOf<Variant> A>
  ResolvedRemoveItem(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }

  Variant node;
};

struct ResolvedSet {
  std::vector<ResolvedSetItem> items;
};

struct ResolvedMergeAction {
  bool on_match = false;  // true for ON MATCH, false for ON CREATE
  ResolvedSet set;
};

struct ResolvedMerge {
  ResolvedPatternPart pattern_part;
  std::vector<ResolvedMergeAction> actions;  // in written order
};

// DELETE and DETACH DELETE.
struct ResolvedDelete {
  bool detach = false;
  std::vector<ResolvedExpr> expressions;
};

struct ResolvedRemove {
  std::vector<ResolvedRemoveItem> items;
};

struct ResolvedForeach {
  VarId variable;
  ResolvedExpr list;
  std::vector<ResolvedClause> body;  // updating clauses, in written order
};

struct ResolvedReturn {
  bool distinct = false;
  std::vector<ResolvedProjection> items;
  // Hidden columns holding aggregates lifted out of compound items.
  std::vector<ResolvedProjection> lifted_aggregates;
  bool include_existing = false;  // the body contains `*`
  std::vector<ResolvedSortItem> order;
  std::optional<ResolvedExpr> skip;
  std::optional<ResolvedExpr> limit;
};

struct ResolvedWith {
  bool distinct = false;
  std::vector<ResolvedProjection> items;
  std::vector<ResolvedProjection> lifted_aggregates;
  bool include_existing = false;
  std::vector<ResolvedSortItem> order;
  std::optional<ResolvedExpr> skip;
  std::optional<ResolvedExpr> limit;
  // The WHERE after the WITH, analyzed in the scope of the new columns.
  std::optional<ResolvedExpr> where_;
};

// CALL { ... }.
struct ResolvedCallSubquery {
  std::vector<ResolvedClause> clauses;  // the body, a single query
  // The output of each item of the body's final RETURN, in item order; empty
  // when the body ends with an updating clause.
  std::vector<VarId> return_vars;
};

struct ResolvedClause {
  using Match = ResolvedMatch;
  using Unwind = ResolvedUnwind;
  using Create = ResolvedCreate;
  using Merge = ResolvedMerge;
  using Delete = ResolvedDelete;
  using Set = ResolvedSet;
  using Remove = ResolvedRemove;
  using Foreach = ResolvedForeach;
  using Return = ResolvedReturn;
  using With = ResolvedWith;
  using CallSubquery = ResolvedCallSubquery;
  using Variant = std::variant<ResolvedMatch, ResolvedUnwind, ResolvedCreate, ResolvedMerge,
                               ResolvedDelete, ResolvedSet, ResolvedRemove, ResolvedForeach,
                               ResolvedReturn, ResolvedWith, ResolvedCallSubquery>;

  ResolvedClause();  // an empty Match; a placeholder
  template <ast::AlternativeOf<Variant> A>
  ResolvedClause(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  // Copy and release without deep recursion through nested FOREACH and CALL
  // bodies. Moving is shallow.
  ResolvedClause(const ResolvedClause& other);
  ResolvedClause(ResolvedClause&& other) noexcept;
  ResolvedClause& operator=(const ResolvedClause& other);
  ResolvedClause& operator=(ResolvedClause&& other) noexcept;
  ~ResolvedClause();

  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }
  template <class A>
  A* get_if() noexcept {
    return std::get_if<A>(&node);
  }

  Variant node;
};

// One single query after a UNION keyword.
struct ResolvedUnionPart {
  std::vector<ResolvedClause> clauses;
  bool all = false;  // UNION ALL
};

// A SKIP or LIMIT count that reads a variable of the statement. A count is
// evaluated once against an empty row (it sees literals and parameters,
// never a row's values), so such a read would always give Null: the
// statement is refused before it runs, naming the variable.
struct CountVariableRead {
  std::string clause;  // "SKIP" or "LIMIT"
  VarId variable;      // the earliest bound of the variables it reads
};

// The analyzed statement.
struct ResolvedQuery {
  std::vector<ResolvedClause> clauses;    // the first (or only) single query
  std::vector<ResolvedUnionPart> unions;  // one per UNION, in written order
  // Every parameter name any part of the statement uses (without "$"),
  // subqueries included; byte order, each once.
  std::set<std::string> parameters;
  // The name each VarId was written under, by VarId value; empty for a
  // variable the statement does not name.
  std::vector<std::string> variable_names;
  // The first count of the statement that reads a variable (in written
  // order, a body's LIMIT before its SKIP), if any.
  std::optional<CountVariableRead> count_variable_read;
};

}  // namespace zelk::analyzer
