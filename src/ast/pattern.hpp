// Graph patterns: the comma-separated pattern of MATCH and CREATE, the
// pattern part of MERGE, the patterns of EXISTS subqueries and pattern
// comprehensions, with their node and relationship patterns, label groups,
// relationship types, variable-length ranges and shortest-path forms.
//
// Records are plain owned data; every one carries the span of the text it was
// lowered from. Property maps are expressions (Expr, completed by expr.hpp,
// which this header includes at its end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/box.hpp"
#include "ast/small_vec.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

struct Expr;

// The bounds of a variable-length relationship as written; neither ordered
// nor limited here (`*3..1` holds 3 and 1).
//   *      start none, end none      *2..   start 2, end none
//   *2     start 2, end 2            *..3   start none, end 3
//   *2..3  start 2, end 3            *..    start none, end none
struct RangeLiteral {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  Span span;
};

// Left: only a left arrow head (<-...-); Right: only a right one (-...->);
// Undirected: none, or both.
enum class Direction : std::uint8_t { Left, Right, Undirected };

// Label names inside one group are alternatives; a node must carry a label of
// every group. `:A|B:C` is [[A, B], [C]]. A group is never empty.
using LabelGroup = SmallVec<std::string, 2>;
using LabelGroups = SmallVec<LabelGroup, 2>;
// Relationship type alternatives of `:T|U`, in written order.
using TypeList = SmallVec<std::string, 2>;

struct NodePattern {
  std::optional<Variable> variable;
  LabelGroups labels;
  // A map literal or a parameter; empty when none is written.
  OptBox<Expr> properties;
  Span span;  // from the opening to the closing parenthesis
};

// The bracketed part of a relationship; all members may be empty (`-[]->`).
struct RelationshipDetail {
  std::optional<Variable> variable;
  TypeList types;
  std::optional<RangeLiteral> range;  // present exactly when `*` was written
  OptBox<Expr> properties;
  Span span;  // from the opening to the closing bracket
};

struct RelationshipPattern {
  Direction direction = Direction::Undirected;
  std::optional<RelationshipDetail> detail;  // absent for `-->`, `<--`, `--`
  Span span;
};

// One step of a node chain: the relationship and the node it reaches.
struct PatternElementChain {
  RelationshipPattern relationship;
  NodePattern node;
  Span span;
};

struct PatternElement {
  // A head node and the steps after it, left to right.
  struct NodeChain {
    NodePattern head;
    std::vector<PatternElementChain> chain;
    Span span;
  };
  // An element in an extra pair of parentheses; the span includes them.
  struct Parenthesized {
    Box<PatternElement> element;
    Span span;
  };
  // shortestPath(...) (all false) or allShortestPaths(...) (all true).
  struct ShortestPath {
    bool all;
    Box<PatternElement> element;
    Span span;
  };
  using Node = std::variant<NodeChain, Parenthesized, ShortestPath>;

  PatternElement() = default;
  ZELK_AST_VARIANT_ACCESS(PatternElement)
  ZELK_AST_DEEP_VALUE(PatternElement)

  Span span() const;

  Node node;
};

struct PatternPart {
  std::optional<Variable> binding;  // the path variable of `p = ...`
  PatternElement element;
  Span span;
};

struct Pattern {
  std::vector<PatternPart> parts;  // never empty when lowered
  Span span;
};

}  // namespace zelk::ast

// Patterns hold expressions and expressions hold patterns; expr.hpp completes
// Expr for every user of this header.
#include "ast/expr.hpp"  // IWYU pragma: export
