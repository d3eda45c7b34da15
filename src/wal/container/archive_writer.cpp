/*
 * Builds a container in a temporary file beside the target and renames it into place once it is
 * complete, forced, closed and within the size limit. The container header comes first, then an
 * already encoded snapshot frame if there is one, then one frame per segment file in the order
 * given. A running offset serves both as write position and as final size. A failure before or in
 * the rename removes the temporary file and leaves the container's path alone.
 */
#include "wal/container/archive_writer.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <system_error>

#include "wal/container/container_format.hpp"
#include "wal/io/file.hpp"

namespace zelk::wal {

namespace {

// The whole content of a file.
WalResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto file = io::File::open_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(WalError::out_of_memory("database container write"));
  }
  auto got = file->read_at(bytes, 0);
  if (!got) return std::unexpected(std::move(got.error()));
  // A file that shrank meanwhile gives what it holds now.
  bytes.resize(*got);
  return bytes;
}

// `offset` is advanced after each successful write, so on success it equals the number of bytes in
// the file, container header included.
WalResult<void> write_frames(io::File& out, std::uint64_t& offset,
                             std::span<const std::uint8_t> snapshot_frame,
                             std::span<const std::filesystem::path> segment_files) {
  const auto header = encode_container_header();
  if (auto r = out.write_all_at(header, offset); !r) return r;
  offset += header.size();
  // Copied as it stands, since the caller has encoded it; an empty span means no snapshot.
  if (!snapshot_frame.empty()) {
    if (auto r = out.write_all_at(snapshot_frame, offset); !r) return r;
    offset += snapshot_frame.size();
  }
  for (const auto& path : segment_files) {
    const std::string name = path.filename().string();
    if (!is_valid_utf8(name)) return std::unexpected(WalError::malformed("WAL file name is not UTF-8"));
    // The reader refuses a log frame whose name fails this same check, so such a name must stop
    // the write.
    if (!is_safe_wal_frame_name(name)) {
      return std::unexpected(WalError::malformed("unsafe WAL container entry name: " + name));
    }
    // One segment at a time: its bytes and its encoded frame are freed before the next file is
    // read.
    auto body = read_whole_file(path);
    if (!body) return std::unexpected(std::move(body.error()));
    auto frame = encode_frame(kFrameKindWal, name, *body);
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (auto r = out.write_all_at(*frame, offset); !r) return r;
    offset += frame->size();
  }
  return {};
}

}  // namespace

WalResult<std::vector<std::filesystem::path>> sorted_wal_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(WalError::io_errno(ec.value(), "read directory " + dir.string()));
  // A failed increment turns the iterator into the end iterator, so an error looks like a normal
  // finish here and is told apart by the check after the loop.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Only the last extension counts and it needs a stem: "a.wal" is taken, ".wal" and "a.wal.tmp"
    // are not.
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "wal") out.push_back(it->path());
  }
  if (ec) return std::unexpected(WalError::io_errno(ec.value(), "read directory " + dir.string()));
  // Directory order is unspecified; sorting gives the frames a repeatable order.
  std::sort(out.begin(), out.end());
  return out;
}

// Placed in the container's own directory, because a rename cannot replace a file across
// filesystems.
std::filesystem::path archive_temp_path(const std::filesystem::path& container) {
  const std::string name =
      sanitized_file_name(container, "database.zelkdb") + "." + unique_temp_suffix() + ".tmp";
  return container.parent_path() / name;
}

WalResult<std::uint64_t> write_container_atomic(const std::filesystem::path& container,
                                                std::span<const std::uint8_t> snapshot_frame,
                                                std::span<const std::filesystem::path> segment_files,
                                                std::uint64_t size_limit) {
  // Such a container could not be read back: nothing is written.
  if (snapshot_frame.empty() && segment_files.empty()) {
    return std::unexpected(WalError::malformed("database container " + container.string() +
                                               " would hold no snapshot or WAL frames"));
  }
  const std::filesystem::path tmp = archive_temp_path(container);
  auto created = io::File::create_new(tmp);
  if (!created) return std::unexpected(std::move(created.error()));
  io::File out = std::move(*created);
  std::uint64_t size = 0;
  auto done = write_frames(out, size, snapshot_frame, segment_files);
  // Each step runs only if those before it succeeded, so `done` keeps the first error.
  if (done) done = out.sync();
  if (done) done = out.close();
  // The size is known only once everything is written. It must still be tested before the rename,
  // or an oversized file would replace the old container. A size equal to the limit passes.
  if (done && size > size_limit) {
    done = std::unexpected(WalError::malformed("database container " + container.string() +
                                               " would be " + std::to_string(size) +
                                               " bytes, above configured limit " +
                                               std::to_string(size_limit)));
  }
  // The turning point: an error up to here leaves the old container, whereas an error from forcing
  // the directory is returned with the new one already in place.
  if (done) done = io::rename_file(tmp, container);
  if (!done) {
    (void)out.close();
    std::error_code ec;
    // The error_code form of exists does not throw, and a failed removal is ignored, so the caller
    // gets the original error.
    if (std::filesystem::exists(tmp, ec)) (void)io::remove_file(tmp);
    return std::unexpected(std::move(done.error()));
  }
  // The container is replaced; forcing the directory makes the rename
  // itself durable.
  if (auto r = io::sync_parent_dir(container); !r) return std::unexpected(std::move(r.error()));
  return size;
}

WalResult<void> write_archive_atomic(const std::filesystem::path& container,
                                     const std::filesystem::path& work_dir, std::uint64_t size_limit,
                                     const std::optional<std::span<const std::uint8_t>>& snapshot) {
  // Stays empty without a snapshot, which write_container_atomic accepts only if there are segment
  // files. It must live until that call returns, since only a view of it is passed.
  std::vector<std::uint8_t> frame;
  if (snapshot) {
    auto encoded = encode_frame(kFrameKindSnapshot, kSnapshotFrameName, *snapshot);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    frame = std::move(*encoded);
  }
  auto files = sorted_wal_files(work_dir);
  if (!files) return std::unexpected(std::move(files.error()));
  auto written = write_container_atomic(container, frame, *files, size_limit);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace zelk::wal
