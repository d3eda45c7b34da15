// SegmentWriter: the active segment of a log. Records are encoded into an
// in-memory buffer (append); the log writes the buffer to the file when it
// flushes (write_buffered), forces it (sync) and, when it rotates, seals the
// segment by rewriting its header with the sealed flag. A long transaction's
// batch records may instead go to the file while they are encoded, a window
// at a time (append_batches with a window).
//
// Writes are positioned at the writer's offset, the count of bytes known to
// be in the file. A failed or partial write keeps the buffer and the offset,
// so the next attempt writes the same bytes at the same place again: no
// byte is ever duplicated in the file.
//
// Owned by the log's mutex-protected state; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "store/mutation.hpp"
#include "wal/errors.hpp"
#include "wal/io/file.hpp"
#include "wal/lsn.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"

namespace zelk::wal {

class SegmentWriter {
 public:
  static constexpr std::size_t kInitialBufferCapacity = 65536;
  // A buffer grown past this for a large record gives its memory back once
  // written, instead of keeping a record's worth of pages until the
  // segment rotates (at the default segment size, by the next commit).
  static constexpr std::size_t kKeptBufferCapacity = 8 << 20;

  SegmentWriter(SegmentWriter&&) noexcept = default;
  SegmentWriter& operator=(SegmentWriter&&) noexcept = default;

  // Creates the file (it must not exist), writes the unsealed header with
  // `base_lsn` and forces the file. On failure the file, if created, stays.
  static WalResult<SegmentWriter> create(const std::filesystem::path& path, Lsn base_lsn);
  // A writer over an existing, checked segment whose records end at
  // `offset`.
  static SegmentWriter reopen(io::File file, const SegmentHeader& header, std::uint64_t offset);

  // Encodes the record into the buffer. Poisoned on a sealed writer; an
  // encoding failure leaves the buffer as it was.
  WalResult<void> append(RecordKind kind, Lsn lsn, std::uint64_t tx,
                         std::span<const store::MutationEvent> events);
  WalResult<void> append(const WalRecord& record) {
    return append(record.kind, record.lsn, record.tx, record.events);
  }
  // A transaction's events as MutationBatch records of at most `max_len`
  // bytes at lsns lsn, lsn + 1, ... (append_batch_records): from a list,
  // answering how many records, or from a source as batch_record_sizes
  // laid them out. Poisoned on a sealed writer; a failure or an exception
  // from the source leaves the buffer as it was.
  //
  // Records that take more than `window` bytes (0: none) are written to
  // the file as they are encoded, a window at a time (LogSpill), instead of
  // waiting whole in the buffer; a failure then leaves what was encoded
  // before it in the buffer and the file, for withdraw_to to take back.
  WalResult<std::size_t> append_batches(Lsn lsn, std::uint64_t tx,
                                        std::span<const store::MutationEvent> events,
                                        std::size_t max_len, std::size_t window = 0);
  WalResult<void> append_batches(Lsn lsn, std::uint64_t tx, const EventSource& events,
                                 std::span<const BatchSize> records, std::size_t window = 0);

  // Writes the buffered bytes at the offset; on success the offset grows by
  // their count and the buffer empties (keeping its capacity up to
  // kKeptBufferCapacity).
  WalResult<void> write_buffered();
  // Drops the buffered bytes from `mark` on (the records of a commit that
  // failed); the earlier ones stay.
  void discard_buffer_from(std::size_t mark) noexcept {
    if (mark < buffer_.size()) buffer_.resize(mark);
  }
  // Takes every byte from log position `position` (an end_position()
  // taken earlier) on back out: from the buffer, and from the file when
  // some of them were written already or a write failed since (it may have
  // left part of the buffer past the offset), which is then cut back.
  WalResult<void> withdraw_to(std::uint64_t position);
  // Forces the file to stable storage.
  WalResult<void> sync();
  // Marks the writer sealed, rewrites the header with the sealed flag and
  // forces the file. The buffer must have been written and forced first.
  WalResult<void> seal();
  WalResult<void> close() { return file_.close(); }

  Lsn base_lsn() const noexcept { return base_lsn_; }
  std::uint32_t version() const noexcept { return version_; }
  bool sealed() const noexcept { return sealed_; }
  std::uint64_t offset() const noexcept { return offset_; }
  std::size_t buffered() const noexcept { return buffer_.size(); }
  // Where the next appended byte goes in the file: the offset and the
  // buffered bytes.
  std::uint64_t end_position() const noexcept { return offset_ + buffer_.size(); }
  const LogBuffer& buffer() const noexcept { return buffer_; }
  const std::filesystem::path& path() const noexcept { return file_.path(); }

 private:
  SegmentWriter(io::File file, Lsn base_lsn, std::uint64_t offset);

  io::File file_;
  LogBuffer buffer_;
  Lsn base_lsn_;
  std::uint32_t version_ = kSegmentVersion;
  bool sealed_ = false;
  // A write failed since the file was last cut back: bytes past the offset
  // may be in it.
  bool torn_ = false;
  std::uint64_t offset_ = kSegmentHeaderSize;
};

}  // namespace zelk::wal
