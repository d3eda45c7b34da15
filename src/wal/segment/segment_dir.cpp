/*
 * Maps segment ids to file names and back, lists a directory's segments in id order and words the
 * messages about ids absent from the sequence. SegmentDir::list passes directory entries through
 * parse_segment_file_name and sorts those that parse. segment_gap compares neighbours in such a
 * list, so it needs ascending ids, and hands the first jump to segment_break, which rebuilds the
 * absent names with segment_file_name. No state is kept between calls.
 */
#include "wal/segment/segment_dir.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace zelk::wal {

std::string segment_file_name(SegmentId id) {
  // The longest name is 25 bytes: 20 digits for the largest 64-bit id, ".wal" and the NUL.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010llu.wal", static_cast<unsigned long long>(id));
  return buf;
}

std::filesystem::path segment_path(const std::filesystem::path& dir, SegmentId id) {
  return dir / segment_file_name(id);
}

std::optional<SegmentId> parse_segment_file_name(std::string_view name) {
  // Stem and extension as a path defines them: split at the last '.', a
  // name whose only dot leads (".wal") and ".." having no extension.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (name.substr(dot + 1) != "wal") return std::nullopt;
  std::string_view stem = name.substr(0, dot);
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  SegmentId id = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps report a wrap, so an id too large is refused instead of coming back as a small
    // one. 18446744073709551615 parses; 18446744073709551616 passes the multiplication and fails
    // when its last digit, 6, is added.
    if (__builtin_mul_overflow(id, SegmentId{10}, &id) ||
        __builtin_add_overflow(id, static_cast<SegmentId>(c - '0'), &id)) {
      return std::nullopt;
    }
  }
  return id;
}

std::string segment_break(std::string_view noun, const std::string& previous_name,
                          SegmentId previous, const std::string& next_name, SegmentId next) {
  std::string out = std::string(noun) + " " + next_name + " does not follow " + previous_name;
  // The order test comes first because the ids are unsigned: with next below previous the
  // difference would wrap to a huge gap. Ids 3 and 5 report 4 as missing, 3 and 7 report 4 to 6,
  // and equal or descending ids get only the first sentence.
  if (next > previous && next - previous > 1) {
    if (next == previous + 2) {
      out += ": " + std::string(noun) + " " + segment_file_name(previous + 1) + " is missing";
    } else {
      out += ": " + std::string(noun) + "s " + segment_file_name(previous + 1) + " to " +
             segment_file_name(next - 1) + " are missing";
    }
  }
  return out;
}

std::string sealed_without_successor(std::string_view noun, const std::string& last_name, SegmentId last) {
  // Adding 1 to the largest id would wrap to 0 and name the wrong file, so that case is worded
  // relative to the last name.
  const std::string missing = last == std::numeric_limits<SegmentId>::max()
                                  ? "after " + last_name
                                  : segment_file_name(last + 1);
  return std::string(noun) + " " + missing + " is missing: " + std::string(noun) + " " + last_name +
         " is sealed, and a segment is sealed only once the next one exists";
}

std::optional<std::string> segment_gap(const std::vector<SegmentEntry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].id > entries[i - 1].id && entries[i].id - entries[i - 1].id > 1) {
      return segment_break("segment", entries[i - 1].path.filename().string(), entries[i - 1].id,
                           entries[i].path.filename().string(), entries[i].id);
    }
  }
  return std::nullopt;
}

WalResult<std::vector<SegmentEntry>> SegmentDir::list(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(WalError::io_errno(errno, "read directory " + dir.string()));
  std::vector<SegmentEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every pass because the work on the previous entry may have set it.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      // Saved before closedir, which may overwrite errno.
      const int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(WalError::io_errno(err, "read directory " + dir.string()));
      break;
    }
    if (auto id = parse_segment_file_name(entry->d_name)) {
      out.push_back(SegmentEntry{dir / entry->d_name, *id});
    }
  }
  // Two names can share an id, as "7.wal" and "0000000007.wal" do, and both stay in the list.
  std::stable_sort(out.begin(), out.end(),
                   [](const SegmentEntry& a, const SegmentEntry& b) { return a.id < b.id; });
  return out;
}

}  // namespace zelk::wal
