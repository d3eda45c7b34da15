// SemanticError: the one error of semantic analysis. Analysis stops at the
// first error and reports it alone. The facade shows `display()` as the
// message of its public error with the code ZELK_SEMANTIC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "ast/variant_node.hpp"

namespace zelk::analyzer {

struct SemanticError {
  // "unknown variable `{name}`", and ": {hint}" when the hint is not empty
  // (what the WITH before did with the variable, Analyzer::with_hint).
  struct UnknownVariable {
    std::string name;
    std::string hint = {};
  };
  // "duplicate variable `{name}` in the same scope"
  struct DuplicateVariable {
    std::string name;
  };
  // "duplicate map key `{key}`"
  struct DuplicateMapKey {
    std::string key;
  };
  // "duplicate projection alias `{alias}`"
  struct DuplicateProjectionAlias {
    std::string alias;
  };
  // "expected a property map but found another expression at {start}..{end}"
  struct ExpectedPropertyMap {
    std::size_t start;
    std::size_t end;
  };
  // "invalid relationship length range {lower}..{upper} at {start}..{end}"
  struct InvalidRange {
    std::uint64_t lower;
    std::uint64_t upper;
    std::size_t start;
    std::size_t end;
  };
  // "unknown function `{name}` at {start}..{end}"
  struct UnknownFunction {
    std::string name;
    std::size_t start;
    std::size_t end;
  };
  // "wrong number of arguments for `{name}`: expected {expected}, got {got}"
  struct WrongArity {
    std::string name;
    std::string expected;
    std::size_t got;
  };
  // "aggregation functions are not allowed in WHERE clause"
  struct AggregationInWhere {};
  // An aggregate call in an expression of a clause other than a WITH or
  // RETURN projection and its ORDER BY (UNWIND, a pattern's property map,
  // SET, DELETE, FOREACH, SKIP, ...): there are no rows there for it to fold.
  // "aggregation functions are not allowed in {clause} clause"
  struct AggregationInClause {
    std::string clause;
  };
  // "`{text}` aggregates, so outside its aggregate functions it can only use
  // grouping keys; project that value as its own column"
  struct ImplicitGroupingKey {
    std::string text;
  };
  // "ORDER BY can't aggregate here: {reason}"
  struct AggregationInOrderBy {
    std::string reason;
  };
  // "all UNION branches must return the same number of columns: expected
  // {expected}, got {got}"
  struct UnionColumnCountMismatch {
    std::size_t expected;
    std::size_t got;
  };
  // "all UNION branches must return the same column names: expected
  // `{expected}`, got `{got}`"
  struct UnionColumnNameMismatch {
    std::string expected;
    std::string got;
  };
  // "unsupported feature: {description}"
  struct UnsupportedFeature {
    std::string description;
  };
  // Two columns of one RETURN under one name: rows reach the caller keyed
  // by column name, so one value would be lost.
  // "duplicate result column `{name}`: give each column its own name with AS"
  struct DuplicateColumnName {
    std::string name;
  };
  // ORDER BY after DISTINCT or aggregation reads a variable the projection
  // does not keep.
  // "ORDER BY can't read `{name}` here: after DISTINCT or aggregation only
  // the projected columns remain; project that value as its own column"
  struct UnprojectedSortVariable {
    std::string name;
  };
  // An aggregate call among the arguments of another aggregate call.
  // "aggregate function `{name}` can't take another aggregate function in
  // its arguments"
  struct NestedAggregate {
    std::string name;
  };
  // An aggregate call reads a variable that an enclosing comprehension,
  // quantifier or reduce binds: that variable takes one value per element
  // inside one row's expression, so there are no rows to fold it over.
  // "aggregate function `{name}` can't fold `{variable}`: it is bound inside
  // the expression around the aggregate, not by the rows"
  struct AggregateOverExpressionVariable {
    std::string name;
    std::string variable;
  };
  // An aggregate call inside EXISTS { }, COUNT { } or a pattern
  // comprehension: the subquery's matches are no rows an aggregate can fold.
  // "aggregate function `{name}` can't stand inside EXISTS, COUNT or a pattern
  // comprehension: the subquery's matches are not rows it can fold"
  struct AggregateInSubquery {
    std::string name;
  };
  // Two items of one WITH bind one name: the second would hide the first.
  // "duplicate variable `{name}` in WITH: give each item its own name with
  // AS"
  struct DuplicateWithVariable {
    std::string name;
  };

