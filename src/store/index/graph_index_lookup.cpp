// InMemoryGraph: the index-backed lookups and searches of the read
// interface. Each takes the read side of one lock, copies its answer into a
// fresh vector and releases the lock before it returns; no two are held at
// once. Candidate lookups answer absent when no index can answer and
// otherwise a superset, ascending, that the caller re-checks.
#include <algorithm>
#include <unordered_set>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"
#include "store/index/fulltext_query.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

// Tries three ways in turn: one read of an index that is already active, then building the missing
// index and asking it, then a walk over the stored nodes. The walk serves values without an index
// key and the empty label. Although const, a first lookup can build the property's equality index,
// so it may take the write lock and cost a full scan.
std::vector<std::uint64_t> InMemoryGraph::find_node_ids_by_property(
    std::optional<std::string_view> label, std::string_view property,
    const PropertyValue& value) const {
  if (std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(value)) {
    if (label && !label->empty()) {
      // An active property is answered under one read lock, with the key
      // made once: the path of every repeated lookup.
      auto states = property_indexes_.read();
      if (states->first.is_active(property)) {
        // With the property active, a null id set means that no node of the label holds the value.
        // It becomes an empty result, not a reason to scan.
        const IdSet* ids = states->first.scoped_ids_for_key(*label, property, *key);
        return ids ? ids->to_vec() : std::vector<std::uint64_t>{};
      }
    }
    // The read guard above ended with its block. It must not live on to here, since building the
    // index takes the write lock of the same cell.
    ensure_node_property_index(property);
    if (label) {
      auto states = property_indexes_.read();
      // Unanswered only for the empty label, which no node carries.
      const EqualityAnswer answer = states->first.find_in_scope(*label, property, value);
      if (answer.answered()) return answer.to_vec();
    } else {
      // The guard in the condition is a temporary that is gone before the body runs, so the body
      // can take the write lock. The answer is then read under a fresh read lock.
      if (!property_indexes_.read()->first.is_any_scope_active(property)) {
        property_indexes_.write()->first.activate_any_scope(intern(property));
      }
      auto states = property_indexes_.read();
      return states->first.find_in_any_scope(property, value).to_vec();
    }
  }

  // A value without an index key (NaN, durations, points, vectors, lists
  // and maps holding one) is answered by comparing stored values.
  std::vector<std::uint64_t> out;
  auto keep = [&](std::uint64_t id, const Blob& blob) {
    // A node without the property yields no stored value and is skipped.
    std::optional<ValueRef> stored = StoredNode(blob, names(), id).props().get(property);
    if (stored && *stored == value) out.push_back(id);
  };
  if (label) {
    auto it = nodes_by_label_.find(*label);
    if (it == nodes_by_label_.end()) return out;
    it->second.for_each_leaf([&](std::span<const std::uint64_t> ids) {
      for (std::uint64_t id : ids) {
        if (const Blob* blob = node_blob(id)) keep(id, *blob);
      }
    });
    // The label's leaves are not relied on to come in id order, so the ids are sorted here. The
    // slot walk below returns them in the order visited.
    std::sort(out.begin(), out.end());
  } else {
    for (OccupiedSlotIter at(node_slots_); !at.done(); at.advance()) keep(at.id(), at.blob());
  }
  return out;
}

