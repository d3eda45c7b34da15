#include "wal/segment/record.hpp"

#include <libdeflate.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "store/byte_order.hpp"
#include "wal/codec/encode.hpp"
#include "wal/codec/payload_reader.hpp"
#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::wal {

using store::load_le;

namespace {

template <class T>
void store_le(std::uint8_t* p, T value) noexcept {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

WalResult<RecordKind> record_kind_from_byte(std::uint8_t byte) {
  if (byte < 1 || byte > 6) return std::unexpected(WalError::unknown_kind(byte));
  return static_cast<RecordKind>(byte);
}

std::string_view record_kind_name(RecordKind kind) noexcept {
  switch (kind) {
    case RecordKind::Mutation: return "Mutation";
    case RecordKind::TxBegin: return "TxBegin";
    case RecordKind::TxCommit: return "TxCommit";
    case RecordKind::TxAbort: return "TxAbort";
    case RecordKind::Checkpoint: return "Checkpoint";
    case RecordKind::MutationBatch: return "MutationBatch";
  }
  return "?";
}

WalRecord WalRecord::mutation(Lsn lsn, Lsn begin, store::MutationEvent event) {
  WalRecord r{RecordKind::Mutation, lsn, begin.value(), {}};
  r.events.push_back(std::move(event));
  return r;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

namespace {

// A MutationBatch of at least kParallelEvents events is sized and written
// in chunks of kChunkEvents events on the worker pool: each chunk's bytes go
// to the place the chunks before it end, so the record is the one encoding
// the events one after another writes. Of several failing events, the
// first in event order gives the error, as one after another.
constexpr std::size_t kChunkEvents = 2048;
constexpr std::size_t kParallelEvents = 4 * kChunkEvents;

bool chunked(RecordKind kind, std::span<const store::MutationEvent> events) noexcept {
  return kind == RecordKind::MutationBatch && events.size() >= kParallelEvents;
}

std::size_t chunk_count(std::size_t events) noexcept {
  return (events + kChunkEvents - 1) / kChunkEvents;
}

std::span<const store::MutationEvent> chunk_of(std::span<const store::MutationEvent> events,
                                               std::size_t c) noexcept {
  const std::size_t begin = c * kChunkEvents;
  return events.subspan(begin, std::min(kChunkEvents, events.size() - begin));
}

// Runs body(c) for every chunk c on the pool and waits. The waiting thread
// takes only these chunks' work (the log's lock is held meanwhile). A
// forked child, which has no pool (util/fork_guard.hpp), runs them here.
template <class Body>
void for_each_chunk(std::size_t chunks, const Body& body) {
  if (util::fork_guard::forked_child()) {
    for (std::size_t c = 0; c < chunks; ++c) body(c);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                      hand_off.task([&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c) body(c);
                      }));
  });
}

// The encoded length of each chunk of events.
WalResult<std::vector<std::size_t>> chunk_sizes(std::span<const store::MutationEvent> events) {
  const std::size_t chunks = chunk_count(events.size());
  std::vector<std::size_t> sizes(chunks, 0);
  std::vector<std::optional<WalError>> errors(chunks);
  for_each_chunk(chunks, [&](std::size_t c) {
    std::size_t running = 0;
    for (const auto& event : chunk_of(events, c)) {
      if (auto r = codec::size_event(event, running); !r) {
        errors[c] = std::move(r.error());
        return;
      }
    }
    sizes[c] = running;
  });
  for (auto& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return sizes;
}

// The record length of a payload, refused above `max_len`.
WalResult<std::size_t> framed_length(std::size_t payload, std::size_t max_len = kMaxRecordLen) {
  std::size_t total;
  if (__builtin_add_overflow(payload, kRecordFraming, &total)) {
    return std::unexpected(WalError::encode("record larger than usize::MAX"));
  }
  if (total > max_len) {
    return std::unexpected(WalError::encode("record length " + std::to_string(total) +
                                            " exceeds maximum " + std::to_string(max_len)));
  }
  return total;
}

// The payload length of a chunked batch: its magic and count, then the
// chunks.
WalResult<std::size_t> chunked_payload(std::span<const std::size_t> sizes) {
  std::size_t payload = 12;
  for (std::size_t size : sizes) {
    if (__builtin_add_overflow(payload, size, &payload)) {
      return std::unexpected(WalError::encode("payload length overflows usize"));
    }
  }
  return payload;
}

// Grows `out` by `total` bytes (left unwritten in a LogBuffer). Capacity
// grows with room to spare, so that the small records a transaction
// appends after its large one do not move the buffer.
constexpr std::size_t kSpare = 65536;

template <class Buffer>
WalResult<void> reserve_record(Buffer& out, std::size_t total) {
  const std::size_t need = out.size() + total;
  if (need > out.capacity() && need <= out.max_size() - kSpare) {
    try {
      out.reserve(std::max(need + kSpare, 2 * out.capacity()));
    } catch (const std::bad_alloc&) {
      // The exact size is tried next.
    } catch (const std::length_error&) {
    }
  }
  try {
    out.resize(need);
  } catch (const std::bad_alloc&) {
    return std::unexpected(WalError::out_of_memory("WAL record encoding"));
  } catch (const std::length_error&) {
    return std::unexpected(
        WalError::encode("record length " + std::to_string(total) + " is too large to allocate"));
  }
  return {};
}

void put_header(std::uint8_t* p, std::size_t total, RecordKind kind, Lsn lsn, std::uint64_t tx) {
  store_le(p, static_cast<std::uint32_t>(total));
  p[4] = static_cast<std::uint8_t>(kind);
  store_le(p + 5, lsn.value());
  store_le(p + 13, kind == RecordKind::TxBegin ? std::uint64_t{0} : tx);
}

bool carries_events(RecordKind kind) noexcept {
  return kind == RecordKind::Mutation || kind == RecordKind::MutationBatch;
}

// The payload's fixed start: the magic, and for a batch its event count.
std::size_t payload_prefix(RecordKind kind) noexcept {
  if (kind == RecordKind::Mutation) return 4;
  return kind == RecordKind::MutationBatch ? 12 : 0;
}

// Writes the framing header and the payload's fixed start of a record of
// `total` bytes carrying `count` events; answers where its events go.
std::uint8_t* put_record_start(std::uint8_t* p, std::size_t total, RecordKind kind, Lsn lsn,
                               std::uint64_t tx, std::uint64_t count) {
  put_header(p, total, kind, lsn, tx);
  std::uint8_t* q = p + 21;
  if (carries_events(kind)) {
    std::memcpy(q, codec::kPayloadMagic, 4);
    q += 4;
    if (kind == RecordKind::MutationBatch) {
      store_le(q, count);
      q += 8;
    }
  }
  return q;
}

WalError sizing_disagrees() {
  return WalError::encode("record payload size disagrees with its sizing");
}

// Appends the batch record of events whose chunks chunk_sizes sized as
// `sizes`.
template <class Buffer>
WalResult<void> append_chunked_batch(Buffer& out, Lsn lsn, std::uint64_t tx,
                                     std::span<const store::MutationEvent> events,
                                     WalResult<std::vector<std::size_t>> sizes) {
  if (!sizes) return std::unexpected(std::move(sizes.error()));
  auto payload = chunked_payload(*sizes);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto total = framed_length(*payload);
  if (!total) return std::unexpected(std::move(total.error()));
  const std::size_t start = out.size();
  if (auto r = reserve_record(out, *total); !r) return r;
  std::uint8_t* p = out.data() + start;
  std::uint8_t* q = put_record_start(p, *total, RecordKind::MutationBatch, lsn, tx, events.size());
  std::vector<std::uint8_t*> at(sizes->size());
  for (std::size_t c = 0; c < at.size(); ++c) {
    at[c] = q;
    q += (*sizes)[c];
  }
  std::vector<std::optional<WalError>> errors(at.size());
  for_each_chunk(at.size(), [&](std::size_t c) {
    std::uint8_t* w = at[c];
    for (const auto& event : chunk_of(events, c)) {
      auto end = codec::write_event_into(w, event);
      if (!end) {
        errors[c] = std::move(end.error());
        return;
      }
      w = *end;
    }
    if (w != at[c] + (*sizes)[c]) errors[c] = sizing_disagrees();
  });
  for (auto& error : errors) {
    if (error) {
      out.resize(start);
      return std::unexpected(std::move(*error));
    }
  }
  const std::size_t body = static_cast<std::size_t>(q - p);
  store_le(q, crc32({p, body}));
  return {};
}

// ---- event after event --------------------------------------------------------
// The road of every record but a large list: a list's events, or a
// source's as it produces them, sized one after another and then written
// one after another into the record allocated at its final size.

template <class Each>
WalResult<void> each_event(std::span<const store::MutationEvent> events, const Each& each) {
  for (const auto& event : events) {
    if (auto r = each(event); !r) return r;
  }
  return {};
}

template <class Each>
WalResult<void> each_event(const EventSource& events, const Each& each) {
  return events.for_each(each);
}

struct PayloadSize {
  std::size_t bytes = 0;
  std::uint64_t events = 0;
};

// The payload of a record of `kind` (Mutation or MutationBatch) carrying
// the events.
template <class Events>
WalResult<PayloadSize> serial_payload(RecordKind kind, const Events& events) {
  PayloadSize size{payload_prefix(kind), 0};
  auto sized = each_event(events, [&size](const store::MutationEvent& event) {
    ++size.events;
    return codec::size_event(event, size.bytes);
  });
  if (!sized) return std::unexpected(std::move(sized.error()));
  return size;
}

// Appends the record of `total` bytes carrying `count` events of a list
// (none for a kind without a payload) to `out`. On failure `out` is left as
// it was.
template <class Buffer>
WalResult<void> append_serial(Buffer& out, RecordKind kind, Lsn lsn, std::uint64_t tx,
                              std::span<const store::MutationEvent> events, std::uint64_t count,
                              std::size_t total) {
  if (total < kRecordFraming + payload_prefix(kind)) return std::unexpected(sizing_disagrees());
  const std::size_t start = out.size();
  if (auto r = reserve_record(out, total); !r) return r;
  std::uint8_t* const p = out.data() + start;
  std::uint8_t* const end = p + total - 4;
  std::uint8_t* q = put_record_start(p, total, kind, lsn, tx, count);
  WalResult<void> done;
  for (const auto& event : events) {
    auto at = codec::write_event_into(q, event);
    if (!at) {
      done = std::unexpected(std::move(at.error()));
      break;
    }
    q = *at;
  }
  if (done && (q != end || events.size() != count)) done = std::unexpected(sizing_disagrees());
  if (!done) {
    out.resize(start);
    return done;
  }
  store_le(q, crc32({p, static_cast<std::size_t>(q - p)}));
  return {};
}

template <class Buffer>
WalResult<void> append_record_to(Buffer& out, RecordKind kind, Lsn lsn, std::uint64_t tx,
                                 std::span<const store::MutationEvent> events) {
  if (chunked(kind, events)) return append_chunked_batch(out, lsn, tx, events, chunk_sizes(events));
  auto total = record_length(kind, events);
  if (!total) return std::unexpected(std::move(total.error()));
  // A kind without a payload carries none of the events it was handed.
  const auto carried = carries_events(kind) ? events : std::span<const store::MutationEvent>();
  return append_serial(out, kind, lsn, tx, carried, carried.size(), *total);
}

// ---- a transaction over several batch records -------------------------------
// A transaction's events go to consecutive MutationBatch records, greedily:
// each record takes events in order while it stays within the maximum, so
// a transaction that fits has one record, and the split of a list and of a
// source of the same events is the same.

constexpr std::size_t kBatchPrefix = 12;  // magic and count

class BatchPacker {
 public:
  explicit BatchPacker(std::size_t max_len) : max_len_(max_len) {}

  // Whether events taking `bytes` fit in the current record with those it
  // holds.
  bool fits(std::size_t bytes) const noexcept { return !oversized_ && bytes <= room(); }
  // Adds `n` events taking `bytes`, which fit.
  void add_run(std::uint64_t n, std::size_t bytes) noexcept {
    payload_ += bytes;
    count_ += n;
  }
  // Adds one event: to the current record when it fits, else to a new one.
  // An event no record can hold is kept as the error of the whole.
  void add_event(std::size_t bytes) {
    if (oversized_) return;
    if (count_ > 0 && bytes > room()) close();
    if (bytes > room()) {
      std::size_t payload = kBatchPrefix;
      if (__builtin_add_overflow(payload, bytes, &payload)) payload = ~std::size_t{0};
      // Always refused: the record of this event alone is too long.
      oversized_ = framed_length(payload, max_len_).error();
      oversized_bytes_ = bytes;
      return;
    }
    add_run(1, bytes);
  }
  // The records, or the error of an event too large for any (its length
  // put in `oversized_event` when given).
  WalResult<std::vector<BatchSize>> finish(std::size_t* oversized_event = nullptr) && {
    if (oversized_) {
      if (oversized_event != nullptr) *oversized_event = oversized_bytes_;
      return std::unexpected(std::move(*oversized_));
    }
    if (count_ > 0) close();
    return std::move(records_);
  }

 private:
  std::size_t room() const noexcept {
    const std::size_t used = kRecordFraming + kBatchPrefix + payload_;
    return max_len_ > used ? max_len_ - used : 0;
  }
  void close() {
    records_.push_back(BatchSize{count_, kRecordFraming + kBatchPrefix + payload_});
    payload_ = 0;
    count_ = 0;
  }

  std::size_t max_len_;
  std::vector<BatchSize> records_;
  std::size_t payload_ = 0;  // the current record's events
  std::uint64_t count_ = 0;
  std::optional<WalError> oversized_;
  std::size_t oversized_bytes_ = 0;
};

// Lays a source's events, or a list's one after another, over records. A
// failure to size an event answers before an event too large for a record,
// as a single record's sizing does.
template <class Events>
WalResult<std::vector<BatchSize>> pack_serial(const Events& events, std::size_t max_len,
                                              std::size_t* oversized_event = nullptr) {
  BatchPacker packer(max_len);
  auto sized = each_event(events, [&packer](const store::MutationEvent& event) -> WalResult<void> {
    std::size_t bytes = 0;
    if (auto r = codec::size_event(event, bytes); !r) return r;
    packer.add_event(bytes);
    return {};
  });
  if (!sized) return std::unexpected(std::move(sized.error()));
  return std::move(packer).finish(oversized_event);
}

// The sum of the records' lengths, the room a transaction's batches take.
WalResult<std::size_t> records_length(std::span<const BatchSize> records) {
  std::size_t sum = 0;
  for (const BatchSize& r : records) {
    if (__builtin_add_overflow(sum, r.total, &sum)) {
      return std::unexpected(WalError::encode("record larger than usize::MAX"));
    }
  }
  return sum;
}

// Makes room for `bytes` more without writing them: the records that come
// next then fill it without moving the buffer. A failure is left to the
// records' own allocation to report.
template <class Buffer>
void reserve_room(Buffer& out, std::size_t bytes) {
  if (bytes <= out.capacity() - out.size() || bytes > out.max_size() - out.size()) return;
  const std::size_t need = out.size() + bytes;
  for (const std::size_t want : {need <= out.max_size() - kSpare ? need + kSpare : need, need}) {
    try {
      out.reserve(want);
      return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
}

// ---- records written out as they are encoded --------------------------------
// A long transaction's records go to the file in pieces through a LogSpill
// instead of waiting whole in the buffer. Each record's CRC runs on over its
// pieces as they leave, so the bytes are those of the buffered road.

template <class Buffer>
class RecordStream {
 public:
  RecordStream(Buffer& out, const LogSpill& spill) : out_(out), spill_(spill) {}

  // Starts a MutationBatch record of `total` bytes carrying `count` events.
  WalResult<void> begin(std::size_t total, Lsn lsn, std::uint64_t tx, std::uint64_t count) {
    constexpr std::size_t kStart = kRecordFraming - 4 + kBatchPrefix;
    if (total < kStart + 4) return std::unexpected(sizing_disagrees());
    auto at = room(kStart);
    if (!at) return std::unexpected(std::move(at.error()));
    put_record_start(out_.data() + *at, total, RecordKind::MutationBatch, lsn, tx, count);
    from_ = *at;
    crc_ = 0;
    left_ = total - kStart - 4;
    return {};
  }

  // Encodes one event of the current record.
  WalResult<void> event(const store::MutationEvent& event) {
    std::size_t size = 0;
    if (auto r = codec::size_event(event, size); !r) return r;
    if (size > left_) return std::unexpected(sizing_disagrees());
    auto at = room(size);
    if (!at) return std::unexpected(std::move(at.error()));
    std::uint8_t* const p = out_.data() + *at;
    auto end = codec::write_event_into(p, event);
    if (!end) return std::unexpected(std::move(end.error()));
    if (*end != p + size) return std::unexpected(sizing_disagrees());
    left_ -= size;
    return {};
  }

  // Encodes events whose chunks chunk_sizes sized as `sizes`, the chunks
  // of a window at a time on the worker pool; a chunk longer than the
  // window, event by event.
  WalResult<void> chunks(std::span<const store::MutationEvent> events,
                         std::span<const std::size_t> sizes) {
    for (std::size_t first = 0; first < sizes.size();) {
      if (sizes[first] > spill_.window) {
        for (const auto& e : chunk_of(events, first)) {
          if (auto r = event(e); !r) return r;
        }
        ++first;
        continue;
      }
      std::size_t bytes = sizes[first];
      std::size_t last = first + 1;
      while (last < sizes.size() && sizes[last] <= spill_.window &&
             bytes <= spill_.window - sizes[last]) {
        bytes += sizes[last++];
      }
      if (bytes > left_) return std::unexpected(sizing_disagrees());
      auto at = room(bytes);
      if (!at) return std::unexpected(std::move(at.error()));
      std::vector<std::uint8_t*> starts(last - first);
      std::uint8_t* q = out_.data() + *at;
      for (std::size_t c = first; c < last; ++c) {
        starts[c - first] = q;
        q += sizes[c];
      }
      std::vector<std::optional<WalError>> errors(starts.size());
      for_each_chunk(starts.size(), [&](std::size_t k) {
        std::uint8_t* w = starts[k];
        for (const auto& event : chunk_of(events, first + k)) {
          auto end = codec::write_event_into(w, event);
          if (!end) {
            errors[k] = std::move(end.error());
            return;
          }
          w = *end;
        }
        if (w != starts[k] + sizes[first + k]) errors[k] = sizing_disagrees();
      });
      for (auto& error : errors) {
        if (error) return std::unexpected(std::move(*error));
      }
      left_ -= bytes;
      first = last;
    }
    return {};
  }

  // Ends the current record with its CRC; its events must fill it exactly.
  WalResult<void> finish() {
    if (left_ != 0) return std::unexpected(sizing_disagrees());
    crc_ = crc32({out_.data() + from_, out_.size() - from_}, crc_);
    from_ = out_.size();
    auto at = room(4);
    if (!at) return std::unexpected(std::move(at.error()));
    store_le(out_.data() + *at, crc_);
    return {};
  }

 private:
  // Grows the buffer by `bytes`, first writing out what it holds when they
  // would take it past the window; answers where they go.
  WalResult<std::size_t> room(std::size_t bytes) {
    if (!out_.empty() && bytes > spill_.window - std::min(spill_.window, out_.size())) {
      crc_ = crc32({out_.data() + from_, out_.size() - from_}, crc_);
      from_ = 0;
      if (auto r = spill_.write(); !r) return std::unexpected(std::move(r.error()));
      if (!out_.empty()) return std::unexpected(sizing_disagrees());
    }
    const std::size_t at = out_.size();
    if (auto r = reserve_record(out_, bytes); !r) return std::unexpected(std::move(r.error()));
    return at;
  }

  Buffer& out_;
  const LogSpill& spill_;
  std::size_t from_ = 0;   // where the current record's unwritten bytes begin
  std::size_t left_ = 0;   // the event bytes it still takes
  std::uint32_t crc_ = 0;  // over its bytes already written out
};

// Whether records taking `length` bytes go out through the spill.
bool spilled(const LogSpill* spill, std::size_t length) noexcept {
  return spill != nullptr && length > spill->window;
}

// A list's events as the records `records` laid out, written out as they
// are encoded.
template <class Buffer>
WalResult<void> stream_list_batches(Buffer& out, const LogSpill& spill, Lsn lsn, std::uint64_t tx,
                                    std::span<const store::MutationEvent> events,
                                    std::span<const BatchSize> records) {
  RecordStream<Buffer> stream(out, spill);
  std::size_t from = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].events > events.size() - from) return std::unexpected(sizing_disagrees());
    const auto part = events.subspan(from, static_cast<std::size_t>(records[i].events));
    from += part.size();
    if (auto r = stream.begin(records[i].total, Lsn(lsn.value() + i), tx, part.size()); !r) return r;
    if (chunked(RecordKind::MutationBatch, part)) {
      auto sizes = chunk_sizes(part);
      if (!sizes) return std::unexpected(std::move(sizes.error()));
      if (auto r = stream.chunks(part, *sizes); !r) return r;
    } else {
      for (const auto& event : part) {
        if (auto r = stream.event(event); !r) return r;
      }
    }
    if (auto r = stream.finish(); !r) return r;
  }
  if (from != events.size()) return std::unexpected(sizing_disagrees());
  return {};
}

// A source's events as the records `records` laid out, written out as
// they are encoded.
template <class Buffer>
WalResult<void> stream_source_batches(Buffer& out, const LogSpill& spill, Lsn lsn,
                                      std::uint64_t tx, const EventSource& events,
                                      std::span<const BatchSize> records) {
  if (records.empty()) return std::unexpected(sizing_disagrees());
  RecordStream<Buffer> stream(out, spill);
  std::size_t at = 0;
  std::uint64_t written = 0;  // into the current record
  if (auto r = stream.begin(records[0].total, lsn, tx, records[0].events); !r) return r;
  auto done = events.for_each([&](const store::MutationEvent& event) -> WalResult<void> {
    if (written == records[at].events) {
      if (at + 1 == records.size()) return std::unexpected(sizing_disagrees());
      if (auto r = stream.finish(); !r) return r;
      ++at;
      if (auto r = stream.begin(records[at].total, Lsn(lsn.value() + at), tx, records[at].events);
          !r) {
        return r;
      }
      written = 0;
    }
    if (auto r = stream.event(event); !r) return r;
    ++written;
    return {};
  });
  if (!done) return done;
  if (at + 1 != records.size() || written != records[at].events) {
    return std::unexpected(sizing_disagrees());
  }
  return stream.finish();
}

// The list road: one record (written as append_record writes it, sized
// once) when the events fit, else the records of the split, each written
// as append_record writes its events; through the spill when they take
// more than its window.
template <class Buffer>
WalResult<std::size_t> append_list_batches(Buffer& out, Lsn lsn, std::uint64_t tx,
                                           std::span<const store::MutationEvent> events,
                                           std::size_t max_len, const LogSpill* spill) {
  std::vector<BatchSize> records;
  if (chunked(RecordKind::MutationBatch, events)) {
    auto sizes = chunk_sizes(events);
    if (!sizes) return std::unexpected(std::move(sizes.error()));
    auto payload = chunked_payload(*sizes);
    auto total = payload ? framed_length(*payload, max_len) : WalResult<std::size_t>(0);
    if (payload && total && spilled(spill, *total)) {
      const BatchSize one{events.size(), *total};
      auto r = stream_list_batches(out, *spill, lsn, tx, events, std::span(&one, 1));
      if (!r) return std::unexpected(std::move(r.error()));
      return std::size_t{1};
    }
    if (payload && total) {
      auto one = append_chunked_batch(out, lsn, tx, events, std::move(sizes));
      if (!one) return std::unexpected(std::move(one.error()));
      return std::size_t{1};
    }
    // A chunk that fits whole is taken whole; one that does not, event by
    // event, which gives what taking every event one by one gives.
    BatchPacker packer(max_len);
    for (std::size_t c = 0; c < sizes->size(); ++c) {
      const auto chunk = chunk_of(events, c);
      if (packer.fits((*sizes)[c])) {
        packer.add_run(chunk.size(), (*sizes)[c]);
        continue;
      }
      for (const auto& event : chunk) {
        std::size_t bytes = 0;
        if (auto r = codec::size_event(event, bytes); !r) return std::unexpected(std::move(r.error()));
        packer.add_event(bytes);
      }
    }
    auto packed = std::move(packer).finish();
    if (!packed) return std::unexpected(std::move(packed.error()));
    records = std::move(*packed);
  } else {
    auto packed = pack_serial(events, max_len);
    if (!packed) return std::unexpected(std::move(packed.error()));
    records = std::move(*packed);
    if (records.size() <= 1) {
      const std::size_t total = records.empty() ? kRecordFraming + kBatchPrefix : records[0].total;
      if (spilled(spill, total)) {
        auto r = stream_list_batches(out, *spill, lsn, tx, events, records);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::size_t{1};
      }
      auto one = append_serial(out, RecordKind::MutationBatch, lsn, tx, events, events.size(), total);
      if (!one) return std::unexpected(std::move(one.error()));
      return std::size_t{1};
    }
  }
  auto length = records_length(records);
  if (!length) return std::unexpected(std::move(length.error()));
  if (spilled(spill, *length)) {
    auto r = stream_list_batches(out, *spill, lsn, tx, events, records);
    if (!r) return std::unexpected(std::move(r.error()));
    return records.size();
  }
  reserve_room(out, *length);
  const std::size_t start = out.size();
  std::size_t from = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto part = events.subspan(from, static_cast<std::size_t>(records[i].events));
    from += part.size();
    auto r = append_record_to(out, RecordKind::MutationBatch, Lsn(lsn.value() + i), tx, part);
    if (!r) {
      out.resize(start);
      return std::unexpected(std::move(r.error()));
    }
  }
  return records.size();
}

