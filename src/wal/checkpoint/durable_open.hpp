// Opening a durable graph: with managed snapshots, the snapshot CURRENT
// names (or the newest) is loaded into an empty graph first; then the log
// is opened with the snapshot's position as replay bound, the committed
// events after it are replayed with no recorder installed, and only then is
// the log recorder installed. A failure of any step closes what was opened.
//
// A log that starts above lsn 1 (checkpoints removed its older segments)
// opens only when the loaded snapshot covers every lsn before its start;
// otherwise the open is refused with Malformed, naming the gap and the
// snapshot directory that holds it. Leftover temporary files of failed
// checkpoints are removed from the snapshot directory first.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "store/graph/graph.hpp"
#include "util/any_error.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/log/wal.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::wal {

struct DurableGraph {
  store::InMemoryGraph graph;  // the recorder installed
  std::shared_ptr<Wal> wal;
  std::shared_ptr<WalRecorder> recorder;
  // With a snapshot configuration; its commit counter at 0.
  std::shared_ptr<ManagedSnapshotStore> snapshots;
  // The snapshot loaded, if any, and the log position it covers.
  std::optional<std::filesystem::path> snapshot_path;
  Lsn snapshot_lsn;
  ReplayOutcome recovery;  // without its events, which were replayed
};

// The snapshot is loaded from its file where it is (`loader`); `writer`
// writes the checkpoints' files. Errors carry their step's context:
// "create snapshot dir {}", "open snapshot {}" (opening or reading the
// file), "load snapshot {}" (what it holds), the log's WalError (and the
// uncovered start above), "WAL replay failed at event {}: ...".
std::expected<DurableGraph, util::AnyError> open_durable_graph(
    const WalConfig& wal_config, const std::optional<SnapshotConfig>& snapshot_config = std::nullopt,
    SnapshotFileWriter writer = nullptr, SnapshotFileLoader loader = nullptr);

}  // namespace zelk::wal
