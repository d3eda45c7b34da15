// The entity-level change records of the change feed: what one committed
// write did to nodes and relationships, built from its mutation events.
// Schema events (index and constraint creation and removal) give none.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "store/types/property_map.hpp"

namespace zelk::database::change_feed {

struct NodeCreated {
  std::uint64_t id = 0;
  std::vector<std::string> labels;
  store::PropertyMap properties;
};

// The node's state after the write, with the keys set and removed and the
// labels added and removed (each in ascending byte order).
struct NodeUpdated {
  std::uint64_t id = 0;
  std::vector<std::string> labels;
  store::PropertyMap properties;
  std::vector<std::string> properties_set;
  std::vector<std::string> properties_removed;
  std::vector<std::string> labels_added;
  std::vector<std::string> labels_removed;
};

// The node as it was before the deletion; empty when no pre-image was kept.
struct NodeDeleted {
  std::uint64_t id = 0;
  std::vector<std::string> labels;
  store::PropertyMap properties;
};

struct RelationshipCreated {
  std::uint64_t id = 0;
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  std::string rel_type;
  store::PropertyMap properties;
};

struct RelationshipUpdated {
  std::uint64_t id = 0;
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  std::string rel_type;
  store::PropertyMap properties;
  std::vector<std::string> properties_set;
  std::vector<std::string> properties_removed;
};

struct RelationshipDeleted {
  std::uint64_t id = 0;
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  std::string rel_type;
  store::PropertyMap properties;
};

// The whole graph was emptied.
struct Cleared {};

using Change = std::variant<NodeCreated, NodeUpdated, NodeDeleted, RelationshipCreated,
                            RelationshipUpdated, RelationshipDeleted, Cleared>;

// The changes of one commit under its sequence number. Shared and
// immutable: the hub and every subscriber queue hold the same batch.
struct ChangeBatch {
  std::uint64_t sequence = 0;
  std::vector<Change> changes;
};

}  // namespace zelk::database::change_feed
