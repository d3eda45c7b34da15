// SortedPropertyIndex: the RANGE indexes of one entity kind.
//
// For each indexed (label or relationship type, property) scope it keeps the
// entity ids grouped by the PropertyIndexKey of their value, in key order:
// a SortedScope's CowOrdMap from key to a non-empty IdSet. An entity stands
// under exactly one key of a scope, that of its current value, and under
// none when it lacks the property or its value has no key. Keys of different
// kinds lie in separate stretches of the map (all Ints, then all Floats,
// then Strings, ..., temporal values last, by kind and instant).
//
// Scopes are shared by the RANGE indexes on the same pair: registration
// raises the scope's user count and only the first one fills it; a drop
// lowers it and the last one removes the scope. An empty label or type name
// never becomes a scope (it would collide with the equality index's
// unlabelled scope); such an index is never answered from here and the
// caller scans.
//
// Lookups answer absent when the index cannot serve the question (no such
// scope, a bound without a key), and otherwise a candidate set that the
// caller re-checks against the exact predicate. A numeric bound consults
// both numeric stretches: the executor orders Ints and Floats against each
// other (as doubles), so "x < 5" must also see the Float 3.0 and
// "x >= 2.5" the Int 3. The answer is always a superset of the entities
// whose value satisfies the bounds, so an index never changes a result.
//
// Copy-on-write: copying an index copies its scope map; the ordered maps
// and id sets are shared with the copy, and a write copies at most one
// group vector, one part vector and one part. An index is changed only by
// one owner holding it exclusively; copies may be read on other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "store/cow/cow_ord_map.hpp"
#include "store/cow/id_set.hpp"
#include "store/index/property_index_key.hpp"
#include "store/index/scoped_property_key.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store {

using RangeEntries = CowOrdMap<PropertyIndexKey, IdSet>;

struct SortedScope {
  RangeEntries entries;
  // The number of RANGE indexes using the scope (saturating).
  std::uint32_t users = 0;
};

// Adds id under key: to the key's set when the key is present (nothing
// changes when id is already there), else as a new key with the one id.
void insert_id(RangeEntries& entries, PropertyIndexKey key, std::uint64_t id);
// Takes id out of the key's set and drops the key when its set empties.
// Copies nothing when the key does not hold id.
void remove_id(RangeEntries& entries, const PropertyIndexKey& key, std::uint64_t id);

// One side of a key range, owning its key.
struct KeyBound {
  BoundKind kind = BoundKind::Unbounded;
  PropertyIndexKey key;

  static KeyBound included(PropertyIndexKey k) { return {BoundKind::Included, std::move(k)}; }
  static KeyBound excluded(PropertyIndexKey k) { return {BoundKind::Excluded, std::move(k)}; }
  static KeyBound unbounded() { return {}; }
  bool bounded() const noexcept { return kind != BoundKind::Unbounded; }
  Bound<PropertyIndexKey> view() const noexcept { return {kind, bounded() ? &key : nullptr}; }
};

struct KeyInterval {
  KeyBound lower;
  KeyBound upper;

  bool empty() const noexcept;
};

// The key bounds of a range question (values, null when absent): absent
// when a given value has no key; otherwise Included keys and Unbounded
// sides, with temporal bounds widened to their kind and to every offset and
// zone of their instants (a temporal lower bound without an upper one stays
// within its kind, and the reverse).
std::optional<KeyInterval> probe_bounds(const PropertyValue* lower, const PropertyValue* upper);

// The disjoint key intervals, ascending, that a range question visits:
// probe_bounds's interval and, when every given bound is an Int or a Float,
// the Int and Float stretches between them as the executor compares
// numbers (as doubles). Absent as for probe_bounds; an empty list when
// nothing can match.
std::optional<std::vector<KeyInterval>> range_intervals(const PropertyValue* lower, const PropertyValue* upper);

// Adds every id of every entry to ids (unordered; the caller sorts).
template <class Entries>
void extend_ids(std::vector<std::uint64_t>& ids, const Entries& entries) {
  for (const auto& entry : entries) {
    entry.second.for_each_chunk([&](std::span<const std::uint64_t> run) { ids.insert(ids.end(), run.begin(), run.end()); });
  }
}

// Where an ordered scan resumes: after this id under the key of this value.
struct RangeCursor {
  PropertyValue value;
  std::uint64_t id = 0;
};

// One (entity id, value) pair of a fill, in ascending id order.
struct RangeEntry {
  std::uint64_t id = 0;
  PropertyValue value;
};

