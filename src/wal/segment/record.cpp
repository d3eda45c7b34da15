#include "wal/segment/record.hpp"

#include <libdeflate.h>

#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "store/byte_order.hpp"
#include "wal/codec/encode.hpp"
#include "wal/codec/payload_reader.hpp"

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

WalResult<std::size_t> record_length(RecordKind kind,
                                     std::span<const store::MutationEvent> events) {
  std::size_t payload = 0;
  if (kind == RecordKind::Mutation || kind == RecordKind::MutationBatch) {
    if (kind == RecordKind::Mutation && events.size() != 1) {
      return std::unexpected(WalError::encode("a single-mutation record carries exactly one event"));
    }
    payload = kind == RecordKind::Mutation ? 4 : 12;
    for (const auto& event : events) {
      if (auto r = codec::size_event(event, payload); !r) return std::unexpected(std::move(r.error()));
    }
  }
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

WalResult<void> append_record(std::vector<std::uint8_t>& out, RecordKind kind, Lsn lsn,
                              std::uint64_t tx, std::span<const store::MutationEvent> events) {
  auto total = record_length(kind, events);
  if (!total) return std::unexpected(std::move(total.error()));
  const std::size_t start = out.size();
  try {
    out.resize(start + *total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        WalError::encode("record length " + std::to_string(*total) + " is too large to allocate"));
  } catch (const std::length_error&) {
    return std::unexpected(
        WalError::encode("record length " + std::to_string(*total) + " is too large to allocate"));
  }
  std::uint8_t* p = out.data() + start;
  store_le(p, static_cast<std::uint32_t>(*total));
  p[4] = static_cast<std::uint8_t>(kind);
  store_le(p + 5, lsn.value());
  store_le(p + 13, kind == RecordKind::TxBegin ? std::uint64_t{0} : tx);
  std::uint8_t* q = p + 21;
  if (kind == RecordKind::Mutation || kind == RecordKind::MutationBatch) {
    std::memcpy(q, codec::kPayloadMagic, 4);
    q += 4;
    if (kind == RecordKind::MutationBatch) {
      store_le(q, static_cast<std::uint64_t>(events.size()));
      q += 8;
    }
    for (const auto& event : events) {
      auto end = codec::write_event_into(q, event);
      if (!end) {
        out.resize(start);
        return std::unexpected(std::move(end.error()));
      }
      q = *end;
    }
  }
  const std::size_t body = static_cast<std::size_t>(q - p);
  if (body + 4 != *total) {
    out.resize(start);
    return std::unexpected(WalError::encode("record payload size disagrees with its sizing"));
  }
  store_le(q, crc32({p, body}));
  return {};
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
