// The work directory of a database container ("{container}.wal", the
// container path with its extension replaced by "zelkdb.wal"): the live log
// of an open container, and the helpers that decide whether one left by an
// earlier run can be trusted, sweep leftovers and remove it safely.
//
// Leftovers beside the container that only a crashed run leaves behind, all
// safe to delete while the container's lock is held:
//   {sanitized container name}.{digits}.{digits}.{digits}.tmp    a rewrite
//   {sanitized work dir name}.extract.{digits}.{digits}.{digits}  an unpacking
//   {sanitized work dir name}.remove.{digits}.{digits}.{digits}   a removal
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wal/errors.hpp"
#include "wal/lsn.hpp"

namespace zelk::wal {

struct WorkDirInspection {
  enum class State : std::uint8_t {
    Absent,  // no work directory
    Empty,   // a directory without log segments (or only an unborn first one)
    Whole,   // segments with consecutive ids and valid headers
    Broken,  // segments, but a gap in their ids or a damaged header
  };
  State state = State::Absent;
  // Whole: the position the first segment starts at.
  Lsn first_base;
  // Broken: what is wrong.
  std::string reason;
};

// Looks at the work directory's segments (ids and headers) without changing
// anything. A listing or reading failure is returned.
WalResult<WorkDirInspection> inspect_work_dir(const std::filesystem::path& dir);

// Whether a Whole work directory holds every record after a snapshot that
// covers the log up to `bound`: its first segment starts at or below
// bound + 1.
bool work_dir_complete(const WorkDirInspection& inspection, Lsn bound) noexcept;

// Removes the leftovers of crashed runs of this container (see above) from
// the directory holding it. A directory that cannot be examined is skipped;
// a listing or removal failure is returned.
WalResult<void> sweep_container_leftovers(const std::filesystem::path& container,
                                          const std::filesystem::path& work_dir);

// "{sanitized work dir name}.{kind}.{unique suffix}" beside the work
// directory; kind is "extract" or "remove".
std::filesystem::path work_dir_sibling(const std::filesystem::path& work_dir, std::string_view kind);

// Removes a directory so that a crash never leaves part of it under its
// name: it is renamed aside (a removal leftover), the parent forced, and
// only then deleted. A directory that does not exist is success.
WalResult<void> remove_dir_durably(const std::filesystem::path& dir);

// The log files of `dir` a container written with a snapshot covering the
// log up to `bound` needs: every .wal file in path order, minus the
// segments all of whose records lie at or below the bound (a segment ends
// where the next one's base begins, so the last segment is always kept). A
// file whose header cannot be read is kept.
WalResult<std::vector<std::filesystem::path>> wal_files_after(const std::filesystem::path& dir,
                                                              Lsn bound);

}  // namespace zelk::wal