class SortedPropertyIndex {
 public:
  // The largest number of ids an ordered chunk reserves room for up front.
  static constexpr std::size_t kChunkReserve = 1024;

  SortedPropertyIndex() = default;

  // Registration of one more RANGE index on (label, property): creates the
  // scope empty when absent and raises its user count (saturating at
  // 4294967295). Created tells the caller to fill it from the stored data;
  // Shared means it is filled already; Refused (nothing created) for an
  // empty label or type name.
  ScopeActivation activate_scope(std::string_view label, std::string_view property);
  // Enters each pair into the scope (values without a key are skipped);
  // nothing when the scope does not exist.
  void fill(std::string_view label, std::string_view property, std::span<const RangeEntry> entries);
  // The drop of one RANGE index on (label, property): lowers the user count
  // (not below 0) and removes the scope when the count was 0 or 1. True
  // when the scope was removed.
  bool release_scope(std::string_view label, std::string_view property);

  // Upkeep of one entity's value under one label or type: the id leaves the
  // old value's key, then joins the new value's key (null: no value, or the
  // property absent). Nothing happens when the scope does not exist. With
  // no old value this is also the insertion of a fill.
  void update(std::string_view label, std::string_view property, std::uint64_t id, const PropertyValue* old_value,
              const PropertyValue* new_value);

  // update() without an old value for each (id, value) pair in order, the
  // scope looked up once: the entries of new entities (no id is held yet
  // under its key). Each key is found or made once for all its ids.
  void insert_all(std::string_view label, std::string_view property,
                  std::span<const std::pair<std::uint64_t, const PropertyValue*>> entries);

  // True when some label of the list has a scope for the property. Labels
  // may be std::string, std::string_view or Name.
  template <class Labels>
  bool covers_any(const Labels& labels, std::string_view property) const {
    if (scopes_.empty()) return false;
    for (const auto& label : labels) {
      if (scope(scope_name_view(label), property) != nullptr) return true;
    }
    return false;
  }

  // The candidate ids, ascending and distinct, of the entities whose value
  // may lie between the bounds (null: that side open): every id under a key
  // of range_intervals. Absent when the scope does not exist, a bound has no
  // key, or there is no bound at all (every entity with the property then
  // matches, those whose value has no key included, which the index does
  // not hold); empty when the bounds exclude everything.
  std::optional<std::vector<std::uint64_t>> range_candidates(std::string_view label, std::string_view property,
                                                             const PropertyValue* lower,
                                                             const PropertyValue* upper) const;

  // The next at most `limit` ids of the range in index order: keys in key
  // order (reversed when descending), ids of one key ascending (descending).
  // With a cursor, the scan starts strictly after (key of its value, its
  // id). Fewer than limit ids means the range is used up; limit 0 answers
  // an empty list when the scope exists (the probe for a RANGE index).
  // Absent when the scope does not exist or a bound or the cursor's value
  // has no key. Only values with a key are listed, so a caller wanting every
  // entity with the property gives at least one bound.
  std::optional<std::vector<std::uint64_t>> ordered_chunk(std::string_view label, std::string_view property,
                                                          const PropertyValue* lower, const PropertyValue* upper,
                                                          bool descending, const RangeCursor* cursor,
                                                          std::size_t limit) const;

  // The ids, ascending and distinct, whose key is temporal of another kind
  // than the value's. Absent when the scope does not exist; empty when the
  // value has no key or is not temporal.
  std::optional<std::vector<std::uint64_t>> other_temporal_kind_ids(std::string_view label, std::string_view property,
                                                                    const PropertyValue& value) const;

  const SortedScope* scope(std::string_view label, std::string_view property) const;
  std::size_t size() const noexcept { return scopes_.size(); }
  bool empty() const noexcept { return scopes_.empty(); }
  // The scope keys in ascending order.
  std::vector<ScopedPropertyKey> scope_keys() const;

 private:
  struct KeyLess {
    using is_transparent = void;
    bool operator()(ScopedPropertyKeyView a, ScopedPropertyKeyView b) const noexcept {
      if (int c = a.label.compare(b.label); c != 0) return c < 0;
      return a.property.compare(b.property) < 0;
    }
  };
  SortedScope* scope_mut(std::string_view label, std::string_view property);

  std::map<ScopedPropertyKey, SortedScope, KeyLess> scopes_;
};

}  // namespace zelk::store