// Looks up several forms of one searched value, such as an integer and its float form, and joins
// their ids. When every form has an index key, all are answered from one index under one lock;
// otherwise each goes through find_node_ids_by_property.
std::vector<std::uint64_t> InMemoryGraph::find_node_ids_by_property_forms(
    std::optional<std::string_view> label, std::string_view property,
    std::span<const PropertyValue> forms) const {
  // Each form's ids (ascending), then the ids of later forms not met before.
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen;  // filled once a second form has ids
  // Adds one form's ids without repeating any. Forms with ids {3, 9} and {2, 9} give 3, 9, 2: the
  // first list is moved in whole, then 2 is new and 9 is already seen. The joined result is
  // therefore not sorted overall.
  auto add = [&](std::vector<std::uint64_t> ids) {
    if (ids.empty()) return;
    if (out.empty()) {
      out = std::move(ids);
      return;
    }
    // `out` is not empty here, so one filling leaves `seen` non-empty and the copy is made once.
    // If a single form has ids, the set is never built.
    if (seen.empty()) seen.insert(out.begin(), out.end());
    for (std::uint64_t id : ids) {
      if (seen.insert(id).second) out.push_back(id);
    }
  };
  std::vector<PropertyIndexKey> keys;
  keys.reserve(forms.size());
  for (const PropertyValue& form : forms) {
    std::optional<PropertyIndexKey> key = PropertyIndexKey::from_value(form);
    // One form without a key leaves `keys` shorter than `forms`. With three forms and no key for
    // the second, one key is kept, 1 differs from 3, and the lookup goes form by form at the end.
    if (!key) break;
    keys.push_back(std::move(*key));
  }
  if (label && !label->empty() && keys.size() == forms.size()) {
    // False when the property has no active index.
    auto answer = [&]() {
      // The guard lives only as long as this call, so it is released before
      // ensure_node_property_index asks for the write lock between the two tries.
      auto states = property_indexes_.read();
      const PropertyIndexState& state = states->first;
      // Leaves before anything is added, so a failed first try puts nothing into `out` that the
      // second could repeat.
      if (!state.is_active(property)) return false;
      for (const PropertyIndexKey& key : keys) {
        // A bulk load of integer keys files no Float key: the float form of
        // each searched integer is then known to miss without a lookup.
        if (key.tag() == PropertyIndexKey::Tag::Float && !state.may_hold_float_keys()) continue;
        if (const IdSet* ids = state.scoped_ids_for_key(*label, property, key)) add(ids->to_vec());
      }
      return true;
    };
    // An active property is answered under one read lock: the path of
    // every repeated lookup.
    if (answer()) return out;
    ensure_node_property_index(property);
    if (answer()) return out;
  }
  // Reached without a label, with an empty one, with a form that has no key, or if the property is
  // still inactive after the build. Each form takes its own locks, so the index may change between
  // two forms.
  for (const PropertyValue& form : forms) add(find_node_ids_by_property(label, property, form));
  return out;
}

// Appends to `out` and keeps what it already holds. False means that the index cannot answer and
// nothing was added; unlike the lookups above, this one does not build it. True with nothing added
// means no match. Ids are not compared across keys, so a key given twice adds its ids twice.
bool InMemoryGraph::append_node_ids_by_keys(std::string_view label, std::string_view property,
                                            std::span<const PropertyIndexKey> keys,
                                            std::vector<std::uint64_t>& out) const {
  // The empty name would collide with the equality index's unlabelled scope, so it is turned away
  // before any lookup.
  if (label.empty()) return false;
  auto states = property_indexes_.read();
  const PropertyIndexState& state = states->first;
  if (!state.is_active(property)) return false;
  for (const PropertyIndexKey& key : keys) {
    if (key.tag() == PropertyIndexKey::Tag::Float && !state.may_hold_float_keys()) continue;
    if (const IdSet* ids = state.scoped_ids_for_key(label, property, key)) {
      // `ids` points into the index, so its runs are copied while `states` still holds the read
      // lock.
      ids->for_each_chunk([&](std::span<const std::uint64_t> run) { out.insert(out.end(), run.begin(), run.end()); });
    }
  }
  return true;
}

namespace {

// What `cache` keeps for the index cell at `stamp` (whose state is `state`):
// read from it, or walked down from the two names and kept.
EqualityProbeCache::Answer cached_probe_answer(const PropertyIndexState& state, std::uint64_t stamp,
                                               std::string_view label, std::string_view property,
                                               EqualityProbeCache& cache) {
  EqualityProbeCache::Answer answer;
  // The cache is asked by stamp alone, not by label or property. One cache must therefore stay
  // with one pair of names; used for a second pair at the same stamp, it would hand back the map
  // of the first.
  if (!cache.find(stamp, answer)) {
    answer.active = state.is_active(property);
    // A null map has two meanings, told apart by `active`: the property has no index, or it has
    // one with nothing filed for this label. Both outcomes are kept, so repeated misses skip the
    // walk too.
    answer.value_map = answer.active ? state.scoped_value_map(label, property) : nullptr;
    cache.keep(stamp, answer);
  }
  return answer;
}

}  // namespace

// Same contract as the overload without a cache, but the two names are resolved once per stamp and
// later calls go straight to the keys. It pays off when one label and property are probed many
// times.
bool InMemoryGraph::append_node_ids_by_keys(std::string_view label, std::string_view property,
                                            std::span<const PropertyIndexKey> keys,
                                            std::vector<std::uint64_t>& out,
                                            EqualityProbeCache& cache) const {
  if (label.empty()) return false;
  auto states = property_indexes_.read();
  const PropertyIndexState& state = states->first;
  const EqualityProbeCache::Answer answer =
      cached_probe_answer(state, states.stamp(), label, property, cache);
  if (!answer.active) return false;
  // The cache holds a bare pointer into the index. It is used only under the read guard whose
  // stamp it was matched against, and must not be kept past this call.
  const auto* map = static_cast<const ValueIdMap*>(answer.value_map);
  // An active property without a map is a definite answer of no ids, hence true; false would send
  // the caller to look elsewhere.
  if (map == nullptr) return true;
  for (const PropertyIndexKey& key : keys) {
    if (key.tag() == PropertyIndexKey::Tag::Float && !state.may_hold_float_keys()) continue;
    if (const IdSet* ids = map->lookup(key)) {
      ids->for_each_chunk([&](std::span<const std::uint64_t> run) { out.insert(out.end(), run.begin(), run.end()); });
    }
  }
  return true;
}

