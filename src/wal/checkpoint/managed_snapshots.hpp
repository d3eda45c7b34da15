// Managed snapshots: every `every_commits` commits the whole graph is written
// to a snapshot file named after the log position it reflects, CURRENT is
// pointed at it, a Checkpoint record is appended to the log, the log
// segments the snapshot covers are deleted and old snapshot files pruned.
// Opening then loads the snapshot CURRENT names and replays only the log
// after its position (open_durable_graph).
//
// The durable state moves in an order that keeps every prefix safe across a
// crash: the snapshot is complete and forced before it gets its final name;
// CURRENT changes only after the snapshot and the directory are forced; the
// log gets its marker and loses segments only after CURRENT is durable; old
// snapshots go last.
//
// The snapshot bytes come from a SnapshotEncoder, so the log's library does
// not depend on the snapshot codec; the database wires in the codec's
// encoding (and, for opening, its loading).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "store/graph/graph.hpp"
#include "util/any_error.hpp"
#include "wal/lsn.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::wal {

struct SnapshotConfig {
  std::filesystem::path dir;
  // Commits between automatic checkpoints; none: no automatic checkpoints.
  std::optional<std::uint64_t> every_commits;
  // Older snapshot files kept besides the newest.
  std::uint64_t keep_old = 1;
};

// The complete snapshot file of a graph version that reflects the log up to
// `lsn`, or why it could not be made.
using SnapshotEncoder =
    std::function<std::expected<std::vector<std::uint8_t>, util::AnyError>(
        const store::InMemoryGraph& graph, Lsn lsn)>;
// Loads snapshot bytes into an empty graph; answers the log position the
// snapshot covers (nothing for a snapshot without one).
using SnapshotLoader = std::function<std::expected<std::optional<Lsn>, util::AnyError>(
    store::InMemoryGraph& graph, std::span<const std::uint8_t> bytes)>;

struct CheckpointResult {
  Lsn lsn;                     // the snapshot's log position
  std::filesystem::path path;  // its file
  std::uint64_t bytes = 0;     // its size
};

class ManagedSnapshotStore {
 public:
  ManagedSnapshotStore(SnapshotConfig config, SnapshotEncoder encoder)
      : config_(std::move(config)), encoder_(std::move(encoder)) {}

  // Counts one commit that wrote log records and runs a checkpoint when
  // every_commits is reached. The count restarts after every attempt, so a
  // failed checkpoint is tried again only after every_commits more commits
  // (its temporary file is removed). A failure here comes after the commit
  // reached the log: the caller must still publish the committed graph (or
  // poison the database) and report the failure.
  std::expected<std::optional<CheckpointResult>, util::AnyError> observe_commit(
      const store::InMemoryGraph& graph, WalRecorder& recorder);

  // Writes the snapshot of `graph`, which must be the state at the log's
  // last record (the caller holds the database's writer lock), records it,
  // and truncates and prunes. Each failure carries its step's context.
  std::expected<CheckpointResult, util::AnyError> checkpoint(const store::InMemoryGraph& graph,
                                                             WalRecorder& recorder);

  const SnapshotConfig& config() const noexcept { return config_; }
  std::uint64_t commits_since_checkpoint() const noexcept {
    return counter_.load(std::memory_order_relaxed);
  }

 private:
  SnapshotConfig config_;
  SnapshotEncoder encoder_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace zelk::wal
