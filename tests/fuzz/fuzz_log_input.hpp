// Shared by the log fuzz entries: a log built from the input as the log
// writes it (TxBegin, one or more MutationBatch records, TxCommit at
// consecutive lsns), each event carrying bytes from the input mixed with
// the images of log records (plausible lsns near the transaction's own,
// and implausible ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_work_dir.hpp"
#include "store/intern.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"

namespace zelk::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Reads the input front to back; past its end every read is 0.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

inline void append(Bytes& out, wal::RecordKind kind, std::uint64_t lsn, std::uint64_t tx,
                   const std::vector<store::MutationEvent>& events) {
  require(wal::append_record(out, kind, wal::Lsn(lsn), tx, events).has_value());
}

// Bytes of the input with record images among them; `n` is the lsn of the
// TxBegin of the transaction that carries them.
inline Bytes carried(Input& in, std::uint64_t n) {
  Bytes out;
  const std::size_t pieces = in.byte() % 6;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::uint8_t what = in.byte();
    if (what % 2 == 0) {
      const std::size_t len = in.byte() % 40;
      for (std::size_t j = 0; j < len; ++j) out.push_back(in.byte());
      continue;
    }
    const auto kind = static_cast<wal::RecordKind>(1 + (what >> 1) % 6);
    const std::uint64_t lsn = (what & 0x80) ? n + in.byte() % 8 : std::uint64_t{in.byte()} << 40;
    const std::uint64_t tx = kind == wal::RecordKind::TxBegin ? 0 : n;
    std::vector<store::MutationEvent> events;
    if (kind == wal::RecordKind::Mutation || kind == wal::RecordKind::MutationBatch) {
      events.push_back(store::MutationEvent::SetNodeProperty{in.byte(), store::intern("x"),
                                                             store::PropertyValue(std::int64_t{1})});
    }
    append(out, kind, lsn, tx, events);
  }
  return out;
}

struct FuzzLog {
  Bytes bytes;                             // one segment, header included
  std::vector<std::size_t> ends;           // where each transaction's records end
  std::vector<std::size_t> event_counts;   // its events
  std::vector<std::size_t> record_starts;  // where each record starts
};

// One to four transactions.
inline FuzzLog build_fuzz_log(Input& in) {
  using wal::RecordKind;
  FuzzLog log;
  const auto header = wal::encode_segment_header(wal::Lsn(1), false);
  log.bytes.assign(header.begin(), header.end());
  std::uint64_t lsn = 1;
  const std::size_t transactions = 1 + in.byte() % 4;
  for (std::size_t t = 0; t < transactions; ++t) {
    const std::uint64_t n = lsn;
    log.record_starts.push_back(log.bytes.size());
    append(log.bytes, RecordKind::TxBegin, lsn++, 0, {});
    const std::size_t records = 1 + in.byte() % 3;
    std::size_t events_in_tx = 0;
    for (std::size_t r = 0; r < records; ++r) {
      std::vector<store::MutationEvent> events;
      const std::size_t count = 1 + in.byte() % 3;
      for (std::size_t e = 0; e < count; ++e) {
        events.push_back(store::MutationEvent::SetNodeProperty{
            t, store::intern("b"), store::PropertyValue(store::ZelkBinary::from_bytes(carried(in, n)))});
      }
      events_in_tx += events.size();
      log.record_starts.push_back(log.bytes.size());
      append(log.bytes, RecordKind::MutationBatch, lsn++, n, events);
    }
    log.record_starts.push_back(log.bytes.size());
    append(log.bytes, RecordKind::TxCommit, lsn++, n, {});
    log.ends.push_back(log.bytes.size());
    log.event_counts.push_back(events_in_tx);
  }
  return log;
}

}  // namespace zelk::fuzz