// The source road: the records laid out as `records` says, written in one
// pass over the source into room allocated once for all of them. Each
// event is sized again before it is written, so that a source that
// produces other events than it did when sized cannot write past its
// record. On failure, and when the source throws, `out` is left as it was.
template <class Buffer>
WalResult<void> append_source_batches(Buffer& out, Lsn lsn, std::uint64_t tx,
                                      const EventSource& events,
                                      std::span<const BatchSize> records,
                                      const LogSpill* spill = nullptr) {
  if (records.empty()) return std::unexpected(sizing_disagrees());
  for (const BatchSize& r : records) {
    if (r.total < kRecordFraming + kBatchPrefix) return std::unexpected(sizing_disagrees());
  }
  auto length = records_length(records);
  if (!length) return std::unexpected(std::move(length.error()));
  if (spilled(spill, *length)) return stream_source_batches(out, *spill, lsn, tx, events, records);
  const std::size_t start = out.size();
  if (auto r = reserve_record(out, *length); !r) return r;
  std::uint8_t* p = out.data() + start;  // the current record
  std::size_t at = 0;                    // its index
  std::uint8_t* end = p + records[0].total - 4;
  std::uint8_t* q = put_record_start(p, records[0].total, RecordKind::MutationBatch, lsn, tx,
                                     records[0].events);
  std::uint64_t written = 0;  // into the current record
  // Seals the current record when it is exactly full.
  auto seal = [&]() -> bool {
    if (q != end || written != records[at].events) return false;
    store_le(q, crc32({p, static_cast<std::size_t>(q - p)}));
    return true;
  };
  WalResult<void> done;
  try {
    done = events.for_each([&](const store::MutationEvent& event) -> WalResult<void> {
      if (written == records[at].events) {
        if (at + 1 == records.size() || !seal()) return std::unexpected(sizing_disagrees());
        p = end + 4;
        ++at;
        end = p + records[at].total - 4;
        q = put_record_start(p, records[at].total, RecordKind::MutationBatch,
                             Lsn(lsn.value() + at), tx, records[at].events);
        written = 0;
      }
      std::size_t size = 0;
      if (auto r = codec::size_event(event, size); !r) return r;
      if (size > static_cast<std::size_t>(end - q)) return std::unexpected(sizing_disagrees());
      auto next = codec::write_event_into(q, event);
      if (!next) return std::unexpected(std::move(next.error()));
      q = *next;
      ++written;
      return {};
    });
  } catch (...) {
    out.resize(start);
    throw;
  }
  if (done && (at + 1 != records.size() || !seal())) done = std::unexpected(sizing_disagrees());
  if (!done) {
    out.resize(start);
    return done;
  }
  return {};
}

}  // namespace

