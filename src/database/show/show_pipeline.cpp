#include "database/show/show_pipeline.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "database/error.hpp"
#include "database/show/show_rows.hpp"

namespace zelk::database::show {

namespace {

using executor::Row;
using executor::ZelkValue;

util::AnyError unknown_column(std::string_view name, std::string_view context) {
  return util::AnyError::from(DatabaseOperationError{
      DatabaseOperationErrorKind::Validation,
      "unknown column `" + std::string(name) + "` in " + std::string(context)});
}

// The column an item reads: the name before AS, else the item's own name.
const std::string& source_name(const ast::YieldItem& item) {
  return item.field ? *item.field : item.variable.name;
}

}  // namespace

std::vector<std::string> yield_columns(const std::vector<std::string>& columns,
                                       const std::vector<ast::YieldItem>& items, bool star) {
  if (star || items.empty()) return columns;
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const ast::YieldItem& item : items) out.push_back(item.variable.name);
  return out;
}

RowsResult project_yield_items(std::vector<Row> rows, const std::vector<ast::YieldItem>& items,
                               bool star, std::string_view context,
                               const std::vector<std::string>& columns) {
  if (star || items.empty()) return rows;
  if (rows.empty()) {
    for (const ast::YieldItem& item : items) {
      if (std::find(columns.begin(), columns.end(), source_name(item)) == columns.end()) {
        return std::unexpected(unknown_column(source_name(item), context));
      }
    }
    return rows;
  }
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<NamedColumn> projected;
    projected.reserve(items.size());
    for (const ast::YieldItem& item : items) {
      const ZelkValue* value = find_column(row, source_name(item));
      if (value == nullptr) return std::unexpected(unknown_column(source_name(item), context));
      projected.push_back(NamedColumn{item.variable.name, *value});
    }
    out.push_back(row_from_columns(std::move(projected)));
  }
  return out;
}

RowsResult apply_sort_skip_limit(std::vector<Row> rows, const std::vector<ast::SortItem>& order_by,
                                 const std::optional<ast::Expr>& skip,
                                 const std::optional<ast::Expr>& limit,
                                 const executor::ValueMap& params) {
  if (!order_by.empty()) {
    struct Keyed {
      std::vector<ZelkValue> keys;
      Row row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (Row& row : rows) {
      Keyed k;
      k.keys.reserve(order_by.size());
      for (const ast::SortItem& item : order_by) {
        auto key = eval_expr(item.expr, row, params);
        if (!key) return std::unexpected(std::move(key.error()));
        k.keys.push_back(std::move(*key));
      }
      k.row = std::move(row);
      keyed.push_back(std::move(k));
    }
    // Rows equal on every key keep their input order. compare_values calls
    // values of different kinds equal, so it is not transitive over mixed
    // kinds; it is deterministic, which is all the merge sort relies on to
    // stay within the range.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      for (std::size_t i = 0; i < order_by.size(); ++i) {
        std::weak_ordering c = compare_values(a.keys[i], b.keys[i]);
        if (order_by[i].direction == ast::SortDirection::Desc) c = 0 <=> c;
        if (c != 0) return c < 0;
      }
      return false;
    });
    rows.clear();
    for (Keyed& k : keyed) rows.push_back(std::move(k.row));
  }
  if (skip) {
    auto n = eval_usize(*skip, params, "SKIP");
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n >= rows.size()) {
      rows.clear();
    } else {
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
  if (limit) {
    auto n = eval_usize(*limit, params, "LIMIT");
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n < rows.size()) rows.resize(static_cast<std::size_t>(*n));
  }
  return rows;
}

RowsResult apply_pipeline(std::vector<Row> rows, const ast::ShowPipeline& pipeline,
                          const executor::ValueMap& params, const std::vector<std::string>& columns) {
  const ast::ShowYield& yield = pipeline.yield_;
  auto projected = project_yield_items(std::move(rows), yield.items, yield.star, kShowContext, columns);
  if (!projected) return projected;
  rows = std::move(*projected);
  if (pipeline.where_) {
    std::vector<Row> kept;
    kept.reserve(rows.size());
    for (Row& row : rows) {
      auto keep = eval_expr(*pipeline.where_, row, params);
      if (!keep) return std::unexpected(std::move(keep.error()));
      if (keep->is_truthy()) kept.push_back(std::move(row));
    }
    rows = std::move(kept);
  }
  auto sorted = apply_sort_skip_limit(std::move(rows), yield.order_by, yield.skip, yield.limit, params);
  if (!sorted || !pipeline.return_) return sorted;
  rows = std::move(*sorted);
  const ast::ShowReturn& ret = *pipeline.return_;
  std::vector<Row> returned;
  returned.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<NamedColumn> columns_out;
    for (const ast::ProjectionItem& item : ret.items) {
      if (item.is<ast::ProjectionItem::Star>()) {
        row.for_each_entry([&](const executor::RowEntry& e) {
          columns_out.push_back(NamedColumn{
              e.column_name() ? *e.column_name() : executor::unnamed_column(e.var()), e.value()});
        });
        continue;
      }
      const auto& expression = *item.get_if<ast::ProjectionItem::Expression>();
      auto value = eval_expr(expression.expr, row, params);
      if (!value) return std::unexpected(std::move(value.error()));
      columns_out.push_back(NamedColumn{
          expression.alias ? expression.alias->name : render_expr_label(expression.expr),
          std::move(*value)});
    }
    returned.push_back(row_from_columns(std::move(columns_out)));
  }
  return apply_sort_skip_limit(std::move(returned), ret.order_by, ret.skip, ret.limit, params);
}

std::vector<std::string> pipeline_columns(const std::vector<std::string>& columns,
                                          const ast::ShowPipeline& pipeline) {
  std::vector<std::string> yielded = yield_columns(columns, pipeline.yield_.items, pipeline.yield_.star);
  if (!pipeline.return_) return yielded;
  std::vector<std::string> out;
  for (const ast::ProjectionItem& item : pipeline.return_->items) {
    if (item.is<ast::ProjectionItem::Star>()) {
      out.insert(out.end(), yielded.begin(), yielded.end());
      continue;
    }
    const auto& expression = *item.get_if<ast::ProjectionItem::Expression>();
    out.push_back(expression.alias ? expression.alias->name : render_expr_label(expression.expr));
  }
  return out;
}

}  // namespace zelk::database::show
