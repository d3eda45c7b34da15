// InMemoryGraph: building a snapshot payload from a graph, and rebuilding a
// graph from one.
#include <set>
#include <string>
#include <utility>

#include "store/graph/distinct_stats.hpp"
#include "store/graph/graph.hpp"
#include "store/graph/snapshot.hpp"
#include "store/graph/snapshot_builder.hpp"
#include "store/snapshot.hpp"

namespace zelk::store {

namespace {

// How many relationships ahead of the one being placed the loader starts
// loading the memory of their ends.
constexpr std::size_t kPrefetchAhead = 16;

std::unexpected<SnapshotError> refuse(std::string message) {
  return std::unexpected(SnapshotError::decode(std::move(message)));
}

}  // namespace

SnapshotPayload InMemoryGraph::snapshot_catalog() const {
  SnapshotPayload payload;
  payload.vector_indexes = vector_indexes(StoredIndexEntity::Node).read()->to_snapshots(
      StoredIndexEntity::Node);
  {
    std::vector<VectorIndexSnapshot> rels =
        vector_indexes(StoredIndexEntity::Relationship).read()->to_snapshots(
            StoredIndexEntity::Relationship);
    payload.vector_indexes.insert(payload.vector_indexes.end(),
                                  std::make_move_iterator(rels.begin()),
                                  std::make_move_iterator(rels.end()));
  }
  {
    // Lock order: the index catalogue, then the constraint catalogue inside
    // it; released in the reverse order.
    const auto indexes = index_catalog_.read();
    payload.indexes = indexes->list();
    const auto constraints = constraint_catalog_.read();
    payload.constraints = constraints->list();
  }
  payload.next_node_id = next_node_id_;
  payload.next_relationship_id = next_relationship_id_;
  return payload;
}

SnapshotPayload InMemoryGraph::snapshot_payload() const {
  SnapshotPayload payload = snapshot_catalog();
  payload.nodes.reserve(node_count_);
  for (auto [id, node] : iter_nodes()) payload.nodes.push_back(node.to_record());
  payload.relationships.reserve(relationship_count_);
  for (auto [id, rel] : iter_rels()) payload.relationships.push_back(rel.to_record());
  return payload;
}

std::expected<SnapshotMeta, SnapshotError> InMemoryGraph::load_snapshot_payload(
    SnapshotPayload payload) {
  if (auto ok = validate_snapshot_records(payload); !ok) return std::unexpected(ok.error());
  SnapshotBuilder builder(payload.next_node_id, payload.next_relationship_id);
  if (auto ok = builder.add_nodes(payload.nodes); !ok) return std::unexpected(ok.error());
  // The records' values are in the graph now: the payload and the graph
  // never both hold every value.
  payload.nodes = std::vector<NodeRecord>();
  if (auto ok = builder.add_relationships(payload.relationships); !ok) return std::unexpected(ok.error());
  payload.relationships = std::vector<RelationshipRecord>();
  auto meta = builder.finish(payload.indexes, payload.constraints, payload.vector_indexes);
  if (!meta) return std::unexpected(meta.error());
  std::move(builder).install_into(*this);
  return meta;
}

// Everything is built into `g_`; the target graph is touched only by
// install_into.
InMemoryGraph::SnapshotBuilder::SnapshotBuilder(std::uint64_t next_node_id,
                                                std::uint64_t next_relationship_id) {
  g_.raise_next_node_id(next_node_id);
  g_.raise_next_relationship_id(next_relationship_id);
}

std::expected<void, SnapshotError> InMemoryGraph::SnapshotBuilder::add_nodes(std::span<NodeRecord> nodes) {
  InMemoryGraph& g = g_;
  for (NodeRecord& node : nodes) {
    if (auto ok = validate_node_record(node); !ok) return std::unexpected(ok.error());
    for (const Name& label : node.labels) node_distinct_.add_all(label, node.properties);
    if (g.node_blob(node.id) != nullptr) {
      return refuse("duplicate node id " + std::to_string(node.id) + " in snapshot payload");
    }
    if (auto slot = g.ensure_node_slot_checked(node.id); !slot) return refuse(slot.error());
    g.put_node_at_slot(node.id, node);
    for (const Name& label : node.labels) g.insert_node_label_index(node.id, label);
    node.properties = PropertyMap();
    ++node_count_;
  }
  return {};
}

std::expected<void, SnapshotError> InMemoryGraph::SnapshotBuilder::add_relationships(
    std::span<RelationshipRecord> rels) {
  InMemoryGraph& g = g_;
  for (std::size_t i = 0; i < rels.size(); ++i) {
    // The two ends of a relationship are usually far apart in memory, and
    // so are those of the next ones: start loading the slots and adjacency
    // vector entries a few relationships ahead, and the lists those
    // entries point to a few less ahead, so the cache misses overlap.
    if (i + kPrefetchAhead < rels.size()) {
      const RelationshipRecord& ahead = rels[i + kPrefetchAhead];
      __builtin_prefetch(g.node_slots_.get(ahead.src));
      __builtin_prefetch(g.node_slots_.get(ahead.dst));
      __builtin_prefetch(g.outgoing_.get(ahead.src));
      __builtin_prefetch(g.incoming_.get(ahead.dst));
    }
    if (i + kPrefetchAhead / 2 < rels.size()) {
      const RelationshipRecord& ahead = rels[i + kPrefetchAhead / 2];
      g.prefetch_adjacency(ahead.src, AdjacencySide::Outgoing);
      g.prefetch_adjacency(ahead.dst, AdjacencySide::Incoming);
    }
    RelationshipRecord& rel = rels[i];
    if (auto ok = validate_relationship_record(rel); !ok) return std::unexpected(ok.error());
    if (g.rel_blob(rel.id) != nullptr) {
      return refuse("duplicate relationship id " + std::to_string(rel.id) +
                    " in snapshot payload");
    }
    if (g.node_blob(rel.src) == nullptr) {
      return refuse("relationship " + std::to_string(rel.id) + " references missing source node " +
                    std::to_string(rel.src));
    }
    if (g.node_blob(rel.dst) == nullptr) {
      return refuse("relationship " + std::to_string(rel.id) + " references missing target node " +
                    std::to_string(rel.dst));
    }
    if (auto slot = g.ensure_rel_slot_checked(rel.id); !slot) return refuse(slot.error());
    g.put_rel_at_slot(rel.id, rel);
    g.attach_relationship(rel);
    relationship_distinct_.add_all(rel.rel_type, rel.properties);
    rel.properties = PropertyMap();
    ++relationship_count_;
  }
  return {};
}

std::expected<SnapshotMeta, SnapshotError> InMemoryGraph::SnapshotBuilder::finish(
    const std::vector<IndexDefinition>& indexes, const std::vector<ConstraintDefinition>& constraints,
    const std::vector<VectorIndexSnapshot>& vector_indexes) {
  InMemoryGraph& g = g_;
  g.set_distinct_stats(node_distinct_.finish(), relationship_distinct_.finish());

  // The indexes, filled from the loaded records. Indexes that constraints
  // own are left to the constraints, which recreate them. Nothing is
  // recorded: `g` has no recorder yet.
  std::set<std::string, std::less<>> owned;
  for (const ConstraintDefinition& constraint : constraints) {
    if (auto name = owned_index_name(constraint)) owned.insert(std::move(*name));
  }
  for (const IndexDefinition& index : indexes) {
    if (owned.contains(index.name)) continue;
    auto registered = g.register_index_with_recording(request_from_definition(index), true, true);
    if (!registered) return refuse("index `" + index.name + "`: " + registered.error().display());
    // A valid catalogue holds neither two definitions of one name nor two
    // equivalent ones; a payload that does is refused rather than loaded
    // without one of them.
    if (!registered->created) {
      IndexDefinition existing = std::move(registered->definition);
      const CreateIndexError clash = existing.name == index.name
                                         ? CreateIndexError::name_exists(std::move(existing))
                                         : CreateIndexError::equivalent_index_exists(std::move(existing));
      return refuse("index `" + index.name + "`: " + clash.display());
    }
  }

  // A saved HNSW graph replaces the one population built, when an index of
  // that name, label and property with an HNSW backend exists; others are
  // ignored.
  for (const VectorIndexSnapshot& saved : vector_indexes) {
    auto restored = g.vector_indexes(saved.entity).write()->restore(saved);
    if (!restored) {
      return refuse("vector index `" + saved.name + "`: " + restored.error().message);
    }
  }

  // The constraints last, each checked against the loaded data.
  for (const ConstraintDefinition& constraint : constraints) {
    auto registered = g.register_constraint(request_from_definition(constraint), true);
    if (!registered) {
      return refuse("constraint `" + constraint.name + "`: " + registered.error().display());
    }
    if (registered->kind == RegisterConstraintOutcome::Kind::AlreadyExists) {
      const CreateConstraintError clash(CreateConstraintError::Kind::EquivalentExists,
                                        registered->definition.name);
      return refuse("constraint `" + constraint.name + "`: " + clash.display());
    }
  }

  SnapshotMeta meta;
  meta.format_version = 1;
  meta.node_count = node_count_;
  meta.relationship_count = relationship_count_;
  return meta;
}

void InMemoryGraph::SnapshotBuilder::install_into(InMemoryGraph& target) && {
  g_.set_mutation_recorder(std::move(target.recorder_));
  target = std::move(g_);
}

}  // namespace zelk::store
