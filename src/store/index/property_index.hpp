// PropertyIndexState: the equality property index of one entity kind (the
// graph keeps one for nodes and one for relationships).
//
// For every activated property P and every scope s (a node label, the
// unlabelled scope named "", or a relationship type) it maps the key of each
// value of P (PropertyIndexKey) to the ascending set of ids of the entities
// of s holding that value. Node properties may also be activated in the
// all-scopes part, which maps keys to the ids of every node whatever its
// labels. The index is not catalogued: a property is activated by the first
// lookup that needs it or by a RANGE index on it, and stays active and
// current until the graph is cleared.
//
// Scopes. A node is indexed under each of its non-empty label names, and
// under "" when it has none. An empty label name never becomes a scope: it
// would collide with the unlabelled scope, so a node whose only label is ""
// counts as unlabelled, and a lookup naming the scope "" is never answered
// (the caller scans). A relationship is indexed under its type name; one
// whose type name is empty is not indexed under any scope.
//
// Invariants, for every active P and live entity e whose P value has key k:
// e's id is in scopes[s][P][k] for each scope s of e and in no other set of
// scopes[.][P]; if P is active in all-scopes, e's id is in any[P][k] and
// any[P] holds nothing else. No id set is empty, no property map has no key
// and no scope has an empty property table: each is removed when emptied.
//
// Copy-on-write: the four parts (active names, scopes, all-scope active
// names, all-scope table), every scope's table and every trie node are
// shared between copies; the first write on either side copies only the
// pieces on its path. A state is written by one owner holding it
// exclusively; copies may be read concurrently on other threads. The locking
// around activation (read side to test, write side to build) is the graph's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/cow/cow_map.hpp"
#include "store/cow/cow_ptr.hpp"
#include "store/index/function_ref.hpp"
#include "store/cow/id_set.hpp"
#include "store/index/property_index_key.hpp"
#include "store/index/stored_index_entity.hpp"
#include "store/types/name.hpp"
#include "store/types/property_map.hpp"
#include "store/types/view_value.hpp"

namespace zelk::store {

// Names hashed by their bytes with KeyHasher; looked up by Name or text.
struct NameBytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(key_hash(s)); }
  std::size_t operator()(Name n) const noexcept { return (*this)(n.view()); }
};
struct NameBytesEq {
  using is_transparent = void;
  bool operator()(Name a, Name b) const noexcept { return a == b; }
  bool operator()(Name a, std::string_view b) const noexcept { return a.view() == b; }
  bool operator()(std::string_view a, Name b) const noexcept { return a == b.view(); }
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// The ids holding each value of one property in one scope.
using ValueIdMap = CowMap<PropertyIndexKey, IdSet>;
// Property name -> its value map.
using PropertyTable = std::unordered_map<Name, ValueIdMap, NameBytesHash, NameBytesEq>;
// Scope name -> its (shared) property table.
using ScopeTables = std::unordered_map<Name, CowPtr<PropertyTable>, NameBytesHash, NameBytesEq>;
// Ordered by name bytes; found by Name or text.
using PropertyNameSet = std::set<Name, std::less<>>;

// The answer of an equality lookup: unanswered (the index cannot serve the
// question; the caller scans), or the ids holding the value, none included.
// The id set belongs to the state and lives as long as it is unchanged.
class EqualityAnswer {
 public:
  static EqualityAnswer unanswered() noexcept { return EqualityAnswer(false, nullptr); }
  static EqualityAnswer of(const IdSet* ids) noexcept { return EqualityAnswer(true, ids); }

  bool answered() const noexcept { return answered_; }
  // Null when unanswered or when no entity holds the value.
  const IdSet* ids() const noexcept { return ids_; }
  // The ids in ascending order (none when unanswered).
  std::vector<std::uint64_t> to_vec() const { return ids_ ? ids_->to_vec() : std::vector<std::uint64_t>{}; }

 private:
  EqualityAnswer(bool answered, const IdSet* ids) noexcept : answered_(answered), ids_(ids) {}
  bool answered_;
  const IdSet* ids_;
};

class PropertyIndexState {
 public:
  PropertyIndexState();

  // ---- Activation ------------------------------------------------------

