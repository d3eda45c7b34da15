/*
 * Runs the four index query procedures, vector and fulltext, over nodes or relationships. The work
 * has two stages: prepare_index_procedure checks the arguments and resolves them into a
 * PreparedProcedure without seeing the graph, and run_prepared_procedure then looks up the index,
 * checks that it fits the procedure, searches it and shapes the rows. Both kinds of search end in
 * the same list of scored hits, so ranking, hydration and the YIELD projection are shared.
 * Failures travel back as unexpected values, and the first one found ends the call.
 */
#include "database/procedures/index_procedures.hpp"

#include <memory>
#include <utility>

#include "ast/debug_text.hpp"
#include "ast/query.hpp"
#include "database/error.hpp"
#include "database/procedures/procedure_args.hpp"
#include "database/show/show_pipeline.hpp"
#include "database/show/show_rows.hpp"
#include "executor/read/hydration.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database::procedures {

namespace {

using executor::ZelkValue;

util::AnyError failure(DatabaseOperationErrorKind kind, std::string text) {
  return util::AnyError::from(DatabaseOperationError{kind, std::move(text)});
}
util::AnyError params_error(std::string text) {
  return failure(DatabaseOperationErrorKind::InvalidParams, std::move(text));
}
util::AnyError vector_error(std::string text) {
  return failure(DatabaseOperationErrorKind::InvalidVector, std::move(text));
}

bool is_vector(IndexProcedure p) {
  return p == IndexProcedure::VectorNodes || p == IndexProcedure::VectorRelationships;
}

// Whatever is not one of the two node procedures counts as a relationship procedure, so a new node
// procedure has to be added to this test, and a new vector one to is_vector.
store::StoredIndexEntity entity_of(IndexProcedure p) {
  return p == IndexProcedure::VectorNodes || p == IndexProcedure::FulltextNodes
             ? store::StoredIndexEntity::Node
             : store::StoredIndexEntity::Relationship;
}

std::string_view entity_name(store::StoredIndexEntity entity) {
  return entity == store::StoredIndexEntity::Node ? "NODE" : "RELATIONSHIP";
}

// Resolves an argument against the parameters and insists on a string. `what` is the argument's
// name and serves only the error text; a failure of resolve_literal itself is passed on unchanged.
std::expected<std::string, util::AnyError> string_arg(const ast::Expr& expr,
                                                      const executor::ValueMap& params,
                                                      std::string_view what) {
  auto value = resolve_literal(expr, params);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_string()) {
    return std::unexpected(params_error(std::string(what) + " must be a string, got " + value->debug()));
  }
  return std::move(value->as_string());
}

// The query of a vector procedure: a vector as it is, or a list of numbers
// as a FLOAT32 vector of its length.
std::expected<store::ZelkVector, util::AnyError> query_vector(const ast::Expr& expr,
                                                              const executor::ValueMap& params) {
  auto value = resolve_literal(expr, params);
  if (!value) return std::unexpected(std::move(value.error()));
  // A value that is already a vector keeps its own coordinate type and dimension; only lists are
  // converted to FLOAT32 below.
  if (const auto* vector = value->get_if<store::ZelkVector>()) return *vector;
  if (!value->is_list()) {
    return std::unexpected(vector_error("query must be a VECTOR or LIST<NUMBER>; got " + value->debug()));
  }
  std::vector<store::RawCoordinate> raw;
  raw.reserve(std::as_const(*value).as_list().size());
  for (const ZelkValue& element : std::as_const(*value).as_list()) {
    // Integers and floats may be mixed in one list, and each keeps its kind until try_new converts
    // it. The first element of another type, a null included, ends the conversion with an error
    // that shows that element.
    if (element.is_int()) {
      raw.push_back(store::RawCoordinate::of_int(element.as_int()));
    } else if (element.is_float()) {
      raw.push_back(store::RawCoordinate::of_float(element.as_float()));
    } else {
      return std::unexpected(
          vector_error("query list elements must be INTEGER or FLOAT; got " + element.debug()));
    }
  }
  // The length of the list is passed as the dimension, so [1, 2.5, 3] asks for a vector of
  // dimension 3. Whether that fits the index is checked only in run_prepared_procedure, where the
  // index is known.
  auto built = store::ZelkVector::try_new(raw, raw.size(), store::VectorCoordinateType::Float32);
  if (!built) return std::unexpected(vector_error("invalid query vector: " + built.error().display()));
  return std::move(*built);
}

