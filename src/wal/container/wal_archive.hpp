// WalArchive: the live form of a database container while its database is
// open. It holds the container's lock, prepares the work directory the log
// lives in (kept from a crashed run, else unpacked from the container),
// and owns the writer thread that rewrites the
// container from the snapshot frame and the log segments of the work
// directory. It is the log recorder's mirror: a flush asks for a rewrite
// within about a second, a force rewrites before it returns.
//
// A work directory that holds log segments (left by a crash, or by a close
// whose rewrite failed) is the newest state of the log and is used as it
// stands; one that holds segments but not a whole log refuses the open,
// naming why, and is left as it is with the container. Only a work
// directory without segments is replaced by the container's log frames.
//
// Opening is two steps, because whether the work directory reaches back to
// the container's snapshot depends on the log position the snapshot
// covers, which only the snapshot codec can read:
//   1. open: lock, sweep leftovers of crashed runs, look at the work
//      directory (refusing one whose segments have a gap or a damaged
//      header), read and check the whole container (unpacking its log
//      frames into a staging directory when the work directory holds no
//      segments);
//   2. prepare_work_dir(bound): keep a work directory with segments when
//      its first one starts at or below bound + 1, else refuse it; replace
//      one without segments by the container's log frames.
// Only start() lets the container be written; a handle dropped before it
// never rewrites the container, so a container whose snapshot could not be
// loaded is never replaced.
//
// A container that cannot be read refuses the open. When the work directory
// holds a crashed run's log, the message names the container ("database
// container {} cannot be read: {}"), as its snapshot may be what that log
// continues.
//
// Closing (close(), or dropping a started handle): the container is written
// a last time, optionally with a new snapshot folded in; when that and every
// earlier rewrite succeeded and the log is closed, the work directory is
// removed (renamed aside first, so that a crash never leaves part of it) and
// the lock file with it, leaving the container as the only file.
//
// Lock order: the write lock (held for the whole of every rewrite) before
// the state mutex, which is never held while a container is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "wal/container/archive_lock.hpp"
#include "wal/container/archive_reader.hpp"
#include "wal/container/work_dir.hpp"
#include "wal/errors.hpp"
#include "wal/lsn.hpp"
#include "wal/recorder/wal_mirror.hpp"

namespace zelk::wal {

class Wal;

class WalArchive final : public WalMirror {
 public:
  // Step 1 of opening the container at `container` (see above). Errors:
  // "database container path is a directory: {}", AlreadyOpen (at once,
  // when another handle or process has it open), the refusal of a work
  // directory whose segments have a gap or a damaged header (as
  // prepare_work_dir words it), "database container {} is {} bytes, above
  // configured limit {}" (when it must be unpacked), the container's read
  // errors, "database container {} is incomplete: {}" (a log frame missing
  // between the first and the last, or after a sealed newest one), Io.
  static WalResult<std::shared_ptr<WalArchive>> open(const std::filesystem::path& container,
                                                     std::uint64_t size_limit);

  WalArchive(const WalArchive&) = delete;
  WalArchive& operator=(const WalArchive&) = delete;
  ~WalArchive() override;

  const std::filesystem::path& container_path() const noexcept { return container_; }
  const std::filesystem::path& work_dir() const noexcept { return work_dir_; }
  std::uint64_t size_limit() const noexcept { return size_limit_; }

  // A copy of the snapshot frame's body: the container's at open, or the
  // latest folded one; nothing when there is none.
  WalResult<std::optional<std::vector<std::uint8_t>>> snapshot_bytes() const;
  // The snapshot frame's body found at open, read from the container where
  // it lies, handed over once (nothing afterwards).
  std::unique_ptr<StoredFrameBody> take_opened_snapshot();
  // Whether the container existed at open, and held log frames.
  bool container_existed() const noexcept { return container_existed_; }
  bool container_had_wal_frames() const noexcept { return had_wal_frames_; }

  // Step 2 of opening. `bound` is the log position the snapshot covers (0
  // without one). Errors: the unpacking's, and, for a work directory with
  // segments whose first starts past bound + 1, "database container {} does
  // not exist and its work directory {} is incomplete: {}" or "database
  // container {} cannot be opened: its work directory {} holds the newest
  // state of its log and is incomplete: {}" (open() refuses a gap or a
  // damaged header with the same words).
  WalResult<void> prepare_work_dir(Lsn bound);
  // Whether the work directory was kept from an earlier run.
  bool work_dir_kept() const noexcept { return work_dir_kept_; }

