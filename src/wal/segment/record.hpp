// Log records: the framing every record of a segment shares and the six
// record kinds.
//
//   offset 0   u32 total_len   the whole record, this field and the CRC
//                              included: 25 to 268435456
//   offset 4   u8  kind        RecordKind, 1 to 6
//   offset 5   u64 lsn
//   offset 13  u64 tx          by kind: the TxBegin's lsn for Mutation,
//                              MutationBatch, TxCommit and TxAbort; 0 for
//                              TxBegin; the snapshot's lsn for Checkpoint
//   offset 21  payload         Mutation: "ZW1\0" + one event; MutationBatch:
//                              "ZW1\0" + u64 count + events; others: none
//   total_len - 4  u32 crc     CRC-32 (ISO-HDLC) of everything before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/mutation.hpp"
#include "wal/errors.hpp"
#include "wal/lsn.hpp"

namespace zelk::wal {

enum class RecordKind : std::uint8_t {
  Mutation = 1,
  TxBegin = 2,
  TxCommit = 3,
  TxAbort = 4,
  Checkpoint = 5,
  MutationBatch = 6,
};

// The kind for bytes 1..6, else UnknownKind carrying the byte.
WalResult<RecordKind> record_kind_from_byte(std::uint8_t byte);
// "Mutation", "TxBegin", ...
std::string_view record_kind_name(RecordKind kind) noexcept;

inline constexpr std::size_t kRecordFraming = 25;
inline constexpr std::uint32_t kMaxRecordLen = 0x10000000;  // 256 MiB

struct WalRecord {
  RecordKind kind = RecordKind::TxBegin;
  Lsn lsn;
  std::uint64_t tx = 0;  // see the framing above
  // Mutation: exactly one event; MutationBatch: the batch; others: none.
  std::vector<store::MutationEvent> events;

  static WalRecord tx_begin(Lsn lsn) { return {RecordKind::TxBegin, lsn, 0, {}}; }
  static WalRecord tx_commit(Lsn lsn, Lsn begin) {
    return {RecordKind::TxCommit, lsn, begin.value(), {}};
  }
  static WalRecord tx_abort(Lsn lsn, Lsn begin) {
    return {RecordKind::TxAbort, lsn, begin.value(), {}};
  }
  static WalRecord checkpoint(Lsn lsn, Lsn snapshot) {
    return {RecordKind::Checkpoint, lsn, snapshot.value(), {}};
  }
  static WalRecord mutation(Lsn lsn, Lsn begin, store::MutationEvent event);
  static WalRecord batch(Lsn lsn, Lsn begin, std::vector<store::MutationEvent> events) {
    return {RecordKind::MutationBatch, lsn, begin.value(), std::move(events)};
  }

