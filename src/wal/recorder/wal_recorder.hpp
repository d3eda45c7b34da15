// WalRecorder: the store's mutation recorder for a durable database. Every
// mutation of the graph it is installed on hands it its event; the database
// arms it before a writing statement and afterwards commits the buffered
// events as one log transaction, or aborts them. It also offers the log's
// flush, force, checkpoint marker and truncation to the managed snapshots,
// and notifies an optional mirror (a database container).
//
// Poisoning: after any failure that may leave the graph and the log out of
// step (a failed commit, flush, force or marker, misuse of the arm/commit
// protocol; not a commit that ran out of memory, which appended nothing)
// the recorder keeps the first reason for good; every later arm,
// commit, abort, flush, force and marker fails with Poisoned, record drops
// its events, and poisoned_reason() reports the reason (or the log's own
// health reason, after a failed background force) until the database is
// reopened.
//
// Lock order: the recorder's state mutex, then the log's mutex, then the
// log's health mutex. flush, force and the marker hold the state mutex
// across the log operation and the mirror call, so a mirror must not call
// back into the recorder; commit releases it before calling the log.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/mutation.hpp"
#include "wal/errors.hpp"
#include "wal/log/wal.hpp"
#include "wal/lsn.hpp"
#include "wal/recorder/commit_errors.hpp"
#include "wal/recorder/wal_mirror.hpp"

namespace zelk::wal {

class WalRecorder final : public store::MutationRecorder {
 public:
  struct State {
    std::optional<std::string> poison;
    std::vector<store::MutationEvent> buffer;
    bool armed = false;
  };

  // The state, locked for the guard's life. A poisoning made through it is
  // marked for poisoned_now when the guard goes.
  class StateGuard {
   public:
    State& operator*() noexcept { return *state_; }
    State* operator->() noexcept { return state_; }
    ~StateGuard() {
      if (state_->poison) poisoned_->store(true, std::memory_order_release);
    }

   private:
    friend class WalRecorder;
    StateGuard(std::mutex& m, State& s, std::atomic<bool>& poisoned)
        : lock_(m), state_(&s), poisoned_(&poisoned) {}
    std::unique_lock<std::mutex> lock_;
    State* state_;
    std::atomic<bool>* poisoned_;
  };

  explicit WalRecorder(std::shared_ptr<Wal> wal, std::shared_ptr<WalMirror> mirror = nullptr);
  ~WalRecorder() override;

  StateGuard state_lock() { return StateGuard(mutex_, state_, poisoned_); }

  // Starts buffering for one statement. Poisoned fails; arming an armed
  // recorder poisons it ("WalRecorder::arm called while already armed").
  WalResult<void> arm();

  // MutationRecorder: buffers the event while armed; drops it when
  // poisoned; outside an armed statement poisons the recorder ("MutationRecorder::record
  // fired outside an armed query").
  void record(store::MutationEvent event) override;
  // The same for each event in turn, under one lock; an empty buffer takes
  // the vector whole.
  void record_all(std::vector<store::MutationEvent> events) override;
  std::optional<std::string> poisoned() const override { return poisoned_reason(); }
  // An event is kept when its batch record alone is no longer than the
  // log's largest record; a longer one is refused with "log record of {n}
  // bytes for this write exceeds the largest record the log can hold ({max}
  // bytes)", before the graph changes (MutationRecorder::largest_event).
  std::size_t largest_event() const noexcept override;
  std::string event_refusal(std::size_t bytes) const override;

  // The recorder's reason, else the log's health reason, else nothing.
  std::optional<std::string> poisoned_reason() const;
  // Whether poisoned_reason would answer a reason, asked without taking a
  // lock: for a caller that must not wait while a flush or a force holds
  // the state for its I/O. Neither reason is ever taken back.
  bool poisoned_now() const noexcept {
    return poisoned_.load(std::memory_order_acquire) || wal_->unhealthy();
  }

  // Disarms and drops the buffer; answers whether events were buffered.
  WalResult<bool> abort();
  // The same after a failed statement that ran on a graph others see: when
  // it had buffered events, memory and log may differ, and the recorder is
  // poisoned with `reason` ("out of memory" should even that text not find
  // the memory to be copied). Nothing when already poisoned.
  void abort_poisoning(std::string_view reason) noexcept;
  // Disarms and hands out the buffer. Not armed: poisons ("WalRecorder::commit
  // called without an armed query").
  WalResult<std::vector<store::MutationEvent>> take_armed_buffer();

