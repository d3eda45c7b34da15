#include "wal/container/wal_archive.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "util/internal_error.hpp"
#include "util/spawn_thread.hpp"
#include "wal/container/archive_reader.hpp"
#include "wal/container/archive_writer.hpp"
#include "wal/container/container_format.hpp"
#include "wal/io/file.hpp"
#include "wal/segment/segment_dir.hpp"
#include "wal/segment/segment_reader.hpp"

namespace zelk::wal {

namespace {

constexpr auto kRewriteDelay = std::chrono::seconds(1);

WalError writer_failed(const std::string& text) {
  return WalError::malformed("database container writer failed: " + text);
}

// The body of an encoded snapshot frame.
WalResult<std::vector<std::uint8_t>> frame_body(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < kFrameHeaderSize) {
    return std::unexpected(WalError::malformed("database container frame header is truncated"));
  }
  const FrameHeader h =
      decode_frame_header(std::span<const std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
  const std::size_t start = kFrameHeaderSize + h.name_length;
  std::vector<std::uint8_t> stored(frame.begin() + static_cast<std::ptrdiff_t>(start), frame.end());
  return decode_frame_body(h, kSnapshotFrameName, std::move(stored));
}

// The log frames of a container unpacked (into `staging`) as a log: their
// ids must run without a gap (the oldest may be missing, left out as
// covered by the snapshot), and the newest must not be sealed (rotation
// seals a segment only once the next one exists), as the segments of a log
// directory must.
WalResult<void> check_log_frames(const std::filesystem::path& container, const ArchiveContents& contents,
                                 const std::filesystem::path& staging) {
  std::vector<std::pair<SegmentId, const std::string*>> frames;
  for (const auto& frame : contents.frames) {
    if (frame.kind != kFrameKindWal) continue;
    if (auto id = parse_segment_file_name(frame.name)) frames.emplace_back(*id, &frame.name);
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto incomplete = [&](const std::string& why) {
    return std::unexpected(WalError::malformed("database container " + container.string() + " is incomplete: " + why));
  };
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto& [previous, previous_name] = frames[i - 1];
    const auto& [next, next_name] = frames[i];
    if (next > previous && next - previous > 1) {
      return incomplete(segment_break("log frame", *previous_name, previous, *next_name, next));
    }
  }
  if (!frames.empty()) {
    const auto& [last, last_name] = frames.back();
    // A frame without a valid header is reported when its log is opened.
    auto newest = SegmentReader::open(staging / *last_name);
    if (newest && newest->sealed()) return incomplete(sealed_without_successor("log frame", *last_name, last));
  }
  return {};
}

}  // namespace

WalArchive::WalArchive(std::filesystem::path container, std::filesystem::path work_dir,
                       std::uint64_t size_limit, ArchiveLock lock)
    : container_(std::move(container)),
      work_dir_(std::move(work_dir)),
      size_limit_(size_limit),
      lock_(std::move(lock)) {}

WalResult<std::shared_ptr<WalArchive>> WalArchive::open(const std::filesystem::path& container,
                                                        std::uint64_t size_limit) {
  std::error_code ec;
  if (std::filesystem::is_directory(container, ec)) {
    return std::unexpected(
        WalError::malformed("database container path is a directory: " + container.string()));
  }
  if (const auto parent = container.parent_path(); !parent.empty()) {
    if (auto r = io::create_dirs(parent); !r) return std::unexpected(std::move(r.error()));
  }
  auto lock = ArchiveLock::acquire(container_lock_path(container), container);
  if (!lock) return std::unexpected(std::move(lock.error()));
  std::shared_ptr<WalArchive> archive(
      new WalArchive(container, container_work_dir(container), size_limit, std::move(*lock)));
  // From here a failure drops the archive, which discards what this open
  // made and releases the lock.
  if (auto r = sweep_container_leftovers(container, archive->work_dir_); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto inspection = inspect_work_dir(archive->work_dir_);
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  archive->inspection_ = std::move(*inspection);

  const auto status = std::filesystem::status(container, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(WalError::io_errno(ec.value(), "stat " + container.string()));
  }
  archive->container_existed_ = std::filesystem::exists(status);
  // A work directory holding log segments is the newest state of the log,
  // whatever the container holds: one that cannot be read whole refuses
  // the open, and both stay as they are.
  if (archive->inspection_.state == WorkDirInspection::State::Broken) {
    return std::unexpected(archive->incomplete_work_dir(archive->inspection_.reason));
  }
  if (!archive->container_existed_) return archive;

  // Without log segments in the work directory the container is the source
  // and is unpacked right away.
  if (archive->inspection_.state != WorkDirInspection::State::Whole) {
    if (auto r = archive->stage_container(); !r) return std::unexpected(std::move(r.error()));
    return archive;
  }
  auto contents = read_archive_frames(container, std::nullopt, false);
  if (!contents) {
    // Memory that ran out says nothing of the container.
    if (contents.error().memory_failure()) return std::unexpected(std::move(contents.error()));
    // The crashed run's log may continue the container's snapshot: going on
    // without it would lose the snapshot for good at the next rewrite.
    const WalError& e = contents.error();
    return std::unexpected(WalError::malformed("database container " + container.string() + " cannot be read: " +
                                               (e.kind() == WalError::Kind::Malformed ? e.text() : e.display())));
  }
  archive->had_wal_frames_ = contents->has_wal_frames;
  archive->note_stored_frame(*contents);
  return archive;
}

WalResult<void> WalArchive::stage_container() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(container_, ec);
  if (ec) return std::unexpected(WalError::io_errno(ec.value(), "stat " + container_.string()));
  if (size > size_limit_) {
    return std::unexpected(WalError::malformed("database container " + container_.string() + " is " +
                                               std::to_string(size) + " bytes, above configured limit " +
                                               std::to_string(size_limit_)));
  }
  const std::filesystem::path staging = work_dir_sibling(work_dir_, "extract");
  if (auto r = io::create_dirs(staging); !r) return r;
  staging_ = staging;
  auto contents = read_archive_frames(container_, staging, false);
  if (!contents) {
    discard_staging();
    return std::unexpected(std::move(contents.error()));
  }
  if (auto r = check_log_frames(container_, *contents, staging); !r) {
    discard_staging();
    return r;
  }
  if (auto r = io::sync_dir(staging); !r) {
    discard_staging();
    return r;
  }
  had_wal_frames_ = contents->has_wal_frames;
  note_stored_frame(*contents);
  return {};
}

void WalArchive::note_stored_frame(const ArchiveContents& contents) {
  unread_frame_.reset();
  opened_snapshot_.reset();
  if (contents.snapshot_frame_length != 0) {
    unread_frame_ = StoredFrame{contents.snapshot_frame_offset, contents.snapshot_frame_length};
  }
  // Once the snapshot is loaded, a body found again is of no further use.
  if (contents.snapshot_header && !snapshot_loaded_) {
    opened_snapshot_ = OpenedSnapshot{*contents.snapshot_header, contents.snapshot_stored_at};
  }
}

WalResult<void> WalArchive::read_unread_frame() {
  if (!unread_frame_) return {};
  auto frame = read_stored_frame(container_, unread_frame_->offset, unread_frame_->length);
  if (!frame) return std::unexpected(std::move(frame.error()));
  unread_frame_.reset();
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*frame));
  std::lock_guard lock(state_mutex_);
  state_.snapshot_frame = std::move(shared);
  return {};
}