// Reads the options of a vector procedure into an optional id set. No value means no restriction,
// as for `{}`, whereas `{restrictTo: []}` gives a set that is present but empty; the two must stay
// distinct, because the search receives a null pointer for the first and a pointer to the set for
// the second.
std::expected<std::optional<store::EntityIdSet>, util::AnyError> vector_options(
    const ast::Expr& expr, const executor::ValueMap& params) {
  // The expression itself must be a map literal, so a parameter that holds a map is refused. The
  // values inside the literal may still come from parameters, since they go through
  // resolve_literal.
  const auto* map = expr.get_if<ast::Expr::Map>();
  if (map == nullptr) {
    return std::unexpected(params_error(
        "vector procedure options must be a MAP literal like {restrictTo: [...]}, got " +
        ast::debug_text(expr)));
  }
  std::optional<store::EntityIdSet> restriction;
  for (const auto& [key, item] : map->entries) {
    if (key != "restrictTo") {
      return std::unexpected(params_error("unknown option `" + key +
                                          "` for db.index.vector.queryNodes (known: `restrictTo`)"));
    }
    auto value = resolve_literal(item, params);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_list()) {
      return std::unexpected(params_error("`restrictTo` must be a LIST of node ids, got " + value->debug()));
    }
    store::EntityIdSet ids;
    for (const ZelkValue& element : std::as_const(*value).as_list()) {
      if (element.is_node()) {
        ids.insert(element.node_id());
      } else if (element.is_relationship()) {
        ids.insert(element.rel_id());
      } else if (element.is_int() && element.as_int() >= 0) {
        ids.insert(static_cast<std::uint64_t>(element.as_int()));
      } else {
        return std::unexpected(params_error(
            "`restrictTo` entries must be non-negative integers or node/relationship references, got " +
            element.debug()));
      }
    }
    restriction = std::move(ids);
  }
  return restriction;
}

}  // namespace

// The match is exact, including upper and lower case; any other name gives no value, which tells
// the caller that this is not an index procedure.
std::optional<IndexProcedure> index_procedure_named(std::string_view name) {
  if (name == "db.index.vector.queryNodes") return IndexProcedure::VectorNodes;
  if (name == "db.index.vector.queryRelationships") return IndexProcedure::VectorRelationships;
  if (name == "db.index.fulltext.queryNodes") return IndexProcedure::FulltextNodes;
  if (name == "db.index.fulltext.queryRelationships") return IndexProcedure::FulltextRelationships;
  return std::nullopt;
}

