// Telling a torn tail from damage when the data of a transaction holds the
// bytes of log records: every prefix of a valid log opens with the
// transactions it holds whole, and a damaged record followed by the log's
// own intact records is still refused, whatever either holds.
#include <gtest/gtest.h>

#include <fstream>

#include "log_harness.hpp"

namespace zelk::wal {
namespace {

using namespace testing;
using store::MutationEvent;
using store::PropertyValue;

Bytes image(const WalRecord& record) {
  Bytes out;
  if (!append_record(out, record)) throw std::runtime_error("record does not encode");
  return out;
}

// The images a transaction beginning at `n` carries: records the log could
// hold right where its own records lie (its batch, its commit, the next
// transaction's begin, a checkpoint) and records it never would (lsn 0, an
// lsn far past the log's).
Bytes images(std::uint64_t n) {
  Bytes out;
  for (const WalRecord& r :
       {WalRecord::batch(Lsn(n + 1), Lsn(n), numbered(77)), WalRecord::tx_commit(Lsn(n + 2), Lsn(n)),
        WalRecord::tx_begin(Lsn(n + 3)), WalRecord::checkpoint(Lsn(n + 2), Lsn(1)),
        WalRecord::tx_begin(Lsn(0)), WalRecord::tx_commit(Lsn(std::uint64_t{1} << 40), Lsn(n))}) {
    const Bytes one = image(r);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// A TxCommit image every byte of which is ASCII, as a str can hold it: its
// tx field is chosen so that the CRC is ASCII too.
std::string ascii_image(std::uint64_t lsn) {
  for (std::uint64_t tx = 0x20202020;; ++tx) {
    const Bytes b = image(WalRecord::tx_commit(Lsn(lsn), Lsn(tx)));
    if (std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c < 0x80; })) {
      return std::string(b.begin(), b.end());
    }
  }
}

// Transaction `k` of a log, beginning at lsn `n`: its number, and bytes and
// text holding record images at their start, in their middle and at their
// end, in events of their own.
std::vector<MutationEvent> carrying(std::uint64_t k, std::uint64_t n) {
  const Bytes imgs = images(n);
  Bytes data = imgs;
  data.insert(data.end(), 40, 0x5a);
  data.insert(data.end(), imgs.begin(), imgs.end());
  data.insert(data.end(), 40, 0);
  data.insert(data.end(), imgs.begin(), imgs.end());
  std::string text = ascii_image(n + 1) + "middle " + ascii_image(n + 2) + ascii_image(n + 3);
  std::vector<MutationEvent> events = numbered(k);
  events.push_back(MutationEvent::SetNodeProperty{
      k, store::intern("b"), PropertyValue(store::ZelkBinary::from_bytes(data))});
  events.push_back(MutationEvent::SetNodeProperty{k, store::intern("s"), PropertyValue(text)});
  events.push_back(MutationEvent::SetNodeProperty{
      k, store::intern("i"), PropertyValue(store::ZelkBinary::from_bytes(image(WalRecord::tx_begin(Lsn(n + 3)))))});
  return events;
}

struct BuiltLog {
  Bytes bytes;                                 // the one segment
  std::vector<std::vector<std::uint64_t>> tx;  // each transaction's numbers
  std::vector<std::size_t> ends;               // where each commit's records end
};

// Three transactions: a plain one, then two carrying images.
BuiltLog build_log(const fs::path& dir, const WalConfig& config) {
  BuiltLog out;
  {
    auto opened = open_ok(config);
    for (std::uint64_t k = 1; k <= 3; ++k) {
      auto events = k == 1 ? numbered(1) : carrying(k, opened.wal->next_lsn().value());
      out.tx.push_back(numbers_of(events));
      commit_ok(*opened.wal, std::move(events));
      out.ends.push_back(fs::file_size(dir / "0000000001.wal"));
    }
  }
  out.bytes = read_file(dir / "0000000001.wal");
  EXPECT_EQ(out.bytes.size(), out.ends.back());
  return out;
}

// A transaction in one record, and the same split over several records
// written a window at a time.
std::vector<std::pair<std::string, WalConfig>> configs(const fs::path& dir) {
  WalConfig whole = quiet_config(dir);
  WalConfig windowed = quiet_config(dir);
  windowed.batch_record_limit = 720;
  windowed.encode_window_bytes = 256;
  return {{"one record", whole}, {"windowed records", windowed}};
}

TEST(WalTornTail, EveryPrefixOfALogWhoseDataHoldsRecordImagesOpensWithItsWholeTransactions) {
  TempDir base;
  for (const auto& [what, config] : configs(base.path())) {
    SCOPED_TRACE(what);
    TempDir source;
    WalConfig c = config;
    c.dir = source.path();
    const BuiltLog log = build_log(source.path(), c);
    if (what == "windowed records") {
      // The last transaction is TxBegin, several batches and TxCommit.
      ASSERT_GT(log.ends[2] - log.ends[1], std::size_t{720});
    }
    for (std::size_t cut = kSegmentHeaderSize; cut <= log.bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      TempDir dir(true);
      write_file(dir / "0000000001.wal", Bytes(log.bytes.begin(), log.bytes.begin() + static_cast<long>(cut)));
      std::vector<std::uint64_t> expected;
      std::size_t whole_end = kSegmentHeaderSize;
      for (std::size_t k = 0; k < log.ends.size() && log.ends[k] <= cut; ++k) {
        expected.insert(expected.end(), log.tx[k].begin(), log.tx[k].end());
        whole_end = log.ends[k];
      }
      {
        auto opened = Wal::open(quiet_config(dir.path()), Lsn(0));
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(numbers_of(opened->outcome.events), expected);
        // What is cut is only the tail past the last whole record.
        const auto size = fs::file_size(dir / "0000000001.wal");
        EXPECT_LE(size, cut);
        EXPECT_GE(size, whole_end);
        EXPECT_EQ(Bytes(log.bytes.begin(), log.bytes.begin() + static_cast<long>(size)),
                  read_file(dir / "0000000001.wal"));
        commit_ok(*opened->wal, numbered(100));
      }
      auto again = open_ok(quiet_config(dir.path()));
      expected.push_back(100);
      EXPECT_EQ(numbers_of(again.outcome.events), expected);
      EXPECT_FALSE(again.outcome.torn_tail);
    }
  }
}

// The log of build_log with one record changed by `damage`, refused with
// the damaged record's offset and the offset of the record after it, and
// left as it was.
void expect_refused(const Bytes& damaged, std::size_t record, std::optional<std::size_t> next,
                    const std::string& what) {
  SCOPED_TRACE(what);
  TempDir dir;
  write_file(dir / "0000000001.wal", damaged);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const WalError e = open_error(quiet_config(dir.path()));
    const std::string prefix = "WAL structure is malformed: damaged record at offset " + std::to_string(record) +
                               " of segment " + (dir / "0000000001.wal").string() +
                               " is followed by an intact record at offset ";
    EXPECT_EQ(e.display().rfind(prefix, 0), 0u) << e.display();
    if (next) {
      EXPECT_EQ(e.display().rfind(prefix + std::to_string(*next) + ": ", 0), 0u) << e.display();
    }
    EXPECT_EQ(read_file(dir / "0000000001.wal"), damaged);
  }
}

void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

TEST(WalTornTail, DamageBeforeTheLogsOwnRecordsIsRefusedWhateverTheDamagedRecordHolds) {
  TempDir source;
  const BuiltLog log = build_log(source.path(), quiet_config(source.path()));
  // The second transaction's batch carries images; the third transaction's
  // records follow it.
  const std::size_t batch = log.ends[0] + 25;
  const std::uint32_t len = get_u32(log.bytes, batch);
  const std::size_t commit = batch + len;
  ASSERT_EQ(commit + 25, log.ends[1]);
  struct Case {
    std::string what;
    std::function<void(Bytes&)> damage;
    bool names_next;  // the record reported is the batch's own successor
  };
  const std::vector<Case> cases = {
      {"length runs past the end of the file", [&](Bytes& b) { b[batch + 2] ^= 0x10; }, true},
      {"length set huge but within the maximum", [&](Bytes& b) { set_u32(b, batch, kMaxRecordLen); }, true},
      {"length set past the maximum", [&](Bytes& b) { set_u32(b, batch, 0xffffffffu); }, false},
      {"length longer, within the file", [&](Bytes& b) { set_u32(b, batch, len + 25); }, true},
      {"length longer by one", [&](Bytes& b) { set_u32(b, batch, len + 1); }, true},
      {"length shorter", [&](Bytes& b) { set_u32(b, batch, len - 30); }, false},
      {"a payload byte", [&](Bytes& b) { b[batch + len / 2] ^= 0x10; }, true},
      {"the kind", [&](Bytes& b) { b[batch + 4] ^= 0x10; }, true},
      {"the crc", [&](Bytes& b) { b[commit - 1] ^= 0x10; }, true},
  };
  for (const auto& c : cases) {
    Bytes damaged = log.bytes;
    c.damage(damaged);
    expect_refused(damaged, batch, c.names_next ? std::optional<std::size_t>(commit) : std::nullopt, c.what);
  }
  // The same damage to the last record of the log, whose length is not
  // shorter than the record (what a torn write leaves): a torn tail
  // whatever the record holds; only its transaction goes.
  for (const auto& c : cases) {
    if (!c.names_next) continue;
    SCOPED_TRACE(c.what + " (last record)");
    Bytes damaged(log.bytes.begin(), log.bytes.begin() + static_cast<long>(commit));
    c.damage(damaged);
    TempDir dir;
    write_file(dir / "0000000001.wal", damaged);
    auto opened = open_ok(quiet_config(dir.path()));
    EXPECT_EQ(numbers_of(opened.outcome.events), log.tx[0]);
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), batch);
  }
}

