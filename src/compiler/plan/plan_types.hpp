// The small pieces shared by logical and physical operators: operator
// indexes, label groups, the text and point predicates of index scans, and
// the run-time bound a LIMIT hands to the sort below it.
//
// A plan is an array of operators; an operator names the operators it reads
// from by their position in the same array (an OpIndex). Planners append
// every operator after its inputs, so an input index is always smaller than
// the index of the operator holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analyzer/resolved/expr.hpp"

namespace zelk::compiler {

using analyzer::ResolvedExpr;
using analyzer::VarId;

using OpIndex = std::size_t;

// Label groups: a node satisfies them when it carries at least one label of
// every group (OR inside a group, AND between groups). Empty: no condition.
using LabelGroups = std::vector<std::vector<std::string>>;

// The test of a text index scan. Values are fixed (0, 1, 2).
enum class TextPredicate : std::uint8_t { StartsWith = 0, EndsWith = 1, Contains = 2 };

// The test of a point index scan.
struct PointPredicate {
  // The point lies in the box spanned by the two corners.
  struct WithinBBox {
    ResolvedExpr lower_left;
    ResolvedExpr upper_right;
  };
  // The point lies within `max_distance` of `center` (at most, with
  // `inclusive`; strictly less, without).
  struct WithinDistance {
    ResolvedExpr center;
    ResolvedExpr max_distance;
    bool inclusive = false;
  };
  using Variant = std::variant<WithinBBox, WithinDistance>;

  Variant node;
};

// A LIMIT (and its SKIP) that is not a number when the plan is built,
// carried into the Sort below it and evaluated when the plan runs.
struct SortLimit {
  std::optional<ResolvedExpr> skip;
  ResolvedExpr limit;
};

// Relationship uniqueness within one MATCH pattern: the relationships the
// pattern expands, in the order they are expanded, each with whether its
// slot holds a list (a variable-length step). The expansions of a pattern
// share one list, so a pattern of n relationships holds it once, not n
// times; an expansion compares its relationship with the first `before`
// entries, the ones expanded before it.
struct PatternRel {
  VarId var;
  bool list = false;
};

struct RelUniqueness {
  std::shared_ptr<const std::vector<PatternRel>> rels;
  std::uint32_t before = 0;
  // Whether there is anything to compare with.
  bool any() const noexcept { return before != 0; }
};

}  // namespace zelk::compiler
