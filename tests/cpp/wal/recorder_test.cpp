// The log recorder and the write scope: the arm/record/commit protocol, its
// misuse, failure poisoning, capture, buffered transaction commits and the
// mirror.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "fault_injector.hpp"
#include "log_harness.hpp"
#include "store/graph/graph.hpp"
#include "wal/log/dir_lock.hpp"
#include "wal/recorder/wal_recorder.hpp"
#include "wal/recorder/wal_write_scope.hpp"

namespace zelk::wal {
namespace {

using namespace testing;
using store::MutationEvent;

// A log opened in its own temporary directory with a recorder on top. The recorder is given a
// shared reference to the log, so the log closes only when both have let go. Members are destroyed
// in reverse order, so the directory, declared first, outlives the log that writes in it.
struct Fixture {
  TempDir dir;
  std::shared_ptr<Wal> wal;
  std::shared_ptr<WalRecorder> recorder;

  explicit Fixture(std::shared_ptr<WalMirror> mirror = nullptr, std::uint64_t target = 8388608) {
    // The quiet configuration's flusher waits an hour, so forces and flushes happen only where a
    // test asks for them. open_ok throws when opening fails, so a built Fixture has a log.
    wal = open_ok(quiet_config(dir.path(), target)).wal;
    recorder = std::make_shared<WalRecorder>(wal, std::move(mirror));
  }
};

TEST(WalRecorder, CommitOfNothingUsesNoLsn) {
  Fixture f;
  ASSERT_TRUE(f.recorder->arm());
  auto r = f.recorder->commit();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // Numbering starts at 1 and the empty commit took no number. The segment file is still 32 bytes
  // long, with no TxBegin or TxCommit written around nothing.
  EXPECT_EQ(f.wal->next_lsn(), Lsn(1));
  EXPECT_EQ(fs::file_size(f.dir / "0000000001.wal"), 32u);
}

// Each kind of misuse gets its own Fixture, because a poisoned recorder stays poisoned and keeps
// its first reason, which would hide the next one.
TEST(WalRecorder, ProtocolMisusePoisons) {
  {
    Fixture f;
    ASSERT_TRUE(f.recorder->arm());
    auto again = f.recorder->arm();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), WalError::Kind::Poisoned);
    EXPECT_EQ(f.recorder->poisoned_reason(), "WalRecorder::arm called while already armed");
  }
  {
    Fixture f;
    // record returns nothing, so a misuse here can only be stored as the reason; the caller first
    // sees it when the next arm is refused.
    f.recorder->record(MutationEvent::Clear{});  // nothing fails yet
    auto armed = f.recorder->arm();
    ASSERT_FALSE(armed);
    EXPECT_EQ(f.recorder->poisoned_reason(), "MutationRecorder::record fired outside an armed query");
    EXPECT_EQ(f.recorder->poisoned(), f.recorder->poisoned_reason());
  }
  {
    Fixture f;
    EXPECT_FALSE(f.recorder->commit());
    EXPECT_EQ(f.recorder->poisoned_reason(), "WalRecorder::commit called without an armed query");
    // Terminal: everything fails, the first reason stays.
    EXPECT_FALSE(f.recorder->arm());
    EXPECT_FALSE(f.recorder->abort());
    EXPECT_FALSE(f.recorder->flush());
    EXPECT_FALSE(f.recorder->force_fsync());
    EXPECT_FALSE(f.recorder->checkpoint_marker(Lsn(0)));
    EXPECT_EQ(f.recorder->poisoned_reason(), "WalRecorder::commit called without an armed query");
  }
}

// poisoned_now, read without a lock, answers as poisoned_reason does,
// whichever way the reason came: the recorder's own checks, a poisoning
// made through the locked state, a failed statement's abort, or the log's
// health cell.
TEST(WalRecorder, PoisonedNowFollowsEveryPoisoning) {
  const std::vector<std::function<void(Fixture&)>> ways = {
      [](Fixture& f) { (void)f.recorder->commit(); },
      [](Fixture& f) { f.recorder->state_lock()->poison = "forced by the state"; },
      [](Fixture& f) {
        // A failed ASSERT leaves only this lambda, not the test; the checks after the call would
        // then report that nothing was poisoned.
        ASSERT_TRUE(f.recorder->arm());
        // The event matters: as the write scope tests show, a failed statement that recorded
        // nothing is merely aborted, and its text is not kept.
        f.recorder->record(MutationEvent::Clear{});
        f.recorder->abort_poisoning("aborted with events");
      },
      [](Fixture& f) { f.wal->poison_health("bg fsync failed"); },
  };
  for (const auto& poison : ways) {
    Fixture f;
    // One complete arm and abort first, so that the answer is known to be false after ordinary use
    // and not just on a new recorder.
    ASSERT_TRUE(f.recorder->arm());
    ASSERT_TRUE(f.recorder->abort());
    EXPECT_FALSE(f.recorder->poisoned_now());
    EXPECT_FALSE(f.wal->unhealthy());
    poison(f);
    EXPECT_TRUE(f.recorder->poisoned_reason());
    EXPECT_TRUE(f.recorder->poisoned_now());
  }
}

