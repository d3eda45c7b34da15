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
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c) body(c);
                      });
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

WalResult<std::size_t> framed_length(std::size_t payload) {
  std::size_t total;
  if (__builtin_add_overflow(payload, kRecordFraming, &total)) {
    return std::unexpected(WalError::encode("record larger than usize::MAX"));
  }
  if (total > kMaxRecordLen) {
    return std::unexpected(WalError::encode("record length " + std::to_string(total) +
                                            " exceeds maximum " + std::to_string(kMaxRecordLen)));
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
template <class Buffer>
WalResult<void> reserve_record(Buffer& out, std::size_t total) {
  constexpr std::size_t kSpare = 65536;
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
    return std::unexpected(
        WalError::encode("record length " + std::to_string(total) + " is too large to allocate"));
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

template <class Buffer>
WalResult<void> append_chunked_batch(Buffer& out, Lsn lsn, std::uint64_t tx,
                                     std::span<const store::MutationEvent> events) {
  auto sizes = chunk_sizes(events);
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

// Appends the record of `total` bytes carrying `count` events (none for a
// kind without a payload) to `out`, writing each event as it comes. On
// failure, and when a source throws, `out` is left as it was.
template <class Buffer, class Events>
WalResult<void> append_serial(Buffer& out, RecordKind kind, Lsn lsn, std::uint64_t tx,
                              const Events& events, std::uint64_t count, std::size_t total) {
  // A source produces its events afresh for this pass: each is sized again
  // before it is written, so that one that differs from the sizing pass
  // cannot write past the record.
  constexpr bool from_source = std::is_same_v<Events, EventSource>;
  if (total < kRecordFraming + payload_prefix(kind)) return std::unexpected(sizing_disagrees());
  const std::size_t start = out.size();
  if (auto r = reserve_record(out, total); !r) return r;
  std::uint8_t* const p = out.data() + start;
  std::uint8_t* const end = p + total - 4;
  std::uint8_t* q = put_record_start(p, total, kind, lsn, tx, count);
  std::uint64_t written = 0;
  WalResult<void> done;
  try {
    done = each_event(events, [&](const store::MutationEvent& event) -> WalResult<void> {
      if constexpr (from_source) {
        std::size_t size = 0;
        if (auto r = codec::size_event(event, size); !r) return r;
        if (size > static_cast<std::size_t>(end - q)) return std::unexpected(sizing_disagrees());
      }
      auto at = codec::write_event_into(q, event);
      if (!at) return std::unexpected(std::move(at.error()));
      q = *at;
      ++written;
      return {};
    });
  } catch (...) {
    out.resize(start);
    throw;
  }
  if (done && (q != end || written != count)) done = std::unexpected(sizing_disagrees());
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
  if (chunked(kind, events)) return append_chunked_batch(out, lsn, tx, events);
  auto total = record_length(kind, events);
  if (!total) return std::unexpected(std::move(total.error()));
  // A kind without a payload carries none of the events it was handed.
  const auto carried = carries_events(kind) ? events : std::span<const store::MutationEvent>();
  return append_serial(out, kind, lsn, tx, carried, carried.size(), *total);
}

template <class Buffer>
WalResult<void> append_batch_record_to(Buffer& out, Lsn lsn, std::uint64_t tx,
                                       const EventSource& events, const BatchSize& size) {
  return append_serial(out, RecordKind::MutationBatch, lsn, tx, events, size.events, size.total);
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
  return append_batch_record_to(out, lsn, tx, events, size);
}

WalResult<void> append_batch_record(LogBuffer& out, Lsn lsn, std::uint64_t tx,
                                    const EventSource& events, const BatchSize& size) {
  return append_batch_record_to(out, lsn, tx, events, size);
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

WalResult<WalRecord> decode_record(std::span<const std::uint8_t> bytes) {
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

}  // namespace zelk::wal
