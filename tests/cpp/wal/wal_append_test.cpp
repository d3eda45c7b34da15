// The open log at work: commits and their LSNs, rotation at the target size,
// checkpoint markers, truncation, closing, and the group flusher.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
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

TEST(WalAppend, ASourceCommitsWhatItsListCommits) {
  // The same commits as lists in one log and as sources in another, with a
  // target small enough to rotate: the same answers, lsns and segment bytes,
  // failures included.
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
  {
    auto listed = open_ok(quiet_config(listed_dir.path(), 100));
    auto streamed = open_ok(quiet_config(streamed_dir.path(), 100));
    for (std::size_t i = 0; i < commits.size(); ++i) {
      const std::string expected = outcome_of(listed.wal->commit_tx_lsn(commits[i]));
      EXPECT_EQ(outcome_of(streamed.wal->commit_tx_lsn(ListSource(commits[i]))), expected) << i;
      EXPECT_EQ(streamed.wal->next_lsn(), listed.wal->next_lsn()) << i;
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
  EXPECT_EQ(reopened.outcome.events.size(), 1 + large.size() + 1 + 1);
}

TEST(WalAppend, ASourceThatThrowsLeavesNothingInTheLog) {
  TempDir dir;
  {
    auto opened = open_ok(quiet_config(dir.path()));
    commit_ok(*opened.wal, numbered(1));
    const auto size = fs::file_size(dir / "0000000001.wal");
    // While sized, before the lock: nothing happened.
    EXPECT_THROW((void)opened.wal->commit_tx_lsn(ListSource(numbered(2), ListSource::Stop{0, 0, true})),
                 std::runtime_error);
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(4));
    // While written: its lsns are used, as by a failed append, and its
    // records leave the buffer.
    EXPECT_THROW((void)opened.wal->commit_tx_lsn(ListSource(numbered(2), ListSource::Stop{1, 0, true})),
                 std::runtime_error);
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(7));
    ASSERT_TRUE(opened.wal->flush_inner(true));
    EXPECT_EQ(fs::file_size(dir / "0000000001.wal"), size);
    EXPECT_EQ(commit_ok(*opened.wal, numbered(3)), Lsn(9));
    EXPECT_EQ(outcome_of(opened.wal->commit_tx_lsn(ListSource(std::vector<store::MutationEvent>{}))),
              "nothing");
    EXPECT_EQ(opened.wal->next_lsn(), Lsn(10));
    ASSERT_TRUE(opened.wal->close());
  }
  auto reopened = open_ok(quiet_config(dir.path()));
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
