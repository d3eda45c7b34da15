/*
 * Reads a segment file front to back, one length-prefixed record at a time. SegmentReader::open
 * validates the header with a direct read, then CountingRead supplies the bytes that follow it,
 * and read_record takes the length, bounds it, fetches the rest and decodes or checks the whole.
 * CountingRead's total is both the caller's position and the base for the next file read, so it
 * has to advance in step with the bytes handed out. CountingRead also points at the reader's own
 * file_, which is why moving a reader rebuilds it.
 */
#include "wal/segment/segment_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelk::wal {

// Fills `out` from the buffer, refilling it whenever it runs dry. Bytes taken before an end of
// file or an error stay counted in total(), so a caller that wants the end of the last whole
// record must note the position before the call. An empty `out` is Complete at once.
WalResult<ReadOutcome> CountingRead::read_exact_or_eof(std::span<std::uint8_t> out,
                                                       std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    if (buf_pos_ == buf_.size()) {
      // Large reads bypass the buffer.
      const std::size_t want = out.size() - got;
      // The buffer is drained here, so total_ is exactly the file offset of the next byte wanted,
      // and reading straight into `out` skips nothing.
      if (want >= kChunk) {
        auto n = file_->read_at(out.subspan(got), total_);
        if (!n) return std::unexpected(std::move(n.error()));
        got += *n;
        total_ += *n;
        // A short direct read is taken as the end of the file.
        if (*n < want) break;
        continue;
      }
      buf_.resize(kChunk);
      auto n = file_->read_at(buf_, total_);
      if (!n) {
        // The buffer was already resized to a full chunk; without this reset the next call would
        // hand out its contents as file data.
        buf_.clear();
        buf_pos_ = 0;
        return std::unexpected(std::move(n.error()));
      }
      // Shrunk to what arrived, so that buf_pos_ == buf_.size() keeps meaning that the buffer is
      // used up.
      buf_.resize(*n);
      buf_pos_ = 0;
      if (*n == 0) break;
    }
    const std::size_t take = std::min(buf_.size() - buf_pos_, out.size() - got);
    std::memcpy(out.data() + got, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    got += take;
    total_ += take;
  }
  if (got == out.size()) return ReadOutcome::Complete;
  return got == 0 ? ReadOutcome::CleanEof : ReadOutcome::Partial;
}

SegmentReader::SegmentReader(io::File file, SegmentHeader header, std::uint64_t size)
    : file_(std::move(file)), header_(header), size_(size), in_(file_, kSegmentHeaderSize) {}

// in_ is built on this object's file_, not moved, since the old one points into `other`. The count
// survives while buffered bytes are dropped and read again later. file_ must stay declared before
// in_ for this to work.
SegmentReader::SegmentReader(SegmentReader&& other) noexcept
    : file_(std::move(other.file_)),
      header_(other.header_),
      size_(other.size_),
      in_(file_, other.in_.total()) {}

// The reader's buffer is not carried over: the next read fetches from the
// file at the same position.
SegmentReader& SegmentReader::operator=(SegmentReader&& other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    header_ = other.header_;
    size_ = other.size_;
    in_ = CountingRead(file_, other.in_.total());
  }
  return *this;
}

SegmentReader::~SegmentReader() = default;

WalResult<SegmentReader> SegmentReader::open(const std::filesystem::path& path) {
  auto file = io::File::open_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  std::array<std::uint8_t, kSegmentHeaderSize> bytes;
  auto n = file->read_at(bytes, 0);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n < kSegmentHeaderSize) {
    return std::unexpected(WalError::io(util::IoError::make(
        util::IoErrorKind::UnexpectedEof,
        "read " + path.string() + ": segment is shorter than its " +
            std::to_string(kSegmentHeaderSize) + "-byte header")));
  }
  auto header = check_segment_header(bytes);
  if (!header) return std::unexpected(std::move(header.error()));
  return SegmentReader(std::move(*file), *header, *size);
}

WalResult<std::optional<ReadRecord>> SegmentReader::read_record(bool events_as_bytes) {
  std::uint8_t len_bytes[4];
  std::size_t got = 0;
  auto outcome = in_.read_exact_or_eof(len_bytes, got);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (*outcome == ReadOutcome::CleanEof) return std::optional<ReadRecord>();
  if (*outcome == ReadOutcome::Partial) return std::unexpected(WalError::truncated(4, got));
  auto total_len = le_u32(len_bytes);
  if (!total_len) return std::unexpected(std::move(total_len.error()));
  if (auto r = check_record_length(*total_len); !r) return std::unexpected(std::move(r.error()));
  // The stored length includes its own 4 bytes: a record of 100 has 96 left to read.
  const std::uint64_t rest = *total_len - 4;
  // The file must hold the record before room is made for it.
  const std::uint64_t left = size_ > in_.total() ? size_ - in_.total() : 0;
  if (rest > left) {
    return std::unexpected(WalError::truncated(rest, left));
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(*total_len);
  } catch (const std::bad_alloc&) {
    // The file holds the record (checked above): the memory is wanted.
    return std::unexpected(WalError::out_of_memory("WAL record read"));
  }
  // The prefix is put back in front so that the checks below see the record whole, as it lies in
  // the file.
  std::memcpy(bytes.data(), len_bytes, 4);
  outcome = in_.read_exact_or_eof(std::span<std::uint8_t>(bytes).subspan(4), got);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Still needed after the size check, because the file may have become shorter since open.
  if (*outcome != ReadOutcome::Complete) return std::unexpected(WalError::truncated(rest, got));
  if (events_as_bytes) {
    auto record = check_record(bytes);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<ReadRecord>(ReadRecord{std::move(*record), *total_len, std::move(bytes)});
  }
  auto record = decode_record(bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<ReadRecord>(ReadRecord{std::move(*record), *total_len, {}});
}

}  // namespace zelk::wal
