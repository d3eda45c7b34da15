/*
 * Lists the indexes or constraints of a graph as rows of named columns and runs the optional
 * YIELD, WHERE and RETURN tail of a SHOW command over them. Catalog definitions become rows first;
 * the pipeline then projects, filters, sorts and cuts them, and RETURN projects once more with its
 * own sort and cut. Each stage finds columns by name in the rows the stage before it built, so the
 * order of stages decides which names are visible. A small recursive evaluator computes the
 * expressions from a row and the parameters. The first error ends the command and no rows are
 * returned.
 */
#include "database/road/show_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "ast/debug_text.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

namespace {

using executor::Row;
using executor::ZelkValue;
using show_pipeline::compare_values;
using show_pipeline::eval_expr;

util::AnyError validation(std::string text) {
  return util::AnyError::from(
      DatabaseOperationError{DatabaseOperationErrorKind::Validation, std::move(text)});
}

// The context names the stage that looked the column up, so the user can tell where the bad name
// was used.
util::AnyError unknown_column(std::string_view name, std::string_view context) {
  return validation("unknown column `" + std::string(name) + "` in " + std::string(context));
}

std::string_view entity_name(store::StoredIndexEntity entity) {
  return entity == store::StoredIndexEntity::Node ? "NODE" : "RELATIONSHIP";
}

ZelkValue strings(const std::vector<std::string>& items) {
  ZelkValue::List list;
  list.reserve(items.size());
  for (const auto& item : items) list.emplace_back(item);
  return ZelkValue(std::move(list));
}

// The first slot named `name`, or null.
const ZelkValue* column(const Row& row, std::string_view name) {
  // Unfilled slots are skipped, so they count as missing, which is different from a filled slot
  // holding null: the caller gets a pointer to that null.
  for (std::size_t i = 0; i < row.slot_count(); ++i) {
    if (!row.filled(i)) continue;
    const auto& entry = row.slot(i);
    // An entry without a column name still answers to the name unnamed_column makes from its
    // variable id. RETURN * uses the same fallback, so both agree on what such a column is called.
    const bool match = entry.column_name() ? *entry.column_name() == name
                                           : executor::unnamed_column(entry.var()) == name;
    if (match) return &entry.value();
  }
  return nullptr;
}

// Reduces a value to two states for AND, OR and XOR. Null counts as false and a value that is not
// a bool counts as true, so 0 and an empty string are both true.
bool truth(const ZelkValue& v) {
  if (v.is_null()) return false;
  if (v.is_bool()) return v.as_bool();
  return true;
}

// A plain text error without the Validation kind. It serves missing parameters, bad SKIP or LIMIT
// values and unsupported expressions, while unknown columns go through validation().
util::AnyError message(std::string text) { return util::AnyError::msg(std::move(text)); }

// Evaluates a SKIP or LIMIT count against an empty row, so literals and parameters work but naming
// a column fails as unknown. The result must be an integer: 2.0 is refused just like -1, and word
// tells the user which clause was at fault.
Result<std::size_t> eval_usize(const ast::Expr& expr, const ParamMap& params, std::string_view word) {
  auto v = eval_expr(expr, Row(), params);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_int() || v->as_int() < 0) {
    return std::unexpected(message(std::string(word) + " must evaluate to a non-negative integer, got " +
                                   v->debug()));
  }
  return static_cast<std::size_t>(v->as_int());
}

