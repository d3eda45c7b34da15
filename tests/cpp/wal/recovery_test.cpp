// Opening a log directory: fresh logs, recovery of committed transactions,
// the torn-tail repair and its limits, rotation crashes, the lock, and the
// structural checks.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "log_harness.hpp"

namespace zelk::wal {
namespace {

using namespace testing;
using store::MutationEvent;

TEST(WalOpen, EmptyOrMissingDirectoryStartsAFreshLog) {
  TempDir dir;
  for (const fs::path& d : {dir.path(), dir / "a/b/c"}) {
    auto opened = open_ok(quiet_config(d));
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(1));
    EXPECT_TRUE(opened.outcome.events.empty());
    EXPECT_EQ(fs::file_size(d / "0000000001.wal"), 32u);
    EXPECT_TRUE(fs::exists(d / ".zelk-wal.lock"));
  }
}

TEST(WalOpen, CommittedTransactionsComeBackInOrder) {
  TempDir dir;
  {
    auto opened = open_ok(quiet_config(dir.path()));
    EXPECT_EQ(commit_ok(*opened.wal, numbered(1)), Lsn(3));
    EXPECT_EQ(commit_ok(*opened.wal, numbered(2)), Lsn(6));
    auto empty = opened.wal->commit_tx_lsn({});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(7));
  }
  testing::write_file(dir / "notes.txt", {1, 2, 3});  // not a segment: ignored
  auto reopened = open_ok(quiet_config(dir.path()));
  EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(reopened.wal->next_lsn(), Lsn(7));
  EXPECT_EQ(reopened.wal->durable_lsn(), Lsn(6));
  EXPECT_EQ(reopened.outcome.highest_lsn, Lsn(6));
  EXPECT_FALSE(reopened.outcome.torn_tail);
}

TEST(WalOpen, UnfinishedAndAbortedTransactionsAreDropped) {
  TempDir dir;
  auto records = concat(tx(1, numbered(1)), {WalRecord::tx_begin(Lsn(4)),
                                             WalRecord::batch(Lsn(5), Lsn(4), numbered(2)),
                                             WalRecord::tx_begin(Lsn(6)),
                                             WalRecord::mutation(Lsn(7), Lsn(6), numbered(3)[0]),
                                             WalRecord::tx_abort(Lsn(8), Lsn(6))});
  testing::write_file(dir / "0000000001.wal", segment_bytes(Lsn(1), records));
  auto opened = open_ok(quiet_config(dir.path()));
  EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(opened.wal->next_lsn(), Lsn(9));
}

// Writes two transactions (numbers 1 and 2) into a fresh log and answers the
// segment's bytes and where the second transaction's records start.
struct TwoTx {
  Bytes bytes;
  std::size_t second_begin = 0;   // TxBegin of transaction 2
  std::size_t second_batch = 0;   // its MutationBatch
  std::size_t second_commit = 0;  // its TxCommit (the last record)
};

TwoTx two_transactions(const fs::path& dir) {
  {
    auto opened = open_ok(quiet_config(dir));
    commit_ok(*opened.wal, numbered(1));
    commit_ok(*opened.wal, numbered(2));
  }
  TwoTx out;
  out.bytes = read_file(dir / "0000000001.wal");
  const std::size_t tx_size = (out.bytes.size() - 32) / 2;
  out.second_begin = 32 + tx_size;
  out.second_batch = out.second_begin + 25;
  out.second_commit = out.bytes.size() - 25;
  return out;
}

TEST(WalRecovery, ACutLastRecordIsCutOffAtEveryOffset) {
  TempDir base;
  const TwoTx log = two_transactions(base.path());
  for (std::size_t cut = log.second_commit; cut < log.bytes.size(); ++cut) {
    TempDir dir;
    testing::write_file(dir / "0000000001.wal", Bytes(log.bytes.begin(), log.bytes.begin() + cut));
    auto opened = open_ok(quiet_config(dir.path()));
    EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1})) << cut;
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), log.second_commit) << cut;
    // The next record follows the highest whole one (the second batch).
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(6)) << cut;
    EXPECT_EQ(opened.outcome.torn_tail.has_value(), cut != log.second_commit) << cut;
    EXPECT_EQ(commit_ok(*opened.wal, numbered(3)), Lsn(8));
  }
}

