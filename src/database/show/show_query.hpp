// The ordinary statement a SHOW pipeline stands for. Its expressions are
// then analyzed, planned and evaluated as in any other statement: one
// evaluator answers them, and what a statement may not write there (an
// aggregate in WHERE, an unknown variable) is refused by the analyzer before
// anything runs, whether or not a row would reach it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ast/document.hpp"

namespace zelk::database::show {

// The parameter that carries the listing's rows into the statement: a list
// with one list per row, the row's values in column order. Not a name a
// statement can write without backquotes.
inline constexpr std::string_view kShowRowsParameter = "show rows";

// Over rows with `columns`, the pipeline as the statement
//   UNWIND $`show rows` AS row
//   WITH row[i] AS c, ... [WHERE where]            (the YIELD's columns)
//   [WITH c, ... ORDER BY ... SKIP ... LIMIT ...]  (the YIELD's own)
//   RETURN items [ORDER BY ... SKIP ... LIMIT ...]
// where `*` among the RETURN items stands for the yielded columns in their
// order (but those written as items of their own), and a pipeline without RETURN returns the yielded columns. Every
// YIELD item must name one of `columns` (project_yield_items checks it).
// Whether the RETURN writes `column` as an item of its own (`name` or
// `name AS name`): `*` then leaves that column to the item, as `*` in a
// statement's RETURN does.
bool written_as_itself(const ast::ShowReturn& ret, std::string_view column);

ast::Document show_pipeline_query(const ast::ShowPipeline& pipeline, const std::vector<std::string>& columns);

}  // namespace zelk::database::show
