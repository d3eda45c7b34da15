#include "wal/log/recovery.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "wal/codec/payload_reader.hpp"
#include "wal/io/file.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"
#include "wal/segment/segment_reader.hpp"

namespace zelk::wal {

namespace {

using store::MutationEvent;

std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

constexpr std::uint64_t kHeaderPeek = 21;  // length, kind, lsn, tx

// Where the bytes that writes put into the file end: its size less the run
// of zero bytes at its end (not below `from`). A crash can leave zeros where
// a write had extended the file but its data never reached the disk.
WalResult<std::uint64_t> written_end(const io::File& file, std::uint64_t from, std::uint64_t size) {
  constexpr std::uint64_t kStep = 1 << 16;
  std::vector<std::uint8_t> buf;
  std::uint64_t end = size;
  while (end > from) {
    const std::uint64_t start = end - std::min(kStep, end - from);
    buf.resize(static_cast<std::size_t>(end - start));
    auto got = file.read_at(buf, start);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got != buf.size()) return end;
    for (std::size_t i = buf.size(); i > 0; --i) {
      if (buf[i - 1] != 0) return start + i;
    }
    end = start;
  }
  return end;
}

// What the bytes at and after a record that could not be read say of it.
struct DamagedRecord {
  // They are the start of a record as the log writes it, cut short with
  // nothing after it: a torn write.
  bool torn = false;
  // Where the record ends by its own structure (its payload's events read
  // one by one, whatever its length field says), or just past its start
  // when that cannot be told.
  std::uint64_t own_end = 0;
};

// Reads the record at `at` for what it is: a torn write leaves the start of
// what was written, so its header is whole and true (a known kind, an lsn
// after the last record's, a length running past the written bytes) and
// its payload reads, event by event, up to where the bytes stop. Anything
// else (a length that ends within the file, a payload that ends before the
// record's declared end or that does not read) is damage.
WalResult<DamagedRecord> read_damaged_record(const io::File& file, std::uint64_t at, std::uint64_t size,
                                             Lsn base, std::optional<Lsn> last_lsn) {
  DamagedRecord out{false, at + 1};
  auto written = written_end(file, at, size);
  if (!written) return std::unexpected(std::move(written.error()));
  const std::uint64_t z = *written;
  if (z - at < kHeaderPeek) {
    // Not even a header was written: no record can follow.
    out.torn = true;
    return out;
  }
  std::array<std::uint8_t, kHeaderPeek> head;
  auto got = file.read_at(head, at);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got != head.size()) return out;
  const std::uint32_t len = load_u32(head.data());
  const bool len_ok = check_record_length(len).has_value();
  const auto kind = record_kind_from_byte(head[4]);
  const Lsn lsn(load_u64(head.data() + 5));
  const bool header_true = len_ok && kind && lsn >= base && (!last_lsn || lsn > *last_lsn) && at + len > z;
  if (kind && *kind != RecordKind::Mutation && *kind != RecordKind::MutationBatch) {
    // No payload: the record is its framing.
    out.own_end = at + kRecordFraming;
    out.torn = header_true && len == kRecordFraming;
    return out;
  }
  // The payload as given (up to its declared end, or, with a length out of
  // bounds, as far as the longest record reaches); an unknown kind is read
  // as the batch the log writes.
  const std::uint64_t payload_at = at + kHeaderPeek;
  const std::uint64_t declared_end = len_ok ? at + len - 4 : at + kMaxRecordLen - 4;
  const std::uint64_t stop = std::max(payload_at, std::min(z, declared_end));
  std::vector<std::uint8_t> payload;
  try {
    payload.resize(static_cast<std::size_t>(stop - payload_at));
  } catch (const std::bad_alloc&) {
    return std::unexpected(WalError::out_of_memory("WAL recovery"));
  }
  auto read = file.read_at(payload, payload_at);
  if (!read) return std::unexpected(std::move(read.error()));
  payload.resize(*read);
  const std::size_t declared =
      len_ok && len > kRecordFraming ? static_cast<std::size_t>(len - kRecordFraming) : payload.size();
  auto prefix = codec::read_payload_prefix(!kind || *kind == RecordKind::MutationBatch, payload, declared);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  using State = codec::PayloadPrefix::State;
  if (prefix->state == State::Ends) out.own_end = payload_at + prefix->end + 4;
  // A payload whole up to its declared end is torn in its CRC.
  out.torn = header_true && (prefix->state == State::RunsOn ||
                             (prefix->state == State::Ends && prefix->end == declared && len_ok &&
                              len > kRecordFraming));
  return out;
}

