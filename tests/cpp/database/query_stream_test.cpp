// Query streams: a reading stream keeps its version; a writing stream is an
// auto-commit transaction that commits only when asked after its last row
// and rolls back on a failure or an early drop.
#include <atomic>
#include <thread>

#include "database/database.hpp"
#include "database/stream/query_stream.hpp"
#include "database/transaction.hpp"
#include "database/tx_support.hpp"
#include "executor/value/row.hpp"
#include "store/graph/graph.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"

namespace zelk::database::test {
namespace {

// Throws instead of asserting, because a fatal gtest assertion needs a void function and a stream
// has to be returned here.
QueryStream open_ok(const std::shared_ptr<Database>& db, std::string_view text) {
  auto stream = QueryStream::open(db, text, {});
  if (!stream) throw std::runtime_error(std::string(text) + ": " + stream.error().chain());
  return std::move(*stream);
}

// Advances until the end; the number of rows, or -1 on a failure.
std::int64_t drain_count(QueryStream& stream, bool commit_at_end) {
  std::int64_t n = 0;
  for (;;) {
    // There are three outcomes: an error, a row, or an empty success at the end. The flag goes
    // along with each call but takes effect at the end, where the call that finds no further row
    // also commits.
    auto row = stream.advance(commit_at_end);
    if (!row) return -1;
    if (!*row) return n;
    ++n;
  }
}

TEST(QueryStream, AReadingStreamKeepsTheVersionItOpenedOn) {
  auto db = Database::in_memory();
  ok(*db, "UNWIND [1, 2] AS v CREATE (:N {v: v})");
  auto stream = open_ok(db, "MATCH (n:N) RETURN n.v AS v");
  EXPECT_EQ(stream.kind(), QueryStream::Kind::Read);
  EXPECT_EQ(stream.columns(), std::vector<std::string>{"v"});
  ASSERT_TRUE(stream.advance(true).value());
  // Written after one of two rows was pulled: the open stream has 1 left, not 2, while a stream
  // opened later sees all 3.
  ok(*db, "CREATE (:N {v: 3})");
  EXPECT_EQ(drain_count(stream, true), 1);
  EXPECT_EQ(stream.state(), QueryStream::State::Finished);
  auto again = open_ok(db, "MATCH (n:N) RETURN n.v AS v");
  EXPECT_EQ(drain_count(again, true), 3);
}

TEST(QueryStream, AWritingStreamCommitsOnlyWhenAskedAfterItsLastRow) {
  auto db = Database::in_memory();
  const std::uint64_t version = db->live_store().version();
  auto stream = open_ok(db, "UNWIND [1, 2, 3] AS i CREATE (n:N {i: i}) RETURN n.i AS i");
  EXPECT_EQ(stream.kind(), QueryStream::Kind::AutoCommit);
  EXPECT_EQ(drain_count(stream, false), 3);
  // Exhausted means that all rows are out but the transaction is still open; Finished comes with
  // the commit.
  EXPECT_EQ(stream.state(), QueryStream::State::Exhausted);
  EXPECT_FALSE(stream.advance(false).value()) << "the end again, still not committed";
  EXPECT_EQ(db->node_count(), 0u);
  EXPECT_EQ(db->live_store().version(), version);
  // The same call at the end, now with true, commits. All three nodes are published as one
  // version, hence version + 1.
  EXPECT_FALSE(stream.advance(true).value());
  EXPECT_EQ(stream.state(), QueryStream::State::Finished);
  EXPECT_EQ(db->node_count(), 3u);
  EXPECT_EQ(db->live_store().version(), version + 1) << "the three nodes appear together";
}

TEST(QueryStream, DroppingAnUnfinishedWritingStreamRollsBack) {
  auto db = Database::in_memory();
  std::atomic<bool> dropped = false;
  std::atomic<bool> wrote_after_drop = false;
  std::thread writer;
  {
    auto stream = open_ok(db, "UNWIND [1, 2, 3] AS i CREATE (n:N {i: i}) RETURN n.i AS i");
    ASSERT_TRUE(stream.advance(true).value());
    // Started while the stream is open, so the statement has to wait for the writer lock that the
    // stream holds.
    writer = std::thread([&] {
      ok(*db, "CREATE (:W)");
      wrote_after_drop = dropped.load();
    });
    // Set before the stream's destructor releases the lock, so a writer that waited reads true;
    // one that did not wait could read false.
    dropped = true;
  }
  writer.join();
  EXPECT_TRUE(wrote_after_drop) << "the writer waited for the stream";
  // The :W alone: the :N nodes of the dropped stream were rolled back.
  EXPECT_EQ(db->node_count(), 1u);
  EXPECT_EQ(count(*db, "MATCH (n:N) RETURN n"), 0);
  {
    // Every row delivered, but not committed: still rolled back.
    auto stream = open_ok(db, "CREATE (:Lost)");
    // A CREATE without RETURN gives no rows, so 0 means that the end was reached without an error.
    EXPECT_EQ(drain_count(stream, false), 0);
  }
  EXPECT_EQ(count(*db, "MATCH (n:Lost) RETURN n"), 0);
}

TEST(QueryStream, AFailureWhilePullingRollsBackEverything) {
  auto db = Database::in_memory();
  auto stream = open_ok(db,
                        "CREATE (:U) RETURN 1 AS x UNION ALL "
                        "UNWIND [1, 0] AS z CREATE (:V {v: 1 / z}) RETURN 2 AS x");
  auto first = stream.advance(true);
  ASSERT_TRUE(first && *first) << "the first part's row comes before the failure";
  // The failure at z = 0 comes before the row for z = 1 is handed out, so the second call already
  // fails.
  auto failed = stream.advance(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "integer division by zero");
  EXPECT_EQ(stream.state(), QueryStream::State::Errored);
  // The first failure carries the real cause; later calls answer with a general error.
  auto later = stream.advance(true);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "query stream errored");
  // Nothing was written and the writer lock is free.
  ok(*db, "CREATE (:After)");
  EXPECT_EQ(db->node_count(), 1u);
}

TEST(QueryStream, OpeningFailures) {
  auto db = Database::in_memory();
  // One writing and one reading statement: a missing parameter is reported by open, before any row
  // is pulled.
  for (const char* text : {"CREATE (:A {v: $v})", "MATCH (n) WHERE n.v = $v RETURN n"}) {
    auto missing = QueryStream::open(db, text, {});
    ASSERT_FALSE(missing) << text;
    EXPECT_EQ(code_of(missing), ZelkErrorCode::InvalidParams);
    EXPECT_EQ(missing.error().display(), "expected parameter: $v");
  }
  // A schema command is not a stream's; SHOW is, with the rows it lists.
  auto schema = QueryStream::open(db, "CREATE INDEX i FOR (n:A) ON (n.v)", {});
  ASSERT_FALSE(schema);
  EXPECT_EQ(code_of(schema), ZelkErrorCode::Semantic);
  auto show = QueryStream::open(db, "SHOW INDEXES YIELD name WHERE name = $n", {});
  ASSERT_FALSE(show);
  EXPECT_EQ(show.error().display(), "expected parameter: $n");
  // count(*) over no indexes still gives one row, holding 0.
  auto shown = QueryStream::open(db, "SHOW INDEXES YIELD name RETURN count(*) AS c", {});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->columns(), (std::vector<std::string>{"c"}));
  auto row = shown->advance(true);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->get(executor::VarId(0))->debug(), "Int(0)");
  // A plan run at the opening that fails discards its transaction.
  ok(*db, "CREATE CONSTRAINT has_name FOR (p:P) REQUIRE p.name IS NOT NULL");
  // The plan already runs inside open, so the constraint error comes from there and not from
  // advance.
  auto refused = QueryStream::open(db, "CREATE (p:P) RETURN p", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused), ZelkErrorCode::NotNullConstraint);
  ok(*db, "CREATE (:After)");  // no writer lock is left held
  EXPECT_EQ(db->node_count(), 1u);
}

