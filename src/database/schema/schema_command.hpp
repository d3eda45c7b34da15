// The schema commands that change a graph's catalogues: CREATE INDEX,
// DROP INDEX, CREATE CONSTRAINT and DROP CONSTRAINT.
//
// A command arrives parsed, with the statement's parameters and a graph the
// caller holds exclusively (the staged copy of a write, or a transaction's
// staged graph). Options, names and type terms are checked here before the
// catalogue is asked, so a command refused here leaves the graph untouched;
// a catalogue refusal comes back as a DatabaseOperationError whose message
// carries the GQL status code in brackets. The catalogue records its
// CreateIndex, DropIndex, CreateConstraint and DropConstraint events through
// the graph's recorder, like any other write. Success yields no rows.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "util/any_error.hpp"

namespace zelk::ast {
struct Document;
}  // namespace zelk::ast
namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database::schema {

using SchemaRows = std::expected<std::vector<executor::Row>, util::AnyError>;

// The command executor of the auto-commit road (run on the staged copy
// inside the copy-and-publish write). A SHOW document fails with
// "SHOW is not a mutation".
SchemaRows execute_schema_command(const ast::Document& document, const executor::ValueMap& params,
                                  store::InMemoryGraph& graph);

// The same for a transaction's staged graph.
SchemaRows apply_schema_mutation(store::InMemoryGraph& graph, const ast::Document& document,
                                 const executor::ValueMap& params);

// Whether the document is one of the four catalogue-changing commands.
bool is_schema_mutation(const ast::Document& document);

}  // namespace zelk::database::schema