  // Adds P to the active names; true when it was not there (the graph then
  // raises its activation count). An active P is not copied or touched.
  bool activate(Name property);
  bool is_active(std::string_view property) const noexcept;
  // True when some property is active (otherwise every upkeep call is a
  // no-op).
  bool has_active() const noexcept { return !active_->empty(); }
  bool is_any_scope_active(std::string_view property) const noexcept;
  // Builds any[P] from every scope's entries of P and marks P active there;
  // nothing when it already is. Nodes only.
  void activate_any_scope(Name property);

  // One entity met by an activation walk: its id, its label names (nodes;
  // empty names and an empty list are allowed, the scope rules apply) or a
  // one-name span holding its type (relationships), and its value of P.
  using ScanSink = FunctionRef<void(std::uint64_t id, std::span<const Name> names, const ValueRef& value)>;
  // Calls the sink for every live entity of the kind that has P, in
  // ascending id order. Called twice by one activation, so it must visit the
  // same entities both times (the graph holds its version meanwhile).
  using Scan = FunctionRef<void(ScanSink)>;

  // The whole activation of P for one entity kind: when P is not active,
  // walks the entities once to pre-shape one value map per scope that lacks
  // one for P, walks them again to enter every (id, key) under each of the
  // entity's scopes (and in any[P] when P is all-scope active), then
  // activates P. Values without a key are skipped. True when P became
  // active; false (nothing scanned) when it already was.
  bool activate_from_scan(StoredIndexEntity entity, Name property, Scan scan);

  // ---- Upkeep by store event --------------------------------------------
  // Each call looks only at active properties and is a no-op while none is
  // active. Node calls take the node's label names (in any order, possibly
  // with ""); relationship calls its type name.

  void node_created(std::uint64_t id, std::span<const Name> labels, const PropertyMap& properties);
  void node_deleted(std::uint64_t id, std::span<const Name> labels, const PropertyMap& properties);
  // old_value null: the property was absent before.
  void node_property_set(std::uint64_t id, std::span<const Name> labels, Name property,
                         const PropertyValue* old_value, const PropertyValue& new_value);
  void node_property_removed(std::uint64_t id, std::span<const Name> labels, Name property,
                             const PropertyValue& old_value);
  // `labels_after` is the node's label list once `label` was added (or
  // removed); `properties` its current properties.
  void node_label_added(std::uint64_t id, std::span<const Name> labels_after, Name label,
                        const PropertyMap& properties);
  void node_label_removed(std::uint64_t id, std::span<const Name> labels_after, Name label,
                          const PropertyMap& properties);

  void relationship_created(std::uint64_t id, Name type, const PropertyMap& properties);
  void relationship_deleted(std::uint64_t id, Name type, const PropertyMap& properties);
  void relationship_property_set(std::uint64_t id, Name type, Name property, const PropertyValue* old_value,
                                 const PropertyValue& new_value);
  void relationship_property_removed(std::uint64_t id, Name type, Name property, const PropertyValue& old_value);

  // ---- Primitives (no active check: callers see to it) --------------------

  // Indexes one value of P under every scope of a node (labels) or of a
  // relationship (type), and in any[P] when P is all-scope active.
  void insert_with_scopes(std::uint64_t id, std::span<const Name> labels, Name property, const PropertyValue& value);
  void insert_with_scopes(std::uint64_t id, Name type, Name property, const PropertyValue& value);
  // One value of P of one node, for insert_nodes.
  struct NodeValue {
    std::uint64_t id = 0;
    std::span<const Name> labels;
    Name property;
    const PropertyValue* value = nullptr;
  };
  // insert_with_scopes of each value of nodes just created (no value's
  // (key, id) pair is held yet). The value maps end as after those calls in
  // order: the entries are filed grouped by the top bits of their keys'
  // routes instead, those of one key still in the given order, so that
  // successive ones land in the same leaf.
  void insert_nodes(std::span<const NodeValue> values);
  // Removes one value of P from every scope of the entity and from any[P].
  void remove_with_scopes(std::uint64_t id, std::span<const Name> labels, Name property, const PropertyValue& value);
  void remove_with_scopes(std::uint64_t id, Name type, Name property, const PropertyValue& value);
  // Removes id under (scope, P, key); drops the scope when its table
  // empties. Copies nothing when the key is not held.
  void remove_from_scope(std::uint64_t id, std::string_view scope, std::string_view property,
                         const PropertyIndexKey& key);
  // Enters (or removes) every active property of one entity under one
  // scope name, for label changes. The all-scope part is not touched.
  void index_scope_properties(std::uint64_t id, Name scope, const PropertyMap& properties);
  void unindex_scope_properties(std::uint64_t id, std::string_view scope, const PropertyMap& properties);

