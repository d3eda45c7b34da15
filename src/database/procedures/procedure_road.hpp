// The statement road's part for a standalone CALL of an index procedure:
// the arguments are resolved first, then the current graph version is taken
// (the live store's read lock is held only for that) and searched.
#pragma once

#include "database/database.hpp"
#include "database/procedures/index_procedures.hpp"

namespace zelk::database {

Result<StatementRows> run_index_procedure(Database& db, procedures::IndexProcedure procedure,
                                          const ast::StandaloneCall& call, const ParamMap& params);

}  // namespace zelk::database
