/*
 * Sends a schema statement down one of two paths: SHOW fills rows and columns from a graph
 * version, and everything else runs on a staged copy and returns an empty result once published.
 */
#include "database/schema/schema_road.hpp"

#include <utility>

#include "ast/document.hpp"
#include "database/schema/schema_command.hpp"
#include "database/show/show_rows.hpp"
#include "database/write_guard.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

Result<StatementRows> run_schema_document(Database& db, const ast::Document& document,
                                          const ParamMap& params) {
  StatementRows out;
  if (document.is<ast::ShowIndexesCommand>() || document.is<ast::ShowConstraintsCommand>()) {
    // The local holds the version for the whole listing, which reads it by reference.
    const GraphVersion graph = db.live_store().graph();
    auto rows = show::show_schema(*graph, document, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    out.rows = std::move(*rows);
    // Column names come from the document, so a listing without rows still has them.
    out.columns = show::show_result_columns(document);
    return out;
  }
  // A refused command discards the staged copy: the live graph never sees
  // a half-made index or constraint.
  WriteGuard guard = db.write_store();
  auto rows = schema::execute_schema_command(document, params, *guard.staged());
  if (!rows) return std::unexpected(std::move(rows.error()));
  guard.publish_in_place();
  return out;
}

}  // namespace zelk::database
