// Turning parsed schema commands into catalogue requests: name resolution,
// evaluation of OPTIONS literals, the checks of VECTOR and FULLTEXT options,
// and the lowering of property type terms. Every failure here is a
// DatabaseOperationError of kind Validation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "executor/value/zelk_value.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/constraint/stored_property_type.hpp"
#include "store/index/index_catalog.hpp"
#include "store/index/index_config_value.hpp"
#include "util/any_error.hpp"

namespace zelk::ast {
struct Expr;
struct NameSpec;
struct CreateIndexCommand;
struct CreateConstraintCommand;
struct PropertyTypeTerm;
}  // namespace zelk::ast

namespace zelk::database::schema {

template <class T>
using SchemaResult = std::expected<T, util::AnyError>;

// Which catalogue a name belongs to; only the wording of messages differs.
enum class NameOwner : std::uint8_t { Index, Constraint };

// The text of a string parameter naming an index or constraint. Missing:
// "parameter `$p` was not supplied for index name" (constraint name for
// constraints); not a String: "parameter `$p` for an index name must be a
// string, got Int(1)" (a constraint name for constraints).
SchemaResult<std::string> resolve_string_param(std::string_view name,
                                               const executor::ValueMap& params,
                                               NameOwner owner = NameOwner::Index);

// The literal name, or the resolved parameter.
SchemaResult<std::string> resolve_name(const ast::NameSpec& spec, const executor::ValueMap& params,
                                       NameOwner owner);

// One OPTIONS expression as an option value: literals, lists and maps of
// them, and unary minus on numbers; anything else is refused.
SchemaResult<store::IndexConfigValue> evaluate_literal_expr(const ast::Expr& expr);

// An absent key passes; an Integer within [minimum, maximum] passes.
SchemaResult<void> validate_hnsw_int(const store::IndexOptions& options, std::string_view key,
                                     std::int64_t minimum, std::int64_t maximum);

SchemaResult<store::IndexRequest> build_index_request(const ast::CreateIndexCommand& command,
                                                      const executor::ValueMap& params);

SchemaResult<store::StoredPropertyTypeTerm> lower_property_type_term(
    const ast::PropertyTypeTerm& term);

SchemaResult<store::ConstraintRequest> build_constraint_request(
    const ast::CreateConstraintCommand& command, const executor::ValueMap& params);

// Catalogue refusals as "[code] text" DatabaseOperationErrors.
util::AnyError map_create_index_error(const store::CreateIndexError& error);
util::AnyError map_drop_index_error(const store::DropIndexError& error);
util::AnyError map_create_constraint_error(const store::CreateConstraintError& error);
util::AnyError map_drop_constraint_error(const store::DropConstraintError& error);

}  // namespace zelk::database::schema