void set_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// Where the records of a segment start.
std::vector<std::size_t> record_starts(const Bytes& segment) {
  std::vector<std::size_t> out;
  for (std::size_t at = kSegmentHeaderSize; at < segment.size(); at += get_u32(segment, at)) out.push_back(at);
  return out;
}

TEST(WalTornTail, ALengthPastTheEndWithASecondDamageIsRefusedWhenTheLogGoesOnAfterIt) {
  // A damaged length that runs past the end of the file no longer hides
  // the records after it behind a second damage: a torn write leaves the
  // start of what was written and nothing of the log after it.
  TempDir source;
  const BuiltLog log = build_log(source.path(), quiet_config(source.path()));
  const std::vector<std::size_t> starts = record_starts(log.bytes);
  ASSERT_EQ(starts.size(), 9u);
  // The batches of the second and third transactions (both carry record
  // images), each followed by its commit (and the second by the third
  // transaction).
  for (const std::size_t batch : {starts[4], starts[7]}) {
    SCOPED_TRACE(batch);
    const std::uint32_t len = get_u32(log.bytes, batch);
    // The batch's payload: magic, count, then SetNodeProperty events (tag,
    // node id, key, value): numbered's "n" first, the binary "b" second.
    const std::size_t count = batch + 25;
    const std::size_t key_len = count + 8 + 1 + 8;
    ASSERT_EQ(get_u64(log.bytes, key_len), 1u);
    ASSERT_EQ(log.bytes[key_len + 8], 'n');
    const std::size_t second_event = key_len + 8 + 1 + 1 + 8;
    const std::size_t binary_segments = second_event + 1 + 8 + 8 + 1 + 1;
    ASSERT_EQ(log.bytes[second_event + 1 + 8 + 8], 'b');
    ASSERT_EQ(get_u64(log.bytes, binary_segments), 1u);
    const std::size_t segment_len = binary_segments + 8;
    const std::uint64_t past_end = log.bytes.size() - batch + (1u << 20);
    struct Damage {
      std::string what;
      std::function<void(Bytes&)> apply;
      // The payload still reads whole, so the record's own end is known and
      // the record named is the log's next one; otherwise it may be a
      // record image inside the damaged one.
      bool ends_known;
    };
    const std::vector<Damage> second = {
        {"nothing else", [](Bytes&) {}, true},
        {"a payload byte in the data", [&](Bytes& b) { b[batch + len / 2] ^= 0x10; }, true},
        {"a payload byte in an event's tag", [&](Bytes& b) { b[count + 8] ^= 0x10; }, false},
        {"the event count, one more", [&](Bytes& b) { set_u64(b, count, get_u64(b, count) + 1); }, false},
        {"the event count, one less", [&](Bytes& b) { set_u64(b, count, get_u64(b, count) - 1); }, false},
        {"the event count, huge", [&](Bytes& b) { set_u64(b, count, 1u << 30); }, false},
        {"a key's length, one more", [&](Bytes& b) { set_u64(b, key_len, 2); }, false},
        {"a key's length, zero", [&](Bytes& b) { set_u64(b, key_len, 0); }, false},
        {"a key's length, past the end of the file", [&](Bytes& b) { set_u64(b, key_len, past_end - 100); }, false},
        {"a key's length, past the record's end", [&](Bytes& b) { set_u64(b, key_len, 8u << 20); }, false},
        {"a binary segment's length, one more",
         [&](Bytes& b) { set_u64(b, segment_len, get_u64(b, segment_len) + 1); }, false},
        {"a binary segment's length, one less",
         [&](Bytes& b) { set_u64(b, segment_len, get_u64(b, segment_len) - 1); }, false},
        {"a binary segment's length, past the record's end",
         [&](Bytes& b) { set_u64(b, segment_len, 8u << 20); }, false},
        {"the crc", [&](Bytes& b) { b[batch + len - 1] ^= 0x10; }, true},
        {"the kind, unknown", [&](Bytes& b) { b[batch + 4] ^= 0x10; }, true},
        {"the kind, a mutation", [&](Bytes& b) { b[batch + 4] = 1; }, false},
        {"the kind, a commit", [&](Bytes& b) { b[batch + 4] = 3; }, false},
        {"the lsn", [&](Bytes& b) { b[batch + 5] ^= 0x01; }, true},
        {"the lsn, zero", [&](Bytes& b) { set_u64(b, batch + 5, 0); }, true},
    };
    for (const std::uint64_t length : {past_end, std::uint64_t{8u << 20}, std::uint64_t{kMaxRecordLen}}) {
      for (const auto& d : second) {
        // The one pair no reading can tell from a torn write: the record's
        // length and a binary length inside it both moved past the end of
        // the file, the binary still ending within the record. Its bytes
        // are then exactly the start of a longer record whose binary value
        // holds the rest of the log (any bytes are a binary's), which is
        // what a torn write of such a record leaves: it is cut.
        if (length == kMaxRecordLen && d.what == "a binary segment's length, past the record's end") continue;
        SCOPED_TRACE(std::to_string(length) + ", " + d.what);
        Bytes damaged = log.bytes;
        set_u32(damaged, batch, static_cast<std::uint32_t>(length));
        d.apply(damaged);
        TempDir dir;
        write_file(dir / "0000000001.wal", damaged);
        for (int attempt = 0; attempt < 2; ++attempt) {
          const WalError e = open_error(quiet_config(dir.path()));
          const std::string prefix = "WAL structure is malformed: damaged record at offset " + std::to_string(batch) +
                                     " of segment " + (dir / "0000000001.wal").string() +
                                     " is followed by an intact record at offset ";
          ASSERT_EQ(e.display().rfind(prefix, 0), 0u) << e.display();
          const std::size_t next = std::stoul(e.display().substr(prefix.size()));
          EXPECT_GT(next, batch);
          if (d.ends_known) {
            EXPECT_EQ(next, batch + len);
          }
          EXPECT_EQ(read_file(dir / "0000000001.wal"), damaged);
        }
      }
    }
  }
}

