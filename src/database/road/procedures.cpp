/*
 * Runs the vector and fulltext index procedures of a standalone CALL against one graph, which is
 * only read. run_index_procedure picks the search from the procedure name; the search resolves its
 * arguments with resolve_literal, checks that the named index has the right kind and entity, and
 * queries it. The hits then become rows of an entity and its score, best first, and the YIELD
 * items are applied last. Errors travel back as values, and the first one found ends the call.
 */
#include "database/road/procedures.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "ast/debug_text.hpp"
#include "database/road/show_pipeline.hpp"
#include "executor/read/hydration.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

namespace {

using executor::Row;
using executor::ZelkValue;

util::AnyError failure(DatabaseOperationErrorKind kind, std::string text) {
  return util::AnyError::from(DatabaseOperationError{kind, std::move(text)});
}
// Used for a wrong argument count, type or option; invalid_vector is for what is wrong with a
// vector's elements, dimension or construction.
util::AnyError invalid_params(std::string text) {
  return failure(DatabaseOperationErrorKind::InvalidParams, std::move(text));
}
util::AnyError invalid_vector(std::string text) {
  return failure(DatabaseOperationErrorKind::InvalidVector, std::move(text));
}

// Folds only the ASCII letters, independent of the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Each item must be an INTEGER or FLOAT: what is not an integer is read as a float without a
// check, so callers test is_number on the whole list first. Integers are handed over as integers
// rather than turned into floats here.
std::vector<store::RawCoordinate> coordinates(const ZelkValue::List& items) {
  std::vector<store::RawCoordinate> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    out.push_back(item.is_int() ? store::RawCoordinate::of_int(item.as_int())
                                : store::RawCoordinate::of_float(item.as_float()));
  }
  return out;
}

// Builds the value of vector(list, dimension, type). The list and the dimension go through
// resolve_literal, which calls back here for a nested vector(); the type is read separately
// because it may be a bare word. The first argument that fails decides the error.
Result<ZelkValue> vector_constructor(const ast::Expr::FunctionCall& call, const ParamMap& params) {
  if (call.args.size() != 3) {
    return std::unexpected(
        invalid_params("vector() expects 3 arguments, got " + std::to_string(call.args.size())));
  }
  auto list = resolve_literal(call.args[0], params);
  if (!list) return list;
  if (!list->is_list()) return std::unexpected(invalid_vector("vector() first argument must be a list"));
  auto dimension = resolve_literal(call.args[1], params);
  if (!dimension) return dimension;
  if (!dimension->is_int()) {
    return std::unexpected(
        invalid_vector("vector() dimension must be integer, got " + dimension->debug()));
  }
  std::string type_text;
  const ast::Expr& type_expr = call.args[2];
  // A bare word in third place arrives as a variable expression. Its name is taken as the type
  // text and no variable is looked up; resolve_literal would refuse it.
  if (const auto* v = type_expr.get_if<ast::Expr::Variable>()) {
    type_text = v->variable.name;
  } else if (const auto* s = type_expr.get_if<ast::Expr::String>()) {
    type_text = s->value;
  } else if (const auto* p = type_expr.get_if<ast::Expr::Parameter>()) {
    auto value = resolve_literal(type_expr, params);
    if (!value) return value;
    if (!value->is_string()) {
      return std::unexpected(
          invalid_params("coordinate type parameter must be a string; got " + value->debug()));
    }
    type_text = value->as_string();
    (void)p;
  } else {
    return std::unexpected(
        invalid_params("invalid coordinate type expression: " + ast::debug_text(type_expr)));
  }
  auto type = store::VectorCoordinateType::parse(type_text);
  if (!type) return std::unexpected(invalid_params("unknown coordinate type `" + type_text + "`"));
  // Has to come before coordinates(), which reads each element that is not an integer as a float.
  for (const auto& item : list->as_list()) {
    if (!item.is_number()) {
      return std::unexpected(
          invalid_vector("vector() list elements must be INTEGER or FLOAT; got " + item.debug()));
    }
  }
  auto built = executor::ZelkVector::try_new(coordinates(list->as_list()),
                                             static_cast<std::size_t>(dimension->as_int()), *type);
  if (!built) return std::unexpected(invalid_vector("vector(): " + built.error().display()));
  return ZelkValue(std::move(*built));
}

// `what` is the argument's name as the error message shows it.
Result<std::string> string_arg(const ast::Expr& expr, const ParamMap& params, const char* what) {
  auto value = resolve_literal(expr, params);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_string()) {
    return std::unexpected(invalid_params(std::string(what) + " must be a string, got " + value->debug()));
  }
  return value->as_string();
}

