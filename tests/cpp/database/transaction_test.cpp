// Explicit transactions: isolation until the commit, savepoints per
// statement, read-only refusals, the writer lock, durability and the log
// and checkpoint duties of the commit.
#include <atomic>
#include <thread>

#include "database/change_feed/change_hub.hpp"
#include "database/database.hpp"
#include "database/stream/query_stream.hpp"
#include "database/transaction.hpp"
#include "database/tx_support.hpp"
#include "store/graph/graph.hpp"
#include "wal/checkpoint/managed_snapshots.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database::test {
namespace {

using executor::ZelkValue;

// A failed statement gives -1 after the check is recorded, so a caller comparing with a row count
// fails as well instead of reading rows from an error.
std::int64_t tx_count(Transaction& tx, std::string_view text) {
  auto rows = tx.execute_with_params(text, {});
  EXPECT_TRUE(rows) << text << ": " << rows.error().chain();
  return rows ? static_cast<std::int64_t>(rows->rows.size()) : -1;
}

// ASSERT_TRUE returns from the function it stands in, hence the void result; after a failure here
// the calling test still goes on to its next line.
void tx_ok(Transaction& tx, std::string_view text, ParamMap params = {}) {
  auto rows = tx.execute_with_params(text, std::move(params));
  ASSERT_TRUE(rows) << text << ": " << rows.error().chain();
}

TEST(Transaction, WritesAreSeenInsideAndPublishedTogetherAtTheCommit) {
  auto db = Database::in_memory();
  // Taken before the begin, so the checks below can tell the staged writes from the published
  // ones.
  const std::uint64_t version = db->live_store().version();
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  tx_ok(tx, "CREATE (:A {v: 1})");
  tx_ok(tx, "CREATE (:A {v: 2})-[:R]->(:B)");
  EXPECT_EQ(tx_count(tx, "MATCH (a:A) RETURN a"), 2);
  EXPECT_EQ(count(*db, "MATCH (a:A) RETURN a"), 0) << "readers do not see the transaction";
  EXPECT_EQ(db->live_store().version(), version);
  // commit is called on an rvalue, so std::move is needed to call it; the cast moves nothing by
  // itself.
  ASSERT_TRUE(std::move(tx).commit());
  EXPECT_EQ(count(*db, "MATCH (a:A) RETURN a"), 2);
  EXPECT_EQ(db->relationship_count(), 1u);
  // Two statements that make three nodes and one relationship raise the version by 1, not by 2:
  // publishing happens once, at the commit.
  EXPECT_EQ(db->live_store().version(), version + 1) << "one new version for the whole transaction";
}

TEST(Transaction, AFailingStatementLeavesNoTrace) {
  TempDir tmp;
  {
    auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
    ok(*db, "CREATE CONSTRAINT uniq FOR (p:P) REQUIRE p.id IS UNIQUE");
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    tx_ok(tx, "CREATE (:P {id: 1})");
    // Creates id 2, then fails on id 1: the statement is undone whole.
    auto failed = tx.execute_with_params("UNWIND [2, 1] AS i CREATE (:P {id: i})", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(code_of(failed), ZelkErrorCode::UniqueConstraint);
    // The node with id 1 from the earlier statement is still there, so the undo goes back to the
    // start of the failed statement and not to the begin.
    EXPECT_EQ(tx_count(tx, "MATCH (p:P) RETURN p"), 1);
    // This would break the unique constraint if the id 2 of the undone statement were still in the
    // graph or in the constraint's index.
    tx_ok(tx, "CREATE (:P {id: 2})");
    // A failing schema command is undone too.
    EXPECT_FALSE(tx.execute_with_params("CREATE CONSTRAINT uniq FOR (q:Q) REQUIRE q.id IS UNIQUE", {}));
    ASSERT_TRUE(std::move(tx).commit());
  }
  // The log holds exactly the statements that succeeded.
  auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
  EXPECT_EQ(count(*db, "MATCH (p:P) RETURN p.id AS id ORDER BY id"), 2);
  EXPECT_EQ(db->node_count(), 2u);
  // The second CREATE CONSTRAINT reused the name uniq, so the constraint on P is the one that was
  // committed and replayed.
  EXPECT_EQ(count(*db, "SHOW CONSTRAINTS"), 1);
}

TEST(Transaction, CommitsWithoutWritesPublishNothing) {
  auto db = Database::in_memory();
  ok(*db, "CREATE (:A)");
  const std::uint64_t version = db->live_store().version();
  {
    // The first write fails: nothing stays staged.
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    // The row x = 1 can be created and the row x = 0 divides by zero, so the statement fails part
    // of the way through its rows.
    EXPECT_FALSE(tx.execute_with_params("UNWIND [1, 0] AS x CREATE (:B {v: 1 / x})", {}));
    EXPECT_EQ(tx_count(tx, "MATCH (n) RETURN n"), 1);
    ASSERT_TRUE(std::move(tx).commit());
  }
  {
    // A transaction opened for writing that just reads must commit without raising the version
    // too.
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    EXPECT_EQ(tx_count(tx, "MATCH (n) RETURN n"), 1);
    ASSERT_TRUE(std::move(tx).commit());
  }
  // Neither commit above published a graph: the version is still the one read after CREATE (:A).
  EXPECT_EQ(db->live_store().version(), version);
  EXPECT_EQ(db->node_count(), 1u);
}

TEST(Transaction, AReadWriteCommitOnAPoisonedLogFails) {
  TempDir tmp;
  auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  EXPECT_EQ(tx_count(tx, "MATCH (n) RETURN n"), 0);
  // The poison is set by hand after the begin and a read, so the commit is the first step that can
  // meet it.
  db->wal_recorder()->state_lock()->poison = "broken on purpose";
  // The transaction has written nothing, and its commit still has to report the state of the log.
  auto committed = std::move(tx).commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(code_of(committed), ZelkErrorCode::WalPoisoned);
  EXPECT_EQ(ZelkError::from_anyhow(committed.error()).message(), "WAL poisoned: broken on purpose");
  // Read-only transactions report the poisoned log at their commit too.
  auto ro = Transaction::begin(db, TransactionMode::ReadOnly);
  // The begin on the poisoned log goes through; the error comes out at the commit.
  EXPECT_EQ(code_of(std::move(ro).commit()), ZelkErrorCode::WalPoisoned);
}

TEST(Transaction, ReadOnlyTransactionsRefuseWrites) {
  auto db = Database::in_memory();
  // Made before the begin, so the transaction's version holds one index; that is the 1 which SHOW
  // INDEXES must still give after idx_c is added.
  ok(*db, "CREATE INDEX idx_a FOR (n:A) ON (n.v)");
  auto tx = Transaction::begin(db, TransactionMode::ReadOnly);
  auto index = tx.execute_with_params("CREATE INDEX idx_b FOR (n:B) ON (n.v)", {});
  ASSERT_FALSE(index);
  EXPECT_EQ(code_of(index), ZelkErrorCode::ReadOnlyViolation);
  EXPECT_EQ(index.error().display(), "cannot execute mutating query in read-only transaction");
  auto create = tx.execute_with_params("CREATE (:A)", {});
  ASSERT_FALSE(create);
  EXPECT_EQ(code_of(create), ZelkErrorCode::ReadOnlyViolation);
  // The write sits behind WITH and LIMIT and the statement returns rows, which must not make it
  // pass for a read.
  auto limited = tx.execute_with_params("UNWIND [1] AS x CREATE (:A) WITH x LIMIT 1 RETURN x", {});
  EXPECT_EQ(code_of(limited), ZelkErrorCode::ReadOnlyViolation);
  // No writer lock is held: another writer changes the graph meanwhile,
  // and the transaction keeps reading the version of its begin.
  ok(*db, "CREATE INDEX idx_c FOR (n:C) ON (n.v)");
  ok(*db, "CREATE (:A)");
  EXPECT_EQ(tx_count(tx, "SHOW INDEXES"), 1);
  EXPECT_EQ(tx_count(tx, "MATCH (a:A) RETURN a"), 0);
  ASSERT_TRUE(std::move(tx).commit());
  // The one node comes from the other writer; the three refused statements added none.
  EXPECT_EQ(db->node_count(), 1u);
}

TEST(Transaction, SchemaCommandsRunOnTheStagedGraph) {
  auto db = Database::in_memory();
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  tx_ok(tx, "CREATE INDEX idx FOR (n:A) ON (n.v)");
  EXPECT_EQ(tx_count(tx, "SHOW INDEXES"), 1);
  // A schema command is staged like a data write: the index shows inside the transaction at once,
  // and outside after the commit.
  EXPECT_EQ(count(*db, "SHOW INDEXES"), 0);
  ASSERT_TRUE(std::move(tx).commit());
  EXPECT_EQ(count(*db, "SHOW INDEXES"), 1);
}

TEST(Transaction, AMissingParameterFailsBeforeAnythingRuns) {
  auto db = Database::in_memory();
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  tx_ok(tx, "CREATE (:A)");
  auto missing = tx.execute_with_params("CREATE (:A {v: $x, w: $w})", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing), ZelkErrorCode::InvalidParams);
  // The missing names are listed in sorted order, $w before $x, although the statement uses $x
  // first.
  EXPECT_EQ(missing.error().display(), "expected parameters: $w, $x");
  ParamMap params;
  params.insert_or_assign("x", ZelkValue(std::int64_t{1}));
  // A default-constructed value still counts as supplied, because the check is for the name; the
  // statement then runs.
  params.insert_or_assign("w", ZelkValue());
  tx_ok(tx, "CREATE (:A {v: $x, w: $w})", std::move(params));
  ASSERT_TRUE(std::move(tx).commit());
  // One node from the first statement and one from the last; the statement refused in between made
  // none.
  EXPECT_EQ(db->node_count(), 2u);
}

TEST(Transaction, DroppingReleasesTheWriterLockAndWritesNothing) {
  auto db = Database::in_memory();
  std::atomic<bool> dropped = false;
  std::atomic<bool> wrote_after_drop = false;
  std::thread writer;
  {
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    tx_ok(tx, "CREATE (:Lost)");
    // The thread starts while the transaction holds the writer lock, so its CREATE has to wait
    // until the transaction is destroyed at the end of this block.
    writer = std::thread([&] {
      ok(*db, "CREATE (:Kept)");
      wrote_after_drop = dropped.load();
    });
    // Set before the block ends, and so before the destructor frees the lock. Set after it, the
    // writer could get in first and read false though it had waited.
    dropped = true;
  }
  // The join comes before the checks, so that the writer's flag and its node are both in place
  // when they are read.
  writer.join();
  EXPECT_TRUE(wrote_after_drop) << "the writer waited for the transaction";
  EXPECT_EQ(count(*db, "MATCH (n:Lost) RETURN n"), 0);
  EXPECT_EQ(count(*db, "MATCH (n:Kept) RETURN n"), 1);
}

TEST(Transaction, ReadWriteTransactionsRunOneAfterTheOther) {
  auto db = Database::in_memory();
  std::atomic<bool> first_committed = false;
  std::atomic<bool> second_saw_commit = false;
  // Begun before the second thread exists, which fixes who holds the writer lock first.
  auto first = Transaction::begin(db, TransactionMode::ReadWrite);
  std::thread second([&] {
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    // Read directly after begin returns, which for a second writer is after the first one has let
    // go of the lock.
    second_saw_commit = first_committed.load();
    // It reads the first transaction's published graph.
    EXPECT_EQ(tx_count(tx, "MATCH (n:First) RETURN n"), 1);
    tx_ok(tx, "CREATE (:Second)");
    ASSERT_TRUE(std::move(tx).commit());
  });
  tx_ok(first, "CREATE (:First)");
  // Set ahead of the commit, since the commit is what lets the second transaction begin; in the
  // other order it could still read false.
  first_committed = true;
  ASSERT_TRUE(std::move(first).commit());
  second.join();
  EXPECT_TRUE(second_saw_commit);
  EXPECT_EQ(db->node_count(), 2u);
}

TEST(Transaction, ACursorBlocksStatementsAndTheCommit) {
  auto db = Database::in_memory();
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  // Hands out the staged graph and marks a cursor as active; until release_streaming_cursor the
  // transaction refuses both statements and the commit.
  auto staged = tx.stage_for_cursor();
  ASSERT_TRUE(staged);
  auto statement = tx.execute_with_params("CREATE (:A)", {});
  EXPECT_EQ(statement.error().display(),
            "cannot start a new statement while a streaming cursor is still active");
  EXPECT_EQ(code_of(statement), ZelkErrorCode::TransactionFailure);
  // A refused commit leaves the transaction open.
  auto early = std::move(tx).commit();
  EXPECT_EQ(early.error().display(),
            "cannot commit transaction while a streaming cursor is still active");
  // Stands in for a cursor's write: the first dereference opens the result, the arrow then reaches
  // the staged graph itself.
  ASSERT_TRUE((*staged)->try_create_node({"A"}, {}));
  // Has to come before the next statement and the commit, which were both refused above while the
  // cursor was active.
  tx.release_streaming_cursor();
  EXPECT_EQ(tx_count(tx, "MATCH (a:A) RETURN a"), 1) << "the cursor's writes are the transaction's";
  ASSERT_TRUE(std::move(tx).commit());
  EXPECT_EQ(db->node_count(), 1u);
}

TEST(Transaction, CommittedTransactionsSurviveAReopen) {
  TempDir tmp;
  {
    auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
    {
      auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
      tx_ok(tx, "CREATE (:A {v: 1})-[:R]->(:B)");
      tx_ok(tx, "MATCH (a:A) SET a.v = 2");
      tx_ok(tx, "CREATE INDEX idx FOR (n:A) ON (n.v)");
      ASSERT_TRUE(std::move(tx).commit());
    }
    {
      // Ends without a commit. The block must close before the CREATE below, which needs the
      // writer lock this transaction holds and would wait for it on the same thread.
      auto dropped = Transaction::begin(db, TransactionMode::ReadWrite);
      tx_ok(dropped, "CREATE (:Dropped)");
    }
    ok(*db, "CREATE (:After)");
  }
  auto db = Database::open_with_wal(wal_config(tmp / "wal")).value();
  // Finding v = 2 on the node with its relationship shows that the CREATE and the SET were both
  // replayed, in their order.
  EXPECT_EQ(count(*db, "MATCH (a:A {v: 2})-[:R]->(:B) RETURN a"), 1);
  EXPECT_EQ(count(*db, "MATCH (n:Dropped) RETURN n"), 0);
  EXPECT_EQ(count(*db, "MATCH (n:After) RETURN n"), 1);
  EXPECT_EQ(count(*db, "SHOW INDEXES"), 1);
}

TEST(Transaction, AFailedCheckpointStillPublishesTheCommit) {
  TempDir tmp;
  // With these settings the commit itself tries a checkpoint, which is the step the injector
  // breaks.
  wal::SnapshotConfig managed{tmp / "snaps", 1, 1};
  {
    auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
    FailSnapshots failing;
    wal::io::set_fault_injector(&failing);
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    tx_ok(tx, "CREATE (:P)-[:R]->(:P)");
    auto committed = std::move(tx).commit();
    // Taken out before the assertions, because a failing ASSERT leaves the block and would destroy
    // the injector while its pointer is still set.
    wal::io::set_fault_injector(nullptr);
    ASSERT_TRUE(committed) << "the transaction reached the log";
    EXPECT_EQ(db->node_count(), 2u) << "and memory has it too";
    // The commit returned success, so the failed checkpoint is reported through this separate
    // call.
    auto failure = db->take_checkpoint_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ZelkErrorCode::Io);
    // The writer lock was released.
    ok(*db, "CREATE (:Q)");
  }
  auto db = Database::open_with_wal_snapshots(wal_config(tmp / "wal"), managed, {}).value();
  // Two :P nodes from the transaction and one :Q written after it.
  EXPECT_EQ(db->node_count(), 3u);
  EXPECT_EQ(db->relationship_count(), 1u);
}

