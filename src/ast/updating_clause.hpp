// Updating clauses: CREATE, MERGE with its ON MATCH / ON CREATE actions,
// DELETE and DETACH DELETE, SET, REMOVE and FOREACH (whose body nests further
// updating clauses).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ast/expr.hpp"
#include "ast/pattern.hpp"
#include "ast/span.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

struct SetItem {
  // v.k1.k2 = value. target is a chain of Expr::Property around the
  // Expr::Variable of v, the first key innermost: the outermost key is the
  // property written.
  struct SetProperty {
    Expr target;
    Expr value;
    Span span;
  };
  struct SetVariable {  // v = value
    Variable variable;
    Expr value;
    Span span;
  };
  struct MutateVariable {  // v += value
    Variable variable;
    Expr value;
    Span span;
  };
  // v:A|B:C; the label groups flattened in written order (A, B, C), neither
  // deduplicated nor sorted.
  struct SetLabels {
    Variable variable;
    std::vector<std::string> labels;
    Span span;
  };
  using Node = std::variant<SetProperty, SetVariable, MutateVariable, SetLabels>;

  SetItem() = default;
  ZELK_AST_VARIANT_ACCESS(SetItem)

  Node node;
};

// A SET clause, as an updating clause and inside a merge action.
struct Set {
  std::vector<SetItem> items;
  Span span;
};

struct MergeAction {
  bool on_match = false;  // true for ON MATCH, false for ON CREATE
  Set set;
  Span span;
};

struct RemoveItem {
  struct Labels {  // v:A:B; labels flattened as for SET
    Variable variable;
    std::vector<std::string> labels;
    Span span;
  };
  struct Property {  // any other item, lowered as an expression (normally v.k)
    Expr expr;
    Span span;
  };
  using Node = std::variant<Labels, Property>;

  RemoveItem() = default;
  ZELK_AST_VARIANT_ACCESS(RemoveItem)

  Node node;
};

struct UpdatingClause {
  struct Create {
    Pattern pattern;
    Span span;
  };
  struct Merge {
    PatternPart pattern_part;
    std::vector<MergeAction> actions;  // both kinds, in written order
    Span span;
  };
  struct Delete {
    bool detach;  // DETACH DELETE
    std::vector<Expr> expressions;
    Span span;
  };
  using Set = ast::Set;
  struct Remove {
    std::vector<RemoveItem> items;
    Span span;
  };
  // FOREACH (variable IN list | body...).
  struct Foreach {
    Variable variable;
    Expr list;
    std::vector<UpdatingClause> body;
    Span span;
  };
  using Node = std::variant<Create, Merge, Delete, Set, Remove, Foreach>;

  UpdatingClause() = default;
  ZELK_AST_VARIANT_ACCESS(UpdatingClause)
  ZELK_AST_DEEP_VALUE(UpdatingClause)

  Span span() const;

  Node node;
};

}  // namespace zelk::ast