std::string_view entity_word(store::StoredIndexEntity entity) {
  return entity == store::StoredIndexEntity::Node ? "NODE" : "RELATIONSHIP";
}

// The kind is checked before the entity, so a fulltext index given to a vector procedure is
// reported as the wrong kind even if its entity is wrong too. `family` only words the entity
// message.
Result<void> validate_procedure_index(const store::IndexDefinition& index, store::StoredIndexKind kind,
                                      store::StoredIndexEntity entity, std::string_view family) {
  if (index.kind != kind) {
    return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                   "index `" + index.name + "` is not a " +
                                       std::string(store::display_name(kind)) + " index (kind=" +
                                       std::string(store::display_name(index.kind)) + ")"));
  }
  if (index.entity != entity) {
    return std::unexpected(failure(DatabaseOperationErrorKind::Validation,
                                   std::string(family) + " index `" + index.name + "` is on " +
                                       std::string(entity_word(index.entity)) +
                                       " entities; procedure expects " +
                                       std::string(entity_word(entity))));
  }
  return {};
}

// None when the option is missing, is not an integer or is not positive; the caller then skips its
// dimension check. A returned value is at least 1, so casting it to unsigned keeps it.
std::optional<std::int64_t> expected_dimension(const store::IndexOptions& options) {
  auto it = options.find("vector.dimensions");
  if (it == options.end()) return std::nullopt;
  const std::int64_t* n = it->second.as_integer();
  if (n == nullptr || *n <= 0) return std::nullopt;
  return *n;
}

// Hit needs an `id` and a `score`, which lets the vector and fulltext searches share this. `node`
// decides both the kind of entity the id is read as and the name of the first column, "node" or
// "relationship".
template <class Hit>
std::vector<Row> scored_rows(std::vector<Hit> hits, std::optional<std::uint64_t> limit, bool node,
                             const store::InMemoryGraph& graph) {
  // Higher scores come first and equal scores go by the lower id, so the order does not depend on
  // how the search returned them: (id 7, 0.5), (id 3, 0.5), (id 9, 0.8) come out as 9, 3, 7.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (!std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score) return a.score > b.score;
    return a.id < b.id;
  });
  // Cut only after sorting, so that the best hits are the ones kept.
  if (limit && hits.size() > *limit) hits.resize(*limit);
  std::vector<Row> rows;
  rows.reserve(hits.size());
  for (const Hit& hit : hits) {
    ZelkValue entity = node ? ZelkValue::node(hit.id) : ZelkValue::relationship(hit.id);
    std::vector<NamedColumn> columns;
    // Hydrated from the same graph the search ran on, since a hit carries just an id.
    columns.push_back({node ? "node" : "relationship", executor::hydrate_value(graph, std::move(entity))});
    columns.push_back({"score", ZelkValue(hit.score)});
    rows.push_back(row_from_columns(std::move(columns)));
  }
  return rows;
}