TEST(WalRecorder, ArmRecordCommitThroughAGraph) {
  Fixture f;
  store::InMemoryGraph g;
  g.set_mutation_recorder(f.recorder);
  ASSERT_TRUE(f.recorder->arm());
  auto n = g.try_create_node({"A"}, {});
  ASSERT_TRUE(n);
  ASSERT_TRUE(g.set_node_property(n->id, "k", store::PropertyValue(std::int64_t{1})));
  auto captured = f.recorder->commit_capture();
  ASSERT_TRUE(captured);
  ASSERT_TRUE(*captured);
  // TxBegin takes 1, the batch 2 and TxCommit 3: both events share one batch record, so their
  // number does not change the result.
  EXPECT_EQ((*captured)->first, Lsn(3));  // the TxCommit's lsn
  ASSERT_EQ((*captured)->second.size(), 2u);
  EXPECT_EQ((*captured)->second[0].kind(), MutationEvent::Kind::CreateNode);
  EXPECT_EQ((*captured)->second[1],
            MutationEvent(MutationEvent::SetNodeProperty{n->id, store::intern("k"), std::int64_t{1}}));

  ASSERT_TRUE(f.recorder->arm());
  ASSERT_TRUE(g.add_node_label(n->id, "B"));
  auto aborted = f.recorder->abort();
  ASSERT_TRUE(aborted);
  // True because the abort dropped a buffered event, the added label; an abort with an empty
  // buffer answers false.
  EXPECT_TRUE(*aborted);
  g.set_mutation_recorder(nullptr);

  // Both references to the log must go before the reopening, since an open log holds the lock on
  // its directory.
  f.wal.reset();
  f.recorder.reset();
  auto reopened = open_ok(quiet_config(f.dir.path()));
  // The node creation and the property write. The label of the aborted statement never reached the
  // log.
  EXPECT_EQ(reopened.outcome.events.size(), 2u);
}

TEST(WalRecorder, RecordAllIsRecordingEachInTurn) {
  // A batch's events handed over together: taken whole into an empty
  // buffer, appended after events already buffered, refused as record
  // refuses them outside an armed statement, dropped once poisoned.
  auto node = [](std::uint64_t id) {
    return MutationEvent(MutationEvent::CreateNode{id, {"P"}, store::PropertyMap()});
  };
  // Runs once with an empty buffer and once with a Clear already in it, the two ways a batch can
  // be taken in. The commit must hand back 6 events in the first case and 7 in the second, in the
  // order they were recorded.
  for (bool before : {false, true}) {
    Fixture f;
    ASSERT_TRUE(f.recorder->arm());
    std::vector<MutationEvent> expected;
    if (before) {
      f.recorder->record(MutationEvent::Clear{});
      expected.push_back(MutationEvent::Clear{});
    }
    std::vector<MutationEvent> batch;
    for (std::uint64_t id = 0; id < 5; ++id) {
      batch.push_back(node(id));
      expected.push_back(node(id));
    }
    f.recorder->record_all(std::move(batch));
    // An empty batch in an armed statement must neither add anything nor discard what is already
    // buffered.
    f.recorder->record_all({});
    f.recorder->record(MutationEvent::DeleteNode{4});
    expected.push_back(MutationEvent::DeleteNode{4});
    auto captured = f.recorder->commit_capture();
    ASSERT_TRUE(captured);
    ASSERT_TRUE(*captured);
    EXPECT_EQ((*captured)->second, expected) << before;
  }
  {
    Fixture f;
    f.recorder->record_all({});  // nothing recorded: nothing refused
    EXPECT_FALSE(f.recorder->poisoned_reason());
    f.recorder->record_all({node(1)});
    EXPECT_EQ(f.recorder->poisoned_reason(), "MutationRecorder::record fired outside an armed query");
    f.recorder->record_all({node(2)});
    // Neither node 1, which caused the poisoning, nor node 2, which came after it, was kept, so no
    // later operation can find them.
    EXPECT_EQ(f.recorder->state_lock()->buffer.size(), 0u);
  }
}

