#include "wal/log/wal.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "wal/io/file.hpp"
#include "wal/segment/segment_reader.hpp"

namespace zelk::wal {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

WalError lsn_exhausted() { return WalError::malformed("WAL LSN space is exhausted"); }

}  // namespace

Wal::Wal(std::filesystem::path dir, DirLock lock, const WalConfig& config, State state)
    : dir_(std::move(dir)),
      segment_target_bytes_(config.segment_target_bytes),
      group_commit_interval_ms_(config.group_commit_interval_ms),
      batch_record_limit_(std::min<std::size_t>(config.batch_record_limit, kMaxRecordLen)),
      encode_window_(config.encode_window_bytes),
      state_(std::move(state)),
      lock_(std::move(lock)) {}

WalResult<WalOpened> Wal::open(const WalConfig& config, Lsn replay_bound, CommitSink* sink) {
  const std::filesystem::path& dir = config.dir;
  if (auto r = io::create_dirs(dir); !r) return std::unexpected(std::move(r.error()));
  auto lock = DirLock::acquire(dir);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto listed = SegmentDir::list(dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // A lost segment, or a start no snapshot covers, is refused before an
  // unborn one is removed: a refused open changes nothing.
  if (auto r = check_segment_ids(dir, *listed); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_log_start(*listed, replay_bound, config.refuse_uncovered_start); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto entries = drop_unborn_segment(dir, std::move(*listed));
  if (!entries) return std::unexpected(std::move(entries.error()));

  if (replay_bound.value() == kMaxU64) return std::unexpected(lsn_exhausted());
  // Records must be numbered past the snapshot the caller loaded, or the
  // next open would skip them as covered by it: a log that is fresh, or
  // that ends below the snapshot's position (its directory was lost or
  // replaced), continues after the snapshot.
  const Lsn first_free(replay_bound.value() + 1);
  State state;
  ReplayOutcome outcome;
  if (entries->empty()) {
    auto writer = open_fresh_segment(dir, first_free);
    if (!writer) return std::unexpected(std::move(writer.error()));
    state.writer.emplace(std::move(*writer));
    state.active_id = 1;
    state.oldest_id = 1;
    outcome.log_start = first_free;
  } else {
    auto recovered = recover_segments(dir, *entries, replay_bound, sink);
    if (!recovered) return std::unexpected(std::move(recovered.error()));
    outcome = std::move(recovered->outcome);
    state.writer.emplace(std::move(recovered->writer));
    state.active_id = recovered->active_id;
    state.oldest_id = recovered->oldest_id;
  }
  if (outcome.highest_lsn.value() == kMaxU64) return std::unexpected(lsn_exhausted());
  state.next_lsn = std::max(Lsn(outcome.highest_lsn.value() + 1), first_free);
  state.durable_lsn = Lsn(state.next_lsn.value() - 1);

  std::shared_ptr<Wal> wal(new Wal(dir, std::move(*lock), config, std::move(state)));
  {
    std::lock_guard guard(wal->flusher_mutex_);
    wal->flusher_ = spawn_group_flusher(
        wal, std::chrono::milliseconds(std::max<std::uint32_t>(config.group_commit_interval_ms, 1)));
  }
  return WalOpened{std::move(wal), std::move(outcome)};
}

Wal::~Wal() {
  try {
    auto closed = close();
    if (!closed) {
      std::fprintf(stderr, "zelk: closing the write-ahead log in %s failed: %s\n", dir_.c_str(),
                   closed.error().display().c_str());
    }
  } catch (const std::bad_alloc&) {
    // No memory to close it, or to say so: what is written stays written.
    std::fputs("zelk: closing the write-ahead log ran out of memory\n", stderr);
  }
}

WalResult<void> Wal::check_healthy() const {
  std::lock_guard guard(health_mutex_);
  if (health_) return std::unexpected(WalError::poisoned());
  return {};
}

std::optional<std::string> Wal::health_reason() const {
  std::lock_guard guard(health_mutex_);
  return health_;
}

void Wal::poison_health(std::string reason) {
  std::lock_guard guard(health_mutex_);
  if (!health_) health_ = std::move(reason);
  unhealthy_.store(true, std::memory_order_release);
}

Lsn Wal::next_lsn() const {
  std::lock_guard guard(mutex_);
  return state_.next_lsn;
}

Lsn Wal::durable_lsn() const {
  std::lock_guard guard(mutex_);
  return state_.durable_lsn;
}

SegmentId Wal::active_segment_id() const {
  std::lock_guard guard(mutex_);
  return state_.active_id;
}

SegmentId Wal::oldest_segment_id() const {
  std::lock_guard guard(mutex_);
  return state_.oldest_id;
}

WalResult<std::optional<Lsn>> Wal::commit_tx_lsn(std::vector<store::MutationEvent> events) {
  if (auto r = check_healthy(); !r) return std::unexpected(std::move(r.error()));
  if (events.empty()) return std::optional<Lsn>();
  return commit_batch(
      [this, &events](SegmentWriter& w, Lsn lsn, std::uint64_t tx) {
        return w.append_batches(lsn, tx, events, batch_record_limit_, encode_window_);
      },
      // Encoded: the events go before the write.
      [&events] { events.clear(); });
}

WalResult<std::vector<BatchSize>> Wal::size_streamed(const EventSource& events,
                                                     std::size_t* oversized_event) const {
  return batch_record_sizes(events, batch_record_limit_, oversized_event);
}

WalResult<std::optional<Lsn>> Wal::commit_tx_lsn_streamed(const EventSource& events) {
  if (auto r = check_healthy(); !r) return std::unexpected(std::move(r.error()));
  // Sized and split outside the lock, so that a background force can run
  // meanwhile.
  return commit_sized(events, size_streamed(events));
}

WalResult<std::optional<Lsn>> Wal::commit_tx_lsn_sized(const EventSource& events,
                                                       std::vector<BatchSize> records) {
  if (auto r = check_healthy(); !r) return std::unexpected(std::move(r.error()));
  return commit_sized(events, std::move(records));
}

WalResult<std::optional<Lsn>> Wal::commit_sized(const EventSource& events,
                                                WalResult<std::vector<BatchSize>> records) {
  if (records && records->empty()) return std::optional<Lsn>();
  return commit_batch(
      [this, &events, &records](SegmentWriter& w, Lsn lsn,
                                std::uint64_t tx) -> WalResult<std::size_t> {
        if (!records) return std::unexpected(records.error());
        if (auto r = w.append_batches(lsn, tx, events, *records, encode_window_); !r) {
          return std::unexpected(std::move(r.error()));
        }
        return records->size();
      },
      [] {});
}

WalResult<std::optional<Lsn>> Wal::commit_batch(const BatchAppender& append_batch,
                                                const std::function<void()>& appended) {
  Lsn commit;
  // The log's positions before and after this transaction's records: a
  // commit reported as failed takes them back out, so that no later flush
  // (the group flusher's, the closing one) makes it durable after all.
  std::uint64_t mark = 0;
  std::uint64_t end = 0;
  {
    std::lock_guard guard(mutex_);
    State& s = state_;
    if (s.closed) return std::unexpected(WalError::poisoned());
    if (s.writer->offset() + s.writer->buffered() >= segment_target_bytes_) {
      if (auto r = rotate_locked(s); !r) return std::unexpected(std::move(r.error()));
    }
    const std::uint64_t n = s.next_lsn.value();
    if (n > kMaxU64 - 3) return std::unexpected(lsn_exhausted());
    // Three lsns go to a commit whose appends fail; the rest once its
    // records are all appended.
    s.next_lsn = Lsn(n + 3);
    SegmentWriter& w = *s.writer;
    mark = w.end_position();
    WalResult<std::size_t> batches = 0;
    try {
      if (auto begun = w.append(RecordKind::TxBegin, Lsn(n), 0, {}); !begun) {
        batches = std::unexpected(std::move(begun.error()));
      } else {
        batches = append_batch(w, Lsn(n + 1), n);
      }
    } catch (...) {
      withdraw_locked(s, mark);
      throw;
    }
    WalResult<void> done;
    if (!batches) {
      done = std::unexpected(std::move(batches.error()));
    } else if (*batches > kMaxU64 - 2 - n) {
      done = std::unexpected(lsn_exhausted());
    } else {
      commit = Lsn(n + *batches + 1);
      done = w.append(RecordKind::TxCommit, commit, n, {});
    }
    if (!done) {
      withdraw_locked(s, mark);
      return std::unexpected(std::move(done.error()));
    }
    s.next_lsn = Lsn(commit.value() + 1);
    end = w.end_position();
  }
  // The lock is released between the appends and the write so that a
  // background force can run in between.
  appended();
  std::lock_guard guard(mutex_);
  State& s = state_;
  if (s.closed) return std::unexpected(WalError::poisoned());
  auto written = flush_locked(s, false);
  if (!written) withdraw_failed_commit_locked(s, mark, end);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::optional<Lsn>(commit);
}

void Wal::withdraw_failed_commit_locked(State& s, std::uint64_t mark, std::uint64_t end) {
  // Only this commit appends between its two lock holds (the database's
  // writer lock keeps others out) and a failed write leaves the buffer
  // whole, so the log still ends with this transaction's records.
  if (s.writer->end_position() != end) {
    poison_health("a failed commit's records could not be withdrawn from the log buffer");
    return;
  }
  withdraw_locked(s, mark);
}

void Wal::withdraw_locked(State& s, std::uint64_t mark) {
  SegmentWriter& w = *s.writer;
  // Part of them may have reached the file (written as they were encoded,
  // or by a write that failed): cut it back, so that no later write leaves
  // a stale tail behind its own records.
  if (auto cut = w.withdraw_to(mark); !cut) {
    poison_health("a failed commit's partial records could not be cut from " + w.path().string() +
                  ": " + cut.error().display());
  }
}

WalResult<void> Wal::rotate_locked(State& s) {
  SegmentWriter& old = *s.writer;
  // The old segment's records are complete and forced before anything else.
  if (auto r = old.write_buffered(); !r) return r;
  if (auto r = old.sync(); !r) return r;
  if (s.active_id == std::numeric_limits<SegmentId>::max()) {
    return std::unexpected(WalError::malformed("WAL segment id space is exhausted"));
  }
  const SegmentId next_id = s.active_id + 1;
  const auto path = segment_path(dir_, next_id);
  // The new segment exists, with its header, on stable storage and in the
  // directory before the old one is sealed: a crash at any point leaves
  // either an unsealed last segment or a header-less newest one, both of
  // which open.
  auto fresh = SegmentWriter::create(path, s.next_lsn);
  if (!fresh && fresh.error().kind() == WalError::Kind::Io &&
      fresh.error().io_cause()->kind == util::IoErrorKind::AlreadyExists) {
    // Left by an earlier attempt whose cleanup failed: a file of at most a
    // header holds no record and is replaced.
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) <= kSegmentHeaderSize && !ec &&
        io::remove_file(path)) {
      fresh = SegmentWriter::create(path, s.next_lsn);
    }
  }
  if (!fresh) {
    // A file created before the failure would block every retry.
    if (fresh.error().kind() != WalError::Kind::Io ||
        fresh.error().io_cause()->kind != util::IoErrorKind::AlreadyExists) {
      (void)io::remove_file(path);
    }
    return std::unexpected(std::move(fresh.error()));
  }
  if (auto r = io::sync_dir(dir_); !r) {
    (void)fresh->close();
    (void)io::remove_file(path);
    return r;
  }
  SegmentWriter previous = std::move(*s.writer);
  s.writer.emplace(std::move(*fresh));
  s.active_id = next_id;
  auto sealed = previous.seal();
  (void)previous.close();
  return sealed;
}

