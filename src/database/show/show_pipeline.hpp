// The pipeline after SHOW INDEXES / SHOW CONSTRAINTS, in this order: YIELD
// picks and renames columns, WHERE filters, the YIELD's ORDER BY, SKIP and
// LIMIT apply, then RETURN computes new columns and its own ORDER BY, SKIP
// and LIMIT apply. It runs as the ordinary statement it stands for
// (show_query.hpp), so its expressions answer as anywhere else and what a
// statement may not write there is refused before anything runs. The first
// failure ends the statement; nothing partial is returned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ast/show_pipeline.hpp"
#include "database/show/show_columns.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database::show {

using RowsResult = EvalResult<std::vector<executor::Row>>;

// `rows` hold `columns`, column i in slot i. `graph` is the version listed:
// what the pipeline's expressions may read of it (EXISTS { }, pattern
// comprehensions) they read there. A name no listed column has fails with
// "unknown column `x` in SHOW pipeline", in YIELD and in an expression.
RowsResult apply_pipeline(std::vector<executor::Row> rows, const ast::ShowPipeline& pipeline,
                          const executor::ValueMap& params, const std::vector<std::string>& columns,
                          const store::InMemoryGraph& graph);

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

// The result columns of the pipeline over rows with `columns`: an
// unaliased RETURN item is named by render_expr_label.
std::vector<std::string> pipeline_columns(const std::vector<std::string>& columns,
                                          const ast::ShowPipeline& pipeline);

}  // namespace zelk::database::show
