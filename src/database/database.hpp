// Database: the engine handle every facade operation works on. It owns the
// live graph (LiveStore), the writer lock that serializes writers, and the
// plan cache. Callers keep it behind a shared pointer; the Python binding,
// streams and transactions each hold one, so a handle lives as long as its
// last user.
//
// The statement road (execute_rows_with_params_deadline): a text is routed
// by its first words (schema commands, SHOW and the index procedures are
// recognized before any parsing), otherwise compiled through the
// version-keyed plan cache, its parameters checked, and run: a reading plan
// on the graph version current when it starts, without any lock; a writing
// plan under the writer lock, either in place on the live version or on a
// private copy published when it succeeds. A statement that fails changes
// nothing.
//
// Failures travel as util::AnyError holding the layer's own error; callers
// convert them once with ZelkError::from_anyhow. The methods that answer a
// ZelkError have converted already.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/error.hpp"
#include "database/fork_hold.hpp"
#include "database/live_store.hpp"
#include "database/plan_cache.hpp"
#include "database/query_plan.hpp"
#include "database/rows_hand_over.hpp"
#include "database/writer_wait.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"
#include "snapshot/options.hpp"
#include "store/snapshot.hpp"
#include "util/any_error.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store
namespace zelk::snapshot {
struct EncodedSnapshot;
struct EncodedPieces;
}  // namespace zelk::snapshot
namespace zelk::wal {
class WalRecorder;
class ManagedSnapshotStore;
class DatabaseContainer;
struct WalConfig;
struct SnapshotConfig;
}  // namespace zelk::wal
namespace zelk::snapshot {
class StoredBytes;
}

namespace zelk::database::change_feed {
class ChangeHub;
}  // namespace zelk::database::change_feed

namespace zelk::database {

template <class T>
using Result = std::expected<T, util::AnyError>;

using ParamMap = executor::ValueMap;

// The road of a snapshot save, as its running out of memory names it
// (ZelkError::out_of_memory): the engine's encoding, and the caller's
// making of the bytes from it.
inline constexpr std::string_view kSnapshotSaveRoad = "snapshot save";

// How a named database opens its container file. The defaults are the ones
// the Python binding uses.
struct NamedDatabaseConfig {
  // A container is never written past this size, and one larger is not
  // unpacked.
  std::uint64_t size_limit = 4294967296ULL;
  std::uint64_t segment_target_bytes = 8388608;
  // The log in the container's work directory is forced at this interval.
  std::uint32_t group_flush_interval_ms = 1000;
  // Commits between automatic checkpoints, which fold the graph into the
  // container; none: it is folded in only at close.
  std::optional<std::uint64_t> checkpoint_every_commits;
};

class WriteGuard;
struct StatementContext;

// The rows of one statement and, when there are none, the result columns of
// its main plan (what an empty result still reports as its columns).
struct KeyProbeMemo;
struct KeyProbeAnswer;

struct StatementRows {
  std::vector<executor::Row> rows;
  std::vector<std::string> columns;
};

// What a write does with its rows between its run and its commit (hands
// them over, rows_hand_over.hpp); an error fails it, nothing committed.
using BeforeCommit = std::function<Result<void>(std::vector<executor::Row>&)>;

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Over an empty graph, without log or snapshots. Never fails.
  static std::shared_ptr<Database> in_memory();
  // Over a graph made elsewhere (a loaded snapshot); it becomes version 1.
  static std::shared_ptr<Database> from_graph(store::InMemoryGraph graph);
  // A durable database over a graph recovered from its log: the recorder is
  // installed on the graph (replacing any other), which becomes version 1.
  // `container`: the named database's container file, which the recorder
  // mirrors to.
  static std::shared_ptr<Database> from_graph_with_wal(
      store::InMemoryGraph graph, std::shared_ptr<wal::WalRecorder> recorder,
      std::shared_ptr<wal::ManagedSnapshotStore> snapshots,
      std::shared_ptr<wal::DatabaseContainer> container = nullptr);
  // Opens (or creates) the write-ahead log in `config.dir`, taking its
  // directory lock, and replays it into an empty graph. A disabled
  // configuration gives a plain in-memory database.
  static std::expected<std::shared_ptr<Database>, ZelkError> open_with_wal(
      const wal::WalConfig& config);
  // The same with managed snapshots: the snapshot CURRENT names (or the
  // newest) is loaded first and only the log after it is replayed; commits
  // take checkpoints as `snapshots` says, encoded with `codec` (whose
  // credentials also open the snapshots read at opening). A CURRENT that
  // holds nothing but white space, or names a path outside the snapshot
  // directory, is refused. With a disabled log configuration it fails with
  // ZELK_CONFIG "managed snapshots require WAL enabled" (after creating the
  // snapshot directory).
  static std::expected<std::shared_ptr<Database>, ZelkError> open_with_wal_snapshots(
      const wal::WalConfig& config, const wal::SnapshotConfig& snapshots,
      const snapshot::SnapshotOptions& codec);
  // Opens (or creates) the named database kept in the container file
  // `container` (its lock taken: a second open fails at once): its snapshot
  // frame is loaded, the log in its work directory replayed. Every commit
  // is reported to the container; closing (close_container, or dropping the
  // last handle) folds the graph back into the file.
  static std::expected<std::shared_ptr<Database>, ZelkError> open_named(
      const std::string& container, const NamedDatabaseConfig& config);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  LiveStore& live_store() noexcept { return live_; }
  const LiveStore& live_store() const noexcept { return live_; }
  PlanCache& plan_cache() noexcept { return plan_cache_; }
  // Durable databases install a log recorder; in-memory ones have none.
  bool has_wal_recorder() const noexcept { return recorder_ != nullptr; }
  const std::shared_ptr<wal::WalRecorder>& wal_recorder() const noexcept { return recorder_; }
  // Why the last checkpoint after a committed write failed, once: the write
  // itself succeeded (it is in the log and published), so the failure is
  // reported beside it. Every later commit tries the checkpoint again.
  std::optional<ZelkError> take_checkpoint_failure() {
    if (!checkpoint_failure_kept_.load(std::memory_order_acquire)) return std::nullopt;
    return take_kept_checkpoint_failure();
  }
  bool has_container() const noexcept { return container_ != nullptr; }
  // Tests: this database's part in fork safety.
  const DatabaseForkHold& fork_hold() const noexcept { return fork_hold_; }

