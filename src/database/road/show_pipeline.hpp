// SHOW INDEXES and SHOW CONSTRAINTS: the catalog of a graph version as rows
// of fixed, named columns, reshaped by the optional pipeline after the
// command (YIELD, WHERE, ORDER BY, SKIP, LIMIT, then RETURN with its own
// ORDER BY, SKIP, LIMIT). The pipeline is evaluated directly on syntax-tree
// expressions by the small evaluator here; it never reaches the analyzer,
// the planner or the executor, and never changes the graph.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "ast/document.hpp"
#include "database/database.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"

namespace zelk::database {

struct NamedColumn {
  std::string name;
  executor::ZelkValue value;
};

// Column i in slot i under its name.
executor::Row row_from_columns(std::vector<NamedColumn> columns);

executor::Row definition_to_row(const store::IndexDefinition& definition);
executor::Row constraint_to_row(const store::ConstraintDefinition& definition);
executor::ZelkValue index_config_to_zelk_value(const store::IndexConfigValue& value);

// The rows of a SHOW document on `graph`, its pipeline applied.
Result<std::vector<executor::Row>> show_schema(const store::InMemoryGraph& graph,
                                              const ast::Document& document, const ParamMap& params);

Result<std::vector<executor::Row>> apply_pipeline(std::vector<executor::Row> rows,
                                                  const ast::ShowPipeline& pipeline,
                                                  const ParamMap& params);

// YIELD: one column per item, searched by exact name ("_" and the variable
// number for a slot without one) and renamed by its alias; no items or "*"
// keep the rows. `context` ("SHOW pipeline", "procedure YIELD") names the
// place in the unknown-column error.
Result<std::vector<executor::Row>> project_yield_items(std::vector<executor::Row> rows,
                                                       const std::vector<ast::YieldItem>& items,
                                                       bool star, std::string_view context);

namespace show_pipeline {

Result<executor::ZelkValue> eval_expr(const ast::Expr& expr, const executor::Row& row,
                                      const ParamMap& params);
executor::ZelkValue apply_binary(ast::BinaryOp op, const executor::ZelkValue& left,
                                 const executor::ZelkValue& right);
bool values_equal(const executor::ZelkValue& a, const executor::ZelkValue& b);
std::weak_ordering compare_values(const executor::ZelkValue& a, const executor::ZelkValue& b);
std::string render_expr_label(const ast::Expr& expr);

}  // namespace show_pipeline

}  // namespace zelk::database