void WalArchive::discard_staging() noexcept {
  if (!staging_) return;
  try {
    std::error_code ec;
    std::filesystem::remove_all(*staging_, ec);
  } catch (const std::bad_alloc&) {
    // No memory to walk it: the staging copy stays behind, unused.
  }
  staging_.reset();
}

WalResult<void> WalArchive::prepare_work_dir(Lsn bound) {
  check_invariant(!prepared_, "WalArchive::prepare_work_dir called twice");
  // The snapshot is loaded by now: its body goes, and the frame as stored,
  // which later rewrites copy, is read back from the container (the lock
  // keeps it as it was), so that the two never stand beside the graph at
  // once.
  snapshot_loaded_ = true;
  opened_snapshot_.reset();
  if (auto r = prepare_dir(bound); !r) return r;
  return read_unread_frame();
}

WalResult<void> WalArchive::prepare_dir(Lsn bound) {
  {
    std::lock_guard lock(state_mutex_);
    state_.bound = bound;
  }
  if (work_dir_complete(inspection_, bound)) {
    discard_staging();
    prepared_ = true;
    work_dir_kept_ = true;
    return {};
  }
  if (inspection_.state == WorkDirInspection::State::Whole) {
    // Its beginning is in no snapshot: checkpoints remove only segments the
    // snapshot frame covers.
    return std::unexpected(incomplete_work_dir("its first segment starts at lsn " + inspection_.first_base.display()));
  }
  if (container_existed_) {
    // The work directory holds no log segments: the container is the
    // source.
    if (!staging_) {
      if (auto r = stage_container(); !r) return r;
    }
    if (auto r = remove_dir_durably(work_dir_); !r) return r;
    work_dir_made_ = true;
    if (had_wal_frames_) {
      if (auto r = io::rename_file(*staging_, work_dir_); !r) return r;
      staging_.reset();
    } else {
      discard_staging();
      if (auto r = io::create_dirs(work_dir_); !r) return r;
    }
    if (auto r = io::sync_parent_dir(work_dir_); !r) return r;
    prepared_ = true;
    return {};
  }
  if (auto r = remove_dir_durably(work_dir_); !r) return r;
  work_dir_made_ = true;
  if (auto r = io::create_dirs(work_dir_); !r) return r;
  prepared_ = true;
  return {};
}

