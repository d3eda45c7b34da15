// Loading a snapshot body straight into a graph while it is decoded.
//
// The columns before the properties (ids, labels, relationship ends and
// types) and the property rows' owners and keys are small next to the
// values, and come first: the loader checks them as a whole before any
// value is read, then builds each record as soon as its last value has
// been decoded and hands records to the store in batches. Only a batch of
// records is ever held beside the graph being built, never a column of
// every value.
//
// Errors keep the order of a load that decodes the whole body first: a
// fault of the bytes anywhere in the body, then the checks of the columns
// (ColumnarSnapshot::check_records), then the store's checks of the ids,
// of the catalogue's nesting, of each record in order and of the
// catalogue's registration. The first error found while building stops
// building; the body is still decoded to the end, so that a later fault of
// the bytes is the one reported.
//
// Rows this engine writes come grouped by owner, nodes first. A body whose
// rows are in any other order is loaded as before: its values are kept in
// their column and applied to the records once every one is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "snapshot/codec.hpp"
#include "snapshot/columnar.hpp"
#include "store/graph/snapshot_builder.hpp"

namespace zelk::snapshot {

class GraphLoader final : public ColumnarValueSink {
 public:
  bool begin(PropertyColumns& rows) override;
  void take(std::size_t row, store::PropertyValue value) override;
  void end() override;

  // After the whole body was decoded into `columns` (and, for a file read
  // twice, found to be what was checked): replaces `graph` by the graph
  // the body holds, or leaves it as it was and says why.
  std::expected<void, SnapshotLoadError> finish(ColumnarSnapshot&& columns, store::InMemoryGraph& graph);

 private:
  enum class Mode : std::uint8_t {
    Collect,  // the values stay in their column (rows not grouped by owner)
    Build,    // records are built as their values arrive
    Discard,  // a check failed: the values are decoded and dropped
  };
  // Ends the record whose values are pending and places it.
  void flush_pending();
  // Places the records of the kind before `position` not yet placed, with
  // no properties.
  void place_nodes_before(std::uint64_t position);
  void place_relationships_before(std::uint64_t position);
  // The record at `position`, without properties, added to its batch; the
  // next to place is the one after it.
  store::NodeRecord& push_node(std::uint64_t position);
  store::RelationshipRecord& push_relationship(std::uint64_t position);
  // Places every node not yet placed and hands the last batch over: what
  // must be done before the first relationship.
  void finish_nodes();
  void flush_nodes();
  void flush_relationships();
  void stop(store::SnapshotError error);

  Mode mode_ = Mode::Collect;
  std::optional<SnapshotCodecError> columns_error_;
  std::optional<store::SnapshotError> store_error_;
  // Whether store_error_ came from a record (placed after the catalogue's
  // nesting check) rather than from the ids (checked before it).
  bool record_error_ = false;
  std::optional<store::InMemoryGraph::SnapshotBuilder> builder_;

  // The property rows (taken from the decoded columns) and the interned
  // names of the dictionaries.
  std::vector<EntityKind> kinds_;
  std::vector<std::uint64_t> owners_;
  std::vector<std::uint32_t> key_ids_;
  std::vector<store::Name> key_names_;
  std::vector<store::Name> label_names_;
  std::vector<store::Name> type_names_;

  bool pending_ = false;
  EntityKind pending_kind_ = EntityKind::Node;
  std::uint64_t pending_owner_ = 0;
  store::PropertyMap pending_properties_;

  std::uint64_t next_node_ = 0;
  std::uint64_t next_relationship_ = 0;
  bool nodes_done_ = false;
  std::vector<store::NodeRecord> node_batch_;
  std::vector<store::RelationshipRecord> relationship_batch_;
};

}  // namespace zelk::snapshot
