// ArchiveLock: the exclusive advisory lock (flock) that keeps a second
// process, or a second handle of this process, off a database container
// while it is open. The lock lives on the lock file beside the container
// ("{container}.lock", that is the container path with its extension
// replaced by "zelkdb.lock"). A second attempt fails at once, without
// waiting.
//
// A clean close removes the lock file while still holding the lock. So that
// a contender who opened the old file just before it was removed cannot
// believe it holds the lock, acquiring checks after locking that the path
// still names the file it locked, and starts over when it does not.
//
// A forked child does not keep the file (util::fork_guard::Withheld): the
// lock lasts exactly as long as this handle in the process that took it.
#pragma once

#include <filesystem>

#include "util/fork_guard.hpp"
#include "wal/errors.hpp"
#include "wal/io/file.hpp"

namespace zelk::wal {

class ArchiveLock {
 public:
  ArchiveLock() = default;
  ArchiveLock(ArchiveLock&&) noexcept = default;
  ArchiveLock& operator=(ArchiveLock&&) noexcept = default;

  // AlreadyOpen with `container` when another holder has the lock; Io for
  // any other failure.
  static WalResult<ArchiveLock> acquire(const std::filesystem::path& lock_path,
                                        const std::filesystem::path& container);

  bool held() const noexcept { return file_.is_open(); }
  const std::filesystem::path& path() const noexcept { return file_.path(); }

  // Releases the lock; with `remove_file` the lock file is deleted first
  // (while the lock is still held; a failure to delete is ignored).
  void release(bool remove_file);

 private:
  ArchiveLock(io::File file, util::fork_guard::Withheld withheld) noexcept
      : file_(std::move(file)), withheld_(std::move(withheld)) {}
  io::File file_;
  // Ends before the file is closed (members go in reverse order).
  util::fork_guard::Withheld withheld_;
};

// The lock file and the work directory of a container path.
std::filesystem::path container_lock_path(const std::filesystem::path& container);
std::filesystem::path container_work_dir(const std::filesystem::path& container);

}  // namespace zelk::wal