std::expected<PreparedProcedure, util::AnyError> prepare_index_procedure(
    IndexProcedure procedure, const ast::StandaloneCall& call, const executor::ValueMap& params) {
  // A call without an explicit invocation has no argument list. The static empty vector gives the
  // reference below something to bind to that outlives the function, and such a call then fails
  // the argument count with "got 0".
  static const std::vector<ast::Expr> kNoArgs;
  const auto* invocation = call.procedure.get_if<ast::ProcedureInvocation>();
  const std::vector<ast::Expr>& args = invocation != nullptr ? invocation->args : kNoArgs;
  PreparedProcedure out;
  out.procedure = procedure;
  out.yield_items = call.yield_items;
  out.yield_star = call.yield_star;
  if (is_vector(procedure)) {
    if (args.size() != 3 && args.size() != 4) {
      return std::unexpected(params_error(
          "vector procedure expects 3 or 4 arguments (indexName, k, query, options?); got " +
          std::to_string(args.size())));
    }
    // Arguments are resolved from left to right, so when several are wrong the error names the
    // leftmost. The index name is only checked to be a string here; whether such an index exists
    // is found out when the procedure runs.
    auto name = string_arg(args[0], params, "indexName");
    if (!name) return std::unexpected(std::move(name.error()));
    out.index_name = std::move(*name);
    auto k = resolve_literal(args[1], params);
    if (!k) return std::unexpected(std::move(k.error()));
    if (!k->is_int() || k->as_int() < 0) {
      return std::unexpected(params_error("k must be a non-negative integer, got " + k->debug()));
    }
    // Zero has a message of its own, apart from that for negative or non-integer values. Past this
    // line k is at least 1, which makes the cast to unsigned exact.
    if (k->as_int() == 0) return std::unexpected(params_error("k must be positive"));
    out.k = static_cast<std::uint64_t>(k->as_int());
    auto query = query_vector(args[2], params);
    if (!query) return std::unexpected(std::move(query.error()));
    out.query = std::move(*query);
    if (args.size() == 4) {
      auto restriction = vector_options(args[3], params);
      if (!restriction) return std::unexpected(std::move(restriction.error()));
      out.restriction = std::move(*restriction);
    }
    return out;
  }
  if (args.size() != 2 && args.size() != 3) {
    return std::unexpected(params_error(
        "fulltext procedure expects 2 or 3 arguments (indexName, queryString, options? ); got " +
        std::to_string(args.size())));
  }
  auto name = string_arg(args[0], params, "indexName");
  if (!name) return std::unexpected(std::move(name.error()));
  out.index_name = std::move(*name);
  auto text = string_arg(args[1], params, "queryString");
  if (!text) return std::unexpected(std::move(text.error()));
  // The query string is parsed here, so a syntax error is reported as a parameter error before any
  // index is looked up.
  auto query = store::parse_fulltext_query(*text);
  if (!query) return std::unexpected(params_error(std::move(query.error())));
  out.fulltext_query = std::move(*query);
  // A third argument (options) is accepted and not looked at.
  return out;
}

// The kind is compared before the entity, so a fulltext index on relationships that is passed to
// the vector node procedure is reported for its kind. `family` is the word that opens the entity
// message and takes no part in the checks.
std::expected<void, util::AnyError> validate_procedure_index(const store::IndexDefinition& index,
                                                             store::StoredIndexKind kind,
                                                             store::StoredIndexEntity entity,
                                                             std::string_view family) {
  if (index.kind != kind) {
    return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                   "index `" + index.name + "` is not a " +
                                       std::string(store::display_name(kind)) + " index (kind=" +
                                       std::string(store::display_name(index.kind)) + ")"));
  }
  if (index.entity != entity) {
    return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                   std::string(family) + " index `" + index.name + "` is on " +
                                       std::string(entity_name(index.entity)) +
                                       " entities; procedure expects " + std::string(entity_name(entity))));
  }
  return {};
}