WalError WalArchive::incomplete_work_dir(const std::string& reason) const {
  if (!container_existed_) {
    return WalError::malformed("database container " + container_.string() + " does not exist and its work directory " +
                               work_dir_.string() + " is incomplete: " + reason);
  }
  return WalError::malformed("database container " + container_.string() + " cannot be opened: its work directory " +
                             work_dir_.string() + " holds the newest state of its log and is incomplete: " + reason);
}

void WalArchive::start(std::weak_ptr<Wal> log) {
  check_invariant(prepared_ && !started_, "WalArchive::start called out of order");
  log_ = std::move(log);
  opened_snapshot_.reset();
  worker_ = util::spawn_thread([this] { run_writer(); });
  started_ = true;
}

WalResult<std::optional<std::vector<std::uint8_t>>> WalArchive::snapshot_bytes() const {
  std::shared_ptr<const std::vector<std::uint8_t>> frame;
  {
    std::lock_guard lock(state_mutex_);
    frame = state_.snapshot_frame;
  }
  if (!frame && unread_frame_) {
    // Before the open is prepared, the frame is still where it was read.
    auto stored = read_stored_frame(container_, unread_frame_->offset, unread_frame_->length);
    if (!stored) return std::unexpected(std::move(stored.error()));
    frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(*stored));
  }
  if (!frame) return std::optional<std::vector<std::uint8_t>>();
  auto body = frame_body(*frame);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::optional<std::vector<std::uint8_t>>(std::move(*body));
}

std::unique_ptr<StoredFrameBody> WalArchive::take_opened_snapshot() {
  auto opened = std::exchange(opened_snapshot_, std::nullopt);
  if (!opened) return nullptr;
  return std::make_unique<StoredFrameBody>(container_, opened->header, opened->stored_at);
}

std::optional<std::string> WalArchive::last_error() const {
  std::lock_guard lock(state_mutex_);
  return state_.last_error;
}

Lsn WalArchive::snapshot_bound() const {
  std::lock_guard lock(state_mutex_);
  return state_.bound;
}

void WalArchive::run_writer() {
  for (;;) {
    std::unique_lock lock(state_mutex_);
    while (!state_.dirty) {
      if (state_.shutdown) return;
      cv_.wait(lock);
    }
    // Requests within a second share one rewrite; a force or shutdown (or
    // any signal) ends the wait early.
    if (!state_.shutdown && !state_.force) cv_.wait_for(lock, kRewriteDelay);
    const bool dirty = state_.dirty;
    state_.dirty = false;
    state_.force = false;
    lock.unlock();
    if (!dirty) continue;  // a forced rewrite came first
    std::lock_guard write(write_lock_);
    if (auto r = rewrite_locked(); !r) {
      std::lock_guard relock(state_mutex_);
      state_.last_error = r.error().display();
    }
  }
}

WalResult<void> WalArchive::rewrite_locked() {
  std::shared_ptr<const std::vector<std::uint8_t>> frame;
  Lsn bound;
  {
    std::lock_guard lock(state_mutex_);
    frame = state_.snapshot_frame;
    bound = state_.bound;
  }
  std::span<const std::uint8_t> snapshot;
  if (frame) snapshot = *frame;
  // The log rotates meanwhile: a segment copied after rotation sealed it,
  // with the next one created after the listing, would leave the container
  // with a sealed newest frame, which reads as a lost one. The copy is made
  // again while the listing changes under it (a few times at most: the
  // work directory stays the newest state of the log meanwhile).
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    auto files = wal_files_after(work_dir_, bound);
    if (!files) return std::unexpected(std::move(files.error()));
    auto written = write_container_atomic(container_, snapshot, *files, size_limit_);
    if (!written) return std::unexpected(std::move(written.error()));
    if (attempt == kAttempts) return {};
    auto now = sorted_wal_files(work_dir_);
    if (!now) return std::unexpected(std::move(now.error()));
    const bool rotated = !now->empty() && (files->empty() || now->back() != files->back());
    if (!rotated) return {};
  }
}

WalResult<void> WalArchive::check_mirror_call(const std::filesystem::path& log_dir) const {
  if (log_dir != work_dir_) {
    return std::unexpected(
        WalError::malformed("container mirror received unexpected WAL dir: " + log_dir.string()));
  }
  return {};
}