TEST(WalRecorder, AFailedAppendPoisonsWithItsText) {
  Fixture f;
  ASSERT_TRUE(f.recorder->arm());
  f.recorder->record(MutationEvent::Clear{});
  std::optional<WalError> failure;
  {
    ScriptedFaults faults([](io::Op op, std::string_view, std::size_t, std::size_t) {
      // Only writes fail. The injector is installed after the log was opened and the statement
      // armed, so the commit's own write is what meets the full disk.
      return io::Fault{op == io::Op::Write ? ENOSPC : 0};
    });
    auto r = f.recorder->commit();
    ASSERT_FALSE(r);
    // Copied out because the injector goes with this block. The refusals below therefore come from
    // the remembered reason and not from a disk that is still failing.
    failure = r.error();
  }
  EXPECT_EQ(failure->kind(), WalError::Kind::Io);
  EXPECT_EQ(f.recorder->poisoned_reason(), failure->display());
  auto refused = ensure_wal_query_can_start(*f.recorder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WalBufferedCommitError::Kind::Poisoned);
  // The refusal carries the text of the original failure, so the cause remains visible to
  // statements that come long after it.
  EXPECT_EQ(refused.error().display(), "WAL poisoned: " + failure->display());
  auto buffered = f.recorder->commit_events_lsn({MutationEvent::Clear{}});
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error().kind(), WalBufferedCommitError::Kind::Poisoned);
}

TEST(WalRecorder, BufferedTransactionCommits) {
  Fixture f;
  auto none = f.recorder->commit_events_lsn({});
  ASSERT_TRUE(none);
  // Success without an LSN: an empty transaction is not an error, but there is no commit record to
  // point to.
  EXPECT_FALSE(*none);
  auto lsn = f.recorder->commit_events_lsn(numbered(1));
  ASSERT_TRUE(lsn);
  EXPECT_EQ(*lsn, Lsn(3));
  // The armed flag is not involved.
  ASSERT_TRUE(f.recorder->arm());
  // The first transaction took 1 to 3 and this one 4 to 6, although a statement is armed. The
  // armed statement survives it and its own empty commit still succeeds.
  EXPECT_EQ(f.recorder->commit_events_lsn(numbered(2)).value(), Lsn(6));
  EXPECT_TRUE(f.recorder->commit().value());
}

