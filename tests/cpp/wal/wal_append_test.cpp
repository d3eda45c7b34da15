// The open log at work: commits and their LSNs, rotation at the target size,
// checkpoint markers, truncation, closing, and the group flusher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "fault_injector.hpp"
#include "log_harness.hpp"
#include "wal/recorder/wal_recorder.hpp"
#include "wal/segment/segment_reader.hpp"

namespace zelk::wal {
namespace {

using namespace testing;

TEST(WalAppend, RotationAtTheTargetSize) {
  TempDir dir;
  {
    auto opened = open_ok(quiet_config(dir.path(), 100));
    EXPECT_EQ(commit_ok(*opened.wal, numbered(1)), Lsn(3));
    EXPECT_EQ(opened.wal->active_segment_id(), 1u);
    EXPECT_EQ(commit_ok(*opened.wal, numbered(2)), Lsn(6));
    EXPECT_EQ(opened.wal->active_segment_id(), 2u);
  }
  auto first = read_file(dir / "0000000001.wal");
  std::array<std::uint8_t, 32> head;
  std::copy_n(first.begin(), 32, head.begin());
  auto header = check_segment_header(head);
  ASSERT_TRUE(header) << header.error().display();
  EXPECT_TRUE(header->sealed);
  auto second = SegmentReader::open(dir / "0000000002.wal");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->base_lsn(), Lsn(4));
  EXPECT_FALSE(second->sealed());
  auto reopened = open_ok(quiet_config(dir.path(), 100));
  EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{1, 2}));
}

TEST(WalAppend, AFailedRotationIsRetriedByTheNextCommit) {
  TempDir dir;
  {
    auto opened = open_ok(quiet_config(dir.path(), 100));
    commit_ok(*opened.wal, numbered(1));
    {
      // The new segment is created but cannot be forced, nor removed again.
      ScriptedFaults faults([](io::Op op, std::string_view path, std::size_t, std::size_t) {
        const bool second = path.ends_with("0000000002.wal");
        return io::Fault{(op == io::Op::Sync && second) || op == io::Op::Remove ? EIO : 0};
      });
      auto failed = opened.wal->commit_tx_lsn(numbered(2));
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().kind(), WalError::Kind::Io);
    }
    EXPECT_EQ(opened.wal->active_segment_id(), 1u);
    EXPECT_EQ(commit_ok(*opened.wal, numbered(3)), Lsn(6));  // the failed commit used no lsn
    EXPECT_EQ(opened.wal->active_segment_id(), 2u);
  }
  auto reopened = open_ok(quiet_config(dir.path(), 100));
  EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{1, 3}));
}

TEST(WalAppend, TruncationDeletesOnlyWholeSegmentsBelowTheBound) {
  TempDir dir;
  auto opened = open_ok(quiet_config(dir.path(), 100));
  for (std::uint64_t i = 1; i <= 3; ++i) commit_ok(*opened.wal, numbered(i));
  // Segments 1 (base 1), 2 (base 4) and 3 (base 7, active).
  ASSERT_EQ(opened.wal->active_segment_id(), 3u);
  ASSERT_TRUE(opened.wal->truncate_up_to(Lsn(2)));
  EXPECT_TRUE(fs::exists(dir / "0000000001.wal"));
  ASSERT_TRUE(opened.wal->truncate_up_to(Lsn(3)));
  EXPECT_FALSE(fs::exists(dir / "0000000001.wal"));
  EXPECT_EQ(opened.wal->oldest_segment_id(), 2u);
  // The segment before the active one stays, whatever the bound.
  ASSERT_TRUE(opened.wal->truncate_up_to(Lsn(6)));
  EXPECT_TRUE(fs::exists(dir / "0000000002.wal"));
  ASSERT_TRUE(opened.wal->truncate_up_to(Lsn(100)));
  EXPECT_TRUE(fs::exists(dir / "0000000002.wal"));
  opened.wal.reset();
  auto reopened = open_ok(quiet_config(dir.path(), 100), Lsn(3));
  EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{2, 3}));
}