// Sorts, then skips, then limits. The order matters: cutting before sorting would pick the rows by
// their incoming order rather than by the sort keys.
Result<std::vector<Row>> apply_sort_skip_limit(std::vector<Row> rows,
                                               const std::vector<ast::SortItem>& order_by,
                                               const std::optional<ast::Expr>& skip,
                                               const std::optional<ast::Expr>& limit,
                                               const ParamMap& params) {
  if (!order_by.empty()) {
    // All sort keys are computed before sorting, because an evaluation can fail and the comparator
    // has no way to return an error. It also means each key is evaluated once per row instead of
    // once per comparison.
    std::vector<std::pair<std::vector<ZelkValue>, Row>> keyed;
    keyed.reserve(rows.size());
    for (Row& row : rows) {
      std::vector<ZelkValue> keys;
      for (const auto& item : order_by) {
        auto key = eval_expr(item.expr, row, params);
        if (!key) return std::unexpected(std::move(key.error()));
        keys.push_back(std::move(*key));
      }
      // The row is moved out only after its keys are built, since evaluating them reads the row.
      keyed.emplace_back(std::move(keys), std::move(row));
    }
    // The stable sort keeps rows with equal keys in their incoming order. Later keys are consulted
    // only while the earlier ones tie. DESC reverses the whole comparison, nulls included, so
    // nulls come last ascending and first descending.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      for (std::size_t i = 0; i < order_by.size(); ++i) {
        auto c = compare_values(a.first[i], b.first[i]);
        if (c == 0) continue;
        return order_by[i].direction == ast::SortDirection::Desc ? c > 0 : c < 0;
      }
      return false;
    });
    rows.clear();
    for (auto& entry : keyed) rows.push_back(std::move(entry.second));
  }
  std::size_t first = 0;
  std::size_t count = rows.size();
  if (skip) {
    auto n = eval_usize(*skip, params, "SKIP");
    if (!n) return std::unexpected(std::move(n.error()));
    // Clamped to the row count so that the subtraction rows.size() - first below cannot wrap
    // around. Skipping more rows than there are gives an empty result, not an error.
    first = std::min(*n, rows.size());
  }
  if (limit) {
    auto n = eval_usize(*limit, params, "LIMIT");
    if (!n) return std::unexpected(std::move(n.error()));
    count = *n;
  }
  // The limit is cut to the rows left after the skip before it is added, so a huge LIMIT cannot
  // overflow the sum. With 5 rows, SKIP 3 and LIMIT 10, first is 3, min(10, 2) is 2 and end is 5,
  // which keeps rows 3 and 4.
  const std::size_t end = first + std::min(count, rows.size() - first);
  std::vector<Row> out;
  out.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) out.push_back(std::move(rows[i]));
  return out;
}

// Numbers as 64-bit floats, or none.
std::optional<double> number(const ZelkValue& v) {
  // Integers beyond 2^53 in magnitude may be rounded here, which is why the comparisons handle two
  // integers without calling this.
  if (v.is_int()) return static_cast<double>(v.as_int());
  if (v.is_float()) return v.as_float();
  return std::nullopt;
}

}  // namespace

// Uses the position in the list as the variable id, so two columns with the same name still get
// different ids. Lookups in this pipeline go by the name.
Row row_from_columns(std::vector<NamedColumn> columns) {
  Row row;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    row.set_named(analyzer::VarId(static_cast<std::uint32_t>(i)),
                  std::make_shared<const std::string>(std::move(columns[i].name)),
                  executor::SlotValue::make(std::move(columns[i].value)));
  }
  return row;
}

// Converts one stored option, calling itself for the items of lists and maps, so nested options
// keep their shape.
ZelkValue index_config_to_zelk_value(const store::IndexConfigValue& value) {
  using K = store::IndexConfigValue::Kind;
  switch (value.kind()) {
    case K::Number: return ZelkValue(*value.as_number());
    case K::Integer: return ZelkValue(*value.as_integer());
    case K::String: return ZelkValue(*value.as_string());
    case K::Bool: return ZelkValue(*value.as_bool());
    case K::List: {
      ZelkValue::List list;
      for (const auto& item : *value.as_list()) list.push_back(index_config_to_zelk_value(item));
      return ZelkValue(std::move(list));
    }
    case K::Map: {
      executor::ValueMap map;
      for (const auto& [key, item] : *value.as_map()) {
        map.insert_or_assign(key, index_config_to_zelk_value(item));
      }
      return ZelkValue(std::move(map));
    }
    // Leaves the switch for the null value returned at the end.
    case K::Null: break;
  }
  return ZelkValue();
}

Row definition_to_row(const store::IndexDefinition& d) {
  std::vector<std::string> labels;
  // The optional single label goes first, then the list: label A with labels B and C gives [A, B,
  // C]. With neither, the column is an empty list, not null.
  if (d.label) labels.push_back(*d.label);
  labels.insert(labels.end(), d.labels.begin(), d.labels.end());
  const bool online = d.state == store::StoredIndexState::Online;
  std::vector<NamedColumn> columns;
  columns.push_back({"name", ZelkValue(d.name)});
  columns.push_back({"type", ZelkValue(std::string(store::display_name(d.kind)))});
  columns.push_back({"entityType", ZelkValue(std::string(entity_name(d.entity)))});
  columns.push_back({"labelsOrTypes", strings(labels)});
  columns.push_back({"properties", strings(d.properties)});
  // Kept as a map value, so a pipeline expression can read a single option as options.key.
  executor::ValueMap options;
  for (const auto& [key, value] : d.options) options.insert_or_assign(key, index_config_to_zelk_value(value));
  columns.push_back({"options", ZelkValue(std::move(options))});
  columns.push_back({"state", ZelkValue(std::string(store::display_name(d.state)))});
  // Derived from the state alone: 100 when Online and 0 in every other state. It does not report
  // partial progress.
  columns.push_back({"populationPercent", ZelkValue(online ? 100.0 : 0.0)});
  return row_from_columns(std::move(columns));
}

