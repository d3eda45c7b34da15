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
// The snapshot file is written by a SnapshotFileWriter straight into the
// open temporary file, so no checkpoint holds a whole snapshot in memory,
// and the log's library does not depend on the snapshot codec; the
// database wires in the codec's writing (and, for opening, its loading
// from the file where it is).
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

// Writes the complete snapshot file of a graph version that reflects the
// log up to `lsn` into `fd`: a new, empty file open for reading and
// writing, at offset 0. The file stays the caller's, who forces, closes
// and names it, or removes it after a failure (which may leave anything
// in it). A failure of the file's own I/O (a full disk) is a util::IoError,
// which the caller reports as a write of the file it names; any other
// error is the writer's own.
using SnapshotFileWriter =
    std::function<std::expected<void, util::AnyError>(const store::InMemoryGraph& graph, Lsn lsn, int fd)>;
// Loads the snapshot file open for reading at `fd` (`size` bytes when it
// was opened) into an empty graph, reading it where it is; answers the log
// position the snapshot covers (nothing for a snapshot without one). A
// failure to read the file is a util::IoError, which the caller reports as
// a read of the file it names; any other error is the loader's own.
using SnapshotFileLoader = std::function<std::expected<std::optional<Lsn>, util::AnyError>(
    store::InMemoryGraph& graph, int fd, std::uint64_t size)>;

// The same as bytes in memory, for database containers, whose snapshot is
// a frame of the container file: the complete snapshot file of a graph
// version, or why it could not be made; and the loading of such bytes.
using SnapshotEncoder =
    std::function<std::expected<std::vector<std::uint8_t>, util::AnyError>(
        const store::InMemoryGraph& graph, Lsn lsn)>;
using SnapshotLoader = std::function<std::expected<std::optional<Lsn>, util::AnyError>(
    store::InMemoryGraph& graph, std::span<const std::uint8_t> bytes)>;

struct CheckpointResult {
  Lsn lsn;                     // the snapshot's log position
  std::filesystem::path path;  // its file
  std::uint64_t bytes = 0;     // its size
};

class ManagedSnapshotStore {
 public:
  ManagedSnapshotStore(SnapshotConfig config, SnapshotFileWriter writer)
      : config_(std::move(config)), writer_(std::move(writer)) {}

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
  // The snapshot of `graph` at `lsn` written into `tmp` (created or
  // truncated) and forced; answers its size. On failure `tmp` is removed.
  std::expected<std::uint64_t, util::AnyError> write_snapshot_file(const std::filesystem::path& tmp,
                                                                   const store::InMemoryGraph& graph, Lsn lsn);

  SnapshotConfig config_;
  SnapshotFileWriter writer_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace zelk::wal
