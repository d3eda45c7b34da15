/*
 * Wraps POSIX file calls so that failures come back as WalError values naming the operation and
 * the path. A File owns one descriptor, with -1 meaning none, and its four openers all go through
 * open_with. Opening, writing, syncing, truncating, renaming and removing first ask check_fault,
 * so a test can fail them before the system is touched; reading, size, close and create_dirs do
 * not ask. Syncing a file does not make its name durable: after a create, rename or remove the
 * caller also syncs the directory.
 */
#include "wal/io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "wal/io/fault.hpp"

namespace zelk::wal::io {

namespace {

// The largest single read or write the platform takes (Linux caps each call
// a little below 2 GiB).
constexpr std::size_t kMaxIoChunk = 0x7ffff000;

// Takes the errno by value, since building the text may itself change the global one.
WalError fail(int err, const char* what, const std::filesystem::path& path) {
  return WalError::io_errno(err, std::string(what) + " " + path.string());
}

// The platform's full flush: F_FULLFSYNC where it exists (plain fsync there
// only reaches the drive's cache), fsync elsewhere. Retried when interrupted.
int full_sync(int fd) {
  // Returns an errno instead of a WalError because File::sync and sync_dir word their failures
  // differently. An interrupted fsync starts the loop over, including the full flush attempt where
  // there is one.
  for (;;) {
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
    if (errno == EINTR) continue;
    // File systems without F_FULLFSYNC support fall back to fsync.
    if (errno != ENOTSUP && errno != EINVAL) return errno;
#endif
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  // A close error is lost here; a caller that needs to know calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

WalResult<File> File::open_with(const std::filesystem::path& path, int flags, const char* what) {
  // Follows the flag, not the outcome, so open_or_create is reported as Create even when the file
  // already exists.
  const bool creating = (flags & O_CREAT) != 0;
  if (Fault f = check_fault(creating ? Op::Create : Op::Open, path.native()); f.error != 0) {
    return std::unexpected(fail(f.error, what, path));
  }
  for (;;) {
    // The mode applies only when a file is created, and the umask reduces it. O_CLOEXEC keeps the
    // descriptor out of programs started later.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return File(fd, path);
    if (errno != EINTR) return std::unexpected(fail(errno, what, path));
  }
}

WalResult<File> File::create_new(const std::filesystem::path& path) {
  // O_EXCL makes an existing path an error, so a file already there is never reused or
  // overwritten.
  return open_with(path, O_RDWR | O_CREAT | O_EXCL, "create");
}

WalResult<File> File::open_read_write(const std::filesystem::path& path) {
  return open_with(path, O_RDWR, "open");
}

WalResult<File> File::open_read_only(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY, "open");
}

WalResult<File> File::open_or_create(const std::filesystem::path& path, bool truncate) {
  return open_with(path, O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0), "open");
}

// Continues after short writes until all bytes are out. On failure the part already written stays
// in the file, so the caller must deal with a partial tail.
WalResult<void> File::write_all_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t ask = std::min(bytes.size() - done, kMaxIoChunk);
    // Asked again for each attempt: 10 bytes under a cap of 4 go out as 4, 4 and 2, with three
    // checks.
    Fault f = check_fault(Op::Write, path_.native(), ask);
    if (f.error != 0) return std::unexpected(fail(f.error, "write", path_));
    ask = std::min(ask, f.max_bytes);
    // A cap of 0 allows no progress, so it fails the write like a call that wrote nothing.
    if (ask == 0) return std::unexpected(fail(EIO, "write", path_));
    ssize_t n = ::pwrite(fd_, bytes.data() + done, ask, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fail(errno, "write", path_));
    }
    if (n == 0) return std::unexpected(fail(EIO, "write", path_));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Returns fewer bytes than asked only when the file ends first, which is how read_header tells a
// file shorter than a header from a failure.
WalResult<std::size_t> File::read_at(std::span<std::uint8_t> bytes, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t ask = std::min(bytes.size() - done, kMaxIoChunk);
    ssize_t n = ::pread(fd_, bytes.data() + done, ask, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fail(errno, "read", path_));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

WalResult<void> File::sync() {
  if (Fault f = check_fault(Op::Sync, path_.native()); f.error != 0) {
    return std::unexpected(fail(f.error, "sync", path_));
  }
  if (int err = full_sync(fd_); err != 0) return std::unexpected(fail(err, "sync", path_));
  return {};
}

WalResult<void> File::truncate(std::uint64_t size) {
  if (Fault f = check_fault(Op::Truncate, path_.native()); f.error != 0) {
    return std::unexpected(fail(f.error, "truncate", path_));
  }
  for (;;) {
    // A size beyond the current end extends the file with zeros instead of cutting it.
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return std::unexpected(fail(errno, "truncate", path_));
  }
}

WalResult<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(fail(errno, "stat", path_));
  return static_cast<std::uint64_t>(st.st_size);
}

WalResult<void> File::close() {
  if (fd_ < 0) return {};
  // Cleared before closing, so neither the destructor nor a second close() can hit a descriptor
  // number that the system has since given to another file.
  int fd = std::exchange(fd_, -1);
  // A close interrupted by a signal has still released the descriptor on
  // Linux; it is not retried.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(fail(errno, "close", path_));
  return {};
}

WalResult<void> sync_dir(const std::filesystem::path& dir) {
  if (Fault f = check_fault(Op::SyncDir, dir.native()); f.error != 0) {
    return std::unexpected(fail(f.error, "sync directory", dir));
  }
  int fd;
  for (;;) {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != EINTR) return std::unexpected(fail(errno, "open directory", dir));
  }
  // The result is kept before the descriptor is closed, because close may overwrite errno.
  int err = full_sync(fd);
  ::close(fd);
  if (err != 0) return std::unexpected(fail(err, "sync directory", dir));
  return {};
}

WalResult<void> sync_parent_dir(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // The root is tested separately because its parent_path is the root itself, not empty.
  if (parent.empty() || path == path.root_path()) return {};
  return sync_dir(parent);
}

WalResult<void> remove_file(const std::filesystem::path& path) {
  if (Fault f = check_fault(Op::Remove, path.native()); f.error != 0) {
    return std::unexpected(fail(f.error, "remove", path));
  }
  // A missing file is an error here, and a symbolic link is removed without touching its target.
  if (::unlink(path.c_str()) != 0) return std::unexpected(fail(errno, "remove", path));
  return {};
}

WalResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (Fault f = check_fault(Op::Rename, from.native()); f.error != 0) {
    return std::unexpected(fail(f.error, "rename", from));
  }
  // Replaces an existing target file in one step. The change survives a crash for certain only
  // after the parent directory is synced, as remove_dir_durably does.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(
        WalError::io_errno(errno, "rename " + from.string() + " to " + to.string()));
  }
  return {};
}

WalResult<void> create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // Directories that already exist are no error. The new entries are not synced here.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fail(ec.value(), "create directory", dir));
  return {};
}

}  // namespace zelk::wal::io
