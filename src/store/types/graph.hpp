// The owned records of nodes and relationships: what the store's lookups
// return, what the record views produce on demand and what snapshots carry.
// Both own their contents: copying one copies the property values deeply
// and the (free to copy) interned names.
#pragma once

#include <cstdint>

#include "store/types/name.hpp"
#include "store/types/property_map.hpp"

namespace zelk::store {

struct NodeRecord {
  std::uint64_t id = 0;  // the node's slot number
  Labels labels;         // in the node's order
  PropertyMap properties;

  friend bool operator==(const NodeRecord&, const NodeRecord&) = default;
};

struct RelationshipRecord {
  std::uint64_t id = 0;
  std::uint64_t src = 0;  // source node id
  std::uint64_t dst = 0;  // target node id
  Name rel_type;
  PropertyMap properties;

  friend bool operator==(const RelationshipRecord&, const RelationshipRecord&) = default;
};

}  // namespace zelk::store
