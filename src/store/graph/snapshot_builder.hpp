// Building a graph from a snapshot's parts handed in one at a time: the
// counters, then every node in payload order, then every relationship, then
// the index, constraint and vector-index catalogue. A loader that decodes a
// snapshot body as it reads it hands each record over as soon as its
// properties are complete, so only a batch of records is ever held beside
// the graph being built.
//
// The checks and errors are load_snapshot_payload's, which builds through
// this class: the ids (validate_snapshot_ids) and the catalogue's nesting
// (validate_snapshot_catalog) are the caller's to check first, in that
// order; each record is checked as it is placed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "store/graph/distinct_stats.hpp"
#include "store/graph/graph.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {

class InMemoryGraph::SnapshotBuilder {
 public:
  SnapshotBuilder(std::uint64_t next_node_id, std::uint64_t next_relationship_id);

  // Places the nodes, which come in payload order before any relationship.
  // Each record's properties are moved into the graph and left empty.
  // The first failure is returned; the builder is then of no further use.
  std::expected<void, SnapshotError> add_nodes(std::span<NodeRecord> nodes);
  // Places the relationships, in payload order, after every node.
  std::expected<void, SnapshotError> add_relationships(std::span<RelationshipRecord> relationships);
  // Registers the indexes (those constraints own are left to the
  // constraints), restores the saved HNSW graphs and registers the
  // constraints, each checked against the loaded records.
  std::expected<SnapshotMeta, SnapshotError> finish(const std::vector<IndexDefinition>& indexes,
                                                    const std::vector<ConstraintDefinition>& constraints,
                                                    const std::vector<VectorIndexSnapshot>& vector_indexes);
  // Replaces `target` by the built graph, which takes over its mutation
  // recorder. Only after finish() succeeded.
  void install_into(InMemoryGraph& target) &&;

 private:
  InMemoryGraph g_;
  DistinctBuilder node_distinct_;
  DistinctBuilder relationship_distinct_;
  std::uint64_t node_count_ = 0;
  std::uint64_t relationship_count_ = 0;
};

}  // namespace zelk::store
