// The lowering of the index, constraint and SHOW commands: the functions
// behind lower_create_index, lower_create_constraint, lower_show_pipeline and
// lower_schema_command (lower.hpp). Each takes a node of the rule it is named
// after and returns the record or the first ParseError.
//
// The grammar accepts more than these functions do: which index kind goes with
// which pattern and property form, which constraint requirement goes with
// which pattern and how many properties it takes, and the range of a vector
// dimension are decided here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parser/lower/lower.hpp"

namespace zelk::parser {

// ---- index commands (lower/schema_index.cpp) ----

// An `index_name_spec` node: a symbolic name or a parameter.
Lowered<ast::NameSpec> lower_index_name_spec(peg::Node node);
// An `index_property_list` or `index_property_each` node: the property keys in
// written order, duplicates kept; the variable before each dot is not read.
Lowered<std::vector<std::string>> lower_index_property_list(peg::Node node);
// An `index_options` node: OPTIONS {...}, with a single indexConfig map
// unwrapped into its entries.
Lowered<ast::IndexOptions> lower_index_options(peg::Node node);
Lowered<ast::DropIndexCommand> lower_drop_index(peg::Node node);
Lowered<ast::ShowIndexesCommand> lower_show_indexes(peg::Node node);

// ---- constraint commands (lower/schema_constraint.cpp) ----

Lowered<ast::NameSpec> lower_constraint_name_spec(peg::Node node);
// A `constraint_property` node: its property key.
Lowered<std::string> lower_constraint_property(peg::Node node);
// A `constraint_type_expr` node: one term per alternative, in written order.
Lowered<std::vector<ast::PropertyTypeTerm>> lower_constraint_type_expr(peg::Node node);
// A `constraint_type_term` node. Nested LIST<...> terms are lowered without
// recursion, so their depth is bounded only by the grammar's nesting limit.
Lowered<ast::PropertyTypeTerm> lower_constraint_type_term(peg::Node node);
Lowered<ast::DropConstraintCommand> lower_drop_constraint(peg::Node node);
Lowered<ast::ShowConstraintsCommand> lower_show_constraints(peg::Node node);

// ---- shared by both (lower/schema_command.cpp) ----

// The name of an `index_name_spec` or `constraint_name_spec` node; `what` is
// the rule name quoted when its child is of an unexpected rule.
Lowered<ast::NameSpec> lower_name_spec(peg::Node node, std::string_view what);
// The name and IF EXISTS flag of a DROP INDEX or DROP CONSTRAINT node.
// `keyword` is the rule of INDEX or CONSTRAINT, `name_rule` that of the
// command's name; `what` names the command's rule in the error of an unexpected child,
// and `missing` is the error of a command without a name.
struct DropTarget {
  ast::NameSpec name;
  bool if_exists = false;
};
Lowered<DropTarget> lower_drop_target(peg::Node node, peg::Rule keyword, peg::Rule name_rule,
                                      std::string_view what, std::string_view missing);
// The variable of an index or constraint pattern: the `symbolic_name` inside
// an `index_var` node.
Lowered<std::string> lower_index_var(peg::Node node);

// ---- SHOW pipeline (lower/show_pipeline.cpp) ----

// The expression of a SKIP or LIMIT clause of the pipeline; `what` ("SKIP" or
// "LIMIT") names the clause in the error of a clause without expression.
Lowered<ast::Expr> lower_inner_expression(peg::Node node, std::string_view what);

}  // namespace zelk::parser
