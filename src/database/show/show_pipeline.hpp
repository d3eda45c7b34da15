// The pipeline after SHOW INDEXES / SHOW CONSTRAINTS, in this order: YIELD
// picks and renames columns, WHERE filters, the YIELD's ORDER BY, SKIP and
// LIMIT apply, then RETURN computes new columns and its own ORDER BY, SKIP
// and LIMIT apply. The first failure ends the statement; nothing partial is
// returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/show_pipeline.hpp"
#include "database/show/show_eval.hpp"

namespace zelk::database::show {

using RowsResult = EvalResult<std::vector<executor::Row>>;

// `columns`: the columns every input row has, against which YIELD names
// are checked when there are no rows.
RowsResult apply_pipeline(std::vector<executor::Row> rows, const ast::ShowPipeline& pipeline,
                          const executor::ValueMap& params,
                          const std::vector<std::string>& columns = {});

// YIELD's column projection. No items or `star`: the rows pass unchanged.
// Otherwise one column per item: the column named before AS (exact letter
// case, the first matching slot), under the alias or that same name. A name
// matched by no slot fails with "unknown column `x` in {context}". When
// there are no rows, the names are checked against `columns`, the columns
// every row would have.
RowsResult project_yield_items(std::vector<executor::Row> rows,
                               const std::vector<ast::YieldItem>& items, bool star,
                               std::string_view context,
                               const std::vector<std::string>& columns = {});

// The output columns of a YIELD over rows with `columns`.
std::vector<std::string> yield_columns(const std::vector<std::string>& columns,
                                       const std::vector<ast::YieldItem>& items, bool star);

// Stable sort by the items (keys evaluated per row first), then SKIP, then
// LIMIT.
RowsResult apply_sort_skip_limit(std::vector<executor::Row> rows,
                                 const std::vector<ast::SortItem>& order_by,
                                 const std::optional<ast::Expr>& skip,
                                 const std::optional<ast::Expr>& limit,
                                 const executor::ValueMap& params);

// The result columns of the pipeline over rows with `columns`.
std::vector<std::string> pipeline_columns(const std::vector<std::string>& columns,
                                          const ast::ShowPipeline& pipeline);

}  // namespace zelk::database::show