WalResult<void> Wal::flush_locked(State& s, bool force) {
  if (s.closed) return std::unexpected(WalError::poisoned());
  SegmentWriter& w = *s.writer;
  if (auto r = w.write_buffered(); !r) return r;
  if (force) {
    if (auto r = w.sync(); !r) return r;
    s.durable_lsn = Lsn(s.next_lsn.value() == 0 ? 0 : s.next_lsn.value() - 1);
  }
  return {};
}

WalResult<void> Wal::flush_inner(bool force) {
  std::lock_guard guard(mutex_);
  return flush_locked(state_, force);
}

WalResult<Lsn> Wal::append_checkpoint(Lsn snapshot) {
  if (auto r = check_healthy(); !r) return std::unexpected(std::move(r.error()));
  std::lock_guard guard(mutex_);
  State& s = state_;
  if (s.closed) return std::unexpected(WalError::poisoned());
  const std::uint64_t m = s.next_lsn.value();
  if (m == kMaxU64) return std::unexpected(lsn_exhausted());
  if (auto r = s.writer->append(RecordKind::Checkpoint, Lsn(m), snapshot.value(), {}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  s.next_lsn = Lsn(m + 1);
  return Lsn(m);
}

WalResult<void> Wal::truncate_up_to(Lsn bound) {
  std::lock_guard guard(mutex_);
  State& s = state_;
  if (s.closed) return std::unexpected(WalError::poisoned());
  auto listed = SegmentDir::list(dir_);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const auto& entries = *listed;
  if (entries.empty()) return {};
  const SegmentId keep_from = s.active_id == 0 ? 0 : s.active_id - 1;
  std::vector<std::size_t> doomed;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i].id >= keep_from) break;
    // Segment i holds lsns below the next segment's base.
    auto next = SegmentReader::open(entries[i + 1].path);
    if (!next) return std::unexpected(std::move(next.error()));
    const std::uint64_t base = next->base_lsn().value();
    const std::uint64_t top = base == 0 ? 0 : base - 1;
    if (top <= bound.value()) doomed.push_back(i);
  }
  const SegmentId first_listed = entries.front().id;
  for (std::size_t i : doomed) {
    if (auto r = io::remove_file(entries[i].path); !r) return r;
    const SegmentId id = entries[i].id;
    if (id >= s.oldest_id) {
      if (id == std::numeric_limits<SegmentId>::max()) {
        return std::unexpected(WalError::malformed("WAL segment id space is exhausted"));
      }
      s.oldest_id = id + 1;
    }
  }
  if (s.oldest_id != first_listed && !doomed.empty()) {
    if (auto r = io::sync_dir(dir_); !r) return r;
  }
  return {};
}

WalResult<void> Wal::close_locked(State& s) {
  if (s.closed) return {};
  auto forced = flush_locked(s, true);
  s.closed = true;
  auto closed = s.writer->close();
  if (!forced) return forced;
  return closed;
}

void Wal::stop_flusher() {
  std::unique_ptr<GroupFlusherHandle> flusher;
  {
    std::lock_guard guard(flusher_mutex_);
    flusher = std::move(flusher_);
  }
  flusher.reset();  // stops and joins (or, on its own thread, detaches) it
}

WalResult<void> Wal::close() {
  // The flusher stops first, so that it never finds the log closed.
  stop_flusher();
  std::lock_guard guard(mutex_);
  return close_locked(state_);
}

}  // namespace zelk::wal
