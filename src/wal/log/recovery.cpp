#include "wal/log/recovery.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>

#include <zlib.h>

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

// The offset of the first intact record (a plausible length that fits the
// file, a known kind, an lsn above `after` and not absurdly far above it,
// and a matching CRC) starting in [from, size) that `follows` accepts, or
// nothing. The lsn window keeps random bytes from costing a CRC each.
template <class Follows>
WalResult<std::optional<std::uint64_t>> find_intact_record(const io::File& file, std::uint64_t from,
                                                           std::uint64_t size, Lsn after,
                                                           Follows&& follows) {
  constexpr std::uint64_t kLsnWindow = std::uint64_t{1} << 32;
  constexpr std::uint64_t kChunk = 1 << 20;
  constexpr std::uint64_t kPeek = 21;  // length, kind, lsn
  std::vector<std::uint8_t> chunk;
  std::vector<std::uint8_t> whole;
  for (std::uint64_t base = from; base + kRecordFraming <= size; base += kChunk) {
    const std::uint64_t end = std::min(size, base + kChunk + kPeek);
    chunk.resize(end - base);
    auto got = file.read_at(chunk, base);
    if (!got) return std::unexpected(std::move(got.error()));
    chunk.resize(*got);
    const std::uint64_t last = std::min(base + kChunk, size - kRecordFraming + 1);
    for (std::uint64_t p = base; p < last; ++p) {
      const std::size_t i = static_cast<std::size_t>(p - base);
      if (i + kPeek > chunk.size()) break;
      const std::uint8_t* h = chunk.data() + i;
      const std::uint32_t len = load_u32(h);
      if (len < kRecordFraming || len > kMaxRecordLen || len > size - p) continue;
      if (h[4] < 1 || h[4] > 6) continue;
      const std::uint64_t lsn = load_u64(h + 5);
      if (lsn <= after.value() || lsn - after.value() > kLsnWindow) continue;
      std::span<const std::uint8_t> record;
      if (i + len <= chunk.size()) {
        record = std::span<const std::uint8_t>(h, len);
      } else {
        whole.resize(len);
        auto n = file.read_at(whole, p);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n < len) continue;
        record = whole;
      }
      if (load_u32(record.data() + len - 4) != crc32(record.first(len - 4))) continue;
      auto accepted = follows(p);
      if (!accepted) return std::unexpected(std::move(accepted.error()));
      if (*accepted) return p;
    }
  }
  return std::optional<std::uint64_t>();
}

// Whether the damaged record at `at` is whole up to a given offset but for
// its length field: its bytes up to there, read with the length that
// reaches there, make a record that passes every check (CRC, kind,
// payload). That is a damaged length field with the log going on after the
// record, never a torn write: the payload of a record whose own length is
// intact ends where its length says (its events are self-delimiting), so
// no shorter reading of it decodes. The CRC over the record's bytes is kept
// running from one asked offset to the next (offsets are asked in
// ascending order), so that testing every intact record inside a long
// damaged one reads its bytes about once.
class DamagedLengthProbe {
 public:
  DamagedLengthProbe(const io::File& file, std::uint64_t at) : file_(file), at_(at), crc_end_(at + 4) {}

  WalResult<bool> whole_up_to(std::uint64_t end) {
    if (end - at_ < kRecordFraming || end - at_ > kMaxRecordLen) return false;
    // The CRC of the bytes after the length field up to the stored CRC.
    const std::uint64_t body_end = end - 4;
    while (crc_end_ < body_end) {
      buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(body_end - crc_end_, kStep)));
      auto got = file_.read_at(buf_, crc_end_);
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got != buf_.size()) return false;
      crc_ = crc32(buf_, crc_);
      crc_end_ += buf_.size();
    }
    std::array<std::uint8_t, 4> stored;
    auto got = file_.read_at(stored, body_end);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got != stored.size()) return false;
    const auto len = static_cast<std::uint32_t>(end - at_);
    std::array<std::uint8_t, 4> len_bytes;
    for (int i = 0; i < 4; ++i) len_bytes[i] = static_cast<std::uint8_t>(len >> (8 * i));
    const std::uint32_t computed = static_cast<std::uint32_t>(
        crc32_combine(crc32(len_bytes), crc_, static_cast<z_off_t>(body_end - (at_ + 4))));
    if (computed != load_u32(stored.data())) return false;
    // A matching CRC: the payload decides.
    std::vector<std::uint8_t> record;
    try {
      record.resize(len);
    } catch (const std::bad_alloc&) {
      return std::unexpected(WalError::out_of_memory("WAL recovery"));
    }
    auto n = file_.read_at(record, at_);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n != record.size()) return false;
    std::memcpy(record.data(), len_bytes.data(), 4);
    auto checked = check_record(record);
    if (!checked && checked.error().memory_failure()) return std::unexpected(std::move(checked.error()));
    return checked.has_value();
  }

 private:
  static constexpr std::uint64_t kStep = 1 << 20;
  const io::File& file_;
  std::uint64_t at_;
  std::uint64_t crc_end_;  // the running CRC covers [at + 4, crc_end_)
  std::uint32_t crc_ = 0;
  std::vector<std::uint8_t> buf_;
};

