// The `index` namespace: searching a named VECTOR or FULLTEXT index from an
// expression. Each call answers a list of hit maps, {node|relationship,
// score}, best score first. Vector hits are ranked as the vector procedures
// rank them (equal scores by ascending id, NaN after every number), so that
// CALL ... YIELD inside a query answers the rows of the standalone CALL;
// full-text hits with equal scores, or a NaN on either side, go by ascending
// id. Every unusable argument raises an error naming it; a name
// that denotes no index, or one of the other kind or entity, is an error
// too, while an index without matches gives an empty list. The graph is only
// read, through its index stores' read locks.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "executor/eval/builtins/dispatch.hpp"
#include "store/graph/graph.hpp"
#include "store/index/fulltext_query.hpp"

namespace zelk::executor::builtins::index_ns {

namespace {

using store::StoredIndexEntity;
using store::StoredIndexKind;

using Hit = store::VectorHit;

// Whether `a` goes before `b`: the higher score first; equal scores, or a
// NaN on either side, the smaller id first.
bool hit_before(const Hit& a, const Hit& b) noexcept {
  if (a.score == a.score && b.score == b.score && a.score != b.score) return a.score > b.score;
  return a.id < b.id;
}

// A stable merge sort, for full-text hits. With NaN scores hit_before is
// not a strict weak order, which the standard sorts require; this one stays
// in bounds and stable whatever the comparisons answer.
void sort_hits(std::vector<Hit>& hits) {
  std::vector<Hit> buffer(hits.size());
  for (std::size_t width = 1; width < hits.size(); width *= 2) {
    for (std::size_t lo = 0; lo < hits.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, hits.size());
      const std::size_t hi = std::min(lo + 2 * width, hits.size());
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t o = lo;
      while (i < mid && j < hi) buffer[o++] = hit_before(hits[j], hits[i]) ? hits[j++] : hits[i++];
      while (i < mid) buffer[o++] = hits[i++];
      while (j < hi) buffer[o++] = hits[j++];
    }
    hits.swap(buffer);
  }
}

// The hit list: one map per hit, the entity under `key`.
ZelkValue hit_list(const std::vector<Hit>& hits, StoredIndexEntity entity) {
  const bool nodes = entity == StoredIndexEntity::Node;
  ZelkValue::List out;
  out.reserve(hits.size());
  for (const Hit& h : hits) {
    ValueMap m;
    m.reserve(2);
    if (nodes) {
      m.insert_or_assign("node", ZelkValue::node(h.id));
    } else {
      m.insert_or_assign("relationship", ZelkValue::relationship(h.id));
    }
    m.insert_or_assign("score", ZelkValue(h.score));
    out.emplace_back(std::move(m));
  }
  return ZelkValue(std::move(out));
}

// An argument slot in a message: "None" when missing, else "Some(<debug>)".
std::string slot(Args a, std::size_t i) {
  const ZelkValue* v = arg(a, i);
  return v == nullptr ? std::string("None") : "Some(" + v->debug() + ")";
}

using Failure = std::string;

// The definition of the named index when it has the expected kind and
// entity.
std::variant<store::IndexDefinition, Failure> checked_index(const Graph& g, const std::string& name,
                                                            StoredIndexKind kind,
                                                            StoredIndexEntity entity) {
  const std::optional<store::IndexDefinition> def = g.get_index(name);
  const std::string kind_word(store::display_name(kind));
  if (!def) return "no " + kind_word + " index named `" + name + "`";
  if (def->kind != kind) {
    return "index `" + name + "` is not a " + kind_word + " index (kind=" +
           std::string(store::display_name(def->kind)) + ")";
  }
  if (def->entity != entity) {
    return "index `" + name + "` is on " + std::string(store::display_name(def->entity)) +
           " entities; procedure expects " + std::string(store::display_name(entity));
  }
  return std::move(*def);
}

// The query vector of a search: a Vector as it stands, a List of numbers as
// a FLOAT32 vector of its length.
std::variant<ZelkVector, Failure> query_vector(Args a) {
  const ZelkValue* q = arg(a, 2);
  if (q != nullptr) {
    if (const ZelkVector* v = q->get_if<ZelkVector>()) return *v;
  }
  if (q == nullptr || !q->is_list()) {
    return "query must be a VECTOR or LIST<NUMBER>, got " + slot(a, 2);
  }
  const ZelkValue::List& list = q->as_list();
  std::vector<store::RawCoordinate> raw;
  raw.reserve(list.size());
  for (const ZelkValue& e : list) {
    if (e.is_int()) {
      raw.push_back(store::RawCoordinate::of_int(e.as_int()));
    } else if (e.is_float()) {
      raw.push_back(store::RawCoordinate::of_float(e.as_float()));
    } else {
      return "query list elements must be numbers, got " + e.debug();
    }
  }
  auto built = ZelkVector::try_new(raw, raw.size(), store::VectorCoordinateType::Float32);
  if (!built) return "invalid query vector: " + built.error().display();
  return std::move(*built);
}

// The restriction set of the options argument (absent: no restriction).
std::variant<std::optional<store::EntityIdSet>, Failure> vector_options(Args a) {
  const ZelkValue* o = arg(a, 3);
  if (o == nullptr || o->is_null()) return std::optional<store::EntityIdSet>();
  if (!o->is_map()) return "vector options must be a MAP, got " + o->debug();
  std::optional<store::EntityIdSet> restriction;
  for (const auto& [key, value] : o->as_map()) {
    if (key != "restrictTo") return "unknown vector option `" + key + "` (known: `restrictTo`)";
    if (!value.is_list()) return "`restrictTo` must be a LIST of ids, got " + value.debug();
    store::EntityIdSet ids;
    for (const ZelkValue& e : value.as_list()) {
      if (e.is_node()) {
        ids.insert(e.node_id());
      } else if (e.is_relationship()) {
        ids.insert(e.rel_id());
      } else if (e.is_int() && e.as_int() >= 0) {
        ids.insert(static_cast<std::uint64_t>(e.as_int()));
      } else {
        return "`restrictTo` entries must be ids, got " + e.debug();
      }
    }
    restriction = std::move(ids);
  }
  return restriction;
}

std::variant<ZelkValue, Failure> vector_search(Args a, const Graph& g, StoredIndexEntity entity) {
  const ZelkValue* name = arg(a, 0);
  if (name == nullptr || !name->is_string()) return "indexName must be a string, got " + slot(a, 0);
  const ZelkValue* k = arg(a, 1);
  if (k == nullptr || !k->is_int() || k->as_int() < 1) {
    return "k must be a positive integer, got " + slot(a, 1);
  }
  auto query = query_vector(a);
  if (auto* f = std::get_if<Failure>(&query)) return std::move(*f);
  const ZelkVector& q = std::get<ZelkVector>(query);
  auto options = vector_options(a);
  if (auto* f = std::get_if<Failure>(&options)) return std::move(*f);
  const auto& restriction = std::get<std::optional<store::EntityIdSet>>(options);

  const std::string& index = name->as_string();
  auto def = checked_index(g, index, StoredIndexKind::Vector, entity);
  if (auto* f = std::get_if<Failure>(&def)) return std::move(*f);
  const store::IndexOptions& index_options = std::get<store::IndexDefinition>(def).options;
  if (const auto it = index_options.find("vector.dimensions"); it != index_options.end()) {
    if (const std::int64_t* dims = it->second.as_integer();
        dims != nullptr && (*dims < 0 || static_cast<std::uint64_t>(*dims) != q.dimension)) {
      return "query vector has dimension " + std::to_string(q.dimension) + " but index `" + index +
             "` expects " + std::to_string(*dims);
    }
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(k->as_int());
  // A flat index answers every scored vector: only the k kept are ordered.
  std::vector<Hit> hits = g.vector_search(index, q, limit, restriction ? &*restriction : nullptr);
  store::rank_vector_hits(hits, limit);
  return hit_list(hits, entity);
}

std::variant<ZelkValue, Failure> fulltext_search(Args a, const Graph& g,
                                                 StoredIndexEntity entity) {
  const ZelkValue* name = arg(a, 0);
  if (name == nullptr || !name->is_string()) return "indexName must be a string, got " + slot(a, 0);
  const ZelkValue* text = arg(a, 1);
  if (text == nullptr || !text->is_string()) {
    return "queryString must be a string, got " + slot(a, 1);
  }
  auto query = store::parse_fulltext_query(text->as_string());
  if (!query) return std::move(query.error());
  const std::string& index = name->as_string();
  auto def = checked_index(g, index, StoredIndexKind::Fulltext, entity);
  if (auto* f = std::get_if<Failure>(&def)) return std::move(*f);
  const std::vector<store::FulltextHit> found = g.fulltext_search(index, *query);
  std::vector<Hit> hits;
  hits.reserve(found.size());
  for (const store::FulltextHit& h : found) hits.push_back({h.id, h.score});
  sort_hits(hits);
  return hit_list(hits, entity);
}

ZelkValue finish(std::variant<ZelkValue, Failure> outcome) {
  if (auto* f = std::get_if<Failure>(&outcome)) return raise(std::move(*f));
  return std::move(std::get<ZelkValue>(outcome));
}

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& store) {
  if (name == "vector_nodes") return finish(vector_search(args, store, StoredIndexEntity::Node));
  if (name == "vector_relationships") {
    return finish(vector_search(args, store, StoredIndexEntity::Relationship));
  }
  if (name == "fulltext_nodes") return finish(fulltext_search(args, store, StoredIndexEntity::Node));
  if (name == "fulltext_relationships") {
    return finish(fulltext_search(args, store, StoredIndexEntity::Relationship));
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::index_ns
