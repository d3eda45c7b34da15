// fork() while another thread holds a database's own locks, or while the
// forking thread has a transaction open on it. The child's use of the
// database must neither hang nor see an unfinished write; the parent waits
// for each child with a limit and kills it past that, so a hang fails the
// test instead of hanging the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "database/database.hpp"
#include "database/transaction.hpp"
#include "tx_support.hpp"
#include "fork_child.hpp"
#include "util/fork_guard.hpp"

namespace zelk::database {
namespace {

using test::count;
using test::exec;
using zelk::test::wait_child;

// Forks; the child exits 0 when `body` answers true.
int in_child(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 2);
  return pid < 0 ? -2 : wait_child(pid);
}

bool runs(Database& db, std::string_view text) { return exec(db, text).has_value(); }

// What a child does with a database it inherited: reads (compiling new
// texts), writes in place and on a copy, a schema command, a clear.
bool use(Database& db, std::int64_t nodes) {
  return count(db, "MATCH (n:N) RETURN n") == nodes &&
         count(db, "MATCH (n:N) WHERE n.i > 1 RETURN n") == nodes - 1 &&
         runs(db, "CREATE (:C {i: 1})") && runs(db, "MERGE (:C {i: 2})") &&
         runs(db, "CREATE INDEX FOR (c:C) ON (c.i)") && count(db, "MATCH (c:C) RETURN c") == 2 &&
         db.try_clear().has_value() && count(db, "MATCH (n) RETURN n") == 0;
}

TEST(DatabaseFork, ChildUsesADatabaseWhoseLocksAnotherThreadHeldAtTheFork) {
  auto db = Database::in_memory();
  ASSERT_TRUE(runs(*db, "UNWIND range(1, 50) AS i CREATE (:N {i: i})"));
  const util::fork_guard::Hooks hooks = db->fork_hold().hooks();
  ASSERT_NE(hooks.prepare, nullptr);
  ASSERT_NE(hooks.parent, nullptr);
  // Another thread holds the live graph's lock, the plan cache's, the
  // change hub's and the rest, as a thread inside a statement would.
  EXPECT_EQ(zelk::test::fork_while_held(hooks, [&] { return use(*db, 50); }), 0) << "-1: the child hung";
  EXPECT_EQ(count(*db, "MATCH (n:N) RETURN n"), 50);
  EXPECT_EQ(count(*db, "MATCH (c:C) RETURN c"), 0);
}

TEST(DatabaseFork, ChildWritesWhileAnotherThreadsTransactionHoldsTheWriterLock) {
  auto db = Database::in_memory();
  ASSERT_TRUE(runs(*db, "UNWIND range(1, 50) AS i CREATE (:N {i: i})"));
  std::atomic<bool> open{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    EXPECT_TRUE(tx.execute_with_params("CREATE (:T)", {}));
    open.store(true);
    while (!done.load()) std::this_thread::yield();
    EXPECT_TRUE(std::move(tx).commit());
  });
  while (!open.load()) std::this_thread::yield();
  // The transaction never happened in the child.
  EXPECT_EQ(in_child([&] { return count(*db, "MATCH (t:T) RETURN t") == 0 && use(*db, 50); }), 0)
      << "-1: the child hung";
  done.store(true);
  other.join();
  EXPECT_EQ(count(*db, "MATCH (t:T) RETURN t"), 1);
  EXPECT_EQ(count(*db, "MATCH (c:C) RETURN c"), 0);
}

// The fork takes no lock a thread holds across its caller's code: the
// forking thread's own transaction does not stop the fork, and it goes on in
// the child, still holding the writer lock there, so a write of another
// thread of the child waits for its commit instead of being overwritten.
TEST(DatabaseFork, ForkingThreadsOwnTransactionGoesOnInTheChild) {
  auto db = Database::in_memory();
  ASSERT_TRUE(runs(*db, "UNWIND range(1, 50) AS i CREATE (:N {i: i})"));
  auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
  ASSERT_TRUE(tx.execute_with_params("CREATE (:T {i: 1})", {}));
  const int outcome = in_child([&] {
    std::thread late([&] { (void)runs(*db, "CREATE (:Late)"); });
    // Time for the late write to reach the writer lock (it must wait there).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool wrote = tx.execute_with_params("CREATE (:T {i: 2})", {}).has_value();
    const bool committed = std::move(tx).commit().has_value();
    late.join();
    return wrote && committed && count(*db, "MATCH (t:T) RETURN t") == 2 &&
           count(*db, "MATCH (l:Late) RETURN l") == 1;
  });
  EXPECT_EQ(outcome, 0) << "-1: the child hung";
  ASSERT_TRUE(tx.execute_with_params("CREATE (:T {i: 3})", {}));
  ASSERT_TRUE(std::move(tx).commit());
  EXPECT_EQ(count(*db, "MATCH (t:T) RETURN t"), 2);
  EXPECT_EQ(count(*db, "MATCH (l:Late) RETURN l"), 0);
}

TEST(DatabaseFork, ChildOfADurableDatabaseReadsAndIsRefusedWrites) {
  test::TempDir dir;
  auto opened = Database::open_with_wal(test::wal_config(dir / "wal"));
  ASSERT_TRUE(opened);
  std::shared_ptr<Database> db = std::move(*opened);
  ASSERT_TRUE(runs(*db, "UNWIND range(1, 50) AS i CREATE (:N {i: i})"));
  const int outcome = in_child([&] {
    auto write = exec(*db, "CREATE (:C)");
    auto tx = Transaction::begin(db, TransactionMode::ReadWrite);
    const bool staged = tx.execute_with_params("CREATE (:C)", {}).has_value();
    auto commit = std::move(tx).commit();
    auto cleared = db->try_clear();
    const bool refused = !write && test::code_of(write) == ZelkErrorCode::Locked && staged && !commit &&
                         test::code_of(commit) == ZelkErrorCode::Locked && !cleared &&
                         cleared.error().code() == ZelkErrorCode::Locked;
    const bool reads = count(*db, "MATCH (n:N) RETURN n") == 50 && count(*db, "MATCH (c:C) RETURN c") == 0;
    // Closing in the child leaves the log and its flush thread alone.
    db.reset();
    return refused && reads;
  });
  EXPECT_EQ(outcome, 0) << "-1: the child hung";
  ASSERT_TRUE(runs(*db, "CREATE (:P)"));
  db.reset();
  auto again = Database::open_with_wal(test::wal_config(dir / "wal"));
  ASSERT_TRUE(again);
  EXPECT_EQ(count(**again, "MATCH (n:N) RETURN n"), 50);
  EXPECT_EQ(count(**again, "MATCH (p:P) RETURN p"), 1);
  EXPECT_EQ(count(**again, "MATCH (c:C) RETURN c"), 0);
}

}  // namespace
}  // namespace zelk::database