// Where the log goes on after the damaged record at `at`: the first intact
// record that follows it, or nothing (the damage is a torn tail). A torn
// write leaves a prefix of what was written, so the damaged record of a
// torn tail declares its true length, and an intact record found inside
// the extent it declares for itself is part of its payload (the data of a
// transaction may hold the bytes of a log record), not a record after it;
// a declared length that runs past the end of the file thus leaves nothing
// after the record. An intact record inside the declared extent follows
// the damaged one only when the damaged record is whole up to it but for
// its length field (DamagedLengthProbe): a damaged length. A length
// outside the framing's bounds declares no extent: any intact record after
// it follows.
WalResult<std::optional<std::uint64_t>> find_following_record(const io::File& file, std::uint64_t at,
                                                              std::uint64_t size, Lsn after) {
  std::uint64_t declared_end = at + 1;
  std::array<std::uint8_t, 4> len_bytes;
  auto got = file.read_at(len_bytes, at);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == len_bytes.size()) {
    const std::uint32_t len = load_u32(len_bytes.data());
    if (check_record_length(len)) declared_end = at + len;
  }
  DamagedLengthProbe probe(file, at);
  return find_intact_record(file, at + 1, size, after, [&](std::uint64_t p) -> WalResult<bool> {
    if (p >= declared_end) return true;
    return probe.whole_up_to(p);
  });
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
  if (auto r = io::remove_file(newest.path); !r) return std::unexpected(std::move(r.error()));
  if (auto r = io::sync_dir(dir); !r) return std::unexpected(std::move(r.error()));
  entries.pop_back();
  return entries;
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
    if (header->sealed) {
      // A sealed segment was forced whole before it was sealed.
      return std::unexpected(WalError::malformed("torn tail found in sealed segment " +
                                                 torn.segment.string() + ": " +
                                                 torn.error.display()));
    }
    // Only a tail with nothing intact after it is torn; a damaged record
    // with intact ones after it would silently drop their commits.
    const std::uint64_t floor = std::max(last_lsn.value_or(Lsn(0)).value(),
                                         header->base_lsn.value() == 0 ? 0 : header->base_lsn.value() - 1);
    auto intact = find_following_record(*file, torn.offset, *size, Lsn(floor));
    if (!intact) return std::unexpected(std::move(intact.error()));
    if (*intact) {
      return std::unexpected(WalError::malformed(
          "damaged record at offset " + std::to_string(torn.offset) + " of segment " +
          torn.segment.string() + " is followed by an intact record at offset " +
          std::to_string(**intact) + ": " + torn.error.display()));
    }
    if (auto r = file->truncate(torn.offset); !r) return std::unexpected(std::move(r.error()));
    if (auto r = file->sync(); !r) return std::unexpected(std::move(r.error()));
  }

  // Pending transactions are unfinished and dropped.
  outcome.events = std::move(collector.committed);
  outcome.checkpoint = collector.checkpoint;

  RecoveredLog out{std::move(outcome), SegmentWriter::reopen(std::move(*file), *header, end_offset),
                   last.id, entries.front().id};
  if (header->sealed) {
    // A crash between sealing and creating the next segment: resume in a
    // new segment after it.
    if (last.id == std::numeric_limits<SegmentId>::max()) {
      return std::unexpected(WalError::malformed("WAL segment id space is exhausted"));
    }
    if (out.outcome.highest_lsn.value() == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(WalError::malformed("WAL LSN space is exhausted"));
    }
    const Lsn base(out.outcome.highest_lsn.value() + 1);
    auto fresh = SegmentWriter::create(segment_path(dir, last.id + 1), base);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (auto r = io::sync_dir(dir); !r) return std::unexpected(std::move(r.error()));
    (void)out.writer.close();
    out.writer = std::move(*fresh);
    out.active_id = last.id + 1;
    out.outcome.started_new_segment = true;
  }
  return out;
}

}  // namespace zelk::wal