// The column names set here are the names that YIELD, WHERE and ORDER BY can refer to, so renaming
// one breaks queries that use it.
Row constraint_to_row(const store::ConstraintDefinition& d) {
  using T = store::ConstraintKind::Tag;
  const bool node = d.entity == store::StoredIndexEntity::Node;
  std::string type;
  // Uniqueness, existence and type constraints share a tag between nodes and relationships, so the
  // entity picks the name. The two key tags already say which entity they belong to.
  switch (d.kind.tag()) {
    case T::Unique: type = node ? "NODE_PROPERTY_UNIQUENESS" : "RELATIONSHIP_PROPERTY_UNIQUENESS"; break;
    case T::Exists: type = node ? "NODE_PROPERTY_EXISTENCE" : "RELATIONSHIP_PROPERTY_EXISTENCE"; break;
    case T::NodeKey: type = "NODE_KEY"; break;
    case T::RelationshipKey: type = "RELATIONSHIP_KEY"; break;
    case T::PropertyType: type = node ? "NODE_PROPERTY_TYPE" : "RELATIONSHIP_PROPERTY_TYPE"; break;
  }
  std::vector<NamedColumn> columns;
  columns.push_back({"name", ZelkValue(d.name)});
  columns.push_back({"type", ZelkValue(std::move(type))});
  columns.push_back({"entityType", ZelkValue(std::string(entity_name(d.entity)))});
  columns.push_back({"labelsOrTypes", strings({d.label})});
  columns.push_back({"properties", strings(d.properties)});
  // Null when the constraint has no owned index, so the column is present in every row and can be
  // tested with IS NULL.
  columns.push_back({"ownedIndex", d.owned_index ? ZelkValue(*d.owned_index) : ZelkValue()});
  // The type is read from the kind only under the PropertyType tag; other constraints show null.
  columns.push_back({"propertyType", d.kind.tag() == T::PropertyType ? ZelkValue(d.kind.type().text())
                                                                      : ZelkValue()});
  return row_from_columns(std::move(columns));
}

// Collects the definitions, then hands them to the pipeline if the command has one. A document
// that is neither SHOW command fails with a Validation error.
Result<std::vector<Row>> show_schema(const store::InMemoryGraph& graph, const ast::Document& document,
                                     const ParamMap& params) {
  std::vector<Row> rows;
  // Points into the document, which the caller keeps alive during the call. It stays null when the
  // command has no tail.
  const ast::ShowPipeline* pipeline = nullptr;
  if (const auto* show = document.get_if<ast::ShowIndexesCommand>()) {
    using F = ast::ShowIndexFilter;
    // Empty means every kind is listed. A command without a filter and one with the All filter
    // both leave it empty.
    std::optional<store::StoredIndexKind> only;
    if (show->filter && *show->filter != F::All) {
      switch (*show->filter) {
        case F::Range: only = store::StoredIndexKind::Range; break;
        case F::Text: only = store::StoredIndexKind::Text; break;
        case F::Point: only = store::StoredIndexKind::Point; break;
        case F::Lookup: only = store::StoredIndexKind::Lookup; break;
        case F::Fulltext: only = store::StoredIndexKind::Fulltext; break;
        case F::Vector: only = store::StoredIndexKind::Vector; break;
        case F::All: break;
      }
    }
    for (const auto& definition : graph.list_indexes()) {
      if (!only || definition.kind == *only) rows.push_back(definition_to_row(definition));
    }
    if (show->pipeline) pipeline = &*show->pipeline;
  } else if (const auto* show = document.get_if<ast::ShowConstraintsCommand>()) {
    for (const auto& definition : graph.list_constraints()) rows.push_back(constraint_to_row(definition));
    if (show->pipeline) pipeline = &*show->pipeline;
  } else {
    return std::unexpected(validation("not a SHOW command"));
  }
  // Without a tail the rows go back with all their columns, in the order the graph listed them.
  if (pipeline == nullptr) return rows;
  return apply_pipeline(std::move(rows), *pipeline, params);
}