TEST(WalRecovery, ACutInsideTheBatchDropsItsTransaction) {
  TempDir base;
  const TwoTx log = two_transactions(base.path());
  for (std::size_t cut : {log.second_batch + 1, log.second_batch + 4, log.second_batch + 30,
                          log.second_commit - 1}) {
    TempDir dir;
    testing::write_file(dir / "0000000001.wal", Bytes(log.bytes.begin(), log.bytes.begin() + cut));
    auto opened = open_ok(quiet_config(dir.path()));
    EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1})) << cut;
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), log.second_batch) << cut;
  }
}

TEST(WalRecovery, AnUndecodableRecordWithAGoodChecksumIsDamage) {
  // An open transaction's records are kept as bytes until its commit, yet
  // each is checked as it is read: a batch whose events do not decode (a
  // byte after them, under a valid CRC) is damage where it lies, before the
  // commit that would close its transaction: a torn tail at the end, a
  // refusal with intact records after it.
  Bytes bad;
  ASSERT_TRUE(append_record(bad, WalRecord::batch(Lsn(6), Lsn(4), numbered(3))));
  bad.resize(bad.size() - 4);
  bad.push_back(0);
  const auto len = static_cast<std::uint32_t>(bad.size() + 4);
  for (int i = 0; i < 4; ++i) bad[i] = static_cast<std::uint8_t>(len >> (8 * i));
  const std::uint32_t crc = crc32(bad);
  for (int i = 0; i < 4; ++i) bad.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  ASSERT_FALSE(decode_record(bad));
  EXPECT_EQ(check_record(bad).error().display(), decode_record(bad).error().display());

  const std::vector<WalRecord> before = concat(
      tx(1, numbered(1)), {WalRecord::tx_begin(Lsn(4)), WalRecord::batch(Lsn(5), Lsn(4), numbered(2))});
  const Bytes head = segment_bytes(Lsn(1), before);
  for (const bool commit_after : {false, true}) {
    SCOPED_TRACE(commit_after);
    TempDir dir;
    Bytes file = head;
    file.insert(file.end(), bad.begin(), bad.end());
    if (commit_after) {
      ASSERT_TRUE(append_record(file, WalRecord::tx_commit(Lsn(7), Lsn(4))));
    }
    write_file(dir / "0000000001.wal", file);
    if (commit_after) {
      const std::string error = open_error(quiet_config(dir.path())).display();
      EXPECT_EQ(error.rfind("WAL structure is malformed: damaged record at offset " +
                                std::to_string(head.size()), 0), 0u) << error;
      EXPECT_TRUE(error.ends_with(decode_record(bad).error().display())) << error;
      EXPECT_EQ(read_file(dir / "0000000001.wal"), file);
    } else {
      auto opened = open_ok(quiet_config(dir.path()));
      EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1}));
      EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), head.size());
    }
  }
}

TEST(WalRecovery, GarbageAfterTheLastRecordIsATornTail) {
  TempDir dir;
  const TwoTx log = two_transactions(dir.path());
  Bytes damaged = log.bytes;
  damaged.insert(damaged.end(), 100, 0);  // a file extended with zeros
  damaged.insert(damaged.end(), {0x55, 0x66, 0x77});
  testing::write_file(dir / "0000000001.wal", damaged);
  auto opened = open_ok(quiet_config(dir.path()));
  EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), log.bytes.size());
  ASSERT_TRUE(opened.outcome.torn_tail);
  EXPECT_EQ(opened.outcome.torn_tail->offset, log.bytes.size());
}

// One flipped byte in each field of a record.
struct Field {
  const char* name;
  std::size_t offset;  // within the record
};

TEST(WalRecovery, DamageInTheLastRecordDropsOnlyItsTransaction) {
  TempDir base;
  const TwoTx log = two_transactions(base.path());
  const Field fields[] = {{"length", 0}, {"length high", 3}, {"kind", 4}, {"lsn", 5},
                          {"tx", 13},    {"crc", 21},         {"crc high", 24}};
  for (const auto& f : fields) {
    for (std::uint8_t mask : {0x01, 0x80, 0xff}) {
      TempDir dir;
      Bytes damaged = log.bytes;
      damaged[log.second_commit + f.offset] ^= mask;
      testing::write_file(dir / "0000000001.wal", damaged);
      auto opened = open_ok(quiet_config(dir.path()));
      EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1})) << f.name;
      EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), log.second_commit) << f.name;
    }
  }
}

