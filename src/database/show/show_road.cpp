/*
 * Answers a SHOW document from a single graph version: show_schema produces the rows, and the
 * column names are derived from the document alone, so an empty answer still has them.
 */
#include "database/show/show_road.hpp"

#include <utility>

#include "ast/document.hpp"
#include "database/road/runners.hpp"
#include "database/show/show_rows.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

Result<StatementRows> run_show_document(Database& db, const ast::Document& document,
                                        const ParamMap& params,
                                        std::optional<executor::Deadline> deadline,
                                        GraphVersion graph) {
  // Stays in scope until the return, so listing and pipeline both run under the deadline.
  const StatementDeadline scope(deadline);
  if (!graph) graph = db.live_store().graph();
  auto rows = show::show_schema(*graph, document, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  StatementRows out;
  out.rows = std::move(*rows);
  out.columns = show::show_result_columns(document);
  return out;
}

}  // namespace zelk::database