// Applies the YIELD list, picking and renaming columns. With no items or a star, the rows pass
// through unchanged. Names are looked up row by row, so empty input gives an empty result whatever
// was named.
Result<std::vector<Row>> project_yield_items(std::vector<Row> rows,
                                             const std::vector<ast::YieldItem>& items, bool star,
                                             std::string_view context) {
  if (items.empty() || star) return rows;
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<NamedColumn> columns;
    for (const auto& item : items) {
      // With a field, that is the source and the variable is the new name: YIELD name AS n reads
      // name and writes n. Without one, the variable serves as both.
      const std::string& source = item.field ? *item.field : item.variable.name;
      const ZelkValue* value = column(row, source);
      if (value == nullptr) return std::unexpected(unknown_column(source, context));
      columns.push_back({item.variable.name, *value});
    }
    out.push_back(row_from_columns(std::move(columns)));
  }
  return out;
}

// Runs the tail in a fixed order: YIELD projection, WHERE, the sort and cut of YIELD, then RETURN
// with its own sort and cut. WHERE therefore sees the renamed columns: after YIELD name AS n it
// can use n but no longer name.
Result<std::vector<Row>> apply_pipeline(std::vector<Row> rows, const ast::ShowPipeline& pipeline,
                                        const ParamMap& params) {
  const auto& yield = pipeline.yield_;
  auto projected = project_yield_items(std::move(rows), yield.items, yield.star, "SHOW pipeline");
  if (!projected) return projected;
  rows = std::move(*projected);
  if (pipeline.where_) {
    std::vector<Row> kept;
    for (Row& row : rows) {
      auto keep = eval_expr(*pipeline.where_, row, params);
      if (!keep) return std::unexpected(std::move(keep.error()));
      // The same rule as truth(): null and false drop the row, and any other value keeps it.
      // Change both together, or WHERE and AND would disagree.
      if (!keep->is_null() && !(keep->is_bool() && !keep->as_bool())) kept.push_back(std::move(row));
    }
    rows = std::move(kept);
  }
  auto sorted = apply_sort_skip_limit(std::move(rows), yield.order_by, yield.skip, yield.limit, params);
  // Without a RETURN this is the final result; a failed sort or cut leaves through the same line.
  if (!sorted || !pipeline.return_) return sorted;
  const auto& ret = *pipeline.return_;
  std::vector<Row> returned;
  returned.reserve(sorted->size());
  for (const Row& row : *sorted) {
    std::vector<NamedColumn> columns;
    for (const auto& item : ret.items) {
      // A star copies every entry of the row under its current name, and other items may stand
      // before or after it in the list.
      if (item.is<ast::ProjectionItem::Star>()) {
        row.for_each_entry([&](const executor::RowEntry& e) {
          columns.push_back({e.column_name() ? *e.column_name() : executor::unnamed_column(e.var()),
                             e.value()});
        });
        continue;
      }
      // Dereferenced without a check because the star was handled above. A further kind of
      // projection item would need its own branch before this line.
      const auto& expression = *item.get_if<ast::ProjectionItem::Expression>();
      auto value = eval_expr(expression.expr, row, params);
      if (!value) return std::unexpected(std::move(value.error()));
      // Without an alias the label comes from the expression, so two unaliased computed items can
      // both be called _expr.
      columns.push_back({expression.alias ? expression.alias->name
                                          : show_pipeline::render_expr_label(expression.expr),
                         std::move(*value)});
    }
    returned.push_back(row_from_columns(std::move(columns)));
  }
  // Runs on the returned rows, so ORDER BY here sees the RETURN names: after RETURN name AS n,
  // sort by n.
  return apply_sort_skip_limit(std::move(returned), ret.order_by, ret.skip, ret.limit, params);
}