  // Commits the buffered events as one log transaction (written, not
  // forced). Answers true when there was nothing to commit.
  WalResult<bool> commit();
  // The same, answering the commit's lsn, or nothing when there was nothing
  // to commit.
  WalResult<std::optional<Lsn>> commit_lsn();
  // As commit, with the commit lsn and a copy of the committed events.
  WalResult<std::optional<std::pair<Lsn, std::vector<store::MutationEvent>>>> commit_capture();
  // Commits events buffered elsewhere (an explicit transaction's); the armed
  // flag is neither checked nor changed.
  std::expected<std::optional<Lsn>, WalBufferedCommitError> commit_events_lsn(
      std::vector<store::MutationEvent> events);
  // The same for events produced one at a time (Wal::commit_tx_lsn_streamed of a
  // source): a whole graph's, say, never held as a list.
  std::expected<std::optional<Lsn>, WalBufferedCommitError> commit_events_lsn_streamed(
      const EventSource& events);
  // The same with the records Wal::size_streamed laid out for the same
  // events, so that the caller can size them first and refuse an event the
  // log cannot hold (event_refusal) before anything is written.
  std::expected<std::optional<Lsn>, WalBufferedCommitError> commit_events_lsn_sized(
      const EventSource& events, std::vector<BatchSize> records);

  // Writes the log's buffered records (flush) or writes and forces them
  // (force_fsync), then tells the mirror.
  WalResult<void> flush();
  WalResult<void> force_fsync();
  // Appends a Checkpoint record for the snapshot at `snapshot` (buffered).
  WalResult<Lsn> checkpoint_marker(Lsn snapshot);
  // Deletes the log segments at or below `bound` and, with a mirror, has it
  // persist promptly. Never poisons. Unlike a mirror that only copies, a
  // mirrored log is truncated too, so that it cannot grow without bound:
  // the caller truncates only below a snapshot that is already durable.
  WalResult<void> truncate_up_to(Lsn bound);

  // Closes the log: the final force's failure is returned, not dropped.
  WalResult<void> close();

  const std::shared_ptr<Wal>& wal() const noexcept { return wal_; }

  // Around fork(): the state mutex taken before it and released after it,
  // in the parent and (by the same thread) in the child.
  void lock_state_for_fork() noexcept { mutex_.lock(); }
  void unlock_state_for_fork() noexcept { mutex_.unlock(); }

 private:
  // Stores `reason` unless a reason is set.
  void poison_locked(State& s, std::string reason);
  WalError poison_with(WalError error);
  // A failed commit's error. One that ran out of memory appended nothing
  // (the log takes back a commit whose records could not be made), so
  // memory and log still agree and nothing is poisoned; any other poisons.
  WalError commit_failure(WalError error);
  // The checks and poisoning of commit_events_lsn around `commit`.
  std::expected<std::optional<Lsn>, WalBufferedCommitError> commit_elsewhere(
      const std::function<WalResult<std::optional<Lsn>>()>& commit);
  // In a child forked after this recorder was made: the log, its lock and
  // its flush thread are the parent's, and two processes never append to
  // one log. Every call that would write to it fails with AlreadyOpen
  // instead (a statement's ZELK_LOCKED); nothing is poisoned, so the child
  // still reads.
  std::optional<WalError> refused_in_child() const;

  std::shared_ptr<Wal> wal_;
  std::shared_ptr<WalMirror> mirror_;
  mutable std::mutex mutex_;
  State state_;
  // Set (with the state locked) once state_.poison holds a reason.
  std::atomic<bool> poisoned_{false};
  // The fork generation of the process that made the recorder.
  const std::uint64_t born_;
};

// The facade's check before a writing statement: Poisoned with the reason
// ("WAL poisoned: {}") when the recorder reports one.
std::expected<void, WalBufferedCommitError> ensure_wal_query_can_start(const WalRecorder& recorder);

}  // namespace zelk::wal