WalResult<std::size_t> record_length(RecordKind kind,
                                     std::span<const store::MutationEvent> events) {
  if (chunked(kind, events)) {
    auto sizes = chunk_sizes(events);
    if (!sizes) return std::unexpected(std::move(sizes.error()));
    auto payload = chunked_payload(*sizes);
    if (!payload) return std::unexpected(std::move(payload.error()));
    return framed_length(*payload);
  }
  if (!carries_events(kind)) return framed_length(0);
  if (kind == RecordKind::Mutation && events.size() != 1) {
    return std::unexpected(WalError::encode("a single-mutation record carries exactly one event"));
  }
  auto payload = serial_payload(kind, events);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return framed_length(payload->bytes);
}

WalResult<std::vector<BatchSize>> batch_record_sizes(const EventSource& events,
                                                     std::size_t max_len,
                                                     std::size_t* oversized_event) {
  return pack_serial(events, std::min<std::size_t>(max_len, kMaxRecordLen), oversized_event);
}

WalResult<std::size_t> append_batch_records(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                            std::span<const store::MutationEvent> events,
                                            std::size_t max_len, const LogSpill* spill) {
  return append_list_batches(out, lsn, tx, events, std::min<std::size_t>(max_len, kMaxRecordLen),
                             spill);
}