// The first intact record without payload (TxBegin, TxCommit, TxAbort,
// Checkpoint: a 25-byte record whose CRC matches) at or after `from` with
// an lsn above `after`. Every committed transaction ends with such a
// record, so one that follows damage is where the log's own records go on.
// Only 25-byte records are checked, so the search reads every byte once
// whatever the bytes hold.
WalResult<std::optional<std::uint64_t>> find_intact_marker(const io::File& file, std::uint64_t from,
                                                           std::uint64_t size, Lsn after) {
  constexpr std::uint64_t kChunk = 1 << 20;
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t base = from; base + kRecordFraming <= size; base += kChunk) {
    const std::uint64_t end = std::min(size, base + kChunk + kRecordFraming - 1);
    chunk.resize(static_cast<std::size_t>(end - base));
    auto got = file.read_at(chunk, base);
    if (!got) return std::unexpected(std::move(got.error()));
    chunk.resize(*got);
    for (std::size_t i = 0; i + kRecordFraming <= chunk.size() && i < kChunk; ++i) {
      const std::uint8_t* h = chunk.data() + i;
      if (load_u32(h) != kRecordFraming) continue;
      if (h[4] < static_cast<std::uint8_t>(RecordKind::TxBegin) ||
          h[4] > static_cast<std::uint8_t>(RecordKind::Checkpoint)) {
        continue;
      }
      if (load_u64(h + 5) <= after.value()) continue;
      const std::span<const std::uint8_t> record(h, kRecordFraming);
      if (load_u32(h + kRecordFraming - 4) != crc32(record.first(kRecordFraming - 4))) continue;
      return std::optional<std::uint64_t>(base + i);
    }
  }
  return std::optional<std::uint64_t>();
}

std::string missing_begin(std::string_view kind_word, Lsn lsn, std::uint64_t tx) {
  return std::string(kind_word) + " at lsn " + lsn.display() + " references missing tx begin " +
         std::to_string(tx);
}

// The collection state of one recovery.
struct Collector {
  Lsn replay_bound;
  CommitSink* sink = nullptr;  // takes each committed transaction, when set
  std::vector<MutationEvent> committed;
  // The records (their bytes) of each open transaction, by TxBegin lsn.
  std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>> pending;
  std::optional<Lsn> checkpoint;

  // Hands a committed transaction's events over, each record's bytes let
  // go once its events are decoded.
  WalResult<void> hand_over(std::vector<std::vector<std::uint8_t>> records) {
    for (auto& bytes : records) {
      auto done = for_each_record_event(bytes, [this](MutationEvent&& event) {
        if (sink != nullptr) {
          sink->committed_event(std::move(event));
        } else {
          committed.push_back(std::move(event));
        }
      });
      if (!done) return done;
      std::vector<std::uint8_t>().swap(bytes);
    }
    if (sink != nullptr) sink->committed_end();
    return {};
  }

  WalResult<void> apply(ReadRecord read) {
    WalRecord& record = read.record;
    const Lsn lsn = record.lsn;
    if (lsn <= replay_bound) {
      // Covered by the loaded snapshot: only forget transactions it closes.
      if (record.kind == RecordKind::TxCommit || record.kind == RecordKind::TxAbort) {
        pending.erase(record.tx);
      }
      return {};
    }
    switch (record.kind) {
      case RecordKind::TxBegin:
        if (!pending.try_emplace(lsn.value()).second) {
          return std::unexpected(WalError::malformed("duplicate tx begin at lsn " + lsn.display()));
        }
        return {};
      case RecordKind::Mutation:
      case RecordKind::MutationBatch: {
        auto it = pending.find(record.tx);
        if (it == pending.end()) {
          return std::unexpected(WalError::malformed(missing_begin(
              record.kind == RecordKind::Mutation ? "mutation" : "mutation batch", lsn, record.tx)));
        }
        it->second.push_back(std::move(read.bytes));
        return {};
      }
      case RecordKind::TxCommit: {
        auto it = pending.find(record.tx);
        if (it == pending.end()) {
          return std::unexpected(WalError::malformed(missing_begin("commit", lsn, record.tx)));
        }
        auto records = std::move(it->second);
        pending.erase(it);
        return hand_over(std::move(records));
      }
      case RecordKind::TxAbort: {
        auto it = pending.find(record.tx);
        if (it == pending.end()) {
          return std::unexpected(WalError::malformed(missing_begin("abort", lsn, record.tx)));
        }
        pending.erase(it);
        return {};
      }
      case RecordKind::Checkpoint: {
        const Lsn s(record.tx);
        if (s > lsn) {
          return std::unexpected(WalError::malformed("checkpoint at lsn " + lsn.display() +
                                                     " points to future snapshot lsn " +
                                                     s.display()));
        }
        if (checkpoint && s < *checkpoint) {
          return std::unexpected(WalError::malformed("checkpoint snapshot lsn " + s.display() +
                                                     " regressed below previous checkpoint " +
                                                     checkpoint->display()));
        }
        checkpoint = s;
        return {};
      }
    }
    return {};
  }
};

