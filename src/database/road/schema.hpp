// Schema commands: CREATE INDEX, DROP INDEX, CREATE CONSTRAINT and DROP
// CONSTRAINT on a graph the caller may change (the staged copy of a write,
// or a transaction's graph). Each command becomes a catalog request; its
// options are checked first, so a command refused here leaves the catalog
// untouched, and a catalog refusal becomes a DatabaseOperationError whose
// message carries the GQL status code in brackets. The catalog records the
// schema change through the graph's recorder.
#pragma once

#include <expected>
#include <vector>

#include "ast/document.hpp"
#include "database/database.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"

namespace zelk::database {

// Runs the command; success has no rows. A SHOW document fails with
// Validation "SHOW is not a mutation".
Result<std::vector<executor::Row>> execute_schema_command(const ast::Document& document,
                                                         const ParamMap& params,
                                                         store::InMemoryGraph& graph);

Result<store::IndexRequest> build_index_request(const ast::CreateIndexCommand& command,
                                                const ParamMap& params);
Result<store::ConstraintRequest> build_constraint_request(const ast::CreateConstraintCommand& command,
                                                          const ParamMap& params);
// One OPTIONS value: literals, lists and maps of them, and unary minus on a
// number.
Result<store::IndexConfigValue> evaluate_literal_expr(const ast::Expr& expr);

}  // namespace zelk::database