// All arguments are resolved and checked before the index is looked up, so a bad argument is
// reported ahead of a missing index.
Result<std::vector<Row>> vector_procedure(const std::vector<ast::Expr>& args, bool node,
                                          const ParamMap& params, const store::InMemoryGraph& graph) {
  if (args.size() != 3 && args.size() != 4) {
    return std::unexpected(invalid_params(
        "vector procedure expects 3 or 4 arguments (indexName, k, query, options?); got " +
        std::to_string(args.size())));
  }
  auto index_name = string_arg(args[0], params, "indexName");
  if (!index_name) return std::unexpected(std::move(index_name.error()));
  auto k = resolve_literal(args[1], params);
  if (!k) return std::unexpected(std::move(k.error()));
  if (!k->is_int() || k->as_int() < 0) {
    return std::unexpected(invalid_params("k must be a non-negative integer, got " + k->debug()));
  }
  // Zero passes the check above and is refused here. From this point k is at least 1, so the later
  // cast to unsigned keeps its value.
  if (k->as_int() == 0) return std::unexpected(invalid_params("k must be positive"));
  auto query = resolve_literal(args[2], params);
  if (!query) return std::unexpected(std::move(query.error()));
  // A VECTOR is used as it is, with its own coordinate type. A plain list becomes a Float32 vector
  // whose dimension is its length, so [0.1, 0.2] has dimension 2 and is held against the index's
  // dimension further down.
  executor::ZelkVector vector;
  if (const auto* v = query->get_if<executor::ZelkVector>()) {
    vector = *v;
  } else if (query->is_list()) {
    for (const auto& item : query->as_list()) {
      if (!item.is_number()) {
        return std::unexpected(
            invalid_vector("query list elements must be INTEGER or FLOAT; got " + item.debug()));
      }
    }
    auto built = executor::ZelkVector::try_new(coordinates(query->as_list()), query->as_list().size(),
                                               store::VectorCoordinateType::Float32);
    if (!built) return std::unexpected(invalid_vector("invalid query vector: " + built.error().display()));
    vector = std::move(*built);
  } else {
    return std::unexpected(
        invalid_vector("query must be a VECTOR or LIST<NUMBER>; got " + query->debug()));
  }
  // Stays unset without the option, also for an empty options map. An empty `restrictTo` list does
  // set it, to an empty set, which the search receives as a restriction and not as none.
  std::optional<store::EntityIdSet> restriction;
  if (args.size() == 4) {
    // Only a map written out in the call is accepted, because the expression is inspected
    // directly: a parameter holding the whole map is refused, while {restrictTo: $ids} works, as
    // the entry's value goes through resolve_literal.
    const auto* map = args[3].get_if<ast::Expr::Map>();
    if (map == nullptr) {
      return std::unexpected(invalid_params(
          "vector procedure options must be a MAP literal like {restrictTo: [...]}, got " +
          ast::debug_text(args[3])));
    }
    for (const auto& [key, expr] : map->entries) {
      if (key != "restrictTo") {
        return std::unexpected(invalid_params("unknown option `" + key +
                                              "` for db.index.vector.queryNodes (known: `restrictTo`)"));
      }
      auto list = resolve_literal(expr, params);
      if (!list) return std::unexpected(std::move(list.error()));
      if (!list->is_list()) {
        return std::unexpected(
            invalid_params("`restrictTo` must be a LIST of node ids, got " + list->debug()));
      }
      store::EntityIdSet ids;
      for (const auto& item : list->as_list()) {
        if (item.is_node()) {
          ids.insert(item.node_id());
        } else if (item.is_relationship()) {
          ids.insert(item.rel_id());
        } else if (item.is_int() && item.as_int() >= 0) {
          // The sign was tested in the condition, so the cast cannot turn a negative number into a
          // huge id.
          ids.insert(static_cast<std::uint64_t>(item.as_int()));
        } else {
          return std::unexpected(invalid_params(
              "`restrictTo` entries must be non-negative integers or node/relationship references, "
              "got " + item.debug()));
        }
      }
      restriction = std::move(ids);
    }
  }
  auto index = graph.get_index(*index_name);
  if (!index) {
    return std::unexpected(failure(DatabaseOperationErrorKind::NotFound,
                                   "no vector index named `" + *index_name + "`"));
  }
  const auto entity = node ? store::StoredIndexEntity::Node : store::StoredIndexEntity::Relationship;
  if (auto ok = validate_procedure_index(*index, store::StoredIndexKind::Vector, entity, "vector"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A missing label or property lies in the index definition and not in the call, hence the
  // Internal code instead of a parameter error.
  if (!index->label) {
    return std::unexpected(util::AnyError::from(
        ZelkError(ZelkErrorCode::Internal, "vector index `" + index->name + "` has no label/type")));
  }
  if (index->properties.empty()) {
    return std::unexpected(util::AnyError::from(
        ZelkError(ZelkErrorCode::Internal, "vector index `" + index->name + "` has no property column")));
  }
  // Compared only when the index declares a usable dimension. With 3 declared, the query [0.1,
  // 0.2] is refused here, before the search sees it.
  if (auto dim = expected_dimension(index->options);
      dim && static_cast<std::uint64_t>(*dim) != vector.dimension) {
    return std::unexpected(invalid_vector("query vector has dimension " + std::to_string(vector.dimension) +
                                          " but index `" + index->name + "` expects " +
                                          std::to_string(*dim)));
  }
  const auto limit = static_cast<std::uint64_t>(k->as_int());
  // A null pointer means no restriction. The limit goes to the search and again to scored_rows,
  // which holds the result to k rows.
  auto hits = graph.vector_search(index->name, vector, limit, restriction ? &*restriction : nullptr);
  return scored_rows(std::move(hits), limit, node, graph);
}

// Follows the same order as vector_procedure: arguments first, then the lookup, then the kind and
// entity check.
Result<std::vector<Row>> fulltext_procedure(const std::vector<ast::Expr>& args, bool node,
                                            const ParamMap& params, const store::InMemoryGraph& graph) {
  if (args.size() != 2 && args.size() != 3) {
    return std::unexpected(invalid_params(
        "fulltext procedure expects 2 or 3 arguments (indexName, queryString, options? ); got " +
        std::to_string(args.size())));
  }
  auto index_name = string_arg(args[0], params, "indexName");
  if (!index_name) return std::unexpected(std::move(index_name.error()));
  auto text = string_arg(args[1], params, "queryString");
  if (!text) return std::unexpected(std::move(text.error()));
  auto index = graph.get_index(*index_name);
  if (!index) {
    return std::unexpected(failure(DatabaseOperationErrorKind::NotFound,
                                   "no fulltext index named `" + *index_name + "`"));
  }
  const auto entity = node ? store::StoredIndexEntity::Node : store::StoredIndexEntity::Relationship;
  if (auto ok = validate_procedure_index(*index, store::StoredIndexKind::Fulltext, entity, "fulltext");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // No limit is passed, so each hit of the search becomes a row.
  return scored_rows(graph.fulltext_search(index->name, *text), std::nullopt, node, graph);
}

}  // namespace

// Turns an argument into a value without any row to evaluate against: literals, parameters, lists
// of these, negated numbers and vector() calls. Lists and negation recurse, so [1, $x, -2]
// resolves element by element and fails as a whole if `$x` was not supplied. Variables, map
// literals and other expressions are refused with their text in the error.
Result<ZelkValue> resolve_literal(const ast::Expr& expr, const ParamMap& params) {
  using E = ast::Expr;
  if (const auto* i = expr.get_if<E::Integer>()) return ZelkValue(i->value);
  if (const auto* f = expr.get_if<E::Float>()) return ZelkValue(f->value);
  if (const auto* s = expr.get_if<E::String>()) return ZelkValue(s->value);
  if (const auto* b = expr.get_if<E::Bool>()) return ZelkValue(b->value);
  if (expr.is<E::Null>()) return ZelkValue();
  if (const auto* list = expr.get_if<E::List>()) {
    ZelkValue::List items;
    items.reserve(list->items.size());
    for (const auto& item : list->items) {
      auto v = resolve_literal(item, params);
      if (!v) return v;
      items.push_back(std::move(*v));
    }
    return ZelkValue(std::move(items));
  }
  if (const auto* p = expr.get_if<E::Parameter>()) {
    const ZelkValue* value = params.find(p->name);
    if (value == nullptr) return std::unexpected(invalid_params("parameter `$" + p->name + "` not supplied"));
    // Returns a copy, so the caller's parameters are left as they were.
    return *value;
  }
  if (const auto* un = expr.get_if<E::Unary>(); un != nullptr && un->op == ast::UnaryOp::Neg) {
    auto v = resolve_literal(*un->expr, params);
    if (!v) return v;
    if (v->is_int()) {
      // Negated as unsigned because negating the smallest 64-bit integer as signed would overflow,
      // which is undefined. Here 5 becomes 2^64 - 5, which converts back to -5, and the smallest
      // integer wraps to itself.
      return ZelkValue(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v->as_int())));
    }
    if (v->is_float()) return ZelkValue(-v->as_float());
    return std::unexpected(invalid_params("cannot negate " + v->debug()));
  }
  if (const auto* call = expr.get_if<E::FunctionCall>()) {
    const auto& name = call->name;
    // Matches `vector` and `vector.new` in any letter case. Any other function falls through to
    // the error below.
    const bool is_vector = (name.size() == 1 && iequals(name[0], "vector")) ||
                           (name.size() == 2 && iequals(name[0], "vector") && iequals(name[1], "new"));
    if (is_vector) return vector_constructor(*call, params);
  }
  return std::unexpected(invalid_params("procedure arguments must be literals or $params; got " +
                                        ast::debug_text(expr)));
}