TEST(Transaction, CommitsFeedTheChangeFeedWhileCaptureIsOn) {
  for (bool logged : {false, true}) {
    TempDir tmp;
    auto db = logged ? Database::open_with_wal(wal_config(tmp / "wal")).value() : Database::in_memory();
    ok(*db, "CREATE (:Old {v: 1})");
    // Switched on after :Old was created, so that creation is not among the changes checked below.
    db->change_hub().set_capture_enabled(true);
    auto subscriber = db->change_hub().subscribe(16);
    {
      auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
      tx_ok(tx, "CREATE (:New)");
      // The CREATE comes before the division by zero, so there is a change to take back before the
      // feed sees the transaction.
      EXPECT_FALSE(tx.execute_with_params("CREATE (:Failed) WITH 1 AS x RETURN 1 / 0 AS y", {}));
      tx_ok(tx, "MATCH (o:Old) DELETE o");
      ASSERT_TRUE(std::move(tx).commit());
    }
    {
      // Nothing written: nothing published.
      auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
      EXPECT_EQ(tx_count(tx, "MATCH (n) RETURN n"), 1);
      ASSERT_TRUE(std::move(tx).commit());
    }
    {
      // A write made through a stream feeds the same hub; it arrives as the second batch.
      auto stream = QueryStream::open(db, "CREATE (:Streamed)", {});
      ASSERT_TRUE(stream);
      ASSERT_FALSE(stream->advance(true).value());
    }
    auto first = subscriber->try_next();
    // The outer test is for an error, the inner one for a batch being there; with nothing waiting
    // the result is good but empty, as at the end of the loop.
    ASSERT_TRUE(first && *first) << logged;
    ASSERT_EQ((*first)->changes.size(), 2u) << "the failed statement left nothing";
    EXPECT_EQ(std::get<change_feed::NodeCreated>((*first)->changes[0]).labels,
              std::vector<std::string>{"New"});
    const auto& deleted = std::get<change_feed::NodeDeleted>((*first)->changes[1]);
    EXPECT_EQ(deleted.labels, std::vector<std::string>{"Old"}) << "from the version of the begin";
    EXPECT_EQ(deleted.properties.size(), 1u);
    // Directly after the first batch comes the stream's, so the transaction that just read sent no
    // empty batch between them.
    auto second = subscriber->try_next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(std::get<change_feed::NodeCreated>((*second)->changes.at(0)).labels,
              std::vector<std::string>{"Streamed"});
    EXPECT_GT((*second)->sequence, (*first)->sequence);
    auto none = subscriber->try_next();
    EXPECT_TRUE(none && !*none);
  }
}

}  // namespace
}  // namespace zelk::database::test
