// Wal: the write-ahead log of one durable database: one directory of
// segment files owned by one live handle at a time (its DirLock), always
// held behind a shared pointer (the database, the recorder and, for one
// cycle at a time, the group flusher).
//
// Durability: a commit writes its records to the operating system without
// forcing them; the group flusher forces the log every interval, and a
// checkpoint and closing force it too. After a successful force every record
// at or below durable_lsn() is on stable storage.
//
// Segments rotate when the active one has reached the target size (checked
// before a commit, so one transaction never straddles two segments). The new
// segment is created and forced before the old one is sealed, so a crash at
// any step leaves a log that opens.
//
// Health: the first background force failure is stored in the health cell;
// from then on commits, checkpoint markers and the recorder's flushes are
// refused with Poisoned, while flush_inner itself still works.
//
// Lock order: the log's state mutex, then the health cell's mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "store/mutation.hpp"
#include "wal/errors.hpp"
#include "wal/log/dir_lock.hpp"
#include "wal/log/group_flusher.hpp"
#include "wal/log/recovery.hpp"
#include "wal/lsn.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_dir.hpp"
#include "wal/segment/segment_writer.hpp"

namespace zelk::wal {

struct WalConfig {
  std::filesystem::path dir;
  std::uint64_t segment_target_bytes = 8388608;  // rotate at 8 MiB
  std::uint32_t group_commit_interval_ms = 50;
  // The disabled form keeps no log at all: the database builders then make
  // a plain in-memory database (and refuse managed snapshots).
  bool enabled = true;
  // The longest MutationBatch record a commit writes: a transaction whose
  // events take more is split over several. At most (and by default) the
  // longest record the log holds; tests set less to split small
  // transactions.
  std::uint32_t batch_record_limit = kMaxRecordLen;
  // A transaction whose batch records take more than this many bytes is
  // written to the segment as it is encoded, this much at a time, instead
  // of being encoded whole into the log's buffer first; 0 never does. Tests
  // set less to write small transactions so.
  std::size_t encode_window_bytes = 4 << 20;
  // When set, a log whose oldest segment starts past the replay bound + 1
  // (checkpoints removed its beginning into a snapshot that was not
  // loaded) is refused with the error this makes of where it starts,
  // before anything in the directory changes. Unset, such a log opens with
  // what it holds.
  std::function<WalError(Lsn log_start)> refuse_uncovered_start = {};

  static WalConfig disabled() {
    WalConfig config;
    config.enabled = false;
    return config;
  }
};

class Wal;

struct WalOpened {
  std::shared_ptr<Wal> wal;
  // What recovery found; its events are the committed mutations above the
  // replay bound, in replay order.
  ReplayOutcome outcome;
};

class Wal : public std::enable_shared_from_this<Wal> {
 public:
  // Creates the directory (and its parents), takes its lock, starts a fresh
  // log (segment 1, next lsn 1) or recovers the existing segments, and
  // starts the group flusher. Records at or below `replay_bound` are read
  // and checked but not returned. Any failure closes what was opened,
  // the lock included.
  // New records are numbered above `replay_bound` even when the log holds
  // nothing up to it. With a `sink`, recovery hands it each committed
  // transaction as its commit is read instead of returning the events.
  static WalResult<WalOpened> open(const WalConfig& config, Lsn replay_bound = Lsn(0),
                                   CommitSink* sink = nullptr);
  // The same with the settings spelled out; no bound means 0.
  static WalResult<WalOpened> open(const std::filesystem::path& dir,
                                   std::uint64_t segment_target_bytes,
                                   std::uint32_t group_commit_interval_ms,
                                   std::optional<Lsn> replay_bound = std::nullopt) {
    return open(WalConfig{dir, segment_target_bytes, group_commit_interval_ms},
                replay_bound.value_or(Lsn(0)));
  }

  Wal(const Wal&) = delete;
  Wal& operator=(const Wal&) = delete;
  // Forces the log one last time (a failure is written to stderr: call
  // close() to get it), stops the flusher and releases the lock.
  ~Wal();

  // Poisoned when the health cell holds a reason.
  WalResult<void> check_healthy() const;

  // Appends one transaction: TxBegin (n), its events in order over k
  // MutationBatch records (n+1 .. n+k, tx n; k = 1 unless they take more
  // than one record of the batch record limit), TxCommit (n+k+1, tx n),
  // then writes them to the file without forcing. Answers n+k+1, or
  // nothing for an empty list (no lsn used); the next commit begins at
  // n+k+2. A commit whose appends fail still uses three lsns (n .. n+2);
  // one whose write fails, all of its own. A commit that fails
  // (an append, or the write: a full disk) is withdrawn: its records leave
  // the buffer and any part of them that reached the file is cut off, so it
  // never becomes durable later; when the cut itself fails the health cell
  // is poisoned. A transaction whose records take more than the encode
  // window goes to the file while it is encoded (under the log's lock,
  // within the active segment); one that then fails is withdrawn the same
  // way. Until its TxCommit is in the file, recovery drops it.
  WalResult<std::optional<Lsn>> commit_tx_lsn(std::vector<store::MutationEvent> events);
  // The longest record a commit writes (WalConfig::batch_record_limit): an
  // event whose batch record alone is longer cannot be logged.
  std::size_t largest_record() const noexcept { return batch_record_limit_; }
  // The same for a batch whose events come one at a time from `events`
  // and are never held as a list: sized with one pass over them before the
  // log's lock is taken, encoded into the log's buffer with a second. The
  // records and failures are those of the list of the same events (a
  // failure to size them is answered where the list's append fails: after
  // the lsns are taken). No event: nothing, no lsn used. An exception from
  // the source takes this transaction's records back out of the buffer and
  // passes on.
  WalResult<std::optional<Lsn>> commit_tx_lsn_streamed(const EventSource& events);
  // The two passes of commit_tx_lsn_streamed apart, so that the caller sees
  // the sizes (and may refuse) before anything is taken or written. The
  // first is batch_record_sizes with this log's record limit; it takes no
  // lock. The second commits the same events with the records the first
  // laid out for them.
  WalResult<std::vector<BatchSize>> size_streamed(const EventSource& events,
                                                  std::size_t* oversized_event = nullptr) const;
  WalResult<std::optional<Lsn>> commit_tx_lsn_sized(const EventSource& events,
                                                    std::vector<BatchSize> records);

