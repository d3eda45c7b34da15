// InMemoryGraph: the index upkeep the mutators call, gathered in one place.
//
// No index structure is part of the store yet, so none of these has work to
// do: the equality index answers that no key is active, and the secondary
// upkeep has no TEXT, RANGE, POINT, vector or full-text index to keep. The
// mutators already call each hook at its fixed step with everything it
// needs; the index code fills the bodies.
#include "store/memory/graph.hpp"

namespace zelk::store {

bool InMemoryGraph::node_key_indexed(std::string_view /*key*/) const {
  // Keys become active when an equality index is built on them; the
  // counter stays 0 until then.
  return false;
}

bool InMemoryGraph::relationship_key_indexed(std::string_view /*key*/) const { return false; }

void InMemoryGraph::equality_insert_with_scopes(StoredIndexEntity /*entity*/, std::uint64_t /*id*/,
                                                std::span<const Name> /*scopes*/, Name /*key*/,
                                                const ValueRef& /*value*/) {}

void InMemoryGraph::equality_remove_with_scopes(StoredIndexEntity /*entity*/, std::uint64_t /*id*/,
                                                std::span<const Name> /*scopes*/, Name /*key*/,
                                                const ValueRef& /*value*/) {}

void InMemoryGraph::index_node_scope_properties_if_active(std::uint64_t /*id*/,
                                                          std::string_view /*scope*/,
                                                          const PropertyMap& /*properties*/) {}

void InMemoryGraph::unindex_node_scope_properties_if_active(std::uint64_t /*id*/,
                                                            std::string_view /*scope*/,
                                                            const PropertyMap& /*properties*/) {}

void InMemoryGraph::update_secondary_property(StoredIndexEntity /*entity*/,
                                              std::span<const Name> /*scopes*/,
                                              std::uint64_t /*id*/, Name /*key*/,
                                              std::optional<ValueRef> /*previous*/,
                                              std::optional<ValueRef> /*value*/) {}

void InMemoryGraph::maintain_node_secondary_indexes(const NodeRecord& /*record*/,
                                                    RecordChange /*change*/) {}

void InMemoryGraph::maintain_relationship_secondary_indexes(const RelationshipRecord& /*record*/,
                                                            RecordChange /*change*/) {}

void InMemoryGraph::add_indexed_pairs(GraphStats& /*stats*/) const {
  // The catalogue holds no definition yet, so no pair is covered.
  const auto catalog = index_catalog_.read();
}

}  // namespace zelk::store