TEST(WalRecovery, DamageFollowedByIntactRecordsRefusesTheOpen) {
  TempDir base;
  const TwoTx log = two_transactions(base.path());
  // Every field of the first transaction's batch and of the second
  // transaction's TxBegin and batch: the intact records after them must not
  // be dropped silently.
  struct Target {
    std::size_t record;
    std::size_t size;
  };
  const Target targets[] = {{32 + 25, log.second_begin - 32 - 50},
                            {log.second_begin, 25},
                            {log.second_batch, log.second_commit - log.second_batch}};
  for (const auto& t : targets) {
    for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                           std::size_t{13}, std::size_t{21}, t.size - 4, t.size - 1}) {
      TempDir dir;
      Bytes damaged = log.bytes;
      damaged[t.record + at] ^= 0x10;
      testing::write_file(dir / "0000000001.wal", damaged);
      WalError e = open_error(quiet_config(dir.path()));
      EXPECT_EQ(e.kind(), WalError::Kind::Malformed) << t.record << "+" << at;
      EXPECT_TRUE(e.is_corruption());
      EXPECT_NE(e.display().find("damaged record at offset " + std::to_string(t.record) +
                                 " of segment " + (dir / "0000000001.wal").string()),
                std::string::npos)
          << e.display();
      EXPECT_EQ(read_file(dir / "0000000001.wal"), damaged);  // nothing repaired
    }
  }
}

TEST(WalRecovery, DamageInAnEarlierSegmentRefusesTheOpen) {
  TempDir dir;
  Bytes first = segment_bytes(Lsn(1), tx(1, numbered(1)), true);
  first.resize(first.size() - 3);
  testing::write_file(dir / "0000000001.wal", first);
  testing::write_file(dir / "0000000002.wal", segment_bytes(Lsn(4), tx(4, numbered(2))));
  WalError e = open_error(quiet_config(dir.path()));
  EXPECT_EQ(e.kind(), WalError::Kind::Malformed);
  EXPECT_EQ(e.display().rfind("WAL structure is malformed: torn tail found in sealed segment " +
                                  (dir / "0000000001.wal").string(),
                              0),
            0u)
      << e.display();
}

// The segment files of a directory and their bytes.
std::map<std::string, Bytes> segment_files(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".wal") out[e.path().filename().string()] = read_file(e.path());
  }
  return out;
}

// The segment files of a log of `transactions` numbered transactions, one
// segment each.
std::map<std::string, Bytes> segment_per_transaction(std::uint64_t transactions) {
  TempDir source;
  {
    auto opened = open_ok(quiet_config(source.path(), 100));
    for (std::uint64_t i = 1; i <= transactions; ++i) commit_ok(*opened.wal, numbered(i));
  }
  auto files = segment_files(source.path());
  EXPECT_EQ(files.size(), transactions);
  return files;
}