namespace show_pipeline {

// Builds dotted names by recursion: a property a of the column options becomes options.a. Any
// other form gives _expr, also at the base of a property access.
std::string render_expr_label(const ast::Expr& expr) {
  if (const auto* v = expr.get_if<ast::Expr::Variable>()) return v->variable.name;
  if (const auto* p = expr.get_if<ast::Expr::Property>()) return render_expr_label(*p->expr) + "." + p->key;
  return "_expr";
}

// Null equals nothing, not even another null, and the answer is a plain false. This rule also
// holds inside lists, so [null] does not equal [null].
bool values_equal(const ZelkValue& a, const ZelkValue& b) {
  if (a.is_null() || b.is_null()) return false;
  // Only a mixed pair of integer and float is converted, so 1 equals 1.0. Two integers fall
  // through to the exact comparison, where large values are not rounded.
  if (a.is_number() && b.is_number() && a.is_int() != b.is_int()) {
    return *number(a) == *number(b);
  }
  // Compared item by item with this same function, so [1] equals [1.0]. The size check first keeps
  // the index within both lists.
  if (a.is_list() && b.is_list()) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!values_equal(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The order used by ORDER BY and by the operators <, >, <= and >=. Null ranks above every other
// value and ties with null, unlike in values_equal.
std::weak_ordering compare_values(const ZelkValue& a, const ZelkValue& b) {
  if (a.is_null() && b.is_null()) return std::weak_ordering::equivalent;
  if (a.is_null()) return std::weak_ordering::greater;
  if (b.is_null()) return std::weak_ordering::less;
  if (a.is_bool() && b.is_bool()) return a.as_bool() <=> b.as_bool();
  // Must come before the general number case, which would round large integers to doubles and
  // could make different values tie.
  if (a.is_int() && b.is_int()) return a.as_int() <=> b.as_int();
  if (a.is_number() && b.is_number()) {
    const double x = *number(a), y = *number(b);
    if (std::isnan(x) || std::isnan(y)) return std::weak_ordering::equivalent;
    return x < y ? std::weak_ordering::less : x > y ? std::weak_ordering::greater
                                                    : std::weak_ordering::equivalent;
  }
  if (a.is_string() && b.is_string()) {
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater
                                                    : std::weak_ordering::equivalent;
  }
  // The first items that differ decide. If one list is a prefix of the other, the shorter comes
  // first: [1, 2] is before [1, 2, 0], but [1, 3] is after [1, 2, 9].
  if (a.is_list() && b.is_list()) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      auto c = compare_values(x[i], y[i]);
      if (c != 0) return c;
    }
    return x.size() <=> y.size();
  }
  return std::weak_ordering::equivalent;
}

// Works on two values that are already computed. AND, OR and the null tests do not get here from
// eval_expr, which settles them itself because they may not need the right side.
ZelkValue apply_binary(ast::BinaryOp op, const ZelkValue& left, const ZelkValue& right) {
  using B = ast::BinaryOp;
  switch (op) {
    case B::Xor: return ZelkValue(truth(left) != truth(right));
    case B::Eq: return ZelkValue(values_equal(left, right));
    case B::Ne: return ZelkValue(!values_equal(left, right));
    case B::Lt: return ZelkValue(compare_values(left, right) < 0);
    case B::Gt: return ZelkValue(compare_values(left, right) > 0);
    case B::Le: return ZelkValue(compare_values(left, right) <= 0);
    case B::Ge: return ZelkValue(compare_values(left, right) >= 0);
    // Membership uses values_equal, so 1 IN [1.0] is true and null IN [null] is false. A null
    // right side gives null, any other value that is not a list gives false.
    case B::In: {
      if (right.is_null()) return ZelkValue();
      if (!right.is_list()) return ZelkValue(false);
      for (const auto& item : right.as_list()) {
        if (values_equal(item, left)) return ZelkValue(true);
      }
      return ZelkValue(false);
    }
    case B::StartsWith:
    case B::EndsWith:
    case B::Contains: {
      // A side that is not a string, null included, gives null rather than an error.
      if (!left.is_string() || !right.is_string()) return ZelkValue();
      const std::string_view l = left.as_string(), r = right.as_string();
      if (op == B::StartsWith) return ZelkValue(l.starts_with(r));
      if (op == B::EndsWith) return ZelkValue(l.ends_with(r));
      return ZelkValue(l.find(r) != std::string_view::npos);
    }
    case B::Add:
    case B::Sub:
    case B::Mul:
    case B::Div:
    case B::Mod:
    case B::Pow: {
      // Both sides become doubles, so arithmetic on integers gives a float: 7 / 2 is 3.5 and 1 + 2
      // is 3.0. A side that is not a number gives null, so + does not join strings or lists.
      auto x = number(left), y = number(right);
      if (!x || !y) return ZelkValue();
      switch (op) {
        case B::Add: return ZelkValue(*x + *y);
        case B::Sub: return ZelkValue(*x - *y);
        case B::Mul: return ZelkValue(*x * *y);
        case B::Div: return ZelkValue(*x / *y);
        // The remainder takes the sign of the left side: -7 and 3 give -1.
        case B::Mod: return ZelkValue(std::fmod(*x, *y));
        // Stands for Pow, the one operator of this case group not listed above it.
        default: return ZelkValue(std::pow(*x, *y));
      }
    }
    default: return ZelkValue();
  }
}

// Evaluates an expression by recursion; names come from the row and $ names from the parameters. A
// missing column or parameter is an error, while a type that does not fit an operator mostly
// yields null.
Result<ZelkValue> eval_expr(const ast::Expr& expr, const Row& row, const ParamMap& params) {
  using E = ast::Expr;
  if (const auto* v = expr.get_if<E::Variable>()) {
    const ZelkValue* value = column(row, v->variable.name);
    if (value == nullptr) return std::unexpected(unknown_column(v->variable.name, "SHOW pipeline"));
    return *value;
  }
  if (const auto* i = expr.get_if<E::Integer>()) return ZelkValue(i->value);
  if (const auto* f = expr.get_if<E::Float>()) return ZelkValue(f->value);
  if (const auto* s = expr.get_if<E::String>()) return ZelkValue(s->value);
  if (const auto* b = expr.get_if<E::Bool>()) return ZelkValue(b->value);
  if (expr.is<E::Null>()) return ZelkValue();
  if (const auto* p = expr.get_if<E::Parameter>()) {
    const ZelkValue* value = params.find(p->name);
    if (value == nullptr) return std::unexpected(message("parameter `$" + p->name + "` not supplied"));
    return *value;
  }
  if (const auto* list = expr.get_if<E::List>()) {
    ZelkValue::List items;
    for (const auto& item : list->items) {
      auto v = eval_expr(item, row, params);
      if (!v) return v;
      items.push_back(std::move(*v));
    }
    return ZelkValue(std::move(items));
  }
  if (const auto* prop = expr.get_if<E::Property>()) {
    auto base = eval_expr(*prop->expr, row, params);
    if (!base) return base;
    // Reading a key from null or from anything else that is not a map gives null, as does a key
    // the map lacks.
    if (!base->is_map()) return ZelkValue();
    const ZelkValue* value = base->as_map().find(prop->key);
    return value != nullptr ? *value : ZelkValue();
  }
  if (const auto* bin = expr.get_if<E::Binary>()) {
    using B = ast::BinaryOp;
    auto left = eval_expr(*bin->lhs, row, params);
    if (!left) return left;
    // Decided before the right side is evaluated, so an error there cannot surface once the left
    // side settles the answer. The result is a bool in every case: null OR null gives false.
    if (bin->op == B::Or || bin->op == B::And) {
      const bool l = truth(*left);
      if (bin->op == B::Or && l) return ZelkValue(true);
      if (bin->op == B::And && !l) return ZelkValue(false);
      auto right = eval_expr(*bin->rhs, row, params);
      if (!right) return right;
      // Reaching this line means the left side did not decide, so the right side alone is the
      // answer.
      return ZelkValue(truth(*right));
    }
    // The null tests have one operand, so they must return before the right side is dereferenced.
    if (bin->op == B::IsNull) return ZelkValue(left->is_null());
    if (bin->op == B::IsNotNull) return ZelkValue(!left->is_null());
    auto right = eval_expr(*bin->rhs, row, params);
    if (!right) return right;
    return apply_binary(bin->op, *left, *right);
  }
  if (const auto* un = expr.get_if<E::Unary>()) {
    auto v = eval_expr(*un->expr, row, params);
    if (!v) return v;
    switch (un->op) {
      case ast::UnaryOp::Not:
        // NOT keeps null as null, unlike AND and OR. A value that is not a bool counts as true, so
        // its negation is false.
        if (v->is_null()) return ZelkValue();
        if (v->is_bool()) return ZelkValue(!v->as_bool());
        return ZelkValue(false);
      case ast::UnaryOp::Pos: return v;
      case ast::UnaryOp::Neg:
        if (v->is_int()) {
          // Negates in unsigned arithmetic, because negating the smallest 64-bit integer as a
          // signed value would overflow. That value comes back unchanged; 5 wraps to 2^64 - 5 and
          // converts back to -5.
          return ZelkValue(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v->as_int())));
        }
        if (v->is_float()) return ZelkValue(-v->as_float());
        return ZelkValue();
    }
  }
  // Forms without a branch above end here as an error, so they are not mistaken for null.
  return std::unexpected(
      message("expression form not supported in SHOW pipeline: " + ast::debug_text(expr)));
}

}  // namespace show_pipeline

}  // namespace zelk::database
