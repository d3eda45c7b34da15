/*
 * Runs one parsed CREATE or DROP of an index or constraint against a graph. execute_schema_command
 * tries the four command types in turn, and each branch first builds a request or resolves a name,
 * then makes one catalogue call and maps its refusal to an error. apply_schema_mutation takes the
 * same path with its arguments in another order, and is_schema_mutation tells which documents have
 * a branch.
 */
#include "database/schema/schema_command.hpp"

#include <utility>

#include "ast/document.hpp"
#include "database/error.hpp"
#include "database/schema/schema_request.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database::schema {

namespace {

// Every command records its event through the graph's recorder.
constexpr bool kRecord = true;

// An expected that holds an empty vector, so callers see success without rows rather than an
// error.
SchemaRows none() { return std::vector<executor::Row>{}; }

}  // namespace

// Keep this list in step with the branches of execute_schema_command: a type named here without a
// branch there would end in the SHOW error.
bool is_schema_mutation(const ast::Document& document) {
  return document.is<ast::CreateIndexCommand>() || document.is<ast::DropIndexCommand>() ||
         document.is<ast::CreateConstraintCommand>() || document.is<ast::DropConstraintCommand>();
}

SchemaRows execute_schema_command(const ast::Document& document, const executor::ValueMap& params,
                                  store::InMemoryGraph& graph) {
  if (const auto* create = document.get_if<ast::CreateIndexCommand>()) {
    auto request = build_index_request(*create, params);
    if (!request) return std::unexpected(std::move(request.error()));
    // The request is moved into the call and must not be read afterwards. if_not_exists travels
    // beside it, so the graph applies that choice.
    auto registered = graph.register_index_with_recording(std::move(*request), create->if_not_exists, kRecord);
    if (!registered) return std::unexpected(map_create_index_error(registered.error()));
    return none();
  }
  if (const auto* drop = document.get_if<ast::DropIndexCommand>()) {
    auto name = resolve_name(drop->name, params, NameOwner::Index);
    if (!name) return std::unexpected(std::move(name.error()));
    auto dropped = graph.drop_named_index_inner(*name, drop->if_exists, kRecord);
    if (!dropped) return std::unexpected(map_drop_index_error(dropped.error()));
    return none();
  }
  if (const auto* create = document.get_if<ast::CreateConstraintCommand>()) {
    auto request = build_constraint_request(*create, params);
    if (!request) return std::unexpected(std::move(request.error()));
    auto registered = graph.register_constraint(std::move(*request), create->if_not_exists);
    if (!registered) return std::unexpected(map_create_constraint_error(registered.error()));
    return none();
  }
  if (const auto* drop = document.get_if<ast::DropConstraintCommand>()) {
    auto name = resolve_name(drop->name, params, NameOwner::Constraint);
    if (!name) return std::unexpected(std::move(name.error()));
    auto dropped = graph.drop_named_constraint(*name, drop->if_exists);
    if (!dropped) return std::unexpected(map_drop_constraint_error(dropped.error()));
    return none();
  }
  // Reached by any document that matched no branch above; the message is fixed and does not look
  // at the type.
  return std::unexpected(util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::Validation, "SHOW is not a mutation"}));
}

SchemaRows apply_schema_mutation(store::InMemoryGraph& graph, const ast::Document& document,
                                 const executor::ValueMap& params) {
  return execute_schema_command(document, params, graph);
}

}  // namespace zelk::database::schema
