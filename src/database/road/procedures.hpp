// The four index procedures, answered by the facade for a statement that is
// nothing but a standalone CALL of one of them: db.index.vector.queryNodes,
// db.index.vector.queryRelationships, db.index.fulltext.queryNodes and
// db.index.fulltext.queryRelationships. Their arguments are literals,
// parameters or a vector constructor, resolved here; the search is the
// store's; rows are (entity, score), best first, hydrated, then YIELDed.
// They only read the graph version they are given.
#pragma once

#include <vector>

#include "ast/query.hpp"
#include "database/database.hpp"

namespace zelk::database {

Result<std::vector<executor::Row>> run_index_procedure(const ast::StandaloneCall& call,
                                                       const std::string& name,
                                                       const ParamMap& params,
                                                       const store::InMemoryGraph& graph);

// One argument: literals, lists of them, parameters, unary minus on a
// number, and vector(list, dimension, coordinateType).
Result<executor::ZelkValue> resolve_literal(const ast::Expr& expr, const ParamMap& params);

}  // namespace zelk::database
