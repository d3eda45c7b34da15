// SHOW INDEXES and SHOW CONSTRAINTS: the catalogue of a graph version as
// rows with fixed, named columns, reshaped by the statement's pipeline.
//
// Index rows: name, type, entityType, labelsOrTypes, properties, options,
// state, populationPercent. Constraint rows: name, type, entityType,
// labelsOrTypes, properties, ownedIndex, propertyType. Slot i of a row holds
// column i under its name. Listing reads the version only; it takes no lock
// and changes nothing.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"
#include "store/index/index_config_value.hpp"
#include "util/any_error.hpp"

namespace zelk::ast {
struct Document;
}  // namespace zelk::ast
namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database::show {

using ShowRows = std::expected<std::vector<executor::Row>, util::AnyError>;

// One column of a row being built.
struct NamedColumn {
  std::string name;
  executor::ZelkValue value;
};

// Column i in slot i under its name.
executor::Row row_from_columns(std::vector<NamedColumn> columns);

// Number to Float, Integer to Int, String, Bool, Null, and lists and maps
// converted element by element (map keys sorted).
executor::ZelkValue index_config_to_zelk_value(const store::IndexConfigValue& value);

executor::Row definition_to_row(const store::IndexDefinition& definition);
executor::Row constraint_to_row(const store::ConstraintDefinition& definition);

// The fixed columns of the two listings.
const std::vector<std::string>& index_columns();
const std::vector<std::string>& constraint_columns();

// Lists the catalogue the SHOW document names (SHOW INDEXES with its kind
// filter, in name order; SHOW CONSTRAINTS in name order) and applies its
// pipeline. Any other document fails with "not a SHOW command".
ShowRows show_schema(const store::InMemoryGraph& graph, const ast::Document& document,
                     const executor::ValueMap& params);

// The result columns of a SHOW document, known without listing anything
// (what an empty result reports); empty for any other document.
std::vector<std::string> show_result_columns(const ast::Document& document);

}  // namespace zelk::database::show
