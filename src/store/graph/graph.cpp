// InMemoryGraph: construction, copy, move, observers.
#include "store/graph/graph.hpp"

namespace zelk::store {

// Gives a graph its lifecycle: how it is duplicated, how its contents change hands, and how
// changes reach an observer. Duplication runs through the private tagged constructor, which reads
// a const source and leaves it intact. Both move operations go through one routine that carries
// members across and resets the source, so contents, counters and observers travel together.
// Because members are named one by one in both paths, a new member has to be added to each, or it
// is silently left behind.
InMemoryGraph::InMemoryGraph() = default;
InMemoryGraph::~InMemoryGraph() = default;

// The recorder and the sink are missing from this list on purpose of the contract: they keep their
// null default, so changes to the copy reach no observer of the source. The atomic counters go
// through load() because std::atomic cannot be copied.
InMemoryGraph::InMemoryGraph(CloneTag, const InMemoryGraph& source)
    : node_slots_(source.node_slots_),
      relationship_slots_(source.relationship_slots_),
      label_names_(source.label_names_),
      relationship_type_names_(source.relationship_type_names_),
      property_key_names_(source.property_key_names_),
      outgoing_(source.outgoing_),
      incoming_(source.incoming_),
      nodes_by_label_(source.nodes_by_label_),
      relationships_by_type_(source.relationships_by_type_),
      node_label_positions_(source.node_label_positions_),
      relationship_type_positions_(source.relationship_type_positions_),
      // Members are initialized in declaration order: the equality index
      // first, then the index catalogue, the registries and the constraint
      // catalogue, each read under its own lock, released before the next.
      property_indexes_(source.property_indexes_),
      index_catalog_(source.index_catalog_),
      node_text_indexes_(source.node_text_indexes_),
      relationship_text_indexes_(source.relationship_text_indexes_),
      node_range_indexes_(source.node_range_indexes_),
      relationship_range_indexes_(source.relationship_range_indexes_),
      node_point_indexes_(source.node_point_indexes_),
      relationship_point_indexes_(source.relationship_point_indexes_),
      node_fulltext_indexes_(source.node_fulltext_indexes_),
      relationship_fulltext_indexes_(source.relationship_fulltext_indexes_),
      node_vector_indexes_(source.node_vector_indexes_),
      relationship_vector_indexes_(source.relationship_vector_indexes_),
      node_distinct_(source.node_distinct_),
      relationship_distinct_(source.relationship_distinct_),
      constraint_catalog_(source.constraint_catalog_),
      next_node_id_(source.next_node_id_),
      next_relationship_id_(source.next_relationship_id_),
      node_count_(source.node_count_),
      relationship_count_(source.relationship_count_),
      active_node_property_indexes_(source.active_node_property_indexes_.load()),
      active_relationship_property_indexes_(source.active_relationship_property_indexes_.load()),
      active_fulltext_indexes_(source.active_fulltext_indexes_.load()),
      constraint_count_(source.constraint_count_.load()) {}

InMemoryGraph InMemoryGraph::clone() const { return InMemoryGraph(CloneTag{}, *this); }

// Members are default-initialized before the body runs, so the routine shared with move assignment
// overwrites an empty but valid graph.
InMemoryGraph::InMemoryGraph(InMemoryGraph&& other) noexcept { take_from(other); }

InMemoryGraph& InMemoryGraph::operator=(InMemoryGraph&& other) noexcept {
  // The guard matters for members that are copied and then reset in the source: on self-assignment
  // the index catalogue, the vector registries and the distinct-value statistics would be wiped.
  if (this != &other) take_from(other);
  return *this;
}

void InMemoryGraph::take_from(InMemoryGraph& other) noexcept {
  node_slots_ = std::exchange(other.node_slots_, {});
  relationship_slots_ = std::exchange(other.relationship_slots_, {});
  label_names_ = std::exchange(other.label_names_, {});
  relationship_type_names_ = std::exchange(other.relationship_type_names_, {});
  property_key_names_ = std::exchange(other.property_key_names_, {});
  outgoing_ = std::exchange(other.outgoing_, {});
  incoming_ = std::exchange(other.incoming_, {});
  nodes_by_label_ = std::exchange(other.nodes_by_label_, {});
  relationships_by_type_ = std::exchange(other.relationships_by_type_, {});
  node_label_positions_ = std::exchange(other.node_label_positions_, {});
  relationship_type_positions_ = std::exchange(other.relationship_type_positions_, {});
  // Copy first, then reset: the other order would hand over an empty catalogue.
  index_catalog_ = other.index_catalog_;
  other.index_catalog_.replace(IndexCatalog());
  property_indexes_ = std::move(other.property_indexes_);
  node_text_indexes_ = std::move(other.node_text_indexes_);
  relationship_text_indexes_ = std::move(other.relationship_text_indexes_);
  node_range_indexes_ = std::move(other.node_range_indexes_);
  relationship_range_indexes_ = std::move(other.relationship_range_indexes_);
  node_point_indexes_ = std::move(other.node_point_indexes_);
  relationship_point_indexes_ = std::move(other.relationship_point_indexes_);
  node_fulltext_indexes_ = std::move(other.node_fulltext_indexes_);
  relationship_fulltext_indexes_ = std::move(other.relationship_fulltext_indexes_);
  // The vector registries and the statistics below follow the same copy-then-reset order.
  node_vector_indexes_ = other.node_vector_indexes_;
  other.node_vector_indexes_ = VectorRegistryCell();
  relationship_vector_indexes_ = other.relationship_vector_indexes_;
  other.relationship_vector_indexes_ = VectorRegistryCell();
  node_distinct_ = other.node_distinct_;
  other.node_distinct_ = DistinctStats();
  relationship_distinct_ = other.relationship_distinct_;
  other.relationship_distinct_ = DistinctStats();
  constraint_catalog_ = std::move(other.constraint_catalog_);
  // Unlike a clone, a move takes the observers along; those this graph held before are released by
  // the assignment.
  recorder_ = std::exchange(other.recorder_, nullptr);
  deleted_sink_ = std::exchange(other.deleted_sink_, nullptr);
  // A source with next id 7 and 5 live nodes leaves 7 and 5 here and 0 and 0 behind, matching its
  // emptied slots.
  next_node_id_ = std::exchange(other.next_node_id_, 0);
  next_relationship_id_ = std::exchange(other.next_relationship_id_, 0);
  node_count_ = std::exchange(other.node_count_, 0);
  relationship_count_ = std::exchange(other.relationship_count_, 0);
  active_node_property_indexes_ = other.active_node_property_indexes_.exchange(0);
  active_relationship_property_indexes_ = other.active_relationship_property_indexes_.exchange(0);
  active_fulltext_indexes_ = other.active_fulltext_indexes_.exchange(0);
  // This count must travel with constraint_catalog_: has_constraints() reads only the count, so a
  // stale 0 would let every write check pass despite filed definitions.
  constraint_count_ = other.constraint_count_.exchange(0);
}

void InMemoryGraph::set_mutation_recorder(std::shared_ptr<MutationRecorder> recorder) {
  // A plain pointer assignment without a lock, so the caller needs exclusive access to the graph.
  recorder_ = std::move(recorder);
}

void InMemoryGraph::set_deleted_record_sink(std::shared_ptr<DeletedRecordSink> sink) {
  deleted_sink_ = std::move(sink);
}

void InMemoryGraph::emit(MutationEvent event) {
  // Without a recorder the event is simply destroyed when the call returns.
  if (recorder_) recorder_->record(std::move(event));
}

}  // namespace zelk::store
