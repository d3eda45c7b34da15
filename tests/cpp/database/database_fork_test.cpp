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

#include "database/change_feed/change_hub.hpp"
#include "database/database.hpp"
#include "database/poisonable.hpp"
#include "database/transaction.hpp"
#include "tx_support.hpp"
#include "fork_child.hpp"
#include "sanitized.hpp"
#include "util/fork_guard.hpp"
#include "wal/log/wal.hpp"
#include "wal/recorder/wal_recorder.hpp"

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
  if (build_info::kThreadSanitized) GTEST_SKIP() << build_info::kForkBeyondThreadSanitizer;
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
  if (build_info::kThreadSanitized) GTEST_SKIP() << build_info::kForkBeyondThreadSanitizer;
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

// A durable database's lock lives only as long as the parent holds it: a
// child that outlives the parent's close (a pool's worker) does not keep it.
// The parent reopens the log while the child lives; the child still reads
// and is still refused writes; another process is still refused while the
// parent holds the log.
TEST(DatabaseFork, ParentReopensItsLogWhileAChildThatInheritedItLives) {
  test::TempDir dir;
  const auto config = test::wal_config(dir / "wal");
  std::shared_ptr<Database> db = Database::open_with_wal(config).value();
  ASSERT_TRUE(runs(*db, "UNWIND range(1, 50) AS i CREATE (:N {i: i})"));
  int go[2];
  int ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char byte = 0;
    const bool told = ::write(ready[1], "r", 1) == 1 && read(go[0], &byte, 1) == 1;
    auto write = exec(*db, "CREATE (:C)");
    const bool refused = !write && test::code_of(write) == ZelkErrorCode::Locked;
    _exit(told && refused && count(*db, "MATCH (n:N) RETURN n") == 50 ? 0 : 2);
  }
  close(go[0]);
  close(ready[1]);
  // The child is under way (it let go of its copy of the lock file as it
  // started).
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  db.reset();
  auto again = Database::open_with_wal(config);
  EXPECT_TRUE(again) << "the child kept the log's lock";
  if (again) {
    EXPECT_TRUE(runs(**again, "CREATE (:P)"));
    // A second process, while the parent holds the log, is refused as ever.
    EXPECT_EQ(in_child([&] {
                auto other = Database::open_with_wal(config);
                return !other && other.error().code() == ZelkErrorCode::Locked;
              }),
              0);
  }
  EXPECT_EQ(::write(go[1], "x", 1), 1);
  close(go[1]);
  EXPECT_EQ(pid < 0 ? -2 : wait_child(pid), 0) << "-1: the child hung";
  if (again) {
    EXPECT_EQ(count(**again, "MATCH (n) RETURN n"), 51);
  }
}

// The log's health cell, held by a thread committing on it at the fork: a
// child's read-only transaction asks for the log's health at its commit.
TEST(DatabaseFork, ChildCommitsAReadOnlyTransactionWhileTheLogsHealthWasHeld) {
  test::TempDir dir;
  std::shared_ptr<Database> db = Database::open_with_wal(test::wal_config(dir / "wal")).value();
  ASSERT_TRUE(runs(*db, "UNWIND range(1, 50) AS i CREATE (:N {i: i})"));
  const wal::Wal* log = db->wal_recorder()->wal().get();
  const util::fork_guard::Hooks health{
      .prepare = [](void* w) noexcept { static_cast<const wal::Wal*>(w)->lock_health_for_fork(); },
      .parent = [](void* w) noexcept { static_cast<const wal::Wal*>(w)->unlock_health_for_fork(); },
      .object = const_cast<wal::Wal*>(log)};
  EXPECT_EQ(zelk::test::fork_while_held(health,
                                        [&] {
                                          auto tx = Transaction::begin(db, TransactionMode::ReadOnly);
                                          const bool read = tx.execute_with_params("MATCH (n:N) RETURN n", {})
                                                                .has_value();
                                          return read && std::move(tx).commit().has_value();
                                        }),
            0)
      << "-1: the child hung";
  EXPECT_FALSE(db->wal_recorder()->poisoned_reason());
}

// A transaction's state, held by a thread inside one of its statements at
// the fork (a stream's thread pulling its rows): in the child the state may
// be half changed, so it counts as poisoned, where the child would otherwise
// wait for good. Free at the fork, it is kept.
TEST(DatabaseFork, ChildFindsATransactionStateHeldAtTheForkPoisoned) {
  if (build_info::kThreadSanitized) GTEST_SKIP() << build_info::kForkBeyondThreadSanitizer;
  for (const bool held_at_fork : {true, false}) {
    SCOPED_TRACE(held_at_fork ? "held" : "free");
    Poisonable<int> state(7);
    std::atomic<bool> held{false};
    std::atomic<bool> forked{false};
    std::thread holder([&] {
      std::optional<Poisonable<int>::Guard> guard =
          held_at_fork ? state.lock() : std::optional<Poisonable<int>::Guard>();
      held.store(true);
      while (!forked.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    const int outcome = in_child([&] {
      std::vector<bool> found;
      std::vector<std::thread> users;
      std::mutex m;
      for (int i = 0; i < 3; ++i) {
        users.emplace_back([&] {
          auto guard = state.lock();
          std::lock_guard lock(m);
          found.push_back(guard.has_value() && **guard == 7);
        });
      }
      for (auto& t : users) t.join();
      return found == std::vector<bool>(3, !held_at_fork);
    });
    forked.store(true);
    holder.join();
    EXPECT_EQ(outcome, 0) << "-1: the child hung";
    auto after = state.lock();
    ASSERT_TRUE(after);
    EXPECT_EQ(**after, 7);
  }
}

// A change-feed subscriber: its mutex, and the waiters of its condition
// (threads the child does not have), are made anew in the child, which
// goes on publishing to it and reading from it.
TEST(DatabaseFork, ChildPublishesToASubscriberAnotherThreadWaitedOn) {
  auto db = Database::in_memory();
  db->change_hub().set_capture_enabled(true);
  auto subscriber = db->change_hub().subscribe(64);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop.load()) (void)subscriber->wait_next(std::chrono::milliseconds(100000));
  });
  // Time for the waiter to wait (its lock and condition held or counted
  // at the fork either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const util::fork_guard::Hooks hooks = db->fork_hold().hooks();
  const auto child = [&] {
    for (int i = 0; i < 4; ++i) {
      if (!runs(*db, "CREATE (:C)")) return false;
    }
    int batches = 0;
    for (auto next = subscriber->try_next(); next && *next; next = subscriber->try_next()) ++batches;
    return batches == 4 && subscriber->wait_next(std::chrono::milliseconds(1)).has_value();
  };
  EXPECT_EQ(in_child(child), 0) << "-1: the child hung";
  // With the subscriber held by another thread at the fork (inside an offer
  // or a take); and with all of the database's locks held.
  const util::fork_guard::Hooks held_subscriber{
      .prepare = [](void* s) noexcept { static_cast<change_feed::Subscriber*>(s)->lock_for_fork(); },
      .parent = [](void* s) noexcept { static_cast<change_feed::Subscriber*>(s)->unlock_for_fork(); },
      .object = subscriber.get()};
  EXPECT_EQ(zelk::test::fork_while_held(held_subscriber, child), 0) << "-1: the child hung";
  EXPECT_EQ(zelk::test::fork_while_held(hooks, child), 0) << "-1: the child hung";
  stop.store(true);
  ASSERT_TRUE(runs(*db, "CREATE (:Wake)"));
  waiter.join();
}

}  // namespace
}  // namespace zelk::database
