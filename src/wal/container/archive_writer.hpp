// Writing a database container: always whole and atomically. The new
// content goes to a temporary file beside the container
// ("{sanitized container name}.{pid}.{nanoseconds}.{counter}.tmp"), which is
// forced to stable storage, renamed over the container, and the directory
// forced; a crash at any step leaves the old container or the new one, never
// a mix, and a failure removes the temporary file and leaves the old
// container untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "wal/errors.hpp"

namespace zelk::wal {

// The entries of `dir` whose extension is "wal" (what follows the last dot
// of the name, a leading dot not counting), sorted by path; entries are not
// checked to be files. A listing failure is Io.
WalResult<std::vector<std::filesystem::path>> sorted_wal_files(const std::filesystem::path& dir);

// Replaces the container with one holding `snapshot_frame` (an encoded
// snapshot frame, see encode_frame; empty for none) and one log frame per
// path of `segment_files`, in the order given. Each log file's name must be
// UTF-8 ("WAL file name is not UTF-8") and one or more digits followed by
// ".wal" ("unsafe WAL container entry name: {}"). With neither a snapshot
// nor a log file nothing is written ("database container {} would hold no
// snapshot or WAL frames"): such a container could not be read back. A
// container that would pass `size_limit` bytes is never put in place
// ("database container {} would be {} bytes, above configured limit {}").
// Answers the container's size.
WalResult<std::uint64_t> write_container_atomic(const std::filesystem::path& container,
                                                std::span<const std::uint8_t> snapshot_frame,
                                                std::span<const std::filesystem::path> segment_files,
                                                std::uint64_t size_limit);

// The container from the current log files of `work_dir` and, when given,
// the snapshot file bytes.
WalResult<void> write_archive_atomic(const std::filesystem::path& container,
                                     const std::filesystem::path& work_dir, std::uint64_t size_limit,
                                     const std::optional<std::span<const std::uint8_t>>& snapshot);

// The temporary path a write of `container` goes through.
std::filesystem::path archive_temp_path(const std::filesystem::path& container);

}  // namespace zelk::wal