TEST(WalRecovery, ACrashDuringRotationLeavesALogThatOpens) {
  // Rotation creates and forces the next segment before it seals the
  // current one: an empty, a partly written and a zero-filled newest
  // segment after an unsealed one are a crash while it was created, and are
  // removed.
  for (const Bytes& unborn : {Bytes{}, Bytes{'Z', 'E', 'L'}, Bytes(32, 0)}) {
    TempDir dir;
    testing::write_file(dir / "0000000001.wal", segment_bytes(Lsn(1), tx(1, numbered(1))));
    testing::write_file(dir / "0000000002.wal", unborn);
    {
      auto opened = open_ok(quiet_config(dir.path()));
      EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{1}));
      EXPECT_EQ(commit_ok(*opened.wal, numbered(2)), Lsn(6));
      EXPECT_EQ(opened.wal->active_segment_id(), 1u);
      EXPECT_FALSE(fs::exists(dir / "0000000002.wal"));
    }
    EXPECT_EQ(numbers_of(open_ok(quiet_config(dir.path())).outcome.events), (std::vector<std::uint64_t>{1, 2}));
  }
  // After a sealed segment, the newest one was written whole before the
  // seal: without its header it is damaged, and refused as it is.
  for (const Bytes& unborn : {Bytes{}, Bytes{'Z', 'E', 'L'}, Bytes(32, 0)}) {
    TempDir dir;
    testing::write_file(dir / "0000000001.wal", segment_bytes(Lsn(1), tx(1, numbered(1)), true));
    testing::write_file(dir / "0000000002.wal", unborn);
    const auto before = segment_files(dir.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
      const WalError e = open_error(quiet_config(dir.path()));
      EXPECT_EQ(e.display(), "WAL structure is malformed: segment 0000000002.wal has no valid header, yet "
                             "segment 0000000001.wal before it is sealed, which happens only once "
                             "0000000002.wal is written whole (" + dir.path().string() + ")");
      EXPECT_EQ(segment_files(dir.path()), before);
    }
  }
  // A header-less file with more than a header's worth of bytes may hold
  // records: it is never removed.
  {
    TempDir dir;
    testing::write_file(dir / "0000000001.wal", segment_bytes(Lsn(1), tx(1, numbered(1))));
    testing::write_file(dir / "0000000002.wal", Bytes(40, 0));
    WalError e = open_error(quiet_config(dir.path()));
    EXPECT_EQ(e.display(), "WAL segment header is malformed: bad magic");
    EXPECT_EQ(fs::file_size(dir / "0000000002.wal"), 40u);
  }
  // A bare, intact header of another format version was written on purpose
  // by another build: refused with the version error, never removed,
  // whether it is the only segment or the newest one.
  Bytes other_version = segment_bytes(Lsn(1), {});
  other_version[8] = 2;
  const std::uint32_t crc = crc32(std::span<const std::uint8_t>(other_version.data(), 28));
  for (int i = 0; i < 4; ++i) other_version[28 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  for (bool alone : {true, false}) {
    TempDir dir;
    const std::string newest = alone ? "0000000001.wal" : "0000000002.wal";
    if (!alone) testing::write_file(dir / "0000000001.wal", segment_bytes(Lsn(1), tx(1, numbered(1))));
    testing::write_file(dir / newest, other_version);
    WalError e = open_error(quiet_config(dir.path()));
    EXPECT_EQ(e.display(), "WAL segment header is malformed: unsupported format version") << alone;
    EXPECT_EQ(testing::read_file(dir / newest), other_version) << alone;
  }
}

TEST(WalRecovery, StructuralChecks) {
  struct Case {
    std::vector<std::pair<std::string, Bytes>> files;
    Lsn bound;
    std::string error;
  };
  const auto seg1 = [](std::vector<WalRecord> r) { return segment_bytes(Lsn(1), std::move(r)); };
  const std::vector<Case> cases = {
      {{{"0000000001.wal", seg1({WalRecord::tx_begin(Lsn(8)),
                                 WalRecord::batch(Lsn(9), Lsn(8), numbered(1)),
                                 WalRecord::tx_commit(Lsn(12), Lsn(8))})}},
       Lsn(10), "WAL structure is malformed: commit at lsn 12 references missing tx begin 8"},
      {{{"0000000001.wal", seg1({WalRecord::checkpoint(Lsn(3), Lsn(4))})}}, Lsn(0),
       "WAL structure is malformed: checkpoint at lsn 3 points to future snapshot lsn 4"},
      {{{"0000000001.wal", seg1({WalRecord::checkpoint(Lsn(3), Lsn(2)),
                                 WalRecord::checkpoint(Lsn(4), Lsn(1))})}},
       Lsn(0), "WAL structure is malformed: checkpoint snapshot lsn 1 regressed below previous checkpoint 2"},
      {{{"0000000001.wal", seg1({WalRecord::tx_begin(Lsn(2)), WalRecord::tx_begin(Lsn(2))})}}, Lsn(0),
       "WAL structure is malformed: record lsn 2 is not greater than previous lsn 2"},
      {{{"0000000001.wal", seg1({WalRecord::batch(Lsn(2), Lsn(1), numbered(1))})}}, Lsn(0),
       "WAL structure is malformed: mutation batch at lsn 2 references missing tx begin 1"},
      {{{"0000000001.wal", seg1({WalRecord::tx_abort(Lsn(2), Lsn(1))})}}, Lsn(0),
       "WAL structure is malformed: abort at lsn 2 references missing tx begin 1"},
      {{{"0000000001.wal", segment_bytes(Lsn(5), {WalRecord::tx_begin(Lsn(4))})}}, Lsn(0),
       "WAL structure is malformed: record lsn 4 is below segment base_lsn 5 ("},
      {{{"0000000001.wal", seg1(tx(1, numbered(1)))},
        {"0000000002.wal", segment_bytes(Lsn(1), {})}},
       Lsn(0), "WAL structure is malformed: segment base_lsn 1 is not greater than previous base_lsn 1 ("},
      {{{"0000000001.wal", seg1(tx(1, numbered(1)))},
        {"0000000002.wal", segment_bytes(Lsn(3), {})}},
       Lsn(0), "WAL structure is malformed: segment base_lsn 3 is not greater than previous record lsn 3 ("},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : c.files) testing::write_file(dir / name, bytes);
    std::vector<Bytes> before;
    for (const auto& [name, bytes] : c.files) before.push_back(read_file(dir / name));
    WalError e = open_error(quiet_config(dir.path()), c.bound);
    EXPECT_EQ(e.display().rfind(c.error, 0), 0u) << e.display();
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(read_file(dir / c.files[i].first), before[i]);
    }
  }
}

