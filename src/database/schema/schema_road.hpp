// The statement road's part for routed schema texts: a CREATE or DROP of an
// index or constraint runs as a copy-and-publish write (writer lock, staged
// copy, published only when the command succeeded); SHOW INDEXES and SHOW
// CONSTRAINTS list the graph version current when they start, without any
// lock held while they run.
#pragma once

#include "database/database.hpp"

namespace zelk::ast {
struct Document;
}  // namespace zelk::ast

namespace zelk::database {

Result<StatementRows> run_schema_document(Database& db, const ast::Document& document,
                                          const ParamMap& params);

}  // namespace zelk::database
