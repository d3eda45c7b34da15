/*
 * Buffers a statement's mutation events and hands them to the log as one transaction, refusing
 * work once memory and log may disagree. Arming opens the buffer, recording fills it, and
 * committing takes it out under the state mutex but calls the log with the mutex released. Events
 * buffered elsewhere go through commit_elsewhere and leave the buffer alone. Both commit paths
 * pass a log failure to commit_failure, which decides whether to poison, while flush, force and
 * marker keep the mutex across the log call and poison on any failure.
 */
#include "wal/recorder/wal_recorder.hpp"

#include <iterator>
#include <new>

#include "util/fork_guard.hpp"

namespace zelk::wal {

namespace {

constexpr const char* kArmedTwice = "WalRecorder::arm called while already armed";
constexpr const char* kRecordOutside = "MutationRecorder::record fired outside an armed query";
constexpr const char* kCommitUnarmed = "WalRecorder::commit called without an armed query";

}  // namespace

WalRecorder::WalRecorder(std::shared_ptr<Wal> wal, std::shared_ptr<WalMirror> mirror)
    : wal_(std::move(wal)), mirror_(std::move(mirror)), born_(util::fork_guard::generation()) {}

std::optional<WalError> WalRecorder::refused_in_child() const {
  if (born_ == util::fork_guard::generation()) return std::nullopt;
  return WalError::already_open(wal_->dir().string());
}

// The database goes with its recorder: the log's flusher is stopped here,
// on the closing thread, so that this thread's release of the log is the
// last one and the directory is unlocked when the close returns.
WalRecorder::~WalRecorder() {
  if (wal_) wal_->stop_flusher();
}

// The caller holds mutex_. The first reason wins, so a later failure cannot hide the original one.
// The release store comes after the reason is set and pairs with the acquire load in poisoned_now,
// which reads the flag without the mutex.
void WalRecorder::poison_locked(State& s, std::string reason) {
  if (!s.poison) s.poison = std::move(reason);
  poisoned_.store(true, std::memory_order_release);
}

// Takes mutex_ itself, and that mutex is not recursive, so code already holding it must use
// poison_locked instead.
WalError WalRecorder::poison_with(WalError error) {
  std::lock_guard lock(mutex_);
  poison_locked(state_, error.display());
  return error;
}

WalError WalRecorder::commit_failure(WalError error) {
  if (error.memory_failure() != nullptr) return error;
  return poison_with(std::move(error));
}

WalResult<void> WalRecorder::arm() {
  if (auto refused = refused_in_child()) return std::unexpected(std::move(*refused));
  std::lock_guard lock(mutex_);
  if (state_.poison) return std::unexpected(WalError::poisoned());
  if (state_.armed) {
    poison_locked(state_, kArmedTwice);
    return std::unexpected(WalError::poisoned());
  }
  state_.armed = true;
  state_.buffer.clear();
  return {};
}

void WalRecorder::record(store::MutationEvent event) {
  std::lock_guard lock(mutex_);
  if (state_.poison) return;
  if (!state_.armed) {
    poison_locked(state_, kRecordOutside);
    return;
  }
  state_.buffer.push_back(std::move(event));
}

void WalRecorder::record_all(std::vector<store::MutationEvent> events) {
  // Returning before the armed check means that an empty list outside a statement does not poison.
  if (events.empty()) return;
  std::lock_guard lock(mutex_);
  if (state_.poison) return;
  if (!state_.armed) {
    poison_locked(state_, kRecordOutside);
    return;
  }
  if (state_.buffer.empty()) {
    state_.buffer = std::move(events);
    return;
  }
  state_.buffer.insert(state_.buffer.end(), std::make_move_iterator(events.begin()),
                       std::make_move_iterator(events.end()));
}

namespace {
// What a batch record of one event holds besides the event: its framing,
// the payload's magic and its event count.
constexpr std::size_t kOneEventRecord = kRecordFraming + 12;
}  // namespace

// Subtracts the overhead of a batch holding one event from the log's limit: a limit of
// kOneEventRecord + 100 gives 100. The sizes are unsigned, so a limit at or below the overhead
// must answer 0 instead of wrapping round to a huge size.
std::size_t WalRecorder::largest_event() const noexcept {
  const std::size_t largest = wal_->largest_record();
  return largest > kOneEventRecord ? largest - kOneEventRecord : 0;
}

// Adds the overhead back so that both numbers in the text are whole record sizes: an event one
// byte over a nonzero largest_event() shows as one byte over the log's limit.
std::string WalRecorder::event_refusal(std::size_t bytes) const {
  return "log record of " + std::to_string(bytes + kOneEventRecord) +
         " bytes for this write exceeds the largest record the log can hold (" +
         std::to_string(wal_->largest_record()) + " bytes)";
}

std::optional<std::string> WalRecorder::poisoned_reason() const {
  {
    std::lock_guard lock(mutex_);
    if (state_.poison) return state_.poison;
  }
  return wal_->health_reason();
}

WalResult<bool> WalRecorder::abort() {
  std::lock_guard lock(mutex_);
  if (state_.poison) return std::unexpected(WalError::poisoned());
  state_.armed = false;
  const bool had = !state_.buffer.empty();
  state_.buffer.clear();
  return had;
}

void WalRecorder::abort_poisoning(std::string_view reason) noexcept {
  std::lock_guard lock(mutex_);
  if (state_.poison) return;
  state_.armed = false;
  const bool had = !state_.buffer.empty();
  state_.buffer.clear();
  if (!had) return;
  try {
    // Built in place inside the try, because this function is noexcept and copying a long reason
    // may throw. The fallback's 13 characters fit the small-string storage of the common standard
    // libraries, so it needs no allocation.
    state_.poison.emplace(reason);
  } catch (const std::bad_alloc&) {
    state_.poison.emplace("out of memory");
  }
  poisoned_.store(true, std::memory_order_release);
}

WalResult<std::vector<store::MutationEvent>> WalRecorder::take_armed_buffer() {
  std::lock_guard lock(mutex_);
  if (state_.poison) return std::unexpected(WalError::poisoned());
  if (!state_.armed) {
    poison_locked(state_, kCommitUnarmed);
    return std::unexpected(WalError::poisoned());
  }
  state_.armed = false;
  // Leaves an empty, disarmed state behind, so the next statement can arm while the log is still
  // writing this one's events.
  return std::exchange(state_.buffer, {});
}

WalResult<std::optional<Lsn>> WalRecorder::commit_lsn() {
  auto events = take_armed_buffer();
  if (!events) return std::unexpected(std::move(events.error()));
  if (events->empty()) return std::optional<Lsn>();
  auto lsn = wal_->commit_tx_lsn(std::move(*events));
  if (!lsn) return std::unexpected(commit_failure(std::move(lsn.error())));
  return *lsn;
}

WalResult<bool> WalRecorder::commit() {
  auto lsn = commit_lsn();
  if (!lsn) return std::unexpected(std::move(lsn.error()));
  // Inverted: an absent lsn becomes true, meaning that nothing was committed.
  return !lsn->has_value();
}

WalResult<std::optional<std::pair<Lsn, std::vector<store::MutationEvent>>>>
WalRecorder::commit_capture() {
  using Captured = std::optional<std::pair<Lsn, std::vector<store::MutationEvent>>>;
  auto events = take_armed_buffer();
  if (!events) return std::unexpected(std::move(events.error()));
  if (events->empty()) return Captured();
  std::vector<store::MutationEvent> copy = *events;
  auto lsn = wal_->commit_tx_lsn(std::move(*events));
  if (!lsn) return std::unexpected(commit_failure(std::move(lsn.error())));
  if (!*lsn) return Captured();
  return Captured(std::in_place, **lsn, std::move(copy));
}

std::expected<std::optional<Lsn>, WalBufferedCommitError> WalRecorder::commit_events_lsn(
    std::vector<store::MutationEvent> events) {
  // The empty list is tested inside the callback, so the fork and poison checks still come first.
  return commit_elsewhere([this, &events]() -> WalResult<std::optional<Lsn>> {
    if (events.empty()) return std::optional<Lsn>();
    return wal_->commit_tx_lsn(std::move(events));
  });
}

std::expected<std::optional<Lsn>, WalBufferedCommitError> WalRecorder::commit_events_lsn_streamed(
    const EventSource& events) {
  return commit_elsewhere([this, &events] { return wal_->commit_tx_lsn_streamed(events); });
}

std::expected<std::optional<Lsn>, WalBufferedCommitError> WalRecorder::commit_events_lsn_sized(
    const EventSource& events, std::vector<BatchSize> records) {
  return commit_elsewhere([this, &events, &records] {
    return wal_->commit_tx_lsn_sized(events, std::move(records));
  });
}

// The fork check runs first, so a child gets AlreadyOpen even from a poisoned recorder. The state
// mutex is free again when the callback runs, and must be, since commit_failure may lock it. The
// callback is called at most once, which lets callers move their arguments inside it.
std::expected<std::optional<Lsn>, WalBufferedCommitError> WalRecorder::commit_elsewhere(
    const std::function<WalResult<std::optional<Lsn>>()>& commit) {
  if (auto refused = refused_in_child()) {
    return std::unexpected(WalBufferedCommitError::commit(WalCommitError::commit(std::move(*refused))));
  }
  if (auto reason = poisoned_reason()) {
    return std::unexpected(WalBufferedCommitError::poisoned(std::move(*reason)));
  }
  auto lsn = commit();
  if (!lsn) {
    return std::unexpected(
        WalBufferedCommitError::commit(WalCommitError::commit(commit_failure(std::move(lsn.error())))));
  }
  return *lsn;
}

// Each step runs only if the one before succeeded, so the mirror is not told of records that
// failed to reach the files, and the first error becomes the poison reason. Unlike in a commit,
// running out of memory here poisons too.
WalResult<void> WalRecorder::flush() {
  if (auto refused = refused_in_child()) return std::unexpected(std::move(*refused));
  std::lock_guard lock(mutex_);
  if (state_.poison) return std::unexpected(WalError::poisoned());
  auto done = wal_->check_healthy();
  if (done) done = wal_->flush_inner(false);
  if (done && mirror_) done = mirror_->persist(wal_->dir());
  if (!done) poison_locked(state_, done.error().display());
  return done;
}

WalResult<void> WalRecorder::force_fsync() {
  if (auto refused = refused_in_child()) return std::unexpected(std::move(*refused));
  std::lock_guard lock(mutex_);
  if (state_.poison) return std::unexpected(WalError::poisoned());
  auto done = wal_->check_healthy();
  if (done) done = wal_->flush_inner(true);
  if (done && mirror_) done = mirror_->persist_force(wal_->dir());
  if (!done) poison_locked(state_, done.error().display());
  return done;
}

WalResult<Lsn> WalRecorder::checkpoint_marker(Lsn snapshot) {
  if (auto refused = refused_in_child()) return std::unexpected(std::move(*refused));
  std::lock_guard lock(mutex_);
  if (state_.poison) return std::unexpected(WalError::poisoned());
  auto lsn = wal_->append_checkpoint(snapshot);
  if (!lsn) poison_locked(state_, lsn.error().display());
  return lsn;
}

// Takes no state lock and ignores poison. The mirror is told even after a failed truncation; when
// both fail, the truncation's error is returned.
WalResult<void> WalRecorder::truncate_up_to(Lsn bound) {
  if (auto refused = refused_in_child()) return std::unexpected(std::move(*refused));
  auto truncated = wal_->truncate_up_to(bound);
  if (mirror_) {
    auto persisted = mirror_->persist_force(wal_->dir());
    if (truncated && !persisted) return persisted;
  }
  return truncated;
}

WalResult<void> WalRecorder::close() {
  if (auto refused = refused_in_child()) return std::unexpected(std::move(*refused));
  return wal_->close();
}

// Only a look ahead: no lock is kept, so the recorder can still be poisoned before the statement
// arms. It also covers the log's health, which arm does not check.
std::expected<void, WalBufferedCommitError> ensure_wal_query_can_start(const WalRecorder& recorder) {
  if (auto reason = recorder.poisoned_reason()) {
    return std::unexpected(WalBufferedCommitError::poisoned(std::move(*reason)));
  }
  return {};
}

}  // namespace zelk::wal
