// The lowering of parse trees into syntax-tree records: the functions that
// one group of the lowering calls in another. Each takes one parse-tree node
// and returns the record, or the first ParseError, which ends the parse.
//
// Expressions, literals and names: lower/expr_*.cpp, lower/literal*.cpp,
// lower/names.cpp. Queries, clauses and patterns: lower/query*.cpp,
// lower/clause*.cpp, lower/pattern*.cpp. Schema commands and the SHOW
// pipeline: lower/schema*.cpp, lower/show*.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "parser/errors.hpp"
#include "parser/peg/parse_tree.hpp"

namespace zelk::parser {

template <class T>
using Lowered = std::expected<T, ParseError>;

// Expressions, literals and names.
Lowered<ast::Expr> lower_expression(peg::Node node);
Lowered<ast::Variable> lower_variable(peg::Node node);
Lowered<std::string> lower_symbolic_name(peg::Node node);
Lowered<std::string> lower_schema_name(peg::Node node);
// A `label_name` or `rel_type_name`: lower_schema_name's text without the
// Unicode White_Space at either end, the name the store keeps, so that a
// label or type means the same name wherever a statement writes it.
Lowered<std::string> lower_label_or_type_name(peg::Node node);
Lowered<std::vector<std::string>> lower_name_parts(peg::Node node);
Lowered<ast::Expr> lower_parameter(peg::Node node);
Lowered<ast::Expr> lower_literal(peg::Node node);
Lowered<ast::Expr> lower_map_literal(peg::Node node);
Lowered<std::int64_t> lower_signed_integer_literal(peg::Node node, bool negative);
Lowered<ast::LiteralTypeExpr> lower_literal_type_expr(peg::Node node);

// Queries, clauses and patterns.
Lowered<ast::RegularQuery> lower_regular_query(peg::Node node);
Lowered<ast::Expr> lower_where_clause(peg::Node node);
Lowered<ast::ProcedureInvocation> lower_procedure_invocation(peg::Node node);
Lowered<ast::ProcedureName> lower_procedure_name(peg::Node node);
Lowered<ast::YieldItem> lower_yield_item(peg::Node node);
Lowered<std::vector<ast::ProjectionItem>> lower_projection_items(peg::Node node);
Lowered<std::vector<ast::SortItem>> lower_order_clause(peg::Node node);
Lowered<ast::Pattern> lower_pattern(peg::Node node);
Lowered<ast::PatternPart> lower_pattern_part(peg::Node node);
// A pattern_element node, or the shortest_path_pattern node of the one
// element of COUNT { } or a pattern comprehension.
Lowered<ast::PatternElement> lower_pattern_element(peg::Node node);
Lowered<ast::LabelGroups> lower_node_labels(peg::Node node);
Lowered<ast::Expr> lower_properties(peg::Node node);

// Schema commands and the SHOW pipeline.
Lowered<ast::CreateIndexCommand> lower_create_index(peg::Node node);
Lowered<ast::CreateConstraintCommand> lower_create_constraint(peg::Node node);
Lowered<ast::ShowPipeline> lower_show_pipeline(peg::Node node);
// Any index or constraint command (create, drop, show) that the statement
// grammar recognises under `query`, as the Document holding it.
Lowered<ast::Document> lower_schema_command(peg::Node node);

}  // namespace zelk::parser