TEST(WalRecorder, BufferedCommitsFromASource) {
  Fixture f;
  // The type is spelled out to choose the constructor taking one list of events; bare braces would
  // fit the list of passes as well.
  auto none = f.recorder->commit_events_lsn_streamed(ListSource(std::vector<MutationEvent>{}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(f.recorder->commit_events_lsn_streamed(ListSource(numbered(1))).value(), Lsn(3));
  // A source that fails is a failed commit: the recorder keeps its reason.
  auto failed = f.recorder->commit_events_lsn_streamed(ListSource(numbered(2), ListSource::Stop{0, 0, false}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), WalBufferedCommitError::Kind::Commit);
  // The buffered error puts its own prefix before the log's text, while the recorder keeps the
  // log's text alone, without "WAL commit failed: ".
  EXPECT_EQ(failed.error().display(), "WAL commit failed: WAL record could not be encoded: stopped");
  EXPECT_EQ(f.recorder->poisoned_reason(), "WAL record could not be encoded: stopped");
  auto refused = f.recorder->commit_events_lsn_streamed(ListSource(numbered(3)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WalBufferedCommitError::Kind::Poisoned);
  // The next number is 7 and not 4: the first commit ended at 3, so the attempts after it used up
  // three numbers. Numbers of a failed commit are not handed out again, and readers of LSNs must
  // accept gaps.
  EXPECT_EQ(f.wal->next_lsn(), Lsn(7));
}

TEST(WalRecorder, BackgroundForceFailureIsTheRecordersReason) {
  Fixture f;
  // Stands in for a failure of the background flusher, which does not run during this test. Only
  // the log's health is set; the recorder has to look there for its reason.
  f.wal->poison_health("bg fsync failed: WAL I/O error: sync x: Input/output error (os error 5)");
  EXPECT_EQ(f.recorder->poisoned_reason(),
            "bg fsync failed: WAL I/O error: sync x: Input/output error (os error 5)");
  // This check sees the log's health, whereas arm below still succeeds. A caller that skips it
  // learns of the failure only at commit, after the statement has done its work.
  auto refused = ensure_wal_query_can_start(*f.recorder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WalBufferedCommitError::Kind::Poisoned);
  // The recorder's own operations still run, but the log refuses.
  ASSERT_TRUE(f.recorder->arm());
  f.recorder->record(MutationEvent::Clear{});
  auto commit = f.recorder->commit();
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().kind(), WalError::Kind::Poisoned);
}

// With a flusher forcing the log every millisecond, the owner's release of
// the recorder and the log is the last one: the directory lock is free the
// moment they go, never held on by a flush still running in the background.
TEST(WalRecorder, TheDirectoryIsUnlockedWhenTheRecorderAndLogGo) {
  // Whether a flush is running at the moment of release is a matter of timing, so the test repeats
  // to give the overlap many chances.
  for (int round = 0; round < 60; ++round) {
    TempDir dir;
    WalConfig config = quiet_config(dir.path());
    config.group_commit_interval_ms = 1;
    auto wal = open_ok(config).wal;
    auto recorder = std::make_shared<WalRecorder>(wal);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(recorder->arm());
      recorder->record(MutationEvent::Clear{});
      ASSERT_TRUE(recorder->commit());
      // Five pauses of at least 300 microseconds make a round last 1.5 ms or more, longer than the
      // flusher's interval of 1 ms, so it has time to wake while the log is in use.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    recorder.reset();
    wal.reset();
    // flock locks belong to the open file description, so a fresh open conflicts with a lock still
    // held elsewhere in this same process.
    const int fd = ::open((dir.path() / kLockFileName).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a held lock fail at once; a waiting call would just sit out a late release and
    // hide it.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "round " << round;
    ::close(fd);
  }
}

// Counts plain and forced calls apart, so a test can tell which of the two an operation makes.
class CountingMirror : public WalMirror {
 public:
  WalResult<void> persist(const fs::path&) override {
    ++persists;
    return {};
  }
  WalResult<void> persist_force(const fs::path&) override {
    // Counted before the failure is decided, so refused attempts are included in the number.
    ++forces;
    if (fail_force) return std::unexpected(WalError::io_errno(EIO, "mirror"));
    return {};
  }
  int persists = 0;
  int forces = 0;
  bool fail_force = false;
};

TEST(WalRecorder, MirrorIsToldAndAMirroredLogIsStillTruncated) {
  auto mirror = std::make_shared<CountingMirror>();
  // A target of 100 bytes makes the log rotate within these few commits, which gives truncation a
  // finished segment to remove.
  Fixture f(mirror, 100);
  for (std::uint64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(f.recorder->commit_events_lsn(numbered(i)));
  }
  ASSERT_TRUE(f.recorder->flush());
  // Three commits and one flush make one call: commits alone do not tell the mirror, and a flush
  // uses the plain call, not the forced one.
  EXPECT_EQ(mirror->persists, 1);
  ASSERT_TRUE(f.recorder->force_fsync());
  EXPECT_EQ(mirror->forces, 1);
  // The first commit took 1 to 3, so cutting up to 3 makes its segment removable. The mirror gets
  // a forced call here too, bringing the count to 2.
  ASSERT_TRUE(f.recorder->truncate_up_to(Lsn(3)));
  EXPECT_EQ(mirror->forces, 2);
  EXPECT_FALSE(fs::exists(f.dir / "0000000001.wal"));

  mirror->fail_force = true;
  EXPECT_FALSE(f.recorder->truncate_up_to(Lsn(3)));
  EXPECT_FALSE(f.recorder->poisoned_reason());  // truncation never poisons
  EXPECT_FALSE(f.recorder->force_fsync());      // a force does
  EXPECT_TRUE(f.recorder->poisoned_reason());
}

TEST(WalWriteScope, FinishCommitsAbortsAndPoisons) {
  Fixture f;
  {
    auto scope = WalWriteScope::arm(f.recorder);
    ASSERT_TRUE(scope);
    f.recorder->record(MutationEvent::Clear{});
    // The first argument says whether the statement failed; with the second set, the committed
    // events are handed back. finish is called on an rvalue because it ends the scope.
    auto done = std::move(*scope).finish(false, true);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->committed);
    EXPECT_EQ(done->lsn, Lsn(3));
    EXPECT_EQ(done->events, std::vector<MutationEvent>{MutationEvent::Clear{}});
  }
  {
    auto scope = WalWriteScope::arm(f.recorder);
    ASSERT_TRUE(scope);
    auto done = std::move(*scope).finish(false, false);
    ASSERT_TRUE(done);
    // A successful statement without events reports committed as false, unlike the recorder's
    // commit, which answers true for an empty statement.
    EXPECT_FALSE(done->committed);
  }
  {
    // A failure without events, or without a poison text, only aborts.
    auto scope = WalWriteScope::arm_with_poison(f.recorder, "statement failed mid-way");
    ASSERT_TRUE(scope);
    auto done = std::move(*scope).finish(true, false);
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->committed);
    EXPECT_FALSE(f.recorder->poisoned_reason());
  }
  {
    auto scope = WalWriteScope::arm_with_poison(f.recorder, "statement failed mid-way");
    ASSERT_TRUE(scope);
    f.recorder->record(MutationEvent::Clear{});
    // Events and a poison text together: the statement failed after changing something, so finish
    // returns an error and the recorder is poisoned.
    auto done = std::move(*scope).finish(true, false);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), "WAL poisoned: statement failed mid-way");
  }
  auto again = WalWriteScope::arm(f.recorder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), WalBufferedCommitError::Kind::Arm);
  // An arm error shows the general poisoned text, not "statement failed mid-way"; the specific
  // reason has to be read from poisoned_reason.
  EXPECT_EQ(again.error().display(),
            "WAL arm failed: WAL is poisoned: a previous append failed and the log is no longer durable");
}