// The header of a segment file, or nothing when it has none that is valid
// (recovery reports why when it reads the segment).
std::optional<SegmentHeader> valid_header(const std::filesystem::path& path) {
  auto reader = SegmentReader::open(path);
  if (!reader) return std::nullopt;
  SegmentHeader header;
  header.base_lsn = reader->base_lsn();
  header.sealed = reader->sealed();
  return header;
}

}  // namespace

WalResult<SegmentWriter> open_fresh_segment(const std::filesystem::path& dir, Lsn first_lsn) {
  auto writer = SegmentWriter::create(segment_path(dir, 1), first_lsn);
  if (!writer) return writer;
  if (auto r = io::sync_dir(dir); !r) return std::unexpected(std::move(r.error()));
  return writer;
}

WalResult<void> check_segment_ids(const std::filesystem::path& dir,
                                  const std::vector<SegmentEntry>& entries) {
  if (auto gap = segment_gap(entries)) {
    return std::unexpected(WalError::malformed(*gap + " (" + dir.string() + ")"));
  }
  return {};
}

WalResult<std::vector<SegmentEntry>> drop_unborn_segment(const std::filesystem::path& dir,
                                                         std::vector<SegmentEntry> entries) {
  if (entries.empty()) return entries;
  const auto& newest = entries.back();
  auto file = io::File::open_read_only(newest.path);
  if (!file) return entries;  // reported by the recovery proper
  auto size = file->size();
  if (!size || *size > kSegmentHeaderSize) return entries;
  // At most a header's worth of bytes: no record can be lost. Keep it only
  // when it holds a whole, valid header.
  if (*size == kSegmentHeaderSize) {
    std::array<std::uint8_t, kSegmentHeaderSize> bytes;
    auto n = file->read_at(bytes, 0);
    if (n && *n == kSegmentHeaderSize) {
      auto header = check_segment_header(bytes);
      if (header) return entries;
      // A whole header with our magic and a valid CRC was written on
      // purpose, by a build of another format version: never ours to
      // delete.
      if (header.error().text() == kUnsupportedVersionText) return std::unexpected(std::move(header.error()));
    }
  }
  (void)file->close();
  if (entries.size() > 1) {
    // Rotation forces the new segment's header before it seals the one
    // before: after a sealed segment, a header-less newest one lost it.
    const auto& previous = entries[entries.size() - 2];
    auto header = valid_header(previous.path);
    if (!header) return entries;  // reported by the recovery proper
    if (header->sealed) {
      return std::unexpected(WalError::malformed(
          "segment " + newest.path.filename().string() + " has no valid header, yet segment " +
          previous.path.filename().string() + " before it is sealed, which happens only once " +
          newest.path.filename().string() + " is written whole (" + dir.string() + ")"));
    }
  }
  if (auto r = io::remove_file(newest.path); !r) return std::unexpected(std::move(r.error()));
  if (auto r = io::sync_dir(dir); !r) return std::unexpected(std::move(r.error()));
  entries.pop_back();
  return entries;
}

WalResult<void> check_log_start(const std::vector<SegmentEntry>& entries, Lsn replay_bound,
                                const std::function<WalError(Lsn)>& refuse_uncovered_start) {
  if (!refuse_uncovered_start || entries.empty()) return {};
  const auto header = valid_header(entries.front().path);
  // A lone header-less segment is a fresh log's; any other is reported by
  // the recovery proper.
  if (!header) return {};
  if (header->base_lsn.value() > replay_bound.value() &&
      header->base_lsn.value() - replay_bound.value() > 1) {
    return std::unexpected(refuse_uncovered_start(header->base_lsn));
  }
  return {};
}

