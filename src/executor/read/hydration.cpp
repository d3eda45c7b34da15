#include "executor/read/hydration.hpp"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "executor/eval/deleted_entities.hpp"
#include "executor/value/conversion.hpp"
#include "executor/value/result_nesting.hpp"
#include "executor/value/value_size.hpp"
#include "executor/value/walk_stack.hpp"
#include "store/graph/graph.hpp"
#include "store/types/property_value.hpp"

namespace zelk::executor {


ZelkValue properties_to_value_map(const store::PropsRef& props) {
  ValueMap::Entries entries;
  entries.reserve(props.size());
  store::PropsIter it = props.iter();
  bool ascending = true;
  while (auto pair = it.next_shared()) {
    std::string key(pair->first.view());
    if (!entries.empty() && !(entries.back().first < key)) ascending = false;
    entries.emplace_back(std::move(key), from_value_ref(pair->second));
  }
  if (ascending) {
    ValueMap map;
    map.reserve(entries.size());
    for (auto& e : entries) map.insert_or_assign(std::move(e.first), std::move(e.second));
    return ZelkValue(std::move(map));
  }
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

ZelkValue hydrate_node_record(const store::NodeRef& node) {
  ZelkValue::List labels;
  store::LabelNames names = node.labels().names();
  while (auto name = names.next()) labels.emplace_back(std::string(name->view()));
  ValueMap map;
  map.reserve(4);
  map.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(node.id())));
  map.insert_or_assign("kind", ZelkValue("node"));
  map.insert_or_assign("labels", ZelkValue(std::move(labels)));
  map.insert_or_assign("properties", properties_to_value_map(node.properties()));
  return ZelkValue(std::move(map));
}

ZelkValue hydrate_relationship_record(const store::RelRef& rel) {
  ValueMap map;
  map.reserve(6);
  map.insert_or_assign("endId", ZelkValue(static_cast<std::int64_t>(rel.dst())));
  map.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(rel.id())));
  map.insert_or_assign("kind", ZelkValue("relationship"));
  map.insert_or_assign("properties", properties_to_value_map(rel.properties()));
  map.insert_or_assign("startId", ZelkValue(static_cast<std::int64_t>(rel.src())));
  map.insert_or_assign("type", ZelkValue(std::string(rel.rel_type().view())));
  return ZelkValue(std::move(map));
}

namespace {

ZelkValue properties_of_record(const store::PropertyMap& props) {
  ValueMap::Entries entries;
  entries.reserve(props.size());
  for (const auto& [key, value] : props) entries.emplace_back(std::string(key.view()), from_property(value));
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

// The map of a node the statement deleted, from the record it kept: the
// node as it was before the delete. Null when no record was kept.
ZelkValue hydrate_deleted_node(const store::InMemoryGraph& graph, std::uint64_t id) {
  const DeletedEntities* deleted = deleted_entities(graph);
  const store::NodeRecord* record = deleted != nullptr ? deleted->node(id) : nullptr;
  if (record == nullptr) return ZelkValue();
  ZelkValue::List labels;
  labels.reserve(record->labels.size());
  for (const store::Name& label : record->labels) labels.emplace_back(std::string(label.view()));
  ValueMap map;
  map.reserve(4);
  map.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(id)));
  map.insert_or_assign("kind", ZelkValue("node"));
  map.insert_or_assign("labels", ZelkValue(std::move(labels)));
  map.insert_or_assign("properties", properties_of_record(record->properties));
  return ZelkValue(std::move(map));
}

// The same for a relationship.
ZelkValue hydrate_deleted_relationship(const store::InMemoryGraph& graph, std::uint64_t id) {
  const DeletedEntities* deleted = deleted_entities(graph);
  const store::RelationshipRecord* record = deleted != nullptr ? deleted->relationship(id) : nullptr;
  if (record == nullptr) return ZelkValue();
  ValueMap map;
  map.reserve(6);
  map.insert_or_assign("endId", ZelkValue(static_cast<std::int64_t>(record->dst)));
  map.insert_or_assign("id", ZelkValue(static_cast<std::int64_t>(id)));
  map.insert_or_assign("kind", ZelkValue("relationship"));
  map.insert_or_assign("properties", properties_of_record(record->properties));
  map.insert_or_assign("startId", ZelkValue(static_cast<std::int64_t>(record->src)));
  map.insert_or_assign("type", ZelkValue(std::string(record->rel_type.view())));
  return ZelkValue(std::move(map));
}

