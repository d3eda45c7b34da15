// Opening and closing a named database kept in one container file
// ("{database_dir}/{name}.zelkdb"): the entry the database facade uses.
//
// open_container_graph, in order: open the container (its lock, AlreadyOpen
// at once when it is open elsewhere; leftovers of crashed runs swept; the
// whole container read and checked), load its snapshot frame into an empty
// graph, prepare the work directory (kept from a crashed run when complete,
// else unpacked from the container), open the log there with the
// snapshot's position as replay bound, replay the committed transactions
// with no recorder installed, install the log recorder with the container
// as its mirror, start the container's writer and flush the recorder once,
// so that a new database's container exists within about a second. Any
// failure releases what was opened, the lock included, and never rewrites
// the container.
//
// While open, the log lives in the work directory; commits go to it alone.
// The container is rewritten by its writer thread after the first flush,
// by checkpoints (which fold a snapshot of the graph into the container and
// cut the log it covers) and by the close.
//
// DatabaseContainer::close folds everything back: the log is closed (its
// final force), the graph is encoded as the container's new snapshot frame
// at the log's last position, the container is written with it, and the
// work directory and lock file are removed, so that a cleanly closed
// database is the container file alone. A process that ends without closing
// leaves the work directory, which the next open replays.
//
// The snapshot codec comes in as function objects (SnapshotEncoder and
// SnapshotLoader, the byte forms of the managed snapshots' writer and
// loader: the container keeps its snapshot frame in memory and rewrites
// the container from it), so the log's library does not depend on the
// codec; the database wires it in.
//
// What the database does with a ContainerGraph: builds its handle around
// the graph and the recorder (already installed), drives the recorder as
// for any logged database, calls container->observe_commit after each
// commit that wrote log records, makes a snapshot loaded into the open
// database durable with container->checkpoint(staged graph) before it
// publishes it (the close folds only what the log holds), and calls
// container->close(last graph version, recorder) when the handle goes,
// holding the writer lock for each of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "store/graph/graph.hpp"
#include "util/any_error.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/container/container_format.hpp"
#include "wal/container/wal_archive.hpp"
#include "wal/log/wal.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::wal {

struct ContainerOptions {
  // A container is never written past this size (the rewrite fails) and
  // one larger is not unpacked.
  std::uint64_t size_limit = kDefaultContainerSizeLimit;
  std::uint64_t segment_target_bytes = 8388608;
  // The log's group flusher forces it at this interval.
  std::uint32_t group_commit_interval_ms = 1000;
  // Commits between automatic checkpoints (observe_commit); none: the
  // snapshot is folded in only at close.
  std::optional<std::uint64_t> checkpoint_every_commits;
  // Whether close folds the graph into a new snapshot frame (else the
  // container keeps its snapshot and gains the log's frames).
  bool fold_on_close = true;
  // Encodes the snapshot frame (checkpoints, folding at close): required
  // for those. Decodes the container's snapshot frame at open: required
  // when the container has one.
  SnapshotEncoder encoder;
  SnapshotLoader loader;
  // Decodes it read where it lies (in place of `loader`, when given), so
  // that the body never stands whole beside the graph.
  std::function<std::expected<std::optional<Lsn>, util::AnyError>(store::InMemoryGraph&, StoredFrameBody&)>
      frame_loader;
};

class DatabaseContainer;

struct ContainerGraph {
  store::InMemoryGraph graph;  // the recorder installed
  std::shared_ptr<Wal> wal;
  std::shared_ptr<WalRecorder> recorder;  // its mirror is the container
  std::shared_ptr<DatabaseContainer> container;
  // The log position the container's snapshot covers (0 without one).
  Lsn snapshot_lsn;
  bool had_snapshot = false;
  // Whether a crashed run's work directory was replayed.
  bool recovered_work_dir = false;
  ReplayOutcome recovery;  // without its events, which were replayed
};

class DatabaseContainer {
 public:
  DatabaseContainer(std::shared_ptr<WalArchive> archive, ContainerOptions options)
      : archive_(std::move(archive)), options_(std::move(options)) {}
  DatabaseContainer(const DatabaseContainer&) = delete;
  DatabaseContainer& operator=(const DatabaseContainer&) = delete;
  // Without close(): the container's writer writes it a last time (with
  // the log's frames, no new snapshot).
  ~DatabaseContainer() = default;

  // Counts one commit that wrote log records and runs a checkpoint when
  // checkpoint_every_commits is reached; the count restarts only after a
  // checkpoint succeeded. A failure comes after the commit reached the log:
  // the caller still publishes the committed graph and reports it.
  std::expected<std::optional<Lsn>, util::AnyError> observe_commit(const store::InMemoryGraph& graph,
                                                                   WalRecorder& recorder);

  // Folds `graph` into the container as its snapshot frame at the log's
  // position and deletes the log segments it covers. `graph` must be the
  // state at the log's last record, or the state that is to replace it (a
  // loaded snapshot being made durable); the caller holds the database's
  // writer lock. Answers the snapshot's position. Errors: "database
  // container checkpoint needs a snapshot encoder", the log's force
  // (poisons the recorder), the encoder's, the container write's (the
  // container and log then stay as they were).
  std::expected<Lsn, util::AnyError> checkpoint(const store::InMemoryGraph& graph, WalRecorder& recorder);

  // The clean close (see above). `graph` is the database's last version;
  // with a poisoned recorder it is not folded in (the log is the truth) and
  // the container gets the log's frames. The data is safe whenever the
  // final write succeeded; a fold that failed is reported after the plain
  // write took its place. Later calls do nothing.
  std::expected<void, util::AnyError> close(const store::InMemoryGraph& graph, WalRecorder& recorder);

  bool closed() const noexcept { return closed_; }
  const std::shared_ptr<WalArchive>& archive() const noexcept { return archive_; }
  const std::filesystem::path& path() const noexcept { return archive_->container_path(); }
  const ContainerOptions& options() const noexcept { return options_; }
  std::uint64_t commits_since_checkpoint() const noexcept {
    return counter_.load(std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<WalArchive> archive_;
  ContainerOptions options_;
  std::atomic<std::uint64_t> counter_{0};
  bool closed_ = false;
};

// "{database_dir}/{name}", with ".zelkdb" appended unless the name ends
// with it. The name is taken as given: validating it is the caller's.
std::filesystem::path container_path_for(const std::filesystem::path& database_dir,
                                         std::string_view name);

// Opens or creates the container at `container` (see above). Errors keep
// their type: WalError (AlreadyOpen, the container's and the log's errors;
// a snapshot frame that does not load is "database container {} holds a
// snapshot frame that could not be loaded: {}"), ReplayError.
std::expected<ContainerGraph, util::AnyError> open_container_graph(const std::filesystem::path& container,
                                                                   ContainerOptions options);
std::expected<ContainerGraph, util::AnyError> open_container_graph(const std::filesystem::path& database_dir,
                                                                   std::string_view name,
                                                                   ContainerOptions options);

}  // namespace zelk::wal
