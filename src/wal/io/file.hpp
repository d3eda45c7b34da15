// The log's file primitives over POSIX descriptors: a File owns one open
// descriptor and its path (for error texts); writes are positioned and
// complete (a partial write continues at the next byte), forcing uses the
// platform's full flush (F_FULLFSYNC where it exists), and interrupted calls
// are retried. Every call that can lose or corrupt data passes through the
// fault seam (io/fault.hpp) first, so tests can fail or shorten it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "wal/errors.hpp"

namespace zelk::wal::io {

class File {
 public:
  File() noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // A new file (O_EXCL: fails when it exists), read and write, mode 0666
  // before the umask.
  static WalResult<File> create_new(const std::filesystem::path& path);
  // An existing file for reading and writing.
  static WalResult<File> open_read_write(const std::filesystem::path& path);
  static WalResult<File> open_read_only(const std::filesystem::path& path);
  // Created when missing, truncated when `truncate`; read and write, 0666.
  static WalResult<File> open_or_create(const std::filesystem::path& path, bool truncate);

  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes every byte at `offset`. A short write continues where it ended;
  // on failure an unknown prefix may have reached the file.
  WalResult<void> write_all_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  // Reads up to bytes.size() bytes at `offset`, fewer only at the end of the
  // file; the count read.
  WalResult<std::size_t> read_at(std::span<std::uint8_t> bytes, std::uint64_t offset) const;
  // Forces data and metadata to stable storage.
  WalResult<void> sync();
  WalResult<void> truncate(std::uint64_t size);
  WalResult<std::uint64_t> size() const;
  // Closes the descriptor; a close failure is reported (the descriptor is
  // gone either way).
  WalResult<void> close();

 private:
  File(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
  static WalResult<File> open_with(const std::filesystem::path& path, int flags, const char* what);

  int fd_ = -1;
  std::filesystem::path path_;
};

// Opens the directory read-only, forces it to stable storage and closes it.
WalResult<void> sync_dir(const std::filesystem::path& dir);
// Forces the parent directory of `path`; nothing for a path without one.
WalResult<void> sync_parent_dir(const std::filesystem::path& path);
WalResult<void> remove_file(const std::filesystem::path& path);
WalResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the directory and its missing parents (mode 0777 before the umask).
WalResult<void> create_dirs(const std::filesystem::path& dir);

}  // namespace zelk::wal::io
