/*
 * Finds and names the columns of a row, and makes the label of a RETURN item that has no alias.
 * Lookup and listing follow one naming rule: a slot's own name if it has one, otherwise the name
 * derived from its variable. Lookup stops at the first match, so with duplicate names the earlier
 * slot wins.
 */
#include "database/show/show_columns.hpp"

#include <utility>

#include "database/error.hpp"

namespace zelk::database::show {

namespace {

using executor::ZelkValue;
using E = ast::Expr;

std::string slot_name(const executor::RowEntry& e) {
  return e.column_name() ? *e.column_name() : executor::unnamed_column(e.var());
}

}  // namespace

util::AnyError unknown_column(std::string_view name, std::string_view context) {
  return util::AnyError::from(DatabaseOperationError{
      DatabaseOperationErrorKind::Validation, "unknown column `" + std::string(name) + "` in " + std::string(context)});
}

// The result points into the row, so it must not outlive the row.
const ZelkValue* find_column(const executor::Row& row, std::string_view name) {
  for (std::size_t i = row.first_slot(); i < row.slot_count(); ++i) {
    if (!row.filled(i)) continue;
    const executor::RowEntry& e = row.slot(i);
    const bool match = e.column_name() ? *e.column_name() == name : executor::unnamed_column(e.var()) == name;
    if (match) return &e.value();
  }
  return nullptr;
}

std::vector<std::string> row_column_names(const executor::Row& row) {
  std::vector<std::string> names;
  row.for_each_entry([&](const executor::RowEntry& e) { names.push_back(slot_name(e)); });
  return names;
}

std::string render_expr_label(const ast::Expr& expr) {
  // Walked without recursion: a chain of property accesses may be long.
  std::vector<const std::string*> keys;
  // For a.b.c the walk meets c first and then b, ending at the variable a; reading the keys
  // backwards restores the written order. A base that is not a variable gives a label such as
  // _expr.name.
  const ast::Expr* at = &expr;
  while (const auto* p = at->get_if<E::Property>()) {
    keys.push_back(&p->key);
    at = &*p->expr;
  }
  const auto* v = at->get_if<E::Variable>();
  if (keys.empty()) return v != nullptr ? v->variable.name : "_expr";
  std::string label = v != nullptr ? v->variable.name : "_expr";
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) label += "." + **it;
  return label;
}

}  // namespace zelk::database::show
