#include "executor/read/hydration.hpp"

#include <algorithm>
#include <vector>

#include "executor/eval/deleted_entities.hpp"
#include "executor/value/conversion.hpp"
#include "executor/value/nesting.hpp"
#include "store/graph/graph.hpp"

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

void hydrate_nested(const store::InMemoryGraph& graph, ZelkValue& root);

void hydrate_in_place(const store::InMemoryGraph& graph, ZelkValue& value) {
  switch (value.kind()) {
    case ZelkValue::Kind::Node: {
      auto hydrated = graph.with_node(value.node_id(), [](const store::NodeRef& n) {
        return hydrate_node_record(n);
      });
      value = hydrated ? std::move(*hydrated) : hydrate_deleted_node(graph, value.node_id());
      return;
    }
    case ZelkValue::Kind::Relationship: {
      auto rel = graph.rel_at(value.rel_id());
      value = rel ? hydrate_relationship_record(*rel) : hydrate_deleted_relationship(graph, value.rel_id());
      return;
    }
    case ZelkValue::Kind::List:
    case ZelkValue::Kind::Map: {
      const NestingLevel level;
      if (!level.entered()) {
        hydrate_nested(graph, value);
      } else if (value.is_list()) {
        for (ZelkValue& item : value.as_list()) hydrate_in_place(graph, item);
      } else {
        for (auto& entry : value.as_map()) hydrate_in_place(graph, entry.second);
      }
      return;
    }
    default: return;
  }
}

// hydrate_in_place over a list or map with a heap stack.
void hydrate_nested(const store::InMemoryGraph& graph, ZelkValue& root) {
  std::vector<ZelkValue*> work{&root};
  const auto visit = [&](ZelkValue& v) {
    if (v.is_list() || v.is_map()) {
      work.push_back(&v);
    } else {
      hydrate_in_place(graph, v);
    }
  };
  while (!work.empty()) {
    ZelkValue* v = work.back();
    work.pop_back();
    if (v->is_list()) {
      for (ZelkValue& item : v->as_list()) visit(item);
    } else {
      for (auto& entry : v->as_map()) visit(entry.second);
    }
  }
}

}  // namespace

ZelkValue hydrate_value(const store::InMemoryGraph& graph, ZelkValue value) {
  hydrate_in_place(graph, value);
  return value;
}

namespace {

// Whether a value is, or holds at any depth of lists and maps, a node or a
// relationship.
bool holds_entity_nested(const ZelkValue& root);

bool holds_entity(const ZelkValue& value) {
  switch (value.kind()) {
    case ZelkValue::Kind::Node:
    case ZelkValue::Kind::Relationship: return true;
    case ZelkValue::Kind::List:
    case ZelkValue::Kind::Map: {
      const NestingLevel level;
      if (!level.entered()) return holds_entity_nested(value);
      if (value.is_list()) {
        return std::any_of(value.as_list().begin(), value.as_list().end(), holds_entity);
      }
      return std::any_of(value.as_map().begin(), value.as_map().end(),
                         [](const ValueMap::Entry& e) { return holds_entity(e.second); });
    }
    default: return false;
  }
}

// holds_entity over a list or map with a heap stack.
bool holds_entity_nested(const ZelkValue& root) {
  std::vector<const ZelkValue*> work{&root};
  while (!work.empty()) {
    const ZelkValue* v = work.back();
    work.pop_back();
    if (v->is_node() || v->is_relationship()) return true;
    if (v->is_list()) {
      for (const ZelkValue& item : v->as_list()) work.push_back(&item);
    } else if (v->is_map()) {
      for (const auto& entry : v->as_map()) work.push_back(&entry.second);
    }
  }
  return false;
}

// Whether hydrate_row would change the row: a slot without a name, a
// shared value, or a value that holds an entity.
bool row_needs_hydration(const Row& row) {
  bool needs = false;
  row.for_each_entry([&](const RowEntry& e) {
    needs = needs || !e.column_name() || e.is_shared() || holds_entity(e.value());
  });
  return needs;
}

}  // namespace

// The decision is made on the values themselves, not on the plan that made
// them: whatever expression put a node into a list, a map or a function's
// answer, the row that reaches the caller holds maps only. A row of named
// inline values without entities passes untouched, so the check costs one
// walk over the values.
Row hydrate_row(const store::InMemoryGraph& graph, Row row) {
  if (!row_needs_hydration(row)) return row;
  Row out;
  for (NamedValue& nv : std::move(row).into_iter_named()) {
    if (holds_entity(nv.value)) hydrate_in_place(graph, nv.value);
    out.set_named(nv.var, std::move(nv.name), SlotValue::inline_value(std::move(nv.value)));
  }
  return out;
}

}  // namespace zelk::executor
