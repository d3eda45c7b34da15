// A small stand-in for the graph in the equality and range index tests: it
// holds nodes and relationships in plain maps, drives the indexes through
// the same calls the store makes on each mutation, and computes by brute
// force what each index must hold.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/intern.hpp"
#include "store/index/property_index.hpp"
#include "store/index/sorted_property_index.hpp"

namespace zelk::store::testing {

using Ids = std::vector<std::uint64_t>;
// scope -> property -> key -> ids
using IndexDump = std::map<std::string, std::map<std::string, std::map<PropertyIndexKey, Ids>>>;

inline Ids to_ids(const IdSet& set) { return set.to_vec(); }

// The ordered map drops the order in which for_each visits the entries, so two maps with equal
// entries but differently laid out leaves dump equal.
inline std::map<PropertyIndexKey, Ids> dump_map(const ValueIdMap& map) {
  std::map<PropertyIndexKey, Ids> out;
  map.for_each([&](const PropertyIndexKey& k, const IdSet& ids) { out.emplace(k, to_ids(ids)); });
  return out;
}

// A scope whose table has no properties leaves no trace, because out[scope] is reached only inside
// the inner loop. A property whose map is empty does show, as an empty entry, so comparing with
// expected_node_scopes also checks that emptied maps are gone.
inline IndexDump dump_scopes(const PropertyIndexState& state) {
  IndexDump out;
  for (const auto& [scope, table] : state.scopes()) {
    for (const auto& [property, map] : *table) out[scope.str()][property.str()] = dump_map(map);
  }
  return out;
}

inline std::map<std::string, std::map<PropertyIndexKey, Ids>> dump_any(const PropertyIndexState& state) {
  std::map<std::string, std::map<PropertyIndexKey, Ids>> out;
  for (const auto& [property, map] : state.any_scope()) out[property.str()] = dump_map(map);
  return out;
}

// The labels should be distinct: node_scopes gives one scope per non-empty entry, and add_label
// skips a label already held.
struct ModelNode {
  std::vector<Name> labels;
  PropertyMap properties;
};

struct ModelRel {
  Name type;
  PropertyMap properties;
};

// Each mutation changes the plain maps and passes the index the old or new values it needs to
// adjust its entries. The expected_ methods then rebuild the contents from the plain maps alone,
// taking only the set of active properties from the index.
class IndexModel {
 public:
  // Iteration runs by ascending id, so the id lists built by the brute-force scans come out
  // ascending too.
  std::map<std::uint64_t, ModelNode> nodes;
  std::map<std::uint64_t, ModelRel> rels;
  PropertyIndexState node_index;
  PropertyIndexState rel_index;

  // ---- Mutations, each followed by the index upkeep the store runs ------

  void create_node(std::uint64_t id, std::vector<Name> labels, PropertyMap properties) {
    // The id must be new: an existing node would be overwritten here without its old values being
    // passed to the index. The index reads from the stored node, since the parameters have been
    // moved from.
    ModelNode& n = nodes[id] = ModelNode{std::move(labels), std::move(properties)};
    node_index.node_created(id, n.labels, n.properties);
  }
  void delete_node(std::uint64_t id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    // The index is told before the erase, because the labels and properties passed to it live in
    // the node being erased.
    node_index.node_deleted(id, it->second.labels, it->second.properties);
    nodes.erase(it);
  }
  void set_node_property(std::uint64_t id, Name key, PropertyValue value) {
    ModelNode& n = nodes.at(id);
    // The insert hands back the value it replaced, or nothing if the key was new, and the index
    // then gets a null old value. The new value is passed on unmoved because the index call below
    // still needs it.
    std::optional<PropertyValue> old = n.properties.insert(key, value);
    node_index.node_property_set(id, n.labels, key, old ? &*old : nullptr, value);
  }
  void remove_node_property(std::uint64_t id, Name key) {
    ModelNode& n = nodes.at(id);
    const PropertyValue* old = n.properties.get(key.view());
    if (!old) return;
    // Copied because the pointer leads into n.properties, which is replaced before the index is
    // told.
    PropertyValue old_value = *old;
    PropertyMap rest;
    for (const auto& [k, v] : n.properties) {
      if (k != key) rest.insert(k, v);
    }
    n.properties = std::move(rest);
    node_index.node_property_removed(id, n.labels, key, old_value);
  }
  void add_label(std::uint64_t id, Name label) {
    ModelNode& n = nodes.at(id);
    for (Name l : n.labels) {
      if (l == label) return;
    }
    n.labels.push_back(label);
    // The index gets the labels as they stand after the addition. For a node that had none, the
    // list is just the new label, and the node moves from the "" scope to that label's.
    node_index.node_label_added(id, n.labels, label, n.properties);
  }
  void remove_label(std::uint64_t id, Name label) {
    ModelNode& n = nodes.at(id);
    auto it = std::find(n.labels.begin(), n.labels.end(), label);
    if (it == n.labels.end()) return;
    n.labels.erase(it);
    // The labels passed are those left after the removal; an empty list means the node now belongs
    // to the "" scope.
    node_index.node_label_removed(id, n.labels, label, n.properties);
  }
  void create_rel(std::uint64_t id, Name type, PropertyMap properties) {
    ModelRel& r = rels[id] = ModelRel{type, std::move(properties)};
    rel_index.relationship_created(id, r.type, r.properties);
  }
  void delete_rel(std::uint64_t id) {
    auto it = rels.find(id);
    if (it == rels.end()) return;
    rel_index.relationship_deleted(id, it->second.type, it->second.properties);
    rels.erase(it);
  }
  void set_rel_property(std::uint64_t id, Name key, PropertyValue value) {
    ModelRel& r = rels.at(id);
    std::optional<PropertyValue> old = r.properties.insert(key, value);
    rel_index.relationship_property_set(id, r.type, key, old ? &*old : nullptr, value);
  }