TEST(QueryStream, AWritingStreamWaitsForAnOpenTransaction) {
  auto db = Database::in_memory();
  std::atomic<bool> committed = false;
  std::atomic<bool> opened_after_commit = false;
  // Begun before the thread starts, so the writer lock is already taken when the streamer tries to
  // open.
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  std::thread streamer([&] {
    // Creates one :S for each :T it sees, so the final count of 1 shows that it ran on the
    // committed version; on the earlier one it would be 0.
    auto stream = open_ok(db, "MATCH (t:T) CREATE (:S)");
    opened_after_commit = committed.load();
    EXPECT_EQ(drain_count(stream, true), 0);
  });
  auto rows = tx.execute_with_params("CREATE (:T)", {});
  ASSERT_TRUE(rows);
  // Set before the commit, since the commit frees the lock and the streamer may read the flag at
  // once.
  committed = true;
  ASSERT_TRUE(std::move(tx).commit());
  streamer.join();
  EXPECT_TRUE(opened_after_commit);
  EXPECT_EQ(count(*db, "MATCH (s:S) RETURN s"), 1) << "the stream saw the committed T";
}

TEST(QueryStream, WritingStreamsAreDurableAndCheckpointFailuresDoNotLoseThem) {
  TempDir tmp;
  wal::SnapshotConfig managed{tmp / "snaps", 1, 1};
  {
    auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
    {
      auto stream = open_ok(db, "UNWIND range(1, 10) AS i CREATE (:N {i: i})");
      EXPECT_EQ(drain_count(stream, true), 0);
    }
    {
      // Run to its end but dropped without a commit, so it must not reappear after the reopen.
      auto dropped = open_ok(db, "CREATE (:Dropped)");
      EXPECT_EQ(drain_count(dropped, false), 0);
    }
    FailSnapshots failing;
    wal::io::set_fault_injector(&failing);
    {
      auto stream = open_ok(db, "MATCH (n:N) WHERE n.i > 5 SET n.big = true");
      // The commit succeeds although its checkpoint fails: the count is 0, not -1, and the failure
      // is fetched separately below.
      EXPECT_EQ(drain_count(stream, true), 0);
    }
    wal::io::set_fault_injector(nullptr);
    auto failure = db->take_checkpoint_failure();
    ASSERT_TRUE(failure);
    // i > 5 matches 6 to 10, so 5 of the 10 nodes are marked.
    EXPECT_EQ(count(*db, "MATCH (n:N {big: true}) RETURN n"), 5);
  }
  // The first handle is gone by now, so these counts come from disk. The 5 marks survive although
  // the checkpoint after them failed.
  auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
  EXPECT_EQ(count(*db, "MATCH (n:N) RETURN n"), 10);
  EXPECT_EQ(count(*db, "MATCH (n:N {big: true}) RETURN n"), 5);
  EXPECT_EQ(count(*db, "MATCH (n:Dropped) RETURN n"), 0);
}

}  // namespace
}  // namespace zelk::database::test