  // The scope's table for writing, created empty when absent.
  PropertyTable& scope_mut(Name scope);
  // Adds id under (P, key), creating the value map and the key as needed.
  void insert_value(PropertyTable& table, std::uint64_t id, Name property, PropertyIndexKey key);
  // Removes id under (P, key); drops the key and the value map when they
  // empty.
  static void remove_value(PropertyTable& table, std::uint64_t id, std::string_view property,
                           const PropertyIndexKey& key);
  // True when the table has P and P's map has the key.
  static bool holds(const PropertyTable& table, std::string_view property, const PropertyIndexKey& key);

  // ---- Lookups ----------------------------------------------------------

  // The ids under (scope, P, key of value), or null: also for the scope ""
  // and for a value without a key. Does not tell an inactive P from a value
  // without a match; find_in_scope does.
  const IdSet* scoped_ids_for(std::string_view scope, std::string_view property, const PropertyValue& value) const;
  const IdSet* scoped_ids_for_key(std::string_view scope, std::string_view property,
                                  const PropertyIndexKey& key) const;
  // scoped_ids_for_key of many keys in one scope: out[i] gets the ids of
  // keys[i] (out.size() == keys.size()). The scope's value map is found
  // once, and the keys are walked in order with the leaf of each key a few
  // keys ahead fetched into the cache while earlier keys are probed, so the
  // misses of successive keys overlap. A Float key is not probed while no
  // Float key was ever filed (it can only miss).
  void scoped_ids_for_keys(std::string_view scope, std::string_view property,
                           std::span<const PropertyIndexKey> keys, std::span<const IdSet*> out) const;
  // scoped_ids_for_keys of Int keys given as their integers, answering as
  // that call answers for PropertyIndexKey::of_int of each. The integers
  // alone are the whole probe of an integer value only while no Float key
  // was ever filed (else its Float form must be probed too): false, with
  // nothing looked up, when one may have been.
  bool scoped_ids_for_int_keys(std::string_view scope, std::string_view property, std::span<const std::int64_t> keys,
                               std::span<const IdSet*> out) const;
  // The ids under any[P][key], or null.
  const IdSet* any_ids_for_key(std::string_view property, const PropertyIndexKey& key) const;

  // Equality lookup in one scope: unanswered when the scope name is empty,
  // P is not active or the value has no key; otherwise the ids.
  EqualityAnswer find_in_scope(std::string_view scope, std::string_view property, const PropertyValue& value) const;
  // Equality lookup over all scopes: unanswered when P is not all-scope
  // active or the value has no key.
  EqualityAnswer find_in_any_scope(std::string_view property, const PropertyValue& value) const;

  // False while no Float key was ever filed in this state (or a copy it was
  // copied from): a lookup of a Float key can then only miss, and is not
  // made. Never turns back to false, so it errs only towards looking.
  bool may_hold_float_keys() const noexcept { return float_keys_; }

  // ---- Inspection ---------------------------------------------------------

  const PropertyNameSet& active() const noexcept { return *active_; }
  const ScopeTables& scopes() const noexcept { return *scopes_; }
  const PropertyNameSet& any_scope_active() const noexcept { return *any_active_; }
  const PropertyTable& any_scope() const noexcept { return *any_; }
  // The scope's table, or null.
  const PropertyTable* scope(std::string_view name) const noexcept;
  // The scope's value map of P, or null (also for the scope "").
  const ValueIdMap* scoped_value_map(std::string_view scope, std::string_view property) const;

 private:
  CowPtr<PropertyNameSet> active_;
  CowPtr<ScopeTables> scopes_;
  CowPtr<PropertyNameSet> any_active_;
  CowPtr<PropertyTable> any_;
  bool float_keys_ = false;
};

// The scope names of a node: its non-empty labels, or the unlabelled scope
// "" (the empty Name) when it has none.
template <class F>
void for_each_node_scope(std::span<const Name> labels, F&& f) {
  bool any = false;
  for (Name label : labels) {
    if (label.empty()) continue;
    any = true;
    f(label);
  }
  if (!any) f(Name());
}

// The scope names of a relationship: its type, unless the type is empty.
template <class F>
void for_each_relationship_scope(Name type, F&& f) {
  if (!type.empty()) f(type);
}

}  // namespace zelk::store
