// The statement road's part for SHOW INDEXES and SHOW CONSTRAINTS: the
// graph version current when the statement starts is taken (the live
// store's read lock is held only for that) and listed without any lock.
#pragma once

#include <optional>

#include "database/database.hpp"

namespace zelk::ast {
struct Document;
}  // namespace zelk::ast

namespace zelk::database {

// The pipeline runs under the statement's deadline, as any statement.
// `graph`: the version to list, taken by a caller that must not wait here
// for the store's lock; the current one when null.
Result<StatementRows> run_show_document(Database& db, const ast::Document& document,
                                        const ParamMap& params,
                                        std::optional<executor::Deadline> deadline,
                                        GraphVersion graph = nullptr);

}  // namespace zelk::database