TEST(WalRecovery, ASegmentMissingBetweenTheFirstAndTheLastRefusesEveryOpen) {
  const auto whole = segment_per_transaction(6);
  const auto name = [](SegmentId id) { return segment_file_name(id); };
  struct Case {
    std::vector<SegmentId> removed;
    std::string reason;
  };
  std::vector<Case> cases;
  for (SegmentId id = 2; id <= 5; ++id) {
    cases.push_back({{id}, "segment " + name(id + 1) + " does not follow " + name(id - 1) + ": segment " +
                               name(id) + " is missing"});
  }
  cases.push_back({{2, 3, 4}, "segment " + name(5) + " does not follow " + name(1) + ": segments " + name(2) +
                                  " to " + name(4) + " are missing"});
  // With the oldest gone (as a checkpoint removes them) the gap after them
  // is refused all the same.
  cases.push_back({{1, 3}, "segment " + name(4) + " does not follow " + name(2) + ": segment " + name(3) +
                               " is missing"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    for (const bool unborn : {false, true}) {
      TempDir dir;
      for (const auto& [file, bytes] : whole) write_file(dir / file, bytes);
      for (SegmentId id : c.removed) fs::remove(dir / name(id));
      // A newest segment a crash left empty is not removed by a refused open.
      if (unborn) write_file(dir / name(7), {});
      const auto before = segment_files(dir.path());
      for (int attempt = 0; attempt < 2; ++attempt) {
        const WalError e = open_error(quiet_config(dir.path()));
        EXPECT_EQ(e.display(), "WAL structure is malformed: " + c.reason + " (" + dir.path().string() + ")");
        EXPECT_TRUE(e.is_corruption());
        EXPECT_EQ(segment_files(dir.path()), before);
      }
    }
  }
  // The oldest segments removed, as a checkpoint does: the log opens with
  // what the rest holds, and goes on.
  for (SegmentId removed = 1; removed <= 5; ++removed) {
    TempDir dir;
    for (const auto& [file, bytes] : whole) write_file(dir / file, bytes);
    for (SegmentId id = 1; id <= removed; ++id) fs::remove(dir / name(id));
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = removed + 1; i <= 6; ++i) expected.push_back(i);
    {
      auto opened = open_ok(quiet_config(dir.path(), 100));
      EXPECT_EQ(numbers_of(opened.outcome.events), expected);
      commit_ok(*opened.wal, numbered(7));
    }
    expected.push_back(7);
    EXPECT_EQ(numbers_of(open_ok(quiet_config(dir.path())).outcome.events), expected);
  }
}