  friend bool operator==(const WalRecord&, const WalRecord&) = default;
};

// The exact encoded length of a record of `kind` carrying `events` (one for
// Mutation, any number for MutationBatch, none otherwise). Encode errors:
// a sizing error of the events, "record larger than usize::MAX", "record
// length {} exceeds maximum {}".
WalResult<std::size_t> record_length(RecordKind kind, std::span<const store::MutationEvent> events);

// An allocator whose vectors leave the bytes they grow by unwritten, for a
// buffer every byte of which is written before it is read: growing the
// log's buffer then touches no memory, and the encoder's threads touch the
// fresh pages as they write them.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() noexcept = default;
  template <class U>
  UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The bytes of records waiting to be written to a segment.
using LogBuffer = std::vector<std::uint8_t, UnwrittenAllocator<std::uint8_t>>;

// Encodes one record and appends it to `out` in one piece of its final size.
// On failure `out` is left as it was.
WalResult<void> append_record(std::vector<std::uint8_t>& out, RecordKind kind, Lsn lsn,
                              std::uint64_t tx, std::span<const store::MutationEvent> events);
WalResult<void> append_record(LogBuffer& out, RecordKind kind, Lsn lsn, std::uint64_t tx,
                              std::span<const store::MutationEvent> events);
inline WalResult<void> append_record(std::vector<std::uint8_t>& out, const WalRecord& record) {
  return append_record(out, record.kind, record.lsn, record.tx, record.events);
}

// The events of one MutationBatch handed over one at a time instead of as
// a list, so that a batch made from a whole graph never exists beside it:
// for_each produces each event, hands it to `each` and drops it. A record
// is sized with one call and written with a second, so every call must
// produce the same events in the same order.
class EventSource {
 public:
  using Each = std::function<WalResult<void>(const store::MutationEvent&)>;
  virtual ~EventSource() = default;
  // Calls `each` with every event in order; stops at the first failure of
  // `each` and answers it.
  virtual WalResult<void> for_each(const Each& each) const = 0;
};

// What the sizing pass over a source found: its event count and the exact
// length of its MutationBatch record.
struct BatchSize {
  std::uint64_t events = 0;
  std::size_t total = 0;
};

// Sizes the MutationBatch record of the source's events, with
// record_length's errors (the first failing event's, or the record's
// length).
WalResult<BatchSize> batch_record_size(const EventSource& events);

// Appends the MutationBatch record of the source's events, as
// batch_record_size sized it, encoding each event as the source produces
// it: byte for byte what append_record writes for the same events as a
// list. A source that produces other events than it did when sized fails
// with Encode "record payload size disagrees with its sizing". On failure,
// and when the source throws (the exception passes on), `out` is left as it
// was.
WalResult<void> append_batch_record(std::vector<std::uint8_t>& out, Lsn lsn, std::uint64_t tx,
                                    const EventSource& events, const BatchSize& size);
WalResult<void> append_batch_record(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                    const EventSource& events, const BatchSize& size);

// A transaction whose events do not fit in one MutationBatch record is
// logged over several consecutive ones, each at most `max_len` bytes (at
// most kMaxRecordLen, which a larger value means): greedily, each record
// takes the next events while it stays within the maximum, so that events
// that fit are one record. Every record holds at least one event; an event
// whose record alone is longer than the maximum fails with "record length
// {} exceeds maximum {}" (an event that cannot be sized answers first).

// Where the records of a long transaction go while they are encoded:
// whenever the next piece would take the buffer past `window` bytes,
// `write` writes what the buffer holds to the file and empties it, so that
// encoding holds at most a window of the transaction (or one event longer
// than that) at a time. The bytes are those the buffered road writes.
// Records that take no more than the window stay in the buffer whole.
struct LogSpill {
  std::size_t window = 0;
  std::function<WalResult<void>()> write;
};

// The records of the source's events, in order, from one pass over them;
// none for no event. When the failure is that of an event too long for any
// record, that event's encoded length goes to `oversized_event` (when
// given), the length MutationRecorder::largest_event measures.
WalResult<std::vector<BatchSize>> batch_record_sizes(const EventSource& events,
                                                     std::size_t max_len = kMaxRecordLen,
                                                     std::size_t* oversized_event = nullptr);
// Appends the records batch_record_sizes laid out, at lsns lsn, lsn + 1,
// ..., from one pass over the source into room allocated once for all of
// them; one record is byte for byte append_batch_record's. The failures of
// append_batch_record; on failure, and when the source throws, `out` is
// left as it was.
//
// With a `spill`, records that take more than its window are written out
// through it as they are encoded; a failure or an exception then leaves in
// `out` and in the file whatever was encoded before it, for the caller to
// withdraw.
WalResult<void> append_batch_records(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                     const EventSource& events, std::span<const BatchSize> records,
                                     const LogSpill* spill = nullptr);
// The list's events as records at lsns lsn, lsn + 1, ...; answers how many.
// Events that fit are the one record append_record writes (sized once);
// several are each what append_record writes for its events. At least one
// record, for no event an empty one. On failure `out` is left as it was.
// With a `spill`, as for a source.
WalResult<std::size_t> append_batch_records(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                            std::span<const store::MutationEvent> events,
                                            std::size_t max_len = kMaxRecordLen,
                                            const LogSpill* spill = nullptr);

// The u32 of exactly 4 little-endian bytes; another length is Decode
// "expected 4 bytes in WAL record framing, got {}".
WalResult<std::uint32_t> le_u32(std::span<const std::uint8_t> bytes);

// Checks a record length field: Decode "record length {} smaller than fixed
// framing" below 25, "record length {} exceeds maximum {}" above 256 MiB.
WalResult<void> check_record_length(std::uint32_t total_len);

// Decodes one whole record (its length field first, `bytes.size()` equal to
// that length, already checked): the kind (UnknownKind before a CRC
// mismatch), the CRC (CrcMismatch), then the payload by kind.
WalResult<WalRecord> decode_record(std::span<const std::uint8_t> bytes);
// The same checks, errors and order, the events decoded one at a time only
// to be checked and dropped: the record answered carries none. For a
// reader that keeps a record's bytes (far smaller than its events as
// values) until it needs the events (for_each_record_event).
WalResult<WalRecord> check_record(std::span<const std::uint8_t> bytes);
// Hands the events of a whole record (Mutation or MutationBatch) to `each`
// one at a time as they are decoded. For bytes check_record accepted, only
// running out of memory fails.
WalResult<void> for_each_record_event(std::span<const std::uint8_t> bytes,
                                      const std::function<void(store::MutationEvent&&)>& each);

// CRC-32 (ISO-HDLC, the checksum of zlib and gzip), continued from `crc`.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

}  // namespace zelk::wal