WalResult<void> append_batch_records(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                     const EventSource& events, std::span<const BatchSize> records,
                                     const LogSpill* spill) {
  return append_source_batches(out, lsn, tx, events, records, spill);
}

WalResult<BatchSize> batch_record_size(const EventSource& events) {
  auto payload = serial_payload(RecordKind::MutationBatch, events);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto total = framed_length(payload->bytes);
  if (!total) return std::unexpected(std::move(total.error()));
  return BatchSize{payload->events, *total};
}

WalResult<void> append_record(std::vector<std::uint8_t>& out, RecordKind kind, Lsn lsn,
                              std::uint64_t tx, std::span<const store::MutationEvent> events) {
  return append_record_to(out, kind, lsn, tx, events);
}

WalResult<void> append_record(LogBuffer& out, RecordKind kind, Lsn lsn, std::uint64_t tx,
                              std::span<const store::MutationEvent> events) {
  return append_record_to(out, kind, lsn, tx, events);
}

WalResult<void> append_batch_record(std::vector<std::uint8_t>& out, Lsn lsn, std::uint64_t tx,
                                    const EventSource& events, const BatchSize& size) {
  return append_source_batches(out, lsn, tx, events, std::span<const BatchSize>(&size, 1));
}

WalResult<void> append_batch_record(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                    const EventSource& events, const BatchSize& size) {
  return append_source_batches(out, lsn, tx, events, std::span<const BatchSize>(&size, 1));
}