// A node or relationship value becomes its map (or Null); any other value
// stays.
void hydrate_entity(const store::InMemoryGraph& graph, ZelkValue& value) {
  if (value.is_node()) {
    auto hydrated = graph.with_node(value.node_id(), [](const store::NodeRef& n) {
      return hydrate_node_record(n);
    });
    value = hydrated ? std::move(*hydrated) : hydrate_deleted_node(graph, value.node_id());
  } else if (value.is_relationship()) {
    auto rel = graph.rel_at(value.rel_id());
    value = rel ? hydrate_relationship_record(*rel) : hydrate_deleted_relationship(graph, value.rel_id());
  }
}

// The levels the map of a hydrated node or relationship holds at most: the
// map, its properties map, and a stored value's levels.
constexpr std::size_t kHydratedEntityLevels = 2 + store::kMaxValueNesting;
// A limit no value reaches.
constexpr std::size_t kUnboundedLevels = std::numeric_limits<std::size_t>::max() - 1;

ZelkValue& element_to_change(ZelkValue& container, std::size_t i) {
  return container.is_list() ? container.as_list()[i] : container.as_map().sorted_entries()[i].second;
}

const ZelkValue& element(const ZelkValue& container, std::size_t i) noexcept {
  return container.is_list() ? container.as_list()[i] : container.as_map().entries()[i].second;
}

std::size_t element_count(const ZelkValue& container) noexcept {
  return container.is_list() ? container.as_list().size() : container.as_map().size();
}

// Hydrates every node and relationship inside one value, with a heap stack.
//
// A list or map that only the value holds is changed in place. A shared one
// (several places of the value hold its payload, or another value does) is
// never changed: it is walked once, read only, and replaced, at every place
// that holds it, by one new value that shares whatever holds no entity, so
// the result keeps the sharing and a value built by doubling costs its
// distinct parts. Shared parts the measuring walk found without an entity
// are not walked again.
class EntityHydration {
 public:
  EntityHydration(const store::InMemoryGraph& graph, const MeasuredParts& measured) noexcept
      : graph_(graph), measured_(measured) {}

  void run(ZelkValue& root) {
    if (!root.is_list() && !root.is_map()) {
      hydrate_entity(graph_, root);
      return;
    }
    if (root.is_unshared()) {
      levels_.push(Level{&root, &root, nullptr, 0, element_count(root), false});
    } else if (const Settled settled = settle(root); settled.known) {
      if (settled.value != nullptr) root = *settled.value;
      return;
    }
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.size) {
        finish(root);
        continue;
      }
      const std::size_t i = level.next++;
      if (level.place != nullptr) {
        ZelkValue& item = element_to_change(*level.place, i);
        if (!item.is_list() && !item.is_map()) {
          hydrate_entity(graph_, item);
        } else if (item.is_unshared()) {
          levels_.push(Level{&item, &item, nullptr, 0, element_count(item), false});
        } else if (const Settled settled = settle(item); settled.known && settled.value != nullptr) {
          item = *settled.value;
        }
        continue;
      }
      const ZelkValue& item = element(*level.source, i);
      if (item.is_node() || item.is_relationship()) {
        ZelkValue map = item;
        hydrate_entity(graph_, map);
        deliver(std::move(map));
      } else if (item.is_list() || item.is_map()) {
        if (const Settled settled = settle(item); settled.known && settled.value != nullptr) {
          deliver(ZelkValue(*settled.value));
        }
      }
    }
  }

 private:
  // A list or map being walked. In place (`place` set): its elements are
  // changed where they are. Read only: `source` is walked and the new value,
  // made at its first changed element, waits on rebuilt_.
  struct Level {
    const ZelkValue* source;
    ZelkValue* place;
    const void* payload;  // a shared payload, hydrated once for every holder
    std::size_t next;
    std::size_t size;
    bool rebuilt;
  };
  // A shared part as walked: the original, kept alive so that its address
  // names no other list or map while the walk runs, and what replaces it
  // (the original itself when it held no entity).
  struct Part {
    ZelkValue original;
    ZelkValue hydrated;
    bool changed;
  };
  // The answer for a list or map met read only or shared: known with the
  // value that replaces it (null: it stays), or pushed to be walked.
  struct Settled {
    bool known;
    const ZelkValue* value;
  };

  Settled settle(const ZelkValue& item) {
    const void* payload = nullptr;
    if (!item.is_unshared()) {
      payload = shared_payload(item);
      if (const ResultReach* known = measured_.find(payload); known != nullptr && !known->entity) {
        return Settled{true, nullptr};
      }
      if (!parts_.empty()) {
        if (auto it = parts_.find(payload); it != parts_.end()) {
          return Settled{true, it->second.changed ? &it->second.hydrated : nullptr};
        }
      }
      parts_.emplace(payload, Part{item, ZelkValue(), false});
    }
    levels_.push(Level{&item, nullptr, payload, 0, element_count(item), false});
    return Settled{false, nullptr};
  }

  // Hands a changed element to the read-only level on top, making its new
  // value first.
  void deliver(ZelkValue value) {
    Level& level = levels_.back();
    if (!level.rebuilt) {
      rebuilt_.emplace_back(*level.source);
      level.rebuilt = true;
    }
    element_to_change(rebuilt_.back(), level.next - 1) = std::move(value);
  }

  // Ends the level on top: a read-only one hands its new value, if any, to
  // its holder.
  void finish(ZelkValue& root) {
    const Level done = levels_.back();
    levels_.pop();
    if (done.place != nullptr) return;
    ZelkValue result;
    if (done.rebuilt) {
      result = std::move(rebuilt_.back());
      rebuilt_.pop_back();
    }
    if (done.payload != nullptr) {
      Part& part = parts_.find(done.payload)->second;
      part.changed = done.rebuilt;
      if (done.rebuilt) part.hydrated = result;
    }
    if (!done.rebuilt) return;
    if (levels_.empty()) {
      root = std::move(result);
    } else if (Level& holder = levels_.back(); holder.place != nullptr) {
      element_to_change(*holder.place, holder.next - 1) = std::move(result);
    } else {
      deliver(std::move(result));
    }
  }

  const store::InMemoryGraph& graph_;
  const MeasuredParts& measured_;
  WalkStack<Level> levels_;
  std::vector<ZelkValue> rebuilt_;
  std::unordered_map<const void*, Part> parts_;
};

}  // namespace

