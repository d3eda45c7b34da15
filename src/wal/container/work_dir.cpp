/*
 * Judges a log directory by the ids and headers of its segments, and clears away what interrupted
 * runs left beside it. inspect_work_dir produces a classification that work_dir_complete then
 * weighs against a snapshot bound, while wal_files_after uses the same header reader to pick the
 * files still needed beyond a bound. work_dir_sibling builds the names that
 * sweep_container_leftovers later recognises, so the two must change together. remove_dir_durably
 * relies on that pairing: once its rename is forced, a crash leaves only a name the sweep deletes.
 */
#include "wal/container/work_dir.hpp"

#include <array>
#include <optional>
#include <system_error>

#include "wal/container/archive_writer.hpp"
#include "wal/container/container_format.hpp"
#include "wal/io/file.hpp"
#include "wal/segment/segment_dir.hpp"
#include "wal/segment/segment_header.hpp"

namespace zelk::wal {

namespace {

// The header of a segment file: its base, nothing when the file is shorter
// than a header or the header is damaged.
WalResult<std::optional<SegmentHeader>> read_header(const std::filesystem::path& path,
                                                    std::uint64_t* size_out = nullptr) {
  // Three outcomes must stay apart for the callers: an error means the file could not be read, an
  // empty optional means it was read but has no usable header, and a value is a checked header.
  auto file = io::File::open_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  // Stored before the header is judged, because inspect_work_dir needs the size precisely when no
  // header comes back.
  if (size_out) *size_out = *size;
  std::array<std::uint8_t, kSegmentHeaderSize> bytes;
  auto got = file->read_at(bytes, 0);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < kSegmentHeaderSize) return std::optional<SegmentHeader>();
  auto header = check_segment_header(bytes);
  if (!header) return std::optional<SegmentHeader>();
  return std::optional<SegmentHeader>(*header);
}

// Whether `rest` is three non-empty runs of ASCII digits joined by dots,
// followed by `suffix`.
bool is_unique_suffix(std::string_view rest, std::string_view suffix) {
  if (!rest.ends_with(suffix)) return false;
  rest.remove_suffix(suffix.size());
  int runs = 0;
  std::size_t run = 0;
  for (char c : rest) {
    if (c == '.') {
      if (run == 0) return false;
      ++runs;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      ++run;
    } else {
      return false;
    }
  }
  return run != 0 && runs == 2;
}

}  // namespace

WalResult<WorkDirInspection> inspect_work_dir(const std::filesystem::path& dir) {
  WorkDirInspection out;
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link to a directory ends up as
  // Broken below.
  const auto status = std::filesystem::symlink_status(dir, ec);
  // A missing path may show up in ec as well as in the status. That one code is let through so
  // that it ends as Absent instead of as an error.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(WalError::io_errno(ec.value(), "stat " + dir.string()));
  }
  if (!std::filesystem::exists(status)) return out;
  if (!std::filesystem::is_directory(status)) {
    out.state = WorkDirInspection::State::Broken;
    out.reason = dir.string() + " is not a directory";
    return out;
  }
  auto listed = SegmentDir::list(dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto& entries = *listed;
  out.state = WorkDirInspection::State::Empty;
  if (entries.empty()) return out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Needs the entries in ascending id order. Ids 3, 4, 6 stop at 6, since 6 is not 4 + 1; the
    // first id itself may be any number, as older segments can be gone.
    if (i > 0 && entries[i].id != entries[i - 1].id + 1) {
      out.state = WorkDirInspection::State::Broken;
      out.reason = segment_break("segment", entries[i - 1].path.filename().string(), entries[i - 1].id,
                                 entries[i].path.filename().string(), entries[i].id);
      return out;
    }
    std::uint64_t size = 0;
    auto header = read_header(entries[i].path, &size);
    if (!header) return std::unexpected(std::move(header.error()));
    if (!*header) {
      // Only the newest segment may lack a header: a crash while rotation
      // created it, which opening the log removes, or, alone, while a fresh
      // log created its first segment.
      if (i + 1 == entries.size() && size <= kSegmentHeaderSize && (i > 0 || entries[i].id == 1)) {
        // With i above 0 the result stays Whole, with the first_base that the first segment set.
        if (i == 0) out.state = WorkDirInspection::State::Empty;
        return out;
      }
      out.state = WorkDirInspection::State::Broken;
      out.reason = "segment " + entries[i].path.filename().string() + " has no valid header";
      return out;
    }
    if (i == 0) {
      out.state = WorkDirInspection::State::Whole;
      out.first_base = (*header)->base_lsn;
    }
  }
  return out;
}

