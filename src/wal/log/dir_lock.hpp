// DirLock: the exclusive advisory lock (flock) on the file ".zelk-wal.lock"
// inside a log directory, held for the whole life of an open log. The lock
// belongs to the open file, so a second handle on the same directory in the
// same process is refused exactly like another process. Released by closing
// the file; the lock file itself is never deleted.
#pragma once

#include <filesystem>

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
  explicit DirLock(io::File file) noexcept : file_(std::move(file)) {}
  io::File file_;
};

}  // namespace zelk::wal