  // Writes the buffered records; with `force` also forces the active
  // segment and advances durable_lsn to next_lsn - 1. Does not look at the
  // health cell.
  WalResult<void> flush_inner(bool force);

  // Appends a Checkpoint record for the snapshot at `snapshot`, buffered
  // until the next flush; answers its lsn.
  WalResult<Lsn> append_checkpoint(Lsn snapshot);

  // Deletes the segments all of whose records are at or below `bound`,
  // never the active segment nor the one before it.
  WalResult<void> truncate_up_to(Lsn bound);

  // The final force, the flusher stopped, the files closed. The result of
  // the force is returned; later operations fail with Poisoned. Closing
  // twice does nothing the second time. The directory lock stays held
  // until the handle is destroyed.
  WalResult<void> close();
  // Stops the background flusher and waits for it (on its own thread it
  // only asks it to stop). The owner calls this before letting its handle
  // go: a flusher caught mid-flush holds the log a moment longer, and would
  // otherwise drop the last reference itself and release the directory
  // lock after the owner believed the log closed, so that an open right
  // after the close found the directory still locked. Records are still
  // forced by every commit and by close().
  void stop_flusher();

  Lsn next_lsn() const;
  Lsn durable_lsn() const;
  SegmentId active_segment_id() const;
  SegmentId oldest_segment_id() const;
  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::uint64_t segment_target_bytes() const noexcept { return segment_target_bytes_; }
  std::uint32_t group_commit_interval_ms() const noexcept { return group_commit_interval_ms_; }

  // The health cell: the stored reason, or nothing while healthy. poison
  // stores `reason` unless one is stored already.
  std::optional<std::string> health_reason() const;
  void poison_health(std::string reason);
  // Whether the cell holds a reason, read without its lock (for a caller
  // that must not wait); the cell is never emptied once it holds one.
  bool unhealthy() const noexcept { return unhealthy_.load(std::memory_order_acquire); }

  // Around fork(): the health cell's mutex taken before it, released after
  // it in the parent and made anew in the child (the one lock of the log a
  // child may still take: a read-only commit asks the log's health).
  void lock_health_for_fork() const noexcept { health_mutex_.lock(); }
  void unlock_health_for_fork() const noexcept { health_mutex_.unlock(); }
  void renew_health_for_fork() const noexcept { new (&health_mutex_) std::mutex(); }

 private:
  struct State {
    std::optional<SegmentWriter> writer;
    Lsn next_lsn;
    Lsn durable_lsn;
    SegmentId active_id = 0;
    SegmentId oldest_id = 0;
    bool closed = false;
  };

  Wal(std::filesystem::path dir, DirLock lock, const WalConfig& config, State state);

  // The part of a commit both forms share: appends TxBegin, the batch
  // records (`append_batch(writer, first batch lsn, tx)`, answering how
  // many) and TxCommit, takes their lsns, then writes them, withdrawing
  // them when that fails. The lock is released between the appends and the
  // write; `appended` runs then.
  using BatchAppender = std::function<WalResult<std::size_t>(SegmentWriter&, Lsn, std::uint64_t)>;
  WalResult<std::optional<Lsn>> commit_batch(const BatchAppender& append_batch,
                                             const std::function<void()>& appended);
  // The commit of a source's events as `records` laid them out; a sizing
  // failure is answered where the appends fail, after the lsns are taken.
  WalResult<std::optional<Lsn>> commit_sized(const EventSource& events,
                                             WalResult<std::vector<BatchSize>> records);
  WalResult<void> rotate_locked(State& state);
  WalResult<void> flush_locked(State& state, bool force);
  WalResult<void> close_locked(State& state);
  // Takes a failed commit's records (log positions [mark, end)) back out.
  void withdraw_failed_commit_locked(State& state, std::uint64_t mark, std::uint64_t end);
  // Takes everything from log position `mark` on back out of the buffer
  // and the file; poisons the health cell when the file cannot be cut.
  void withdraw_locked(State& state, std::uint64_t mark);

  const std::filesystem::path dir_;
  const std::uint64_t segment_target_bytes_;
  const std::uint32_t group_commit_interval_ms_;
  const std::size_t batch_record_limit_;
  const std::size_t encode_window_;

  mutable std::mutex health_mutex_;
  std::optional<std::string> health_;
  std::atomic<bool> unhealthy_{false};

  mutable std::mutex mutex_;
  State state_;

  std::mutex flusher_mutex_;
  std::unique_ptr<GroupFlusherHandle> flusher_;

  DirLock lock_;
};

}  // namespace zelk::wal