  // Starts the writer thread; `log` is the log opened in the work
  // directory. A thread that cannot be started is an InternalError.
  void start(std::weak_ptr<Wal> log);

  // WalMirror. Both check that `log_dir` is the work directory ("container
  // mirror received unexpected WAL dir: {}") and fail with "database
  // container writer failed: {}" once a rewrite has failed.
  WalResult<void> persist(const std::filesystem::path& log_dir) override;
  WalResult<void> persist_force(const std::filesystem::path& log_dir) override;

  // Replaces the snapshot frame by `snapshot` (a snapshot file covering the
  // whole log as it stands, up to its last record `bound`; the caller keeps
  // writers out meanwhile) and rewrites the container now, with that frame
  // alone; later rewrites add the segments holding records above the
  // bound. On failure the container and the snapshot frame stay as they
  // were. `then` runs after a successful write, before any other rewrite
  // can start (the log's truncation goes there, so that no rewrite lists a
  // segment it is deleting).
  WalResult<void> fold(std::span<const std::uint8_t> snapshot, Lsn bound,
                       const std::function<void()>& then = {});

  // The clean close: stops the writer, writes the container a last time
  // (with `final_snapshot` folded in when given; if that write fails, a
  // plain rewrite follows and the fold's error is returned), then removes
  // the work directory and the lock file when every rewrite succeeded and
  // `log_closed` says the log was closed and forced. Later calls do
  // nothing; later mirror calls fail.
  struct FinalSnapshot {
    std::span<const std::uint8_t> bytes;
    Lsn bound;
  };
  WalResult<void> close(const std::optional<FinalSnapshot>& final_snapshot, bool log_closed);

  // The display text of the latest failed rewrite.
  std::optional<std::string> last_error() const;
  // The log position the snapshot frame covers.
  Lsn snapshot_bound() const;

 private:
  struct State {
    std::optional<std::string> last_error;
    // The snapshot frame as written (header, name, stored body); null for
    // none.
    std::shared_ptr<const std::vector<std::uint8_t>> snapshot_frame;
    Lsn bound;
    bool dirty = false;
    bool force = false;
    bool shutdown = false;
    bool closed = false;
  };

  WalArchive(std::filesystem::path container, std::filesystem::path work_dir,
             std::uint64_t size_limit, ArchiveLock lock);

  void run_writer();
  // One rewrite from the current snapshot frame and work directory; the
  // caller holds write_lock_.
  WalResult<void> rewrite_locked();
  WalResult<void> fold_locked(std::span<const std::uint8_t> snapshot, Lsn bound);
  WalResult<void> check_mirror_call(const std::filesystem::path& log_dir) const;
  // Unpacks the container's log frames into a new staging directory.
  WalResult<void> stage_container();
  // Step 2 of opening, the work directory's part.
  WalResult<void> prepare_dir(Lsn bound);
  // The refusal of a work directory that holds log segments but not a
  // whole log, with why.
  WalError incomplete_work_dir(const std::string& reason) const;
  // Where `contents` found the snapshot frame, to be read back later.
  void note_stored_frame(const ArchiveContents& contents);
  // The snapshot frame as stored, read back into the state.
  WalResult<void> read_unread_frame();
  void discard_staging() noexcept;
  // The end of a handle whose opening never completed.
  void abandon_open() noexcept;
  // Removes the work directory as remove_dir_durably does; one that cannot
  // be removed (no memory for it either) stays for the next open.
  void remove_work_dir() noexcept;
  void stop_writer(bool final_rewrite);

  const std::filesystem::path container_;
  const std::filesystem::path work_dir_;
  const std::uint64_t size_limit_;

  mutable std::mutex state_mutex_;
  std::condition_variable cv_;
  State state_;
  std::mutex write_lock_;
  std::thread worker_;
  std::weak_ptr<Wal> log_;
  ArchiveLock lock_;

  // Opening.
  WorkDirInspection inspection_;
  bool container_existed_ = false;
  bool had_wal_frames_ = false;
  struct OpenedSnapshot {
    FrameHeader header;
    std::uint64_t stored_at = 0;
  };
  std::optional<OpenedSnapshot> opened_snapshot_;
  // The snapshot frame as stored, in the container, not yet read back.
  struct StoredFrame {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  std::optional<StoredFrame> unread_frame_;
  bool snapshot_loaded_ = false;  // prepare_work_dir began: the snapshot was loaded
  std::optional<std::filesystem::path> staging_;
  bool prepared_ = false;
  bool work_dir_kept_ = false;
  bool work_dir_made_ = false;  // unpacked or created by this open
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace zelk::wal
