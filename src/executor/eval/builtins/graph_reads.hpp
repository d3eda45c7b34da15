// Reads of node and relationship records shared by the node, value and edge
// namespaces: keys and properties of a live record, Null for a vanished one.
#pragma once

#include <cstdint>
#include <optional>

#include "executor/value/zelk_value.hpp"

namespace zelk::store {
class InMemoryGraph;
class PropsRef;
}  // namespace zelk::store

namespace zelk::executor::builtins {

// The property keys of the list in stored order, as Strings.
ZelkValue property_keys(const store::PropsRef& props);
// Every property of the list converted to runtime values, a Map by key.
ZelkValue property_map(const store::PropsRef& props);

// The same for the node or relationship with that id; nothing when no live
// record has it.
std::optional<ZelkValue> node_keys(const store::InMemoryGraph& store, std::uint64_t id);
std::optional<ZelkValue> node_properties(const store::InMemoryGraph& store, std::uint64_t id);
std::optional<ZelkValue> relationship_keys(const store::InMemoryGraph& store, std::uint64_t id);
std::optional<ZelkValue> relationship_properties(const store::InMemoryGraph& store,
                                                 std::uint64_t id);

}  // namespace zelk::executor::builtins