TEST(WalAppend, CheckpointMarkerWaitsForTheNextFlushAndClosingForcesIt) {
  TempDir dir;
  {
    auto opened = open_ok(quiet_config(dir.path()));
    commit_ok(*opened.wal, numbered(1));
    const auto size = fs::file_size(dir / "0000000001.wal");
    auto marker = opened.wal->append_checkpoint(Lsn(3));
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker, Lsn(4));
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), size);
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(5));
    auto closed = opened.wal->close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), size + 25);
    EXPECT_EQ(opened.wal->commit_tx_lsn(numbered(2)).error().kind(), WalError::Kind::Poisoned);
  }
  auto reopened = open_ok(quiet_config(dir.path()));
  EXPECT_EQ(reopened.outcome.checkpoint, Lsn(3));
  EXPECT_EQ(reopened.wal->next_lsn(), Lsn(5));
}

TEST(WalAppend, AFailedFinalForceIsReported) {
  TempDir dir;
  auto opened = open_ok(quiet_config(dir.path()));
  ASSERT_TRUE(opened.wal->append_checkpoint(Lsn(0)));
  ScriptedFaults faults([](io::Op op, std::string_view, std::size_t, std::size_t) {
    return io::Fault{op == io::Op::Sync ? EIO : 0};
  });
  auto closed = opened.wal->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), WalError::Kind::Io);
  EXPECT_NE(closed.error().display().find("Input/output error"), std::string::npos);
}

TEST(WalAppend, ANewLogAfterASnapshotNumbersPastIt) {
  TempDir dir;
  auto opened = open_ok(quiet_config(dir.path()), Lsn(41));
  EXPECT_EQ(opened.wal->next_lsn(), Lsn(42));
  EXPECT_EQ(commit_ok(*opened.wal, numbered(1)), Lsn(44));
  opened.wal.reset();
  auto reopened = open_ok(quiet_config(dir.path()), Lsn(41));
  EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{1}));
}

// The outcome of a commit as the tests compare it: its lsn, nothing, or
// its error.
std::string outcome_of(const WalResult<std::optional<Lsn>>& r) {
  if (!r) return "error: " + r.error().display();
  return *r ? std::to_string((*r)->value()) : "nothing";
}

store::PropertyValue too_deep_value() {
  store::PropertyValue v;
  for (std::size_t i = 0; i <= store::kMaxValueNesting; ++i) {
    store::PropertyValue::List l;
    l.push_back(std::move(v));
    v = store::PropertyValue(std::move(l));
  }
  return v;
}

// Every segment file of a log directory, by name.
std::map<std::string, Bytes> segment_files(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".wal") out[entry.path().filename()] = read_file(entry.path());
  }
  return out;
}

void sources_commit_what_lists_commit(std::uint32_t limit, std::size_t window,
                                      std::map<std::string, Bytes>& files);

TEST(WalAppend, ASourceCommitsWhatItsListCommits) {
  // The same commits as lists in one log and as sources in another, with a
  // target small enough to rotate: the same answers, lsns and segment bytes,
  // failures included; at the longest record and with a batch record limit
  // that splits the large commit over many records. Records written to the
  // file as they are encoded (a window of 64 bytes: every commit; 64 KiB:
  // several chunks of the large one at a time) are the same bytes.
  for (std::uint32_t limit : {kMaxRecordLen, std::uint32_t{4096}}) {
    SCOPED_TRACE(limit);
    std::map<std::string, Bytes> buffered;
    sources_commit_what_lists_commit(limit, 0, buffered);
    for (std::size_t window : {std::size_t{64}, std::size_t{1} << 16}) {
      SCOPED_TRACE(window);
      std::map<std::string, Bytes> as_encoded;
      sources_commit_what_lists_commit(limit, window, as_encoded);
      EXPECT_TRUE(as_encoded == buffered);
    }
  }
}

