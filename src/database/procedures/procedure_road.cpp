/*
 * Chains the two steps of an index procedure call and packs the rows with their column names; a
 * failure in either step is returned as it is.
 */
#include "database/procedures/procedure_road.hpp"

#include <utility>

#include "store/graph/graph.hpp"

namespace zelk::database {

Result<StatementRows> run_index_procedure(Database& db, procedures::IndexProcedure procedure,
                                          const ast::StandaloneCall& call, const ParamMap& params) {
  auto prepared = procedures::prepare_index_procedure(procedure, call, params);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const GraphVersion graph = db.live_store().graph();
  auto rows = procedures::run_prepared_procedure(*prepared, *graph);
  if (!rows) return std::unexpected(std::move(rows.error()));
  StatementRows out;
  out.rows = std::move(*rows);
  // Taken from the prepared call, not from the rows, so they are known without any.
  out.columns = procedures::procedure_result_columns(*prepared);
  return out;
}

}  // namespace zelk::database