// A scope dropped unfinished (its statement threw: ran out of memory) ends
// as a failure: the next statement arms, nothing was logged, and the
// poison text applies only when events were recorded.
TEST(WalWriteScope, DroppedUnfinishedAbortsAsAFailure) {
  Fixture f;
  // The two harmless halves: events without a poison text, then a poison text without events. The
  // second round can arm only if the drop in the first one disarmed the recorder.
  for (const bool with_poison : {false, true}) {
    {
      auto scope = with_poison ? WalWriteScope::arm_with_poison(f.recorder, "statement failed mid-way")
                               : WalWriteScope::arm(f.recorder);
      ASSERT_TRUE(scope);
      if (!with_poison) f.recorder->record(MutationEvent::Clear{});
    }
    EXPECT_FALSE(f.recorder->poisoned_reason());
    EXPECT_EQ(f.wal->next_lsn(), Lsn(1));
  }
  {
    auto scope = WalWriteScope::arm_with_poison(f.recorder, "statement failed mid-way");
    ASSERT_TRUE(scope);
    // Now both conditions hold, so the destructor poisons. It has no way to return an error, and
    // the reason is found on the recorder.
    f.recorder->record(MutationEvent::Clear{});
  }
  EXPECT_EQ(f.recorder->poisoned_reason(), "statement failed mid-way");
  EXPECT_EQ(f.wal->next_lsn(), Lsn(1));
}

TEST(WalCommitErrors, Texts) {
  const WalError inner = WalError::poisoned();
  EXPECT_EQ(WalCommitError::commit(inner).display(), "WAL commit failed: " + inner.display());
  EXPECT_EQ(WalCommitError::flush(inner).display(), "WAL flush failed: " + inner.display());
  // Wrapping a commit error in a buffered one must not repeat the prefix.
  EXPECT_EQ(WalBufferedCommitError::commit(WalCommitError::commit(inner)).display(),
            "WAL commit failed: " + inner.display());
  EXPECT_EQ(WalBufferedCommitError::replay_poisoned("x").display(),
            "WAL poisoned during commit replay: x");
  EXPECT_EQ(*WalBufferedCommitError::arm(inner).wal_error(), inner);
  // This kind carries only a text and no log error, so wal_error gives null and callers must test
  // it before dereferencing.
  EXPECT_EQ(WalBufferedCommitError::poisoned("r").wal_error(), nullptr);
}

}  // namespace
}  // namespace zelk::wal
