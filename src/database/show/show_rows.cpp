/*
 * Turns index and constraint definitions into rows of named columns and sends them through the
 * document's pipeline, if it has one. show_schema chooses the listing by the document's command
 * and pairs the rows with the matching fixed column list. The column names are written twice, in
 * the row builders and in those lists, and both must agree: the pipeline looks values up by name,
 * and a name the row lacks comes out as null. show_result_columns repeats the choice of command
 * without touching the graph.
 */
#include "database/show/show_rows.hpp"

#include <memory>
#include <utility>

#include "ast/document.hpp"
#include "database/error.hpp"
#include "database/show/show_pipeline.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database::show {

namespace {

using executor::ZelkValue;

// No texts give an empty list, not null.
ZelkValue string_list(const std::vector<std::string>& texts) {
  ZelkValue::List out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return ZelkValue(std::move(out));
}

std::string_view entity_name(store::StoredIndexEntity entity) {
  return entity == store::StoredIndexEntity::Node ? "NODE" : "RELATIONSHIP";
}

// The two key kinds name their entity in the tag; for the other three the entity selects the NODE_
// or RELATIONSHIP_ form.
std::string constraint_type(const store::ConstraintDefinition& d) {
  const bool node = d.entity == store::StoredIndexEntity::Node;
  using Tag = store::ConstraintKind::Tag;
  switch (d.kind.tag()) {
    case Tag::Unique: return node ? "NODE_PROPERTY_UNIQUENESS" : "RELATIONSHIP_PROPERTY_UNIQUENESS";
    case Tag::Exists: return node ? "NODE_PROPERTY_EXISTENCE" : "RELATIONSHIP_PROPERTY_EXISTENCE";
    case Tag::NodeKey: return "NODE_KEY";
    case Tag::RelationshipKey: return "RELATIONSHIP_KEY";
    case Tag::PropertyType: return node ? "NODE_PROPERTY_TYPE" : "RELATIONSHIP_PROPERTY_TYPE";
  }
  return "";
}

// The stored kind a SHOW filter keeps; none for ALL.
std::optional<store::StoredIndexKind> filter_kind(ast::ShowIndexFilter filter) {
  using F = ast::ShowIndexFilter;
  using K = store::StoredIndexKind;
  switch (filter) {
    case F::All: return std::nullopt;
    case F::Range: return K::Range;
    case F::Text: return K::Text;
    case F::Point: return K::Point;
    case F::Lookup: return K::Lookup;
    case F::Fulltext: return K::Fulltext;
    case F::Vector: return K::Vector;
  }
  return std::nullopt;
}

// Works in mutual recursion with index_config_to_zelk_value: each option is converted there, and a
// nested map comes back here.
ZelkValue options_to_value(const store::IndexOptions& options) {
  // The option map's keys are already in byte order.
  executor::ValueMap out;
  out.reserve(options.size());
  for (const auto& [key, item] : options) out.insert_or_assign(key, index_config_to_zelk_value(item));
  return ZelkValue(std::move(out));
}

}  // namespace

executor::Row row_from_columns(std::vector<NamedColumn> columns) {
  executor::Row row;
  // The index serves as the slot number, and name and value are moved out of `columns`. Two
  // columns with the same name keep separate slots.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    row.set_named(executor::VarId(static_cast<std::uint32_t>(i)),
                  std::make_shared<const std::string>(std::move(columns[i].name)),
                  executor::SlotValue::make(std::move(columns[i].value)));
  }
  return row;
}

ZelkValue index_config_to_zelk_value(const store::IndexConfigValue& value) {
  using K = store::IndexConfigValue::Kind;
  // The kind decides which accessor is dereferenced, so each case may only use the accessor of its
  // own kind. Null, like a kind outside the list, ends in the null value after the switch.
  switch (value.kind()) {
    case K::Number: return ZelkValue(*value.as_number());
    case K::Integer: return ZelkValue(*value.as_integer());
    case K::String: return ZelkValue(*value.as_string());
    case K::Bool: return ZelkValue(*value.as_bool());
    case K::List: {
      ZelkValue::List out;
      out.reserve(value.as_list()->size());
      // Lists convert recursively, so the call depth follows the nesting of the value.
      for (const auto& item : *value.as_list()) out.push_back(index_config_to_zelk_value(item));
      return ZelkValue(std::move(out));
    }
    case K::Map: return options_to_value(*value.as_map());
    case K::Null: break;
  }
  return ZelkValue();
}