TEST(WalRecovery, ALostNewestSegmentRefusesEveryOpenNamingIt) {
  // Rotation creates and forces the next segment before it seals the
  // current one, so a sealed last segment means the ones after it are
  // lost. Refused before anything is read or repaired: a torn tail in the
  // sealed segment is not cut, nor an unborn segment removed.
  const auto whole = segment_per_transaction(6);
  for (SegmentId lost = 1; lost <= 3; ++lost) {
    for (const bool torn : {false, true}) {
      SCOPED_TRACE(std::to_string(lost) + (torn ? " torn" : ""));
      TempDir dir;
      for (const auto& [file, bytes] : whole) write_file(dir / file, bytes);
      for (SegmentId id = 7 - lost; id <= 6; ++id) fs::remove(dir / segment_file_name(id));
      const std::string last = segment_file_name(6 - lost);
      if (torn) {
        Bytes b = read_file(dir / last);
        b.resize(b.size() - 3);
        write_file(dir / last, b);
      }
      const auto before = segment_files(dir.path());
      for (int attempt = 0; attempt < 2; ++attempt) {
        const WalError e = open_error(quiet_config(dir.path()));
        EXPECT_EQ(e.display(), "WAL structure is malformed: segment " + segment_file_name(7 - lost) +
                                   " is missing: segment " + last +
                                   " is sealed, and a segment is sealed only once the next one exists (" +
                                   dir.path().string() + ")");
        EXPECT_TRUE(e.is_corruption());
        EXPECT_EQ(segment_files(dir.path()), before);
      }
    }
  }
  // A lone sealed segment, and one whose oldest segments a checkpoint
  // removed, are refused alike.
  for (const std::vector<SegmentId>& kept : {std::vector<SegmentId>{1}, std::vector<SegmentId>{3, 4}}) {
    TempDir dir;
    for (SegmentId id : kept) write_file(dir / segment_file_name(id), whole.at(segment_file_name(id)));
    const WalError e = open_error(quiet_config(dir.path()));
    EXPECT_EQ(e.display().rfind("WAL structure is malformed: segment " + segment_file_name(kept.back() + 1) +
                                    " is missing: segment " + segment_file_name(kept.back()) + " is sealed",
                                0),
              0u)
        << e.display();
  }
}

TEST(WalRecovery, ALogWhoseStartIsCoveredByNoSnapshotIsRefusedBeforeAnythingChanges) {
  // Checkpoints removed segments 1 and 2 into a snapshot the caller did not
  // load: refused with the caller's error, the torn tail and the unborn
  // newest segment left as they are; covered, the log opens with the rest.
  const auto whole = segment_per_transaction(4);
  const auto build = [&](const TempDir& dir) {
    for (const auto& [file, bytes] : whole) write_file(dir / file, bytes);
    fs::remove(dir / segment_file_name(1));
    fs::remove(dir / segment_file_name(2));
    Bytes last = read_file(dir / segment_file_name(4));
    last.resize(last.size() - 5);
    write_file(dir / segment_file_name(4), last);
    write_file(dir / segment_file_name(5), {});
  };
  WalConfig refusing = quiet_config(fs::path());
  std::vector<Lsn> asked;
  refusing.refuse_uncovered_start = [&](Lsn start) {
    asked.push_back(start);
    return WalError::malformed("starts at " + start.display());
  };
  for (const std::uint64_t bound : {0u, 5u}) {
    SCOPED_TRACE(bound);
    TempDir dir;
    build(dir);
    const auto before = segment_files(dir.path());
    refusing.dir = dir.path();
    asked.clear();
    const WalError e = open_error(refusing, Lsn(bound));
    EXPECT_EQ(e.display(), "WAL structure is malformed: starts at 7");
    EXPECT_EQ(asked, std::vector<Lsn>{Lsn(7)});
    EXPECT_EQ(segment_files(dir.path()), before);
  }
  TempDir dir;
  build(dir);
  refusing.dir = dir.path();
  asked.clear();
  auto opened = open_ok(refusing, Lsn(6));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{3}));
}

TEST(WalRecovery, ReplayBoundSkipsCoveredTransactions) {
  TempDir dir;
  testing::write_file(dir / "0000000001.wal",
                      segment_bytes(Lsn(1), concat(concat(tx(1, numbered(1)), tx(4, numbered(2))),
                                                   {WalRecord::checkpoint(Lsn(7), Lsn(6))})));
  auto opened = open_ok(quiet_config(dir.path()), Lsn(3));
  EXPECT_EQ(numbers_of(opened.outcome.events), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(opened.outcome.checkpoint, Lsn(6));
  EXPECT_EQ(opened.wal->next_lsn(), Lsn(8));
}

TEST(WalLock, ASecondHandleIsRefused) {
  TempDir dir;
  auto first = open_ok(quiet_config(dir.path()));
  const auto start = std::chrono::steady_clock::now();
  WalError e = open_error(quiet_config(dir.path()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(e, WalError::already_open(dir.path().string()));
  first.wal.reset();
  auto second = open_ok(quiet_config(dir.path()));  // released with the handle
}

}  // namespace
}  // namespace zelk::wal