  // Arithmetic (or an ordering comparison) over a variable that holds a
  // node or a relationship, which can only give null: written like
  // `(a)--(b)`, a pattern the grammar reads as `a - (-b)`.
  // "`{name}` holds a {kind}, which arithmetic and ordering comparisons
  // don't take" and, when the expression is a pattern as written, the
  // pattern's hint (ast::exists_hint).
  struct EntityArithmetic {
    std::string name;
    std::string kind;     // "node" or "relationship"
    std::string pattern;  // the pattern as written; empty when it is none
  };

  // A node of a CREATE or MERGE pattern, or a relationship of a MERGE
  // pattern, that is bound before the clause or by an earlier mention in the
  // clause and written with labels, a type or properties: the clause takes a
  // bound entity as it is, so they would be neither matched nor written.
  // "{clause} can't put labels or properties on `{name}`, which is already
  // bound: write `({name})` and add them with SET" for a node;
  // "MERGE can't put a type or properties on `{name}`, which is already
  // bound: write `[{name}]` and set properties with SET" for a relationship.
  struct WrittenOnBoundVariable {
    std::string clause;  // "CREATE" or "MERGE"
    std::string name;
    bool relationship = false;
  };

  // A relationship of a CREATE pattern whose variable is bound before the
  // clause or by an earlier mention in it, bare or not: CREATE makes every
  // relationship it names, so it would neither make this one nor change the
  // bound one.
  // "CREATE can't make relationship `{name}`, which is already bound: it
  // makes only new relationships; give a new one a variable of its own, or
  // change `{name}` with SET"
  struct CreateOnBoundRelationship {
    std::string name;
  };

  // A relationship variable written for two steps of one MERGE pattern: a
  // pattern never matches one relationship twice, so MERGE would never match
  // and could not make it.
  // "MERGE can't use relationship `{name}` for two steps of one pattern: a
  // relationship is one step; give each step a variable of its own"
  struct RepeatedMergeRelationship {
    std::string name;
  };

  // A list comprehension without a projection whose WHERE reads a name
  // after a bar as another label (`[x IN l WHERE x:A | y]`) where that name
  // is also a variable, so the bar could as well begin the projection: the
  // two readings answer differently, and neither is taken silently.
  // "`| {name}` in a list comprehension's WHERE reads `{name}` as another
  // label, but `{name}` is also a variable here: to collect `{name}`, put
  // the condition in parentheses (`WHERE (…) | {name}`); to test the label,
  // put the label test in parentheses"
  struct LabelOrProjection {
    std::string name;
  };

  using Variant =
      std::variant<UnknownVariable, DuplicateVariable, DuplicateMapKey, DuplicateProjectionAlias,
                   ExpectedPropertyMap, InvalidRange, UnknownFunction, WrongArity,
                   AggregationInWhere, ImplicitGroupingKey, AggregationInOrderBy,
                   UnionColumnCountMismatch, UnionColumnNameMismatch, UnsupportedFeature,
                   DuplicateColumnName, UnprojectedSortVariable, NestedAggregate,
                   DuplicateWithVariable, AggregateOverExpressionVariable,
                   AggregateInSubquery, AggregationInClause, EntityArithmetic,
                   WrittenOnBoundVariable, CreateOnBoundRelationship,
                   RepeatedMergeRelationship, LabelOrProjection>;

  template <ast::AlternativeOf<Variant> A>
  SemanticError(A&& alternative)  // NOLINT: implicit by design
      : node(std::in_place_type<std::remove_cvref_t<A>>, std::forward<A>(alternative)) {}
  template <class A>
  bool is() const noexcept {
    return std::holds_alternative<A>(node);
  }
  template <class A>
  const A* get_if() const noexcept {
    return std::get_if<A>(&node);
  }

  // The user-facing text, as listed above.
  std::string display() const;
  // The variant name and its fields: `UnknownVariable("x")`,
  // `InvalidRange(3, 2, 10, 16)`, `AggregationInWhere`.
  std::string debug() const;

  Variant node;
};

// Shorthand for UnsupportedFeature{description}.
SemanticError unsupported(std::string description);

}  // namespace zelk::analyzer