// Writes the matching ids to the caller's buffer and returns how many there are. A result no
// larger than out.size() means that all were written, from the front; a larger one means that some
// were left out and the caller needs another way to get them. Absent means that the index cannot
// answer, while zero is a real answer.
std::optional<std::size_t> InMemoryGraph::probe_node_ids_by_int(std::string_view label,
                                                                std::string_view property,
                                                                std::int64_t value,
                                                                std::span<std::uint64_t> out,
                                                                EqualityProbeCache& cache) const {
  if (label.empty()) return std::nullopt;
  auto states = property_indexes_.read();
  const PropertyIndexState& state = states->first;
  const EqualityProbeCache::Answer answer =
      cached_probe_answer(state, states.stamp(), label, property, cache);
  if (!answer.active) return std::nullopt;
  const auto* map = static_cast<const ValueIdMap*>(answer.value_map);
  std::size_t found = 0;
  if (map == nullptr) return found;
  // The sets of the two keys are disjoint; one that does not fit whole is
  // counted and not written.
  auto take = [&](const IdSet& ids) {
    const std::uint64_t n = ids.len();
    // With room for 4, an integer set of 3 ids is written and found becomes 3; a float set of 2
    // would need 5, so it is only counted and 5 is returned. Once the count passes the buffer
    // size, no later set can fit.
    if (found + n <= out.size()) {
      ids.for_each_chunk([&](std::span<const std::uint64_t> run) {
        std::copy(run.begin(), run.end(), out.begin() + static_cast<std::ptrdiff_t>(found));
        found += run.size();
      });
    } else {
      found += n;
    }
  };
  if (const IdSet* ids = map->lookup(PropertyIndexKey::of_int(value))) take(*ids);
  if (state.may_hold_float_keys()) {
    // An integer also matches a stored float of equal value: a search for 7 looks up 7 and then
    // 7.0.
    if (const IdSet* ids = map->lookup(PropertyIndexKey::of_float(static_cast<double>(value)))) {
      take(*ids);
    }
  }
  return found;
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_range_candidates(
    std::string_view label, std::string_view property, const PropertyValue* lower,
    const PropertyValue* upper) const {
  // The read guard is a temporary that lasts to the end of the return expression, so the result is
  // built before the lock is released. The one-line lookups below rely on the same rule.
  return node_range_indexes_.read()->range_candidates(label, property, lower, upper);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::relationship_range_candidates(
    std::string_view type, std::string_view property, const PropertyValue* lower,
    const PropertyValue* upper) const {
  return relationship_range_indexes_.read()->range_candidates(type, property, lower, upper);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_range_ordered_chunk(
    std::string_view label, std::string_view property, const PropertyValue* lower,
    const PropertyValue* upper, bool descending, const PropertyValue* resume_value,
    std::uint64_t resume_id, std::size_t limit) const {
  // A resume value without an index key counts as no resume point.
  std::optional<RangeCursor> cursor;
  // The key is made only to test the value and is then dropped. Without one, resume_id is ignored
  // as well and a null cursor is passed, just as for a first chunk.
  if (resume_value != nullptr && PropertyIndexKey::from_value(*resume_value)) {
    cursor.emplace(RangeCursor{*resume_value, resume_id});
  }
  return node_range_indexes_.read()->ordered_chunk(label, property, lower, upper, descending,
                                                   cursor ? &*cursor : nullptr, limit);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_range_other_temporal_kind_ids(
    std::string_view label, std::string_view property, const PropertyValue& value) const {
  return node_range_indexes_.read()->other_temporal_kind_ids(label, property, value);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::relationship_range_other_temporal_kind_ids(
    std::string_view type, std::string_view property, const PropertyValue& value) const {
  return relationship_range_indexes_.read()->other_temporal_kind_ids(type, property, value);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_text_candidates(
    std::string_view label, std::string_view property, std::string_view pattern) const {
  return node_text_indexes_.read()->candidates(label, property, pattern);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::relationship_text_candidates(
    std::string_view type, std::string_view property, std::string_view pattern) const {
  return relationship_text_indexes_.read()->candidates(type, property, pattern);
}

// An absent pattern is handed on as absent, not as an empty string, so the index can tell the two
// apart.
std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_text_contains_candidates(
    std::string_view label, std::string_view property, std::optional<std::string_view> pattern) const {
  return node_text_indexes_.read()->contains_candidates(label, property, pattern);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::relationship_text_contains_candidates(
    std::string_view type, std::string_view property, std::optional<std::string_view> pattern) const {
  return relationship_text_indexes_.read()->contains_candidates(type, property, pattern);
}

// The corner coordinates go to the index as given; they are neither ordered nor checked here.
std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_point_within_bbox(
    std::string_view label, std::string_view property, double x1, double y1, double x2,
    double y2) const {
  return node_point_indexes_.read()->within_bbox(label, property, x1, y1, x2, y2);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::relationship_point_within_bbox(
    std::string_view type, std::string_view property, double x1, double y1, double x2,
    double y2) const {
  return relationship_point_indexes_.read()->within_bbox(type, property, x1, y1, x2, y2);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::node_point_within_distance(
    std::string_view label, std::string_view property, double x, double y,
    double distance) const {
  return node_point_indexes_.read()->within_distance(label, property, x, y, distance);
}

std::optional<std::vector<std::uint64_t>> InMemoryGraph::relationship_point_within_distance(
    std::string_view type, std::string_view property, double x, double y,
    double distance) const {
  return relationship_point_indexes_.read()->within_distance(type, property, x, y, distance);
}

// Fills an index still marked Populating, then asks the node registry and, if that gives no hits,
// the relationship registry. The caller names no entity kind, and an unknown name gives an empty
// result just as a search without matches does.
std::vector<VectorHit> InMemoryGraph::vector_search(std::string_view name, const ZelkVector& query,
                                                    std::uint64_t k,
                                                    const EntityIdSet* restriction) const {
  // get_index returns a copy and has released the catalogue lock, so the catalogue can be locked
  // for writing further down.
  const std::optional<IndexDefinition> definition = get_index(name);
  if (definition && definition->state == StoredIndexState::Populating &&
      definition->kind == StoredIndexKind::Vector && definition->label &&
      !definition->properties.empty()) {
    // The fill runs once however many searches race here (the cell
    // serialises them and later ones find the entry filled).
    const StoredIndexEntity entity = definition->entity;
    const VectorFillOutcome filled = vector_indexes(entity).fill_pending(
        name, [&](std::string_view label, std::string_view property) {
          return collect_vectors(entity, label, property);
        });
    // The state moves to Online only after the fill has returned. Set earlier, it would let
    // another search skip the fill and query an index that is still empty. A name the registry
    // does not hold leaves the state alone.
    if (filled != VectorFillOutcome::NoSuchIndex) {
      index_catalog_write()->set_state(name, StoredIndexState::Online);
    }
  }
  {
    auto registry = node_vector_indexes_.read();
    std::optional<std::vector<VectorHit>> hits = registry->query(name, query, k, restriction);
    // An empty answer falls through as an absent one does. The block ends the node guard before
    // the relationship registry is locked.
    if (hits && !hits->empty()) return std::move(*hits);
  }
  auto registry = relationship_vector_indexes_.read();
  std::optional<std::vector<VectorHit>> hits = registry->query(name, query, k, restriction);
  return hits ? std::move(*hits) : std::vector<VectorHit>{};
}

// Asks the node registry first and the relationship registry when the first has no such index or
// no hits. A missing index and a query without matches look the same to the caller.
std::vector<FulltextHit> InMemoryGraph::fulltext_search(std::string_view name,
                                                        const FulltextQuery& query) const {
  {
    auto registry = node_fulltext_indexes_.read();
    if (const FulltextIndex* index = registry->get(name)) {
      std::vector<FulltextHit> hits = index->query(query);
      if (!hits.empty()) return hits;
    }
  }
  auto registry = relationship_fulltext_indexes_.read();
  const FulltextIndex* index = registry->get(name);
  return index != nullptr ? index->query(query) : std::vector<FulltextHit>{};
}

// A refused text gives no hits and its message is dropped. A caller that wants to show the message
// has to call parse_fulltext_query itself and pass the tree to the other overload.
std::vector<FulltextHit> InMemoryGraph::fulltext_search(std::string_view name, std::string_view text) const {
  auto parsed = parse_fulltext_query(text);
  if (!parsed) return {};
  return fulltext_search(name, *parsed);
}

std::vector<IndexDefinition> InMemoryGraph::list_indexes() const { return index_catalog_.read()->list(); }

std::optional<IndexDefinition> InMemoryGraph::get_index(std::string_view name) const {
  auto catalog = index_catalog_.read();
  const IndexDefinition* definition = catalog->get(name);
  if (definition == nullptr) return std::nullopt;
  // `definition` points into the catalogue, so it is copied before the guard goes. The copy does
  // not follow later changes of state.
  return *definition;
}

}  // namespace zelk::store