void sources_commit_what_lists_commit(std::uint32_t limit, std::size_t window,
                                      std::map<std::string, Bytes>& files) {
  RandomEvents gen(5);
  std::vector<store::MutationEvent> large;
  for (std::size_t i = 0; i < 9000; ++i) large.push_back(gen.any());
  std::vector<store::MutationEvent> too_deep = numbered(4);
  store::PropertyMap deep;
  deep.insert(store::intern("deep"), too_deep_value());
  too_deep.push_back(store::MutationEvent::CreateNode{4, {}, std::move(deep)});
  const std::vector<std::vector<store::MutationEvent>> commits = {
      numbered(1), large, {}, too_deep, numbered(5), {store::MutationEvent::Clear{}}};
  TempDir listed_dir;
  TempDir streamed_dir;
  WalConfig listed_config = quiet_config(listed_dir.path(), 100);
  listed_config.batch_record_limit = limit;
  listed_config.encode_window_bytes = window;
  WalConfig streamed_config = listed_config;
  streamed_config.dir = streamed_dir.path();
  {
    auto listed = open_ok(listed_config);
    auto streamed = open_ok(streamed_config);
    for (std::size_t i = 0; i < commits.size(); ++i) {
      const std::uint64_t first = listed.wal->next_lsn().value();
      const std::string expected = outcome_of(listed.wal->commit_tx_lsn(commits[i]));
      EXPECT_EQ(outcome_of(streamed.wal->commit_tx_lsn_streamed(ListSource(commits[i]))), expected) << i;
      EXPECT_EQ(streamed.wal->next_lsn(), listed.wal->next_lsn()) << i;
      if (i == 1) {
        // Split: TxBegin, the batches, TxCommit at the answered lsn.
        const std::uint64_t used = listed.wal->next_lsn().value() - first;
        EXPECT_EQ(expected, std::to_string(first + used - 1));
        if (limit == kMaxRecordLen) {
          EXPECT_EQ(used, 3u);
        } else {
          EXPECT_GT(used, 20u);
        }
      }
      if (i == 3) {
        EXPECT_EQ(expected,
                  "error: WAL record could not be encoded: property value nesting exceeds 1000 levels");
      }
    }
    ASSERT_TRUE(listed.wal->close());
    ASSERT_TRUE(streamed.wal->close());
  }
  const auto expected = segment_files(listed_dir.path());
  EXPECT_GE(expected.size(), 3u);
  EXPECT_EQ(segment_files(streamed_dir.path()), expected);
  auto reopened = open_ok(quiet_config(streamed_dir.path(), 100));
  std::vector<store::MutationEvent> committed = numbered(1);
  committed.insert(committed.end(), large.begin(), large.end());
  committed.push_back(numbered(5).front());
  committed.push_back(store::MutationEvent::Clear{});
  EXPECT_EQ(events_bytes(reopened.outcome.events), events_bytes(committed));
  files = expected;
}

// The records of a segment file: kind, lsn, tx and where each ends.
struct SegmentRecord {
  RecordKind kind;
  std::uint64_t lsn;
  std::uint64_t tx;
  std::uint64_t end;
};

std::vector<SegmentRecord> records_of(const fs::path& path) {
  std::vector<SegmentRecord> out;
  auto reader = SegmentReader::open(path);
  EXPECT_TRUE(reader);
  if (!reader) return out;
  for (;;) {
    auto read = reader->read_record();
    EXPECT_TRUE(read) << read.error().display();
    if (!read || !*read) return out;
    const WalRecord& r = (*read)->record;
    out.push_back({r.kind, r.lsn.value(), r.tx, reader->position()});
  }
}

void split_commit_and_crashes(std::size_t window, Bytes& buffered);

TEST(WalAppend, ASplitCommitIsOneTransactionAndTheLsnsContinueAfterIt) {
  // Buffered whole, and written to the file as it is encoded (64 bytes at
  // a time): the same bytes.
  Bytes buffered;
  for (std::size_t window : {std::size_t{0}, std::size_t{64}}) {
    SCOPED_TRACE(window);
    split_commit_and_crashes(window, buffered);
  }
}