WalResult<void> WalArchive::persist(const std::filesystem::path& log_dir) {
  if (auto r = check_mirror_call(log_dir); !r) return r;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.last_error) return std::unexpected(writer_failed(*state_.last_error));
    if (state_.closed || !started_) {
      return std::unexpected(WalError::malformed("database container " + container_.string() + " is closed"));
    }
    state_.dirty = true;
  }
  cv_.notify_all();
  return {};
}

WalResult<void> WalArchive::persist_force(const std::filesystem::path& log_dir) {
  if (auto r = check_mirror_call(log_dir); !r) return r;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.last_error) return std::unexpected(writer_failed(*state_.last_error));
  }
  std::lock_guard write(write_lock_);
  {
    std::lock_guard lock(state_mutex_);
    if (state_.last_error) return std::unexpected(writer_failed(*state_.last_error));
    if (state_.closed || !started_) {
      return std::unexpected(WalError::malformed("database container " + container_.string() + " is closed"));
    }
  }
  auto written = rewrite_locked();
  std::lock_guard lock(state_mutex_);
  if (!written) {
    state_.last_error = written.error().display();
    return written;
  }
  state_.dirty = false;
  state_.force = false;
  return {};
}

WalResult<void> WalArchive::fold_locked(std::span<const std::uint8_t> snapshot, Lsn bound) {
  auto frame = encode_frame(kFrameKindSnapshot, kSnapshotFrameName, snapshot);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // The snapshot covers the whole log as it stands: no log frame is needed.
  auto written = write_container_atomic(container_, *frame, {}, size_limit_);
  if (!written) return std::unexpected(std::move(written.error()));
  std::lock_guard lock(state_mutex_);
  state_.snapshot_frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(*frame));
  state_.bound = bound;
  state_.dirty = false;
  state_.force = false;
  return {};
}

WalResult<void> WalArchive::fold(std::span<const std::uint8_t> snapshot, Lsn bound,
                                 const std::function<void()>& then) {
  std::lock_guard write(write_lock_);
  {
    std::lock_guard lock(state_mutex_);
    if (state_.last_error) return std::unexpected(writer_failed(*state_.last_error));
    if (state_.closed || !started_) {
      return std::unexpected(WalError::malformed("database container " + container_.string() + " is closed"));
    }
  }
  auto folded = fold_locked(snapshot, bound);
  if (folded && then) then();
  return folded;
}

void WalArchive::stop_writer(bool final_rewrite) {
  {
    std::lock_guard lock(state_mutex_);
    state_.shutdown = true;
    state_.dirty = final_rewrite;
    state_.force = final_rewrite;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void WalArchive::remove_work_dir() noexcept {
  try {
    (void)remove_dir_durably(work_dir_);
  } catch (const std::bad_alloc&) {
    // No memory to remove it: it stays, and the next open replays it.
  }
}

void WalArchive::abandon_open() noexcept {
  // The opening never completed: nothing was written to the container.
  // What this open unpacked or created is a copy of the container, or
  // empty; a work directory kept from an earlier run stays for the next
  // open.
  discard_staging();
  if (work_dir_made_) remove_work_dir();
  lock_.release(true);
}

WalResult<void> WalArchive::close(const std::optional<FinalSnapshot>& final_snapshot, bool log_closed) {
  if (finished_) return {};
  finished_ = true;
  if (!started_) {
    abandon_open();
    return {};
  }
  stop_writer(false);
  std::lock_guard write(write_lock_);
  std::optional<WalError> fold_error;
  WalResult<void> written;
  if (final_snapshot) {
    written = fold_locked(final_snapshot->bytes, final_snapshot->bound);
    if (!written) fold_error = written.error();
  }
  if (!final_snapshot || fold_error) {
    written = rewrite_locked();
  }
  bool clean = false;
  {
    std::lock_guard lock(state_mutex_);
    if (!written) state_.last_error = written.error().display();
    clean = !state_.last_error && log_closed;
    state_.closed = true;
  }
  if (clean) clean = remove_dir_durably(work_dir_).has_value();
  lock_.release(true);
  if (!written) return written;
  if (fold_error) return std::unexpected(std::move(*fold_error));
  return {};
}

WalArchive::~WalArchive() {
  if (finished_) return;
  finished_ = true;
  if (!started_) {
    abandon_open();
    return;
  }
  // Dropped without close(): the final rewrite happens on the writer thread
  // (dirty and forced, it skips the wait), then the work directory goes if
  // every rewrite succeeded and the log is gone (its last release forced
  // it).
  stop_writer(true);
  bool clean;
  {
    std::lock_guard lock(state_mutex_);
    clean = !state_.last_error && log_.expired();
    state_.closed = true;
  }
  if (clean) remove_work_dir();
  lock_.release(true);
}

}  // namespace zelk::wal
