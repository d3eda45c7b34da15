// DirLock: the exclusive advisory lock (flock) on the file ".zelk-wal.lock"
// inside a log directory, held for the whole life of an open log. The lock
// belongs to the open file, so a second handle on the same directory in the
// same process is refused exactly like another process. Released by closing
// the file; the lock file itself is never deleted. A forked child does not
// keep the file (util::fork_guard::Withheld), so the lock lasts exactly as
// long as this handle in the process that took it.
#pragma once

#include <filesystem>

#include "util/fork_guard.hpp"
#include "wal/errors.hpp"
#include "wal/io/file.hpp"

namespace zelk::wal {

inline constexpr const char* kLockFileName = ".zelk-wal.lock";

class DirLock {
 public:
  DirLock(DirLock&&) noexcept = default;
  DirLock& operator=(DirLock&&) noexcept = default;

  // Tries the lock with growing sleeps (0.1 ms doubling to at most 5 ms)
  // for 100 ms; AlreadyOpen with the directory when it stays held, Io for
  // any other failure.
  static WalResult<DirLock> acquire(const std::filesystem::path& dir);

 private:
  DirLock(io::File file, util::fork_guard::Withheld withheld) noexcept
      : file_(std::move(file)), withheld_(std::move(withheld)) {}
  io::File file_;
  // Ends before the file is closed (members go in reverse order).
  util::fork_guard::Withheld withheld_;
};

}  // namespace zelk::wal