void split_commit_and_crashes(std::size_t window, Bytes& buffered) {
  // A commit split over several batch records takes an lsn for each;
  // the lsns after it, a checkpoint marker and a later commit continue from
  // its TxCommit, and a reopen replays it whole.
  TempDir dir;
  WalConfig config = quiet_config(dir.path());
  config.batch_record_limit = 100;
  config.encode_window_bytes = window;
  std::vector<store::MutationEvent> split;
  for (std::uint64_t i = 10; i < 30; ++i) split.push_back(numbered(i).front());
  const std::size_t batches = batch_record_sizes(ListSource(split), 100).value().size();
  ASSERT_GT(batches, 3u);
  const std::uint64_t commit = 4 + batches + 1;
  std::uint64_t before = 0;  // the file before the split commit
  {
    auto opened = open_ok(config);
    EXPECT_EQ(commit_ok(*opened.wal, numbered(1)), Lsn(3));
    before = fs::file_size(dir / "0000000001.wal");
    std::size_t writes = 0;
    std::size_t longest = 0;
    {
      ScriptedFaults watch([&](io::Op op, std::string_view path, std::size_t bytes, std::size_t) {
        if (op == io::Op::Write && path.ends_with(".wal")) {
          ++writes;
          longest = std::max(longest, bytes);
        }
        return io::Fault{};
      });
      EXPECT_EQ(commit_ok(*opened.wal, split), Lsn(commit));
    }
    if (window == 0) {
      EXPECT_EQ(writes, 1u);
    } else {
      // A window at a time, and the TxCommit appended after the last one.
      EXPECT_GT(writes, batches);
      EXPECT_LE(longest, window + kRecordFraming);
    }
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(commit + 1));
    EXPECT_EQ(opened.wal->append_checkpoint(Lsn(commit)).value(), Lsn(commit + 1));
    EXPECT_EQ(commit_ok(*opened.wal, numbered(2)), Lsn(commit + 4));
    ASSERT_TRUE(opened.wal->close());
    EXPECT_EQ(opened.wal->durable_lsn(), Lsn(commit + 4));
  }
  const auto records = records_of(dir / "0000000001.wal");
  ASSERT_EQ(records.size(), 3 + batches + 2 + 1 + 3);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].lsn, i + 1) << i;
    if (i >= 3 && i < 3 + batches + 2) {
      EXPECT_EQ(records[i].kind, i == 3                ? RecordKind::TxBegin
                                 : i == 3 + batches + 1 ? RecordKind::TxCommit
                                                        : RecordKind::MutationBatch)
          << i;
      if (i > 3) {
        EXPECT_EQ(records[i].tx, 4u) << i;
      }
    }
  }
  {
    auto reopened = open_ok(config);
    std::vector<std::uint64_t> expected = {1};
    for (std::uint64_t i = 10; i < 30; ++i) expected.push_back(i);
    expected.push_back(2);
    EXPECT_EQ(numbers_of(reopened.outcome.events), expected);
    EXPECT_EQ(reopened.outcome.checkpoint, Lsn(commit));
    EXPECT_EQ(reopened.wal->next_lsn(), Lsn(commit + 5));
  }

  // A crash anywhere in the split commit's records (the file cut at every
  // record's end and inside each, where a write of them may stop) recovers
  // the log before it, and the log goes on from there.
  const Bytes whole = read_file(dir / "0000000001.wal");
  if (window == 0) buffered = whole;
  EXPECT_TRUE(whole == buffered);
  std::vector<std::uint64_t> cuts;
  for (std::size_t i = 3; i < 3 + batches + 1; ++i) {
    cuts.push_back(records[i].end);
    cuts.push_back(records[i].end - 3);
    cuts.push_back((records[i - 1].end + records[i].end) / 2);
  }
  cuts.push_back(before + 1);
  for (std::uint64_t cut : cuts) {
    ASSERT_GT(cut, before);
    TempDir crash;
    write_file(crash / "0000000001.wal", Bytes(whole.begin(), whole.begin() + cut));
    WalConfig at_crash = config;
    at_crash.dir = crash.path();
    {
      auto reopened = open_ok(at_crash);
      EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{1})) << cut;
      EXPECT_FALSE(reopened.outcome.checkpoint) << cut;
      commit_ok(*reopened.wal, numbered(3));
      ASSERT_TRUE(reopened.wal->close());
    }
    auto again = open_ok(at_crash);
    EXPECT_EQ(numbers_of(again.outcome.events), (std::vector<std::uint64_t>{1, 3})) << cut;
  }
}