// The bytes /proc reports this process to have read.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST(WalTornTail, RecoveryReadsATornCommitOnceWhateverHeadersItsDataHolds) {
  // A torn commit whose value holds plausible record headers (a known kind,
  // the next lsns, a length that fits the file) is read about once: no
  // header costs a read of the length it declares.
  for (const std::size_t headers : {std::size_t{0}, std::size_t{1000}, std::size_t{10000}}) {
    for (const bool kind_damaged : {false, true}) {
      SCOPED_TRACE(std::to_string(headers) + (kind_damaged ? ", kind damaged" : ""));
      TempDir dir;
      std::size_t start = 0;
      std::size_t end = 0;
      {
        auto opened = open_ok(quiet_config(dir.path()));
        commit_ok(*opened.wal, numbered(1));
        start = fs::file_size(dir / "0000000001.wal");
        Bytes data(1u << 20, 0x61);
        const std::uint64_t lsn = opened.wal->next_lsn().value();
        for (std::size_t i = 0; i < headers; ++i) {
          Bytes header(25, 0x5a);
          set_u32(header, 0, 512u << 10);
          header[4] = static_cast<std::uint8_t>(RecordKind::MutationBatch);
          set_u64(header, 5, lsn + 1 + i % 3);
          set_u64(header, 13, lsn);
          std::copy(header.begin(), header.end(), data.begin() + static_cast<std::ptrdiff_t>(25 * i));
        }
        std::vector<MutationEvent> events = numbered(2);
        events.push_back(MutationEvent::SetNodeProperty{2, store::intern("b"),
                                                        PropertyValue(store::ZelkBinary::from_bytes(data))});
        commit_ok(*opened.wal, std::move(events));
        end = fs::file_size(dir / "0000000001.wal");
      }
      Bytes torn = read_file(dir / "0000000001.wal");
      torn.resize(start + (end - start) * 9 / 10);
      if (kind_damaged) torn[start + 25 + 4] = 0x55;
      write_file(dir / "0000000001.wal", torn);
      const std::uint64_t before = bytes_read();
      {
        auto opened = open_ok(quiet_config(dir.path()));
        EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1}));
      }
      const std::uint64_t read = bytes_read() - before;
      EXPECT_LT(read, 6 * torn.size()) << read;
      // Cut after the commit's TxBegin.
      EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), start + 25);
    }
  }
}

}  // namespace
}  // namespace zelk::wal
