/*
 * Turns stored property lists into runtime values, either a List of the keys or a Map of keys to
 * converted values. Two converters do the iterating; the four lookups by id find the record and
 * hand its properties to one of them, so nodes and relationships read alike.
 */
#include "executor/eval/builtins/graph_reads.hpp"

#include <string>
#include <utility>
#include <vector>

#include "executor/value/conversion.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor::builtins {

ZelkValue property_keys(const store::PropsRef& props) {
  ZelkValue::List keys;
  keys.reserve(props.size());
  store::PropsIter it = props.iter();
  while (auto entry = it.next_shared()) keys.emplace_back(std::string(entry->first.view()));
  return ZelkValue(std::move(keys));
}

ZelkValue property_map(const store::PropsRef& props) {
  ValueMap::Entries entries;
  entries.reserve(props.size());
  store::PropsIter it = props.iter();
  while (auto entry = it.next_shared()) {
    // The key is copied into its own string because `entry` lasts for one pass of the loop only.
    entries.emplace_back(std::string(entry->first.view()), from_value_ref(entry->second));
  }
  // The stored order is by key already; from_entries sorts in case a record
  // keeps another order.
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

std::optional<ZelkValue> node_keys(const store::InMemoryGraph& store, std::uint64_t id) {
  // The List is built inside the callback, so no NodeRef leaves it, just the finished value.
  return store.with_node(id, [](const store::NodeRef& node) { return property_keys(node.properties()); });
}

std::optional<ZelkValue> node_properties(const store::InMemoryGraph& store, std::uint64_t id) {
  return store.with_node(id, [](const store::NodeRef& node) { return property_map(node.properties()); });
}

std::optional<ZelkValue> relationship_keys(const store::InMemoryGraph& store, std::uint64_t id) {
  auto rel = store.rel_at(id);
  // A missing relationship ends here, and edge.keys turns the nullopt into Null; a live one
  // without properties goes on and gives an empty List.
  if (!rel) return std::nullopt;
  return property_keys(rel->properties());
}

std::optional<ZelkValue> relationship_properties(const store::InMemoryGraph& store,
                                                 std::uint64_t id) {
  auto rel = store.rel_at(id);
  if (!rel) return std::nullopt;
  return property_map(rel->properties());
}

}  // namespace zelk::executor::builtins