WalResult<RecoveredLog> recover_segments(const std::filesystem::path& dir,
                                         const std::vector<SegmentEntry>& entries,
                                         Lsn replay_bound, CommitSink* sink) {
  if (auto r = check_segment_ids(dir, entries); !r) return std::unexpected(std::move(r.error()));
  Collector collector{replay_bound, sink, {}, {}, {}};
  ReplayOutcome outcome;
  std::optional<Lsn> previous_base;
  std::optional<Lsn> last_lsn;
  std::uint64_t end_offset = kSegmentHeaderSize;  // in the segment read last
  std::size_t read_index = 0;

  for (; read_index < entries.size(); ++read_index) {
    const auto& entry = entries[read_index];
    auto reader = SegmentReader::open(entry.path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    const Lsn base = reader->base_lsn();
    if (previous_base && *previous_base >= base) {
      return std::unexpected(WalError::malformed(
          "segment base_lsn " + base.display() + " is not greater than previous base_lsn " +
          previous_base->display() + " (" + entry.path.string() + ")"));
    }
    if (last_lsn && *last_lsn >= base) {
      return std::unexpected(WalError::malformed(
          "segment base_lsn " + base.display() + " is not greater than previous record lsn " +
          last_lsn->display() + " (" + entry.path.string() + ")"));
    }
    if (!previous_base) outcome.log_start = base;
    previous_base = base;
    if (read_index + 1 == entries.size() && reader->sealed()) {
      return std::unexpected(WalError::malformed(
          sealed_without_successor("segment", entry.path.filename().string(), entry.id) + " (" + dir.string() + ")"));
    }
    end_offset = kSegmentHeaderSize;
    bool torn = false;
    for (;;) {
      auto next = reader->read_record(true);
      // A record that could not get its memory is no torn write: nothing
      // is cut, the open fails.
      if (!next && next.error().memory_failure()) return std::unexpected(std::move(next.error()));
      if (!next) {
        outcome.torn_tail = TornTailInfo{entry.path, end_offset, std::move(next.error())};
        torn = true;
        break;
      }
      if (!next->has_value()) break;  // a clean end
      const Lsn lsn = (*next)->record.lsn;
      if (lsn < base) {
        return std::unexpected(WalError::malformed("record lsn " + lsn.display() +
                                                   " is below segment base_lsn " + base.display() +
                                                   " (" + entry.path.string() + ")"));
      }
      if (last_lsn && *last_lsn >= lsn) {
        return std::unexpected(WalError::malformed(
            "record lsn " + lsn.display() + " is not greater than previous lsn " +
            last_lsn->display() + " (" + entry.path.string() + ")"));
      }
      last_lsn = lsn;
      outcome.highest_lsn = std::max(outcome.highest_lsn, lsn);
      if (auto r = collector.apply(std::move(**next)); !r) return std::unexpected(std::move(r.error()));
      end_offset = reader->position();
    }
    if (torn) break;
  }

  const SegmentEntry& last = entries.back();
  if (outcome.torn_tail && read_index + 1 != entries.size()) {
    // Every segment before the last was forced whole before the next one
    // was created: damage there is never a torn write.
    return std::unexpected(WalError::malformed("torn tail found in sealed segment " +
                                               outcome.torn_tail->segment.string() + ": " +
                                               outcome.torn_tail->error.display()));
  }

  // Reopen the last segment for appending.
  auto file = io::File::open_read_write(last.path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::array<std::uint8_t, kSegmentHeaderSize> head;
  auto got = file->read_at(head, 0);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < kSegmentHeaderSize) {
    return std::unexpected(WalError::bad_segment_header("append offset before segment payload"));
  }
  auto header = check_segment_header(head);
  if (!header) return std::unexpected(std::move(header.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size < end_offset) {
    return std::unexpected(WalError::bad_segment_header("append offset past end of segment"));
  }

  if (outcome.torn_tail) {
    auto& torn = *outcome.torn_tail;
    // Only a torn write is cut: the start of a record as written, with
    // nothing after it. A record that is anything else is damage, and the
    // log's own records after it (a committed transaction ends with a
    // record without payload) refuse the open: cutting would silently drop
    // their commits. Record images inside the damaged record's own payload
    // are not the log's records.
    auto damaged = read_damaged_record(*file, torn.offset, *size, header->base_lsn, last_lsn);
    if (!damaged) return std::unexpected(std::move(damaged.error()));
    if (!damaged->torn) {
      const std::uint64_t floor = std::max(last_lsn.value_or(Lsn(0)).value(),
                                           header->base_lsn.value() == 0 ? 0 : header->base_lsn.value() - 1);
      auto intact = find_intact_marker(*file, damaged->own_end, *size, Lsn(floor));
      if (!intact) return std::unexpected(std::move(intact.error()));
      if (*intact) {
        return std::unexpected(WalError::malformed(
            "damaged record at offset " + std::to_string(torn.offset) + " of segment " +
            torn.segment.string() + " is followed by an intact record at offset " +
            std::to_string(**intact) + ": " + torn.error.display()));
      }
    }
    if (auto r = file->truncate(torn.offset); !r) return std::unexpected(std::move(r.error()));
    if (auto r = file->sync(); !r) return std::unexpected(std::move(r.error()));
  }

  // Pending transactions are unfinished and dropped.
  outcome.events = std::move(collector.committed);
  outcome.checkpoint = collector.checkpoint;

  RecoveredLog out{std::move(outcome), SegmentWriter::reopen(std::move(*file), *header, end_offset),
                   last.id, entries.front().id};
  return out;
}

}  // namespace zelk::wal
