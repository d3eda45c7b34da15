// Stand-ins for the index and constraint structures a graph holds whose code
// is not part of the store yet: the index and constraint catalogues, the
// equality property index, and the TEXT, RANGE, POINT and full-text
// registries, and the index and constraint requests carried by the schema
// mutation events. Each is an empty value with distinct name so that it
// never collides with the real type; the code that brings a real structure
// replaces its stand-in in the graph's fields (graph.hpp), in the upkeep
// hooks (graph_index_upkeep.cpp) and in the events (store/mutation.hpp).
#pragma once

namespace zelk::store {

// The request of CREATE INDEX as received.
struct IndexRequestStandIn {
  friend bool operator==(const IndexRequestStandIn&, const IndexRequestStandIn&) = default;
};

// Index definitions by name.
struct IndexCatalogStandIn {};
// The equality property index of one entity kind.
struct PropertyIndexStateStandIn {};
// A registry of TEXT, RANGE, POINT or full-text indexes of one entity kind.
struct IndexRegistryStandIn {};

}  // namespace zelk::store
