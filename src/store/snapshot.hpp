// A snapshot of a graph at the store's level: every live record as an owned
// record, the index and constraint definitions, the saved HNSW vector
// indexes and the two id counters. The snapshot file format (envelope,
// compression, encryption, columnar body) lives in the persistence layer,
// which hands payloads to InMemoryGraph::load_snapshot_payload and takes
// them from InMemoryGraph::snapshot_payload.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"
#include "store/index/vector_index.hpp"
#include "store/types/graph.hpp"
#include "util/io_error.hpp"

namespace zelk::store {

struct SnapshotPayload {
  std::vector<NodeRecord> nodes;                  // every live node, ascending id
  std::vector<RelationshipRecord> relationships;  // every live relationship, ascending id
  // Every catalogued index in name order, indexes that constraints own
  // included.
  std::vector<IndexDefinition> indexes;
  std::vector<ConstraintDefinition> constraints;  // name order
  // The HNSW vector indexes: node indexes, then relationship indexes, each
  // group in name order. Flat vector indexes have no saved form.
  std::vector<VectorIndexSnapshot> vector_indexes;
  // The counters as they stood: ids below them that no record holds are
  // slots of deleted entities and stay unused after loading.
  std::uint64_t next_node_id = 0;
  std::uint64_t next_relationship_id = 0;

  friend bool operator==(const SnapshotPayload&, const SnapshotPayload&) = default;
};

struct SnapshotMeta {
  std::uint32_t format_version = 1;
  std::uint64_t node_count = 0;          // node records loaded
  std::uint64_t relationship_count = 0;  // relationship records loaded
  // The log position a snapshot file covers; the persistence layer fills it.
  std::optional<std::uint64_t> lsn;

  friend bool operator==(const SnapshotMeta&, const SnapshotMeta&) = default;
};

class SnapshotError {
 public:
  enum class Kind : std::uint8_t { Io, Decode, Encode };

  static SnapshotError io(util::IoError cause);
  static SnapshotError decode(std::string message);
  static SnapshotError encode(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The carried message (Decode, Encode) or the I/O error's text (Io).
  const std::string& message() const noexcept { return message_; }
  // The operating-system error of an Io error.
  const std::optional<util::IoError>& io_cause() const noexcept { return io_; }
  // The failed allocation an Io error reports, or nullptr.
  const util::IoError* memory_failure() const noexcept {
    return kind_ == Kind::Io && io_ ? io_->memory_failure() : nullptr;
  }

  // "snapshot I/O error: {}", "snapshot payload could not be decoded: {}",
  // "snapshot payload could not be encoded: {}".
  std::string display() const;
  // The variant name and the carried value in parentheses:
  // Decode("...") or Io(<the I/O error's debug form>).
  std::string debug() const;
  // The display text of the I/O cause of an Io error; empty otherwise.
  std::vector<std::string> causes() const;

  friend bool operator==(const SnapshotError& a, const SnapshotError& b) noexcept {
    return a.kind_ == b.kind_ && a.message_ == b.message_ &&
           a.io_.has_value() == b.io_.has_value() &&
           (!a.io_ || (a.io_->kind == b.io_->kind && a.io_->message == b.io_->message));
  }

 private:
  SnapshotError(Kind kind, std::string message, std::optional<util::IoError> io)
      : kind_(kind), message_(std::move(message)), io_(std::move(io)) {}

  Kind kind_;
  std::string message_;
  std::optional<util::IoError> io_;
};

std::ostream& operator<<(std::ostream& out, const SnapshotError& error);

}  // namespace zelk::store