  // A named database: folds the last graph version into its container file
  // under the writer lock, closes the log and removes the work directory,
  // so that the container alone is left. Nothing for other databases and
  // on later calls; dropping the last handle does it too. The caller makes
  // sure no statement runs any more (it holds the last handle). A failure
  // loses nothing: the work directory then stays and the next open replays
  // it.
  std::expected<void, ZelkError> close_container();

  // The change feed of committed writes (published only while its capture
  // switch is on, which nothing in the Python API sets).
  change_feed::ChangeHub& change_hub() noexcept { return *change_hub_; }

  // ---- the statement road ----

  // Runs one statement outside a transaction. `deadline`: none runs under
  // the thread's current deadline (from Python: without a time limit).
  // Running out of memory fails with ZELK_IO "statement ran out of memory"
  // and changes nothing. `hand_over`: a writing statement hands its rows
  // to it before it commits (rows_hand_over.hpp); its error fails the
  // statement, nothing committed.
  Result<StatementRows> execute_rows_with_params_deadline(
      std::string_view text, ParamMap params, std::optional<executor::Deadline> deadline,
      RowsHandOver* hand_over = nullptr);

  // Makes in `out` (a new KeyProbeAnswer from the caller) the rows of
  // `text` when its plan for the current version is cached and runs from
  // one key probe (see executor::run_key_probe_shape), run as
  // execute_rows_with_params_deadline without a deadline would run it, with
  // the same rows; false when the call must take that road instead (no
  // such plan cached, missing parameters, a poisoned log, a deadline, a key
  // held by many nodes, a graph changed meanwhile, a lock it needs held by
  // another thread now, or a call the short road declines). It never waits
  // for a lock: each is tried once, and one held elsewhere (the store's,
  // which an in-place write keeps for its whole run, or the plan cache's)
  // sends the call to that road, which waits as every statement does. So a
  // caller may run it without first letting other threads in: the binding
  // runs it holding the interpreter lock. `memo` keeps the text
  // between calls (see KeyProbeMemo): its plan is taken while its version
  // is current, else it is filled from the plan cache. When `values_serial`
  // equals the memo's plan serial, only the rows' values are made (see
  // KeyProbeAnswer).
  bool execute_cached_key_probe(std::string_view text, const ParamMap& params,
                                KeyProbeMemo& memo, std::uint64_t values_serial,
                                KeyProbeAnswer& out);

  // The plan of `text` against `graph` (version number `version`), from the
  // cache or compiled and cached. Parse and semantic failures are returned
  // and nothing is cached.
  Result<SharedPlan> compile_query_cached(std::string_view text, const GraphVersion& graph,
                                          std::uint64_t version);

  // ---- explain, counts, clear ----

  // The plan of `text` on the current version with row estimates; nothing
  // runs, parameters are not checked.
  Result<QueryPlan> explain(std::string_view text);
  std::uint64_t node_count() const;
  std::uint64_t relationship_count() const;
  // Empties the graph as one write (logged as one Clear on a durable
  // database): the current version is replaced by an empty one in one step.
  std::expected<void, ZelkError> try_clear();

  // ---- writes ----