ZelkValue hydrate_value(const store::InMemoryGraph& graph, ZelkValue value) {
  MeasuredParts measured;
  if (!result_reach(value, kUnboundedLevels, measured).entity) return value;
  EntityHydration(graph, measured).run(value);
  return value;
}

// The decision is made on the values themselves, not on the plan that made
// them: whatever expression put a node into a list, a map or a function's
// answer, the row that reaches the caller holds maps only. One walk over
// each list or map of the row finds both whether it holds an entity and
// how deep it nests, so a row of named inline values without entities
// passes untouched after that one walk, measured.
std::optional<ExecutorError> hydrate_row(const store::InMemoryGraph& graph, Row& row) {
  bool rebuild = false;
  bool deep = false;
  bool large = false;
  // Whether the hydrated row must be measured again: an entity's map adds
  // levels the first walk only bounds.
  bool remeasure = false;
  // Bit k: the k-th filled slot holds an entity (from the 64th on, assumed).
  std::uint64_t entities = 0;
  std::size_t k = 0;
  MeasuredParts measured;
  row.for_each_entry([&](const RowEntry& e) {
    const std::uint64_t bit = k < 64 ? std::uint64_t{1} << k : 0;
    ++k;
    rebuild = rebuild || !e.column_name() || e.is_shared();
    const ZelkValue& v = e.value();
    switch (v.kind()) {
      case ZelkValue::Kind::Node:
      case ZelkValue::Kind::Relationship:
        entities |= bit;
        rebuild = true;
        return;
      case ZelkValue::Kind::List:
      case ZelkValue::Kind::Map: {
        if (deep || large) return;
        const ResultReach reach = result_reach(v, kMaxResultNesting, measured);
        if (reach.levels > kMaxResultNesting) {
          deep = true;
        } else if (!reach.added.within_limits() && unfolding_adds_past_limits(v)) {
          // Past the bounds by a count that takes parts met in earlier
          // values as met again: measured on its own to be sure.
          large = true;
        } else if (reach.entity) {
          entities |= bit;
          rebuild = true;
          remeasure = remeasure || reach.levels - 1 + kHydratedEntityLevels > kMaxResultNesting;
        }
        return;
      }
      default: return;
    }
  });
  if (deep) return result_nesting_error();
  if (large) return value_too_large_error();
  if (!rebuild) return std::nullopt;
  Row out;
  k = 0;
  for (NamedValue& nv : std::move(row).into_iter_named()) {
    if (k >= 64 || (entities >> k & 1) != 0) EntityHydration(graph, measured).run(nv.value);
    ++k;
    out.set_named(nv.var, std::move(nv.name), SlotValue::inline_value(std::move(nv.value)));
  }
  row = std::move(out);
  if (!remeasure) return std::nullopt;
  MeasuredParts remeasured;
  row.for_each_entry([&](const RowEntry& e) {
    deep = deep || result_reach(e.value(), kMaxResultNesting, remeasured).levels > kMaxResultNesting;
  });
  if (deep) return result_nesting_error();
  return std::nullopt;
}

}  // namespace zelk::executor