void a_source_that_throws_leaves_nothing(std::size_t window);

// Nodes with one long text each, made as they are asked for.
class LongTextNodes final : public EventSource {
 public:
  LongTextNodes(std::uint64_t count, std::size_t length) : count_(count), length_(length) {}
  WalResult<void> for_each(const Each& each) const override {
    for (std::uint64_t i = 0; i < count_; ++i) {
      store::PropertyMap props;
      props.insert(store::intern("text"), store::PropertyValue(std::string(length_, 'x')));
      if (auto r = each(store::MutationEvent::CreateNode{i, {}, std::move(props)}); !r) return r;
    }
    return {};
  }

 private:
  std::uint64_t count_;
  std::size_t length_;
};

TEST(WalAppend, ACommitLongerThanTheLongestRecordIsSplitAtIt) {
  // About 300 MiB of events at the default limit: two batch records, the
  // first as full as the longest record allows.
  TempDir dir;
  {
    auto opened = open_ok(quiet_config(dir.path()));
    auto committed = opened.wal->commit_tx_lsn_streamed(LongTextNodes(300, 1 << 20));
    ASSERT_TRUE(committed) << committed.error().display();
    EXPECT_EQ(*committed, Lsn(4));
    ASSERT_TRUE(opened.wal->close());
  }
  // The framing of each record, without decoding the texts.
  std::ifstream in(dir / "0000000001.wal", std::ios::binary);
  const std::uint64_t size = fs::file_size(dir / "0000000001.wal");
  std::vector<std::pair<RecordKind, std::uint64_t>> framing;  // kind, event count
  std::vector<std::uint32_t> lengths;
  for (std::uint64_t at = kSegmentHeaderSize; at < size;) {
    std::array<std::uint8_t, 33> head{};
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::uint32_t len = le_u32(std::span(head).first(4)).value();
    const auto kind = static_cast<RecordKind>(head[4]);
    std::uint64_t events = 0;
    if (kind == RecordKind::MutationBatch) {
      for (int i = 7; i >= 0; --i) events = events << 8 | head[25 + i];
    }
    framing.emplace_back(kind, events);
    lengths.push_back(len);
    at += len;
  }
  ASSERT_EQ(framing.size(), 4u);
  EXPECT_EQ(framing[0].first, RecordKind::TxBegin);
  EXPECT_EQ(framing[1].first, RecordKind::MutationBatch);
  EXPECT_EQ(framing[2].first, RecordKind::MutationBatch);
  EXPECT_EQ(framing[3].first, RecordKind::TxCommit);
  EXPECT_EQ(framing[1].second + framing[2].second, 300u);
  EXPECT_LE(lengths[1], kMaxRecordLen);
  const std::size_t per_event = (lengths[1] - kRecordFraming - 12) / framing[1].second;
  EXPECT_GT(lengths[1] + per_event, kMaxRecordLen);
}

TEST(WalAppend, ASourceThatThrowsLeavesNothingInTheLog) {
  // Buffered, and written to the file as encoded (16 bytes at a time: the
  // events before the throw are in the file by then).
  for (std::size_t window : {std::size_t{0}, std::size_t{16}}) {
    SCOPED_TRACE(window);
    a_source_that_throws_leaves_nothing(window);
  }
}

void a_source_that_throws_leaves_nothing(std::size_t window) {
  TempDir dir;
  WalConfig config = quiet_config(dir.path());
  config.encode_window_bytes = window;
  std::vector<store::MutationEvent> several;
  for (std::uint64_t i = 20; i < 28; ++i) several.push_back(numbered(i).front());
  {
    auto opened = open_ok(config);
    commit_ok(*opened.wal, numbered(1));
    const auto size = fs::file_size(dir / "0000000001.wal");
    // While sized, before the lock: nothing happened.
    EXPECT_THROW((void)opened.wal->commit_tx_lsn_streamed(ListSource(numbered(2), ListSource::Stop{0, 0, true})),
                 std::runtime_error);
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(4));
    // While written: its lsns are used, as by a failed append, and its
    // records leave the buffer and the file.
    EXPECT_THROW((void)opened.wal->commit_tx_lsn_streamed(ListSource(several, ListSource::Stop{1, 5, true})),
                 std::runtime_error);
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), size);
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(7));
    ASSERT_TRUE(opened.wal->flush_inner(true));
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), size);
    EXPECT_EQ(commit_ok(*opened.wal, numbered(3)), Lsn(9));
    EXPECT_EQ(outcome_of(opened.wal->commit_tx_lsn_streamed(ListSource(std::vector<store::MutationEvent>{}))),
              "nothing");
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(10));
    ASSERT_TRUE(opened.wal->close());
  }
  auto reopened = open_ok(config);
  EXPECT_EQ(numbers_of(reopened.outcome.events), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_FALSE(reopened.outcome.torn_tail);
}