bool work_dir_complete(const WorkDirInspection& inspection, Lsn bound) noexcept {
  // With a bound of 41 the first record needed is 42, so a first base of 42 or lower is complete,
  // while 43 would leave record 42 missing.
  return inspection.state == WorkDirInspection::State::Whole &&
         inspection.first_base.value() <= bound.value() + 1;
}

WalResult<void> sweep_container_leftovers(const std::filesystem::path& container,
                                          const std::filesystem::path& work_dir) {
  std::filesystem::path parent = container.parent_path();
  // A bare file name has an empty parent path, which cannot be listed, so the current directory is
  // named explicitly.
  if (parent.empty()) parent = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(parent, ec)) return {};
  const std::string tmp_prefix = sanitized_file_name(container, "database.zelkdb") + ".";
  // No trailing dot here, unlike tmp_prefix: the kinds tried in the loop bring their own leading
  // dot.
  const std::string work_prefix = sanitized_file_name(work_dir, "database.zelkdb.wal");
  std::filesystem::directory_iterator it(parent, ec);
  if (ec) return std::unexpected(WalError::io_errno(ec.value(), "read directory " + parent.string()));
  // Matches are gathered first and deleted after the scan, because it is unspecified whether a
  // running directory iterator notices entries removed under it.
  std::vector<std::filesystem::path> doomed;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    const std::string_view n = name;
    bool match = false;
    if (n.starts_with(tmp_prefix) && is_unique_suffix(n.substr(tmp_prefix.size()), ".tmp")) {
      match = true;
    }
    for (std::string_view kind : {".extract.", ".remove."}) {
      const std::string prefix = work_prefix + std::string(kind);
      if (n.starts_with(prefix) && is_unique_suffix(n.substr(prefix.size()), "")) match = true;
    }
    if (match) doomed.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished
  // and only ec tells the difference. Nothing has been deleted at this point.
  if (ec) return std::unexpected(WalError::io_errno(ec.value(), "read directory " + parent.string()));
  for (const auto& path : doomed) {
    std::error_code rm;
    // Looks at the entry itself, so a symbolic link is unlinked and its target left alone. The
    // first failure ends the sweep, and the entries after it stay for a later one.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, rm))) {
      std::filesystem::remove_all(path, rm);
      if (rm) return std::unexpected(WalError::io_errno(rm.value(), "remove " + path.string()));
    } else if (auto r = io::remove_file(path); !r) {
      return r;
    }
  }
  return {};
}

std::filesystem::path work_dir_sibling(const std::filesystem::path& work_dir, std::string_view kind) {
  const std::string name = sanitized_file_name(work_dir, "database.zelkdb.wal") + "." +
                           std::string(kind) + "." + unique_temp_suffix();
  // Staying in the same parent keeps the rename within one directory, so forcing that one parent
  // makes it durable.
  return work_dir.parent_path() / name;
}

WalResult<void> remove_dir_durably(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return {};
  const std::filesystem::path aside = work_dir_sibling(dir, "remove");
  if (auto r = io::rename_file(dir, aside); !r) return r;
  // Must come before the deletion: otherwise a crash could bring the old name back with part of
  // its contents already gone.
  if (auto r = io::sync_parent_dir(dir); !r) return r;
  // From here the directory is a leftover that the next open sweeps: a
  // failure to delete it loses nothing.
  std::filesystem::remove_all(aside, ec);
  // Only makes the deletion itself durable, so its result is dropped; the old name is already gone
  // for good.
  if (!ec) (void)io::sync_parent_dir(dir);
  return {};
}

WalResult<std::vector<std::filesystem::path>> wal_files_after(const std::filesystem::path& dir,
                                                              Lsn bound) {
  auto files = sorted_wal_files(dir);
  // A bound of 0 covers nothing, so the whole list is returned without opening a file. A listing
  // error leaves through the same return.
  if (!files || bound.value() == 0 || files->empty()) return files;
  std::vector<std::optional<Lsn>> bases;
  bases.reserve(files->size());
  for (const auto& path : *files) {
    auto header = read_header(path);
    if (!header) return std::unexpected(std::move(header.error()));
    // Keeps one slot per file, even without a header, so that bases and files share their indexes.
    bases.push_back(*header ? std::optional<Lsn>((*header)->base_lsn) : std::nullopt);
  }
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 0; i < files->size(); ++i) {
    // Segment i holds the positions below the next segment's base.
    const bool covered = i + 1 < files->size() && bases[i] && bases[i + 1] &&
                         bases[i + 1]->value() <= bound.value() + 1;
    // With bases 1, 100, 200 and bound 150, the first file is dropped (100 <= 151) and the second
    // kept (200 > 151); bound 199 drops the second too. An unknown base keeps both its own file
    // and the one before it, as neither range can be proven.
    if (!covered) out.push_back((*files)[i]);
  }
  return out;
}

}  // namespace zelk::wal
