#include "wal/log/dir_lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zelk::wal {

WalResult<DirLock> DirLock::acquire(const std::filesystem::path& dir) {
  util::fork_guard::Withheld withheld;
  auto file = util::fork_guard::Withheld::open_withheld(
      withheld, [&] { return io::File::open_or_create(dir / kLockFileName, false); });
  if (!file) return std::unexpected(std::move(file.error()));
  // On every way out that does not hand the lock over, the withholding
  // ends before the file closes (its number may be taken again at once).
  struct EndsFirst {
    util::fork_guard::Withheld& withheld;
    ~EndsFirst() { withheld.reset(); }
  } ends_first{withheld};
  const auto start = std::chrono::steady_clock::now();
  auto wait = std::chrono::microseconds(100);
  for (;;) {
    if (::flock(file->fd(), LOCK_EX | LOCK_NB) == 0) return DirLock(std::move(*file), std::move(withheld));
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      return std::unexpected(WalError::io_errno(err, "lock " + (dir / kLockFileName).string()));
    }
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(100)) {
      return std::unexpected(WalError::already_open(dir.string()));
    }
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::microseconds(5000));
  }
}

}  // namespace zelk::wal