WalResult<std::uint32_t> le_u32(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 4) {
    return std::unexpected(WalError::decode("expected 4 bytes in WAL record framing, got " +
                                            std::to_string(bytes.size())));
  }
  return load_le<std::uint32_t>(bytes.data());
}

WalResult<void> check_record_length(std::uint32_t total_len) {
  if (total_len < kRecordFraming) {
    return std::unexpected(WalError::decode("record length " + std::to_string(total_len) +
                                            " smaller than fixed framing"));
  }
  if (total_len > kMaxRecordLen) {
    return std::unexpected(WalError::decode("record length " + std::to_string(total_len) +
                                            " exceeds maximum " + std::to_string(kMaxRecordLen)));
  }
  return {};
}

namespace {

// A record's payload events, one at a time.
WalResult<void> each_payload_event(RecordKind kind, std::span<const std::uint8_t> payload,
                                   const std::function<void(store::MutationEvent&&)>& each) {
  if (kind == RecordKind::MutationBatch) return codec::for_each_event(payload, each);
  auto event = codec::decode_event(payload);
  if (!event) return std::unexpected(std::move(event.error()));
  each(std::move(*event));
  return {};
}

template <bool kKeepEvents>
WalResult<WalRecord> read_whole_record(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kRecordFraming) {
    return std::unexpected(WalError::truncated(kRecordFraming, bytes.size()));
  }
  const std::size_t n = bytes.size();
  const std::uint32_t stored = load_le<std::uint32_t>(bytes.data() + n - 4);
  const std::uint32_t computed = crc32(bytes.first(n - 4));
  // The kind first, so that an unknown kind is reported as such rather
  // than as a CRC mismatch.
  auto kind = record_kind_from_byte(bytes[4]);
  if (!kind) return std::unexpected(std::move(kind.error()));
  const Lsn lsn(load_le<std::uint64_t>(bytes.data() + 5));
  if (stored != computed) return std::unexpected(WalError::crc_mismatch(lsn, stored, computed));
  WalRecord record;
  record.kind = *kind;
  record.lsn = lsn;
  record.tx = load_le<std::uint64_t>(bytes.data() + 13);
  const auto payload = bytes.subspan(21, n - kRecordFraming);
  if (!kKeepEvents && carries_events(*kind)) {
    auto checked = each_payload_event(*kind, payload, [](store::MutationEvent&&) {});
    if (!checked) return std::unexpected(std::move(checked.error()));
    return record;
  }
  switch (*kind) {
    case RecordKind::Mutation: {
      auto event = codec::decode_event(payload);
      if (!event) return std::unexpected(std::move(event.error()));
      record.events.push_back(std::move(*event));
      return record;
    }
    case RecordKind::MutationBatch: {
      auto events = codec::decode_events(payload);
      if (!events) return std::unexpected(std::move(events.error()));
      record.events = std::move(*events);
      return record;
    }
    default:
      if (!payload.empty()) {
        return std::unexpected(WalError::decode(std::string(record_kind_name(*kind)) +
                                                " has unexpected payload"));
      }
      return record;
  }
}

}  // namespace

WalResult<WalRecord> decode_record(std::span<const std::uint8_t> bytes) {
  return read_whole_record<true>(bytes);
}

WalResult<WalRecord> check_record(std::span<const std::uint8_t> bytes) {
  return read_whole_record<false>(bytes);
}

WalResult<void> for_each_record_event(std::span<const std::uint8_t> bytes,
                                      const std::function<void(store::MutationEvent&&)>& each) {
  if (bytes.size() < kRecordFraming) {
    return std::unexpected(WalError::truncated(kRecordFraming, bytes.size()));
  }
  auto kind = record_kind_from_byte(bytes[4]);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!carries_events(*kind)) return {};
  return each_payload_event(*kind, bytes.subspan(21, bytes.size() - kRecordFraming), each);
}

}  // namespace zelk::wal
