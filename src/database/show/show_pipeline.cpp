/*
 * Applies a SHOW statement's YIELD, WHERE and RETURN to rows already listed, by building an
 * equivalent ordinary statement, compiling it and running it with the rows as a parameter.
 * apply_pipeline checks the YIELD names first, then analyzes, compiles and runs, and last gives
 * the answer its column names. That last step pairs names with values by position, so
 * pipeline_columns has to produce one name per RETURN item of the statement built by
 * show_pipeline_query, in the same order. project_yield_items is a lighter path that evaluates no
 * expression and copies columns row by row.
 */
#include "database/show/show_pipeline.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "database/error.hpp"
#include "database/road/compile.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/runners.hpp"
#include "database/show/show_query.hpp"
#include "database/show/show_rows.hpp"
#include "store/graph/graph.hpp"
#include "util/internal_error.hpp"

namespace zelk::database::show {

namespace {

using executor::Row;
using executor::ZelkValue;

// The column an item reads: the name before AS, else the item's own name.
const std::string& source_name(const ast::YieldItem& item) {
  return item.field ? *item.field : item.variable.name;
}

// Every item names one of `columns`, else "unknown column `x` in {context}".
EvalResult<void> check_yield_names(const std::vector<ast::YieldItem>& items,
                                   const std::vector<std::string>& columns, std::string_view context) {
  for (const ast::YieldItem& item : items) {
    if (std::find(columns.begin(), columns.end(), source_name(item)) == columns.end()) {
      return std::unexpected(unknown_column(source_name(item), context));
    }
  }
  return {};
}

}  // namespace

// Gives one name per item, the alias when there is one: `YIELD name AS n, type` gives n, type. An
// empty item list counts as `*`; project_yield_items and show_pipeline_query make the same test,
// so the three must change together.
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
  // The loop below finds an unknown name only while reading a row, so without rows the names need
  // a check of their own. With `columns` left at its empty default, any item fails here.
  if (rows.empty()) {
    if (auto named = check_yield_names(items, columns, context); !named) return std::unexpected(named.error());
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
      // The value is copied, not moved, because two items may read the same column, as in `YIELD
      // name AS a, name AS b`.
      projected.push_back(NamedColumn{item.variable.name, *value});
    }
    out.push_back(row_from_columns(std::move(projected)));
  }
  return out;
}

RowsResult apply_pipeline(std::vector<Row> rows, const ast::ShowPipeline& pipeline,
                          const executor::ValueMap& params, const std::vector<std::string>& columns,
                          const store::InMemoryGraph& graph) {
  // This must come before show_pipeline_query, which turns each name into an index without
  // reporting a miss: over eight columns, an unlisted name would become row[8], one past the last
  // value.
  if (auto named = check_yield_names(pipeline.yield_.items, columns, kShowContext); !named) {
    return std::unexpected(named.error());
  }
  const ast::Document document = show_pipeline_query(pipeline, columns);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(document);
  if (!resolved) {
    // The pipeline's variables are the listing's columns.
    if (const auto* unknown = resolved.error().get_if<analyzer::SemanticError::UnknownVariable>()) {
      return std::unexpected(unknown_column(unknown->name, kShowContext));
    }
    return std::unexpected(util::AnyError::from(std::move(resolved.error())));
  }
  compiler::CompiledQuery compiled = compiler::Compiler::compile(*resolved, graph.graph_stats());
  // It starts from the listed rows, never from a key probe.
  compiled.key_probe.reset();

  ZelkValue::List listed;
  listed.reserve(rows.size());
  for (const Row& row : rows) {
    // The statement reads values by index, so they follow the order of `columns`. A column the row
    // lacks is filled with null; skipping it would shift each later value by one.
    ZelkValue::List values;
    values.reserve(columns.size());
    for (const std::string& column : columns) {
      const ZelkValue* value = find_column(row, column);
      values.push_back(value != nullptr ? *value : ZelkValue());
    }
    listed.emplace_back(std::move(values));
  }
  // The values now live in `listed`, so the source rows are released before the plan runs.
  rows.clear();
  // A copy, since the caller's map is const and the pipeline's expressions may use its parameters.
  // A caller's parameter that happens to have the listing's name is replaced by the listing.
  executor::ValueMap run_params = params;
  run_params.insert_or_assign(std::string(kShowRowsParameter), ZelkValue(std::move(listed)));
  if (auto ok = ensure_parameters(compiled.parameters, run_params); !ok) return std::unexpected(std::move(ok.error()));
  auto answered = run_read_plan(compiled, graph, run_params);
  if (!answered) return std::unexpected(std::move(answered.error()));
  // No rows leaves nothing to rename; run_show_document takes the column names from
  // show_result_columns, not from the rows.
  if (answered->empty()) return std::vector<Row>{};

  // The statement's columns in order, renamed as the pipeline names them.
  const std::vector<std::string> names = pipeline_columns(columns, pipeline);
  const std::vector<std::string> produced = plan_result_columns(compiled.plan);
  check_invariant(names.size() == produced.size(), "a SHOW pipeline's statement returns its columns");
  std::vector<Row> out;
  out.reserve(answered->size());
  for (const Row& row : *answered) {
    std::vector<NamedColumn> named;
    named.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Fetched under the plan's own column name, then stored under the pipeline's name at the
      // same position.
      const ZelkValue* value = find_column(row, produced[i]);
      named.push_back(NamedColumn{names[i], value != nullptr ? *value : ZelkValue()});
    }
    out.push_back(row_from_columns(std::move(named)));
  }
  return out;
}

std::vector<std::string> pipeline_columns(const std::vector<std::string>& columns,
                                          const ast::ShowPipeline& pipeline) {
  std::vector<std::string> yielded = yield_columns(columns, pipeline.yield_.items, pipeline.yield_.star);
  if (!pipeline.return_) return yielded;
  std::vector<std::string> out;
  // The unaliased items by the position of their column.
  std::vector<std::pair<std::size_t, const ast::ProjectionExpression*>> labelled;
  for (const ast::ProjectionItem& item : pipeline.return_->items) {
    if (item.is<ast::ProjectionItem::Star>()) {
      // `*` expands in yielded order, minus the columns the RETURN also writes out. Over yielded
      // name, type, `RETURN *, name AS name` gives type, name. show_pipeline_query applies the
      // same test, which keeps names and values aligned.
      for (const std::string& column : yielded) {
        if (!written_as_itself(*pipeline.return_, column)) out.push_back(column);
      }
      continue;
    }
    const auto& expression = *item.get_if<ast::ProjectionExpression>();
    // out.size() before the push is the position this item's label is about to take.
    if (!expression.alias) labelled.emplace_back(out.size(), &expression);
    out.push_back(expression.alias ? expression.alias->name : render_expr_label(expression.expr));
  }
  // A label another column also has ("_expr" twice) gives way to the item's
  // text as written, as a statement's RETURN names its columns: every
  // column keeps a name of its own.
  std::vector<std::size_t> shared;
  // Shared labels are collected before any is replaced. In a single pass, replacing the first of
  // two "_expr" would leave the second with a count of one, and it would keep the label. Aliased
  // items count as clashes but are not renamed themselves.
  for (const auto& [at, expression] : labelled) {
    if (std::count(out.begin(), out.end(), out[at]) > 1) shared.push_back(at);
  }
  for (const auto& [at, expression] : labelled) {
    if (std::find(shared.begin(), shared.end(), at) != shared.end()) out[at] = expression->text;
  }
  return out;
}

}  // namespace zelk::database::show