  // ---- Activation through the scans -------------------------------------

  bool activate_node_property(Name property) {
    return node_index.activate_from_scan(StoredIndexEntity::Node, property, [&](PropertyIndexState::ScanSink sink) {
      // Counted inside the callback, so a call to activate_node_property raises the count only if
      // the index really runs the scan.
      ++scans;
      for (const auto& [id, n] : nodes) {
        if (const PropertyValue* v = n.properties.get(property.view())) sink(id, n.labels, ValueRef::of(*v));
      }
    });
  }
  bool activate_rel_property(Name property) {
    return rel_index.activate_from_scan(StoredIndexEntity::Relationship, property,
                                        [&](PropertyIndexState::ScanSink sink) {
                                          ++scans;
                                          for (const auto& [id, r] : rels) {
                                            const PropertyValue* v = r.properties.get(property.view());
                                            // The single type is passed as a span of one name, the
                                            // same form in which a node's labels reach the sink.
                                            if (v) sink(id, std::span<const Name>(&r.type, 1), ValueRef::of(*v));
                                          }
                                        });
  }
  int scans = 0;

  // ---- What the indexes must hold --------------------------------------

  static std::vector<std::string> node_scopes(const std::vector<Name>& labels) {
    // Labels {A, B} give A and B, while {} and {""} both give the one scope "". An empty label
    // beside a real one adds nothing.
    std::vector<std::string> out;
    for (Name l : labels) {
      if (!l.empty()) out.push_back(l.str());
    }
    if (out.empty()) out.push_back("");
    return out;
  }

  IndexDump expected_node_scopes() const {
    IndexDump out;
    for (Name p : node_index.active()) {
      for (const auto& [id, n] : nodes) {
        const PropertyValue* v = n.properties.get(p.view());
        if (!v) continue;
        std::optional<PropertyIndexKey> k = PropertyIndexKey::from_value(*v);
        // A value with no key form, such as NaN, is filed in no scope.
        if (!k) continue;
        for (const std::string& s : node_scopes(n.labels)) out[s][p.str()][*k].push_back(id);
      }
    }
    return out;
  }

  std::map<std::string, std::map<PropertyIndexKey, Ids>> expected_node_any() const {
    std::map<std::string, std::map<PropertyIndexKey, Ids>> out;
    // Each node counts once per property here, whatever its labels.
    for (Name p : node_index.any_scope_active()) {
      for (const auto& [id, n] : nodes) {
        const PropertyValue* v = n.properties.get(p.view());
        if (!v) continue;
        if (std::optional<PropertyIndexKey> k = PropertyIndexKey::from_value(*v)) out[p.str()][*k].push_back(id);
      }
    }
    return out;
  }

  IndexDump expected_rel_scopes() const {
    IndexDump out;
    for (Name p : rel_index.active()) {
      for (const auto& [id, r] : rels) {
        const PropertyValue* v = r.properties.get(p.view());
        // A relationship with an empty type is expected nowhere, unlike a node without labels,
        // which has the "" scope.
        if (!v || r.type.empty()) continue;
        if (std::optional<PropertyIndexKey> k = PropertyIndexKey::from_value(*v)) {
          out[r.type.str()][p.str()][*k].push_back(id);
        }
      }
    }
    return out;
  }

  // Ids of the nodes in a scope (a label, or "" for none) whose value of p
  // has the key of `value`, by a scan.
  Ids scan_nodes(std::optional<std::string> label, const std::string& p, const PropertyValue& value) const {
    Ids out;
    std::optional<PropertyIndexKey> want = PropertyIndexKey::from_value(value);
    for (const auto& [id, n] : nodes) {
      if (label && std::find(n.labels.begin(), n.labels.end(), *label) == n.labels.end()) continue;
      const PropertyValue* v = n.properties.get(p);
      if (!v) continue;
      std::optional<PropertyIndexKey> k = PropertyIndexKey::from_value(*v);
      // A probe with no key form matches nothing, not even a stored value that has none either.
      if (k && want && *k == *want) out.push_back(id);
    }
    return out;
  }
};

}  // namespace zelk::store::testing
