// Segment files and their directory. A segment is named after its id: the
// decimal number zero-padded to at least 10 digits, then ".wal"
// ("0000000001.wal"; id 10000000000 has 11 digits). Listing keeps the names
// whose extension is exactly "wal" and whose stem is an unsigned 64-bit
// decimal (one optional leading '+', leading zeros allowed, "7.wal" is id
// 7) and skips everything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wal/errors.hpp"

namespace zelk::wal {

using SegmentId = std::uint64_t;

struct SegmentEntry {
  std::filesystem::path path;
  SegmentId id = 0;

  friend bool operator==(const SegmentEntry&, const SegmentEntry&) = default;
};

// "0000000042.wal".
std::string segment_file_name(SegmentId id);
// The directory joined with the segment's file name.
std::filesystem::path segment_path(const std::filesystem::path& dir, SegmentId id);
// The id a file name stands for, or nothing when it is not a segment name.
std::optional<SegmentId> parse_segment_file_name(std::string_view name);

// Why segment `next` cannot come after segment `previous` (`noun` names
// what holds them: "segment", "log frame"): "{noun} {next name} does not
// follow {previous name}", and when ids are skipped, ": {noun} {missing}
// is missing" or ": {noun}s {first missing} to {last missing} are missing".
// Names are as found; missing ones are the canonical names of their ids.
std::string segment_break(std::string_view noun, const std::string& previous_name,
                          SegmentId previous, const std::string& next_name, SegmentId next);

// Why a log whose newest segment `last` is sealed lacks the one after it:
// rotation creates and forces the next segment before it seals the current
// one, so a sealed newest segment means a lost one. "{noun} {missing} is
// missing: {noun} {last name} is sealed, and a segment is sealed only once
// the next one exists".
std::string sealed_without_successor(std::string_view noun, const std::string& last_name, SegmentId last);

// Segment ids are consecutive by construction, and checkpoints remove only
// the oldest segments: an id skipped between the first and the last listed
// one is a lost segment. The first such gap, as segment_break tells it
// (with the file names), or nothing. Equal ids are no gap.
std::optional<std::string> segment_gap(const std::vector<SegmentEntry>& entries);

struct SegmentDir {
  // The segments of the directory by ascending id (a stable sort: equal
  // ids keep directory order). A failure reading the directory is Io.
  static WalResult<std::vector<SegmentEntry>> list(const std::filesystem::path& dir);
};

}  // namespace zelk::wal
