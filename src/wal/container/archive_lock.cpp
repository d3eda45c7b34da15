#include "wal/container/archive_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace zelk::wal {

namespace {

// Attempts before giving up when the lock file keeps being replaced under
// us (each replacement means another handle closed cleanly meanwhile).
constexpr int kMaxLockAttempts = 64;

}  // namespace

std::filesystem::path container_lock_path(const std::filesystem::path& container) {
  std::filesystem::path p = container;
  return p.replace_extension("zelkdb.lock");
}

std::filesystem::path container_work_dir(const std::filesystem::path& container) {
  std::filesystem::path p = container;
  return p.replace_extension("zelkdb.wal");
}

WalResult<ArchiveLock> ArchiveLock::acquire(const std::filesystem::path& lock_path,
                                            const std::filesystem::path& container) {
  for (int attempt = 0; attempt < kMaxLockAttempts; ++attempt) {
    util::fork_guard::Withheld withheld;
    auto file = util::fork_guard::Withheld::open_withheld(
        withheld, [&] { return io::File::open_or_create(lock_path, false); });
    if (!file) return std::unexpected(std::move(file.error()));
    // On every way out that does not hand the lock over, the withholding
    // ends before the file closes (its number may be taken again at once).
    struct EndsFirst {
      util::fork_guard::Withheld& withheld;
      ~EndsFirst() { withheld.reset(); }
    } ends_first{withheld};
    for (;;) {
      if (::flock(file->fd(), LOCK_EX | LOCK_NB) == 0) break;
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EWOULDBLOCK) return std::unexpected(WalError::already_open(container.string()));
      return std::unexpected(WalError::io_errno(err, "lock " + lock_path.string()));
    }
    struct stat held;
    struct stat named;
    if (::fstat(file->fd(), &held) != 0) {
      return std::unexpected(WalError::io_errno(errno, "stat " + lock_path.string()));
    }
    if (::stat(lock_path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return ArchiveLock(std::move(*file), std::move(withheld));
    }
    // The file was removed (a clean close) between our open and our lock:
    // the lock we hold guards nothing. Try again on the current file.
  }
  return std::unexpected(WalError::already_open(container.string()));
}

void ArchiveLock::release(bool remove_file) {
  if (!file_.is_open()) return;
  if (remove_file) (void)io::remove_file(file_.path());
  withheld_.reset();
  (void)file_.close();
}

}  // namespace zelk::wal