// An absent option, a value that is not an integer and a number of zero or less all give no value.
// The caller then skips its comparison of dimensions instead of failing.
std::optional<std::uint64_t> expected_dimension(const store::IndexOptions& options) {
  auto it = options.find("vector.dimensions");
  if (it == options.end()) return std::nullopt;
  const std::int64_t* n = it->second.as_integer();
  if (n == nullptr || *n <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

std::vector<executor::Row> scored_rows(std::vector<ScoredHit> hits, std::optional<std::uint64_t> limit,
                                       store::StoredIndexEntity entity) {
  // Without a limit the number of hits is passed, so the limit cuts nothing off. Ranking comes
  // first because the rows are built in the order of `hits`.
  store::rank_vector_hits(hits, limit.value_or(hits.size()));
  const bool node = entity == store::StoredIndexEntity::Node;
  // The column names are allocated once and shared by the rows, which spares two strings per hit.
  auto entity_column = std::make_shared<const std::string>(node ? "node" : "relationship");
  auto score_column = std::make_shared<const std::string>("score");
  std::vector<executor::Row> rows;
  rows.reserve(hits.size());
  for (const ScoredHit& hit : hits) {
    executor::Row row;
    row.set_named(executor::VarId(0), entity_column,
                  executor::SlotValue::make(node ? ZelkValue::node(hit.id) : ZelkValue::relationship(hit.id)));
    row.set_named(executor::VarId(1), score_column, executor::SlotValue::make(ZelkValue(hit.score)));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<executor::Row> hydrated(std::vector<executor::Row> rows, const store::InMemoryGraph& graph) {
  // Rows of a node or relationship and a score: never too deep to hand out.
  for (executor::Row& row : rows) (void)executor::hydrate_row(graph, row);
  return rows;
}

// Runs a prepared call against one graph. The order of checks decides which error is seen: a
// missing index first, then the wrong kind or entity, and for vector procedures an incomplete
// definition and last a dimension that does not match.
ProcedureRows run_prepared_procedure(const PreparedProcedure& prepared, const store::InMemoryGraph& graph) {
  const store::StoredIndexEntity entity = entity_of(prepared.procedure);
  const bool vector = is_vector(prepared.procedure);
  std::optional<store::IndexDefinition> index = graph.get_index(prepared.index_name);
  if (!index) {
    return std::unexpected(failure(DatabaseOperationErrorKind::NotFound,
                                   std::string(vector ? "no vector index named `" : "no fulltext index named `") +
                                       prepared.index_name + "`"));
  }
  auto valid = validate_procedure_index(
      *index, vector ? store::StoredIndexKind::Vector : store::StoredIndexKind::Fulltext, entity,
      vector ? "vector" : "fulltext");
  if (!valid) return std::unexpected(std::move(valid.error()));
  std::vector<ScoredHit> hits;
  std::optional<std::uint64_t> limit;
  if (vector) {
    // A missing label or property is a defect of the stored definition and not of the call, hence
    // the internal error code instead of a parameter or validation error.
    if (!index->label) {
      return std::unexpected(util::AnyError::from(
          ZelkError(ZelkErrorCode::Internal, "vector index `" + index->name + "` has no label/type")));
    }
    if (index->properties.empty()) {
      return std::unexpected(util::AnyError::from(
          ZelkError(ZelkErrorCode::Internal, "vector index `" + index->name + "` has no property column")));
    }
    // The comparison takes place only if the index declares a usable dimension. With 3 declared, a
    // query of 4 coordinates is refused here, before the search sees it.
    if (auto declared = expected_dimension(index->options);
        declared && *declared != prepared.query.dimension) {
      return std::unexpected(vector_error("query vector has dimension " +
                                          std::to_string(prepared.query.dimension) + " but index `" +
                                          index->name + "` expects " + std::to_string(*declared)));
    }
    // The pointer refers into `prepared`, which the caller keeps alive for the whole call, so the
    // id set is not copied.
    const store::EntityIdSet* restriction = prepared.restriction ? &*prepared.restriction : nullptr;
    hits = graph.vector_search(prepared.index_name, prepared.query, prepared.k, restriction);
    limit = prepared.k;
  } else {
    // Fulltext hits are copied into the hit type of the vector search so that scored_rows can
    // serve both. No limit is set on this path, so every match found is ranked and returned.
    const std::vector<store::FulltextHit> found = graph.fulltext_search(prepared.index_name, prepared.fulltext_query);
    hits.reserve(found.size());
    for (const store::FulltextHit& hit : found) hits.push_back(ScoredHit{hit.id, hit.score});
  }
  // Rows are hydrated while they still have their two original columns; the YIELD projection that
  // may select among them comes after.
  std::vector<executor::Row> rows = hydrated(scored_rows(std::move(hits), limit, entity), graph);
  // These names must agree with the ones scored_rows puts on the rows and with those in
  // procedure_result_columns, or the projection and the announced columns would no longer match
  // the data.
  const std::vector<std::string> columns = {entity == store::StoredIndexEntity::Node ? "node" : "relationship",
                                            "score"};
  return show::project_yield_items(std::move(rows), prepared.yield_items, prepared.yield_star,
                                   show::kProcedureContext, columns);
}

// Works out the result columns from the prepared call alone, so they can be known without a graph
// and without running the search.
std::vector<std::string> procedure_result_columns(const PreparedProcedure& prepared) {
  const std::vector<std::string> columns = {
      entity_of(prepared.procedure) == store::StoredIndexEntity::Node ? "node" : "relationship", "score"};
  return show::yield_columns(columns, prepared.yield_items, prepared.yield_star);
}

}  // namespace zelk::database::procedures