  // Takes the writer lock and a private copy of the current version. The
  // wait for the lock follows the calling thread's WriterWait, whose error
  // is the result when it ends the wait.
  std::expected<WriteGuard, ZelkError> write_store();

  // ---- snapshots ----

  // The current version, encoded in memory without a log position.
  std::expected<snapshot::EncodedSnapshot, ZelkError> save_snapshot_to_vec(
      const snapshot::SnapshotOptions& options) const;
  // The same in pieces, so that the caller can build its own buffer from
  // them without a second whole copy.
  std::expected<snapshot::EncodedPieces, ZelkError> save_snapshot_to_pieces(
      const snapshot::SnapshotOptions& options) const;
  // The same, written to `path` through "{path}.tmp", synchronized and
  // renamed into place; the temporary file is removed on failure.
  std::expected<store::SnapshotMeta, ZelkError> save_snapshot_to_file(
      const std::string& path, const snapshot::SnapshotOptions& options) const;
  // Replaces the graph by the snapshot's content as one write; on failure
  // the graph is unchanged. On a durable database the new content is made
  // durable before it is published: a checkpoint of it with managed
  // snapshots, else one log transaction that rebuilds it.
  std::expected<store::SnapshotMeta, ZelkError> load_snapshot_from_bytes_with_credentials(
      std::span<const std::uint8_t> bytes,
      const std::optional<snapshot::SnapshotCredentials>& credentials);
  // The same from a snapshot file, read in pieces where it is (twice: once
  // to check its checksum and tag, once to decode it), never whole; a pipe
  // or device is read whole first.
  std::expected<store::SnapshotMeta, ZelkError> load_snapshot_from_file_with_credentials(
      const std::string& path, const std::optional<snapshot::SnapshotCredentials>& credentials);

 private:
  std::expected<store::SnapshotMeta, ZelkError> load_snapshot_stored(
      snapshot::StoredBytes& bytes, const std::optional<snapshot::SnapshotCredentials>& credentials);

  friend class WriteGuard;
  friend class Transaction;
  friend class DatabaseForkHold;
  struct Private {};

 public:
  Database(Private, std::shared_ptr<store::InMemoryGraph> graph);

 private:
  // The statement road itself: schema commands and SHOW, procedures, then
  // compiled statements.
  Result<StatementRows> route_statement(std::string_view text, ParamMap params,
                                        std::optional<executor::Deadline> deadline,
                                        RowsHandOver* hand_over);
  Result<StatementRows> run_main_road(std::string_view text, ParamMap params,
                                      std::optional<executor::Deadline> deadline,
                                      RowsHandOver* hand_over);
  // The staged copy under a writer lock the caller took.
  WriteGuard stage_locked(WriterLock lock);
  // A write run on the staged copy; its rows, or its failure.
  using WriteBody = std::function<Result<std::vector<executor::Row>>(store::InMemoryGraph&)>;
  // The copy-and-publish path under the writer lock the caller took: the
  // body runs on a private copy (armed for the log), which is published
  // only when the body, and then `before_commit` (when given), succeeded.
  Result<std::vector<executor::Row>> run_on_copy(WriterLock writer, const WriteBody& body,
                                                 const BeforeCommit* before_commit = nullptr);
  // The in-place path under the writer lock the caller holds.
  Result<std::vector<executor::Row>> run_in_place(const StatementContext& context);
  Result<std::vector<executor::Row>> run_write(const SharedPlan& plan, ParamMap params,
                                               std::optional<executor::Deadline> deadline,
                                               RowsHandOver* hand_over);

  // Counts a committed log transaction for the managed snapshots or the
  // container (which may take a checkpoint of `graph`); a failure is kept
  // for take_checkpoint_failure. The writer lock is held.
  void observe_commit(const store::InMemoryGraph& graph);
  // take_checkpoint_failure once the flag says a failure may be kept.
  std::optional<ZelkError> take_kept_checkpoint_failure();
  // The statement's log check: the recorder's poisoning reason as an error.
  std::optional<util::AnyError> wal_poisoned() const;

  LiveStore live_;
  WriterMutex writer_;
  PlanCache plan_cache_;
  std::shared_ptr<wal::WalRecorder> recorder_;
  std::shared_ptr<wal::ManagedSnapshotStore> snapshots_;
  std::shared_ptr<wal::DatabaseContainer> container_;
  std::mutex checkpoint_failure_mutex_;
  std::optional<ZelkError> checkpoint_failure_;
  // Whether checkpoint_failure_ may hold a failure: lets the many
  // statements that find none skip the mutex.
  std::atomic<bool> checkpoint_failure_kept_{false};
  std::shared_ptr<change_feed::ChangeHub> change_hub_;
  // Last: leaves the fork's handling before anything above is destroyed.
  DatabaseForkHold fork_hold_{*this};
};

}  // namespace zelk::database