// Polls until `done` holds; the tests fail by the suite's own time limit
// rather than by a clock here.
template <class F>
void eventually(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(WalGroupFlusher, ForcesOnItsIntervalAndStopsPromptly) {
  TempDir dir;
  WalConfig config = quiet_config(dir.path());
  config.group_commit_interval_ms = 0;  // raised to 1 ms
  auto opened = open_ok(config);
  commit_ok(*opened.wal, numbered(1));
  eventually([&] { return opened.wal->durable_lsn() == Lsn(3); });

  // With an hour's interval, closing interrupts the wait (or this test
  // would take that hour).
  TempDir other;
  auto quiet = open_ok(quiet_config(other.path()));
  quiet.wal.reset();
}

TEST(WalGroupFlusher, TheFlusherMayCloseTheLogItself) {
  // Dropping the caller's handle while the flusher holds the log for a
  // cycle leaves the flusher the last reference: it closes the log on its
  // own thread and detaches itself. Repeated until that interleaving has
  // surely happened a few times; a deadlock or a crash fails the test.
  TempDir dir;
  WalConfig config = quiet_config(dir.path());
  config.group_commit_interval_ms = 1;
  for (int i = 0; i < 200; ++i) {
    auto opened = open_ok(config);
    commit_ok(*opened.wal, numbered(static_cast<std::uint64_t>(i)));
    std::this_thread::sleep_for(std::chrono::microseconds(900 + i % 200));
    opened.wal.reset();
    // The lock is released once the log is closed, on whichever thread.
    for (;;) {
      auto again = Wal::open(config);
      if (again) break;
      ASSERT_EQ(again.error().kind(), WalError::Kind::AlreadyOpen);
    }
  }
}

TEST(WalGroupFlusher, ABackgroundForceFailurePoisonsTheLog) {
  TempDir dir;
  WalConfig config = quiet_config(dir.path());
  config.group_commit_interval_ms = 1;
  auto opened = open_ok(config);
  {
    ScriptedFaults faults([](io::Op op, std::string_view, std::size_t, std::size_t) {
      return io::Fault{op == io::Op::Sync ? EIO : 0};
    });
    eventually([&] { return opened.wal->health_reason().has_value(); });
  }
  const std::string reason = *opened.wal->health_reason();
  EXPECT_EQ(reason.rfind("bg fsync failed: WAL I/O error: sync ", 0), 0u) << reason;
  // The recorder reports it, and the next statement is refused before it
  // runs (the facade's ZELK_WAL_POISONED).
  WalRecorder recorder(opened.wal);
  EXPECT_EQ(recorder.poisoned_reason(), reason);
  auto refused_statement = ensure_wal_query_can_start(recorder);
  ASSERT_FALSE(refused_statement);
  EXPECT_EQ(refused_statement.error().kind(), WalBufferedCommitError::Kind::Poisoned);
  EXPECT_EQ(refused_statement.error().display(), "WAL poisoned: " + reason);
  auto refused = opened.wal->commit_tx_lsn(numbered(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WalError::Kind::Poisoned);
  EXPECT_EQ(opened.wal->append_checkpoint(Lsn(0)).error().kind(), WalError::Kind::Poisoned);
  EXPECT_TRUE(opened.wal->flush_inner(true));  // forcing directly still works
}

}  // namespace
}  // namespace zelk::wal
