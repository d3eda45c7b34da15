// SegmentReader: reads a segment back, record by record, for recovery.
//
// Every length read from the file is checked against the bytes the file
// still holds before anything is allocated, so a damaged or hostile segment
// costs at most an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "wal/errors.hpp"
#include "wal/io/file.hpp"
#include "wal/lsn.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"

namespace zelk::wal {

// How a read of n bytes ended.
enum class ReadOutcome : std::uint8_t { Complete, Partial, CleanEof };

// CountingRead: buffered sequential reads over a file, counting every byte
// consumed, so recovery knows where the last whole record ended.
class CountingRead {
 public:
  CountingRead(const io::File& file, std::uint64_t start) noexcept : file_(&file), total_(start) {}

  // Reads exactly out.size() bytes: Complete, Partial (some but not all
  // before the end of the file; `got` says how many) or CleanEof (none).
  WalResult<ReadOutcome> read_exact_or_eof(std::span<std::uint8_t> out, std::size_t& got);
  // Bytes consumed from the start of the file.
  std::uint64_t total() const noexcept { return total_; }

 private:
  static constexpr std::size_t kChunk = 65536;
  const io::File* file_;
  std::uint64_t total_;  // consumed by the caller
  std::vector<std::uint8_t> buf_;
  std::size_t buf_pos_ = 0;
};

struct ReadRecord {
  WalRecord record;
  std::uint64_t size = 0;  // bytes the record occupies
  // Read with its events kept as bytes: the whole record as read (its
  // events go through for_each_record_event), and `record` carries none.
  std::vector<std::uint8_t> bytes;
};

class SegmentReader {
 public:
  // Opens the file read-only and checks its header (Io for a file shorter
  // than the header or unreadable; BadSegmentHeader for a bad one).
  static WalResult<SegmentReader> open(const std::filesystem::path& path);

  SegmentReader(SegmentReader&&) noexcept;
  SegmentReader& operator=(SegmentReader&&) noexcept;
  ~SegmentReader();

  // The next record, or nothing at a clean end of the file. Errors:
  // Truncated (the file ends inside the record), Decode (a length outside
  // the framing's bounds, an undecodable payload), UnknownKind,
  // CrcMismatch.
  // With `events_as_bytes`, the events are checked (check_record: the
  // same errors) but kept as the record's bytes.
  WalResult<std::optional<ReadRecord>> read_record(bool events_as_bytes = false);

  const SegmentHeader& header() const noexcept { return header_; }
  Lsn base_lsn() const noexcept { return header_.base_lsn; }
  bool sealed() const noexcept { return header_.sealed; }
  // Bytes consumed: 32 plus every record read.
  std::uint64_t position() const noexcept { return in_.total(); }
  std::uint64_t file_size() const noexcept { return size_; }
  const std::filesystem::path& path() const noexcept { return file_.path(); }
  const io::File& file() const noexcept { return file_; }

 private:
  SegmentReader(io::File file, SegmentHeader header, std::uint64_t size);

  io::File file_;
  SegmentHeader header_;
  std::uint64_t size_;
  CountingRead in_;
};

}  // namespace zelk::wal
