// The managed snapshot directory: snapshot files named after the log
// position they cover ("snapshot-" + the lsn zero-padded to 20 digits +
// ".lsnap"), the file CURRENT naming the newest one (its file name and a
// newline), and temporary files (the final name + ".tmp") that exist only
// while a checkpoint runs or after one failed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/any_error.hpp"
#include "wal/lsn.hpp"

namespace zelk::wal {

inline constexpr const char* kCurrentFileName = "CURRENT";

// "snapshot-00000000000000000123.lsnap".
std::string snapshot_file_name(Lsn lsn);
// The lsn of a snapshot file name: "snapshot-", an unsigned 64-bit decimal
// (one optional '+', leading zeros allowed), ".lsnap"; else nothing.
std::optional<Lsn> parse_snapshot_file_name(std::string_view name);
// The path with ".tmp" appended to its last component.
std::filesystem::path snapshot_tmp_path(const std::filesystem::path& path);

// The snapshot files of the directory as (lsn, path) in directory order.
// A failure reading the directory: "read {dir}: {cause}".
std::expected<std::vector<std::pair<Lsn, std::filesystem::path>>, util::AnyError> snapshot_files(
    const std::filesystem::path& dir);

// The text of the directory's CURRENT; nothing when there is no such file.
// A failure to read it (a directory in its place, no permission):
// "read {path}: {cause}".
std::expected<std::optional<std::string>, util::AnyError> read_current_file(
    const std::filesystem::path& dir);

// Removes the temporary files a failed or interrupted checkpoint left
// behind (a snapshot file name + ".tmp", and "CURRENT.tmp"); nothing else.
// A file that cannot be removed is left: it is only wasted space.
void sweep_checkpoint_leftovers(const std::filesystem::path& dir);

// The snapshot to load at open: the file CURRENT names (trimmed of white
// space) when that is a snapshot file name and the file exists, else the
// file with the highest lsn, else nothing.
std::expected<std::optional<std::filesystem::path>, util::AnyError> choose_snapshot(
    const std::filesystem::path& dir);

}  // namespace zelk::wal