executor::Row definition_to_row(const store::IndexDefinition& d) {
  std::vector<std::string> labels;
  // The single optional label goes first, then the list: label A with labels B, C gives A, B, C.
  // Neither gives an empty list, and duplicates are kept.
  if (d.label) labels.push_back(*d.label);
  labels.insert(labels.end(), d.labels.begin(), d.labels.end());
  // populationPercent is derived from this flag alone: 100 when online, 0 in any other state, with
  // no values between.
  const bool online = d.state == store::StoredIndexState::Online;
  std::vector<NamedColumn> columns;
  // The push order below fixes the slots and must match index_columns: `name` is slot 0,
  // `populationPercent` slot 7.
  columns.reserve(8);
  columns.push_back({"name", ZelkValue(d.name)});
  columns.push_back({"type", ZelkValue(store::display_name(d.kind))});
  columns.push_back({"entityType", ZelkValue(entity_name(d.entity))});
  columns.push_back({"labelsOrTypes", string_list(labels)});
  columns.push_back({"properties", string_list(d.properties)});
  columns.push_back({"options", options_to_value(d.options)});
  columns.push_back({"state", ZelkValue(store::display_name(d.state))});
  columns.push_back({"populationPercent", ZelkValue(online ? 100.0 : 0.0)});
  return row_from_columns(std::move(columns));
}

executor::Row constraint_to_row(const store::ConstraintDefinition& d) {
  // Empty when the constraint owns no index; the column is then null, but still present, so each
  // row keeps seven columns.
  const std::optional<std::string> owned = store::owned_index_name(d);
  // Guards the read of kind.type() below, which happens only for a property type constraint; other
  // kinds show null.
  const bool typed = d.kind.tag() == store::ConstraintKind::Tag::PropertyType;
  std::vector<NamedColumn> columns;
  columns.reserve(7);
  columns.push_back({"name", ZelkValue(d.name)});
  columns.push_back({"type", ZelkValue(constraint_type(d))});
  columns.push_back({"entityType", ZelkValue(entity_name(d.entity))});
  columns.push_back({"labelsOrTypes", string_list({d.label})});
  columns.push_back({"properties", string_list(d.properties)});
  columns.push_back({"ownedIndex", owned ? ZelkValue(*owned) : ZelkValue()});
  columns.push_back({"propertyType", typed ? ZelkValue(d.kind.type().text()) : ZelkValue()});
  return row_from_columns(std::move(columns));
}

const std::vector<std::string>& index_columns() {
  // Built once and kept for the life of the program, so show_schema can hold its address.
  static const std::vector<std::string> kColumns = {
      "name", "type", "entityType", "labelsOrTypes", "properties", "options", "state",
      "populationPercent"};
  return kColumns;
}

const std::vector<std::string>& constraint_columns() {
  // Same order as the pushes in constraint_to_row, with `ownedIndex` at 5 and `propertyType` at 6.
  static const std::vector<std::string> kColumns = {
      "name", "type", "entityType", "labelsOrTypes", "properties", "ownedIndex", "propertyType"};
  return kColumns;
}

ShowRows show_schema(const store::InMemoryGraph& graph, const ast::Document& document,
                     const executor::ValueMap& params) {
  std::vector<executor::Row> rows;
  // Both pointers are set in each SHOW branch, and the remaining branch returns, so they are not
  // null once the branches are passed.
  const std::optional<ast::ShowPipeline>* pipeline = nullptr;
  const std::vector<std::string>* columns = nullptr;
  if (const auto* indexes = document.get_if<ast::ShowIndexesCommand>()) {
    // A missing filter and an ALL filter both leave `kind` empty, which keeps every index.
    const auto kind = indexes->filter ? filter_kind(*indexes->filter) : std::nullopt;
    for (const store::IndexDefinition& d : graph.list_indexes()) {
      if (!kind || d.kind == *kind) rows.push_back(definition_to_row(d));
    }
    pipeline = &indexes->pipeline;
    columns = &index_columns();
  } else if (const auto* constraints = document.get_if<ast::ShowConstraintsCommand>()) {
    for (const store::ConstraintDefinition& d : graph.list_constraints()) {
      rows.push_back(constraint_to_row(d));
    }
    pipeline = &constraints->pipeline;
    columns = &constraint_columns();
  } else {
    return std::unexpected(util::AnyError::from(
        DatabaseOperationError{DatabaseOperationErrorKind::Validation, "not a SHOW command"}));
  }
  // The pointer leads to an optional: one dereference tests whether a pipeline was written, two
  // reach it. Without one, the rows go out with all their fixed columns.
  if (!*pipeline) return rows;
  // The graph passed on is the one just listed, so expressions in the pipeline see the same
  // version as the rows.
  return apply_pipeline(std::move(rows), **pipeline, params, *columns, graph);
}

// Must choose the same column list and pipeline as show_schema, or names and rows would disagree.
// It does not check YIELD names; run_show_document calls it only after show_schema has succeeded.
std::vector<std::string> show_result_columns(const ast::Document& document) {
  if (const auto* indexes = document.get_if<ast::ShowIndexesCommand>()) {
    return indexes->pipeline ? pipeline_columns(index_columns(), *indexes->pipeline) : index_columns();
  }
  if (const auto* constraints = document.get_if<ast::ShowConstraintsCommand>()) {
    return constraints->pipeline ? pipeline_columns(constraint_columns(), *constraints->pipeline)
                                 : constraint_columns();
  }
  return {};
}

}  // namespace zelk::database::show
