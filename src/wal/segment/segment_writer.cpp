/*
 * Collects encoded records in memory and puts them into the segment file at a tracked offset.
 * Appends grow buffer_, write_buffered moves its bytes to the file and advances offset_, and sync
 * makes them durable. withdraw_to undoes appends on either side of that boundary. seal writes only
 * the header, so buffered records have to be written and synced before it.
 */
#include "wal/segment/segment_writer.hpp"

#include <new>

namespace zelk::wal {

SegmentWriter::SegmentWriter(io::File file, Lsn base_lsn, std::uint64_t offset)
    : file_(std::move(file)), base_lsn_(base_lsn), offset_(offset) {
  buffer_.reserve(kInitialBufferCapacity);
}

WalResult<SegmentWriter> SegmentWriter::create(const std::filesystem::path& path, Lsn base_lsn) {
  auto file = io::File::create_new(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto header = encode_segment_header(base_lsn, false);
  if (auto r = file->write_all_at(header, 0); !r) return std::unexpected(std::move(r.error()));
  if (auto r = file->sync(); !r) return std::unexpected(std::move(r.error()));
  return SegmentWriter(std::move(*file), base_lsn, kSegmentHeaderSize);
}

SegmentWriter SegmentWriter::reopen(io::File file, const SegmentHeader& header,
                                    std::uint64_t offset) {
  SegmentWriter w(std::move(file), header.base_lsn, offset);
  w.version_ = header.version;
  return w;
}

WalResult<void> SegmentWriter::append(RecordKind kind, Lsn lsn, std::uint64_t tx,
                                      std::span<const store::MutationEvent> events) {
  if (sealed_) return std::unexpected(WalError::poisoned());
  return append_record(buffer_, kind, lsn, tx, events);
}

WalResult<std::size_t> SegmentWriter::append_batches(Lsn lsn, std::uint64_t tx,
                                                     std::span<const store::MutationEvent> events,
                                                     std::size_t max_len, std::size_t window) {
  if (sealed_) return std::unexpected(WalError::poisoned());
  // The callback lets the encoder empty buffer_ into the file midway, so offset_ may have advanced
  // by the time the call returns, even with an error. A window of 0 passes no spill.
  const LogSpill spill{window, [this] { return write_buffered(); }};
  return append_batch_records(buffer_, lsn, tx, events, max_len, window > 0 ? &spill : nullptr);
}

WalResult<void> SegmentWriter::append_batches(Lsn lsn, std::uint64_t tx, const EventSource& events,
                                              std::span<const BatchSize> records,
                                              std::size_t window) {
  if (sealed_) return std::unexpected(WalError::poisoned());
  const LogSpill spill{window, [this] { return write_buffered(); }};
  return append_batch_records(buffer_, lsn, tx, events, records, window > 0 ? &spill : nullptr);
}

WalResult<void> SegmentWriter::withdraw_to(std::uint64_t position) {
  // With offset 1000 and 200 bytes buffered, position 1100 keeps the first 100 buffered bytes,
  // while position 900 empties the buffer and cuts the file back to 900.
  if (position >= offset_) {
    discard_buffer_from(static_cast<std::size_t>(position - offset_));
    if (!torn_) return {};
  } else {
    buffer_.clear();
    offset_ = position;
  }
  // Cuts at offset_, not at `position`: bytes between the two are still in the buffer and will be
  // written there later.
  if (auto r = file_.truncate(offset_); !r) return r;
  torn_ = false;
  return {};
}

WalResult<void> SegmentWriter::write_buffered() {
  if (buffer_.empty()) return {};
  if (auto r = file_.write_all_at(buffer_, offset_); !r) {
    // Part of the buffer may have reached the file. A retry overwrites it at the same offset, but
    // a withdrawal must now truncate even when `position` is not below the offset.
    torn_ = true;
    return r;
  }
  offset_ += buffer_.size();
  buffer_.clear();
  if (buffer_.capacity() > kKeptBufferCapacity) {
    // clear() keeps the capacity, so swapping with an empty buffer is what releases the memory.
    LogBuffer().swap(buffer_);
    // The bytes are already in the file, so a failed reservation must not make this write look
    // failed.
    try {
      buffer_.reserve(kInitialBufferCapacity);
    } catch (const std::bad_alloc&) {
      // The next append reserves what it needs.
    }
  }
  return {};
}

WalResult<void> SegmentWriter::sync() { return file_.sync(); }

WalResult<void> SegmentWriter::seal() {
  // Set before the file is touched, so appends are refused even if the header write or the sync
  // fails.
  sealed_ = true;
  const auto header = encode_segment_header(base_lsn_, true);
  if (auto r = file_.write_all_at(header, 0); !r) return r;
  return file_.sync();
}

}  // namespace zelk::wal