// The name must already be known to be one of the index procedures, since it is not validated
// here: anything without the "db.index.vector." prefix runs as fulltext, and anything not ending
// in "queryNodes" searches relationships. "db.index.vector.queryNodes" thus gives a vector search
// over nodes.
Result<std::vector<Row>> run_index_procedure(const ast::StandaloneCall& call, const std::string& name,
                                             const ParamMap& params, const store::InMemoryGraph& graph) {
  static const std::vector<ast::Expr> kNoArgs;
  const auto* invocation = call.procedure.get_if<ast::ProcedureInvocation>();
  // A CALL without an invocation has no argument list. The empty one stands in for it, and the
  // procedure's own count check then reports 0 arguments.
  const std::vector<ast::Expr>& args = invocation != nullptr ? invocation->args : kNoArgs;
  const bool node = name.ends_with("queryNodes");
  auto rows = name.starts_with("db.index.vector.") ? vector_procedure(args, node, params, graph)
                                                   : fulltext_procedure(args, node, params, graph);
  if (!rows) return rows;
  // The YIELD items are applied after sorting and limiting, so they select from the finished rows
  // and have no effect on which hits are found.
  return project_yield_items(std::move(*rows), call.yield_items, call.yield_star, "procedure YIELD");
}

}  // namespace zelk::database
