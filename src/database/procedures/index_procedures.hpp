// The four index procedures, answered by the facade for a statement that is
// nothing but a standalone CALL of one of them (with an optional YIELD):
//
//   db.index.vector.queryNodes(indexName, k, query, options?)
//   db.index.vector.queryRelationships(indexName, k, query, options?)
//   db.index.fulltext.queryNodes(indexName, queryString, options?)
//   db.index.fulltext.queryRelationships(indexName, queryString, options?)
//
// They answer rows of two columns, "node" (or "relationship") holding the
// hydrated entity and "score", best score first, equal scores by ascending
// id. Running one takes two steps so that the arguments are checked before
// any graph version is taken: prepare_index_procedure resolves and checks
// the arguments, run_prepared_procedure searches one immutable version. The
// procedures only read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/reading_clause.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/index/fulltext_query.hpp"
#include "store/index/hnsw.hpp"
#include "store/index/index_catalog.hpp"
#include "store/types/vector.hpp"
#include "util/any_error.hpp"

namespace zelk::ast {
struct StandaloneCall;
}  // namespace zelk::ast
namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database::procedures {

enum class IndexProcedure : std::uint8_t {
  VectorNodes,
  VectorRelationships,
  FulltextNodes,
  FulltextRelationships,
};

// The procedure of an exact, case-sensitive name, or none.
std::optional<IndexProcedure> index_procedure_named(std::string_view name);

// A call whose arguments were resolved and checked.
struct PreparedProcedure {
  IndexProcedure procedure = IndexProcedure::VectorNodes;
  std::string index_name;
  std::uint64_t k = 0;              // vector procedures
  store::ZelkVector query;          // vector procedures
  std::optional<store::EntityIdSet> restriction;  // vector procedures
  store::FulltextQuery fulltext_query;  // full-text procedures: the parsed query text
  std::vector<ast::YieldItem> yield_items;
  bool yield_star = false;
};

using ProcedureRows = std::expected<std::vector<executor::Row>, util::AnyError>;

std::expected<PreparedProcedure, util::AnyError> prepare_index_procedure(
    IndexProcedure procedure, const ast::StandaloneCall& call, const executor::ValueMap& params);

// Looks the index up on `graph`, checks it, searches, and shapes, hydrates
// and projects the rows.
ProcedureRows run_prepared_procedure(const PreparedProcedure& prepared,
                                     const store::InMemoryGraph& graph);

// The result columns of the call (what an empty result reports).
std::vector<std::string> procedure_result_columns(const PreparedProcedure& prepared);

// A search hit: entity id and score.
using ScoredHit = store::VectorHit;

// Hits ordered by score descending, equal scores by id ascending, NaN
// scores after every number (store::rank_vector_hits, the order of the
// `index.` builtins too); with a limit the first `limit`. Each becomes a
// row of a node (or relationship) reference and a Float score.
std::vector<executor::Row> scored_rows(std::vector<ScoredHit> hits, std::optional<std::uint64_t> limit,
                                       store::StoredIndexEntity entity);

// Every value of every row hydrated against `graph`; names kept.
std::vector<executor::Row> hydrated(std::vector<executor::Row> rows, const store::InMemoryGraph& graph);

// The index must be of `kind` and on `entity`; `family` ("vector" or
// "fulltext") names the procedure family in the message.
std::expected<void, util::AnyError> validate_procedure_index(const store::IndexDefinition& index,
                                                             store::StoredIndexKind kind,
                                                             store::StoredIndexEntity entity,
                                                             std::string_view family);

// "vector.dimensions" when it is an Integer above 0.
std::optional<std::uint64_t> expected_dimension(const store::IndexOptions& options);

}  // namespace zelk::database::procedures
