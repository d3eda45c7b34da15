// Waiting for the writer lock while another thread holds it: as long as it
// takes without a WriterWait; in slices with one, which may end the wait,
// and then every write road fails with its error having changed nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/transaction.hpp"
#include "database/write_guard.hpp"
#include "database/writer_wait.hpp"
#include "snapshot/codec.hpp"

namespace zelk::database {
namespace {

// Lets the wait go on for `slices` slices, then ends it; `on_ask` runs at
// each ask.
class CountedWait final : public WriterWait {
 public:
  // With slices at 0 the first ask already ends the wait. An empty on_ask is fine, since
  // keep_waiting checks it before calling.
  explicit CountedWait(int slices, std::function<void(int)> on_ask = {})
      : slices_(slices), on_ask_(std::move(on_ask)) {}

  // Counts the ask before comparing it, so a wait of 2 slices grants asks 1 and 2 and refuses ask
  // 3. The refused ask is counted too, which is why an ended wait shows slices + 1 asks.
  std::expected<void, ZelkError> keep_waiting() override {
    ++asked_;
    // Runs before the verdict, so the hook sees the refusing ask as well.
    if (on_ask_) on_ask_(asked_);
    if (asked_ > slices_) return std::unexpected(ZelkError(ZelkErrorCode::Locked, "given up"));
    return {};
  }
  int asked() const { return asked_; }

 private:
  int slices_;
  std::function<void(int)> on_ask_;
  int asked_ = 0;
};

// With zero slices a single ask would fail the lock, so holding it with a count of 0 shows that a
// free mutex is taken without consulting the wait.
TEST(WriterWait, AFreeLockIsTakenWithoutAsking) {
  WriterMutex writer;
  CountedWait wait(0);
  WriterWaitScope scope(wait);
  auto lock = lock_writer(writer);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->owns_lock());
  EXPECT_EQ(wait.asked(), 0);
}

TEST(WriterWait, TheWaitEndsWhenTheWaitSaysSo) {
  WriterMutex writer;
  WriterLock held(writer);
  // get() blocks here until the second thread has given up, so held keeps the mutex for the whole
  // wait.
  auto outcome = std::async(std::launch::async, [&] {
    CountedWait wait(2);
    WriterWaitScope scope(wait);
    auto lock = lock_writer(writer);
    // Copied out because wait is local to the lambda and gone once the pair is returned.
    const int asked = wait.asked();
    return std::pair(std::move(lock), asked);
  }).get();
  ASSERT_FALSE(outcome.first);
  EXPECT_EQ(outcome.first.error().code(), ZelkErrorCode::Locked);
  EXPECT_EQ(outcome.first.error().message(), "given up");
  // Two granted slices plus the ask that was refused.
  EXPECT_EQ(outcome.second, 3);
  EXPECT_TRUE(held.owns_lock());
}

TEST(WriterWait, TheWaitGoesOnUntilTheHolderLetsGo) {
  WriterMutex writer;
  WriterLock held(writer);
  // Signals that the waiter really is waiting, so the holder can let go at a known point instead
  // of after a guessed sleep.
  std::promise<void> asked_twice;
  auto waiter = std::async(std::launch::async, [&] {
    // 1000 slices are ample room: the wait should end by getting the lock, not by running out.
    CountedWait wait(1000, [&](int asked) {
      // Must fire exactly once, as a second set_value on the same promise throws; more asks can
      // follow before the unlock is noticed.
      if (asked == 2) asked_twice.set_value();
    });
    WriterWaitScope scope(wait);
    auto lock = lock_writer(writer);
    // Reduced to a bool so that the lock itself is released on the thread that took it.
    const bool locked = lock && lock->owns_lock();
    return std::pair(locked, wait.asked());
  });
  asked_twice.get_future().wait();
  held.unlock();
  auto [locked, asked] = waiter.get();
  EXPECT_TRUE(locked);
  // Not an exact count: further slices may pass between the signal and the unlock.
  EXPECT_GE(asked, 2);
}

TEST(WriterWait, WithoutAWaitTheWaitTakesAsLongAsItTakes) {
  WriterMutex writer;
  WriterLock held(writer);
  std::atomic<bool> let_go{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto lock = lock_writer(writer);
    // let_go is read after the lock is taken, so a lock obtained while the other thread still held
    // it would return false.
    return lock && lock->owns_lock() && let_go.load();
  });
  // Several slices long, so a wait that gave up after one slice without a scope would be caught.
  std::this_thread::sleep_for(3 * WriterWait::kSlice);
  // Set before unlocking; the other way round the waiter could get the lock and still read false.
  let_go = true;
  held.unlock();
  EXPECT_TRUE(waiter.get());
}

// current() gives the innermost open scope; closing a scope brings back the one around it, and
// null once none is left.
TEST(WriterWait, ScopesNest) {
  CountedWait outer(0), inner(0);
  EXPECT_EQ(WriterWaitScope::current(), nullptr);
  {
    WriterWaitScope a(outer);
    {
      WriterWaitScope b(inner);
      EXPECT_EQ(WriterWaitScope::current(), &inner);
    }
    EXPECT_EQ(WriterWaitScope::current(), &outer);
  }
  EXPECT_EQ(WriterWaitScope::current(), nullptr);
}

// Every road that takes the writer lock, run while another thread holds
// it: ended by the thread's wait after one slice with its error, having
// changed nothing; reads and read-only transactions never wait.
TEST(WriterWait, EveryWriteRoadEndsWithTheWaitsErrorAndChangesNothing) {
  auto db = Database::in_memory();
  auto created = db->execute_rows_with_params_deadline("CREATE (:P {k: 1})", {}, std::nullopt);
  ASSERT_TRUE(created);
  // Taken up front, while the graph holds just the one :P node, to feed the load snapshot entry.
  auto snapshot = db->save_snapshot_to_vec({});
  ASSERT_TRUE(snapshot);
  // Query errors come in another type than those of the other roads; from_anyhow converts them so
  // that one loop can compare code and message.
  auto execute = [&](std::string_view text) -> std::expected<void, ZelkError> {
    auto rows = db->execute_rows_with_params_deadline(text, {}, std::nullopt);
    if (!rows) return std::unexpected(ZelkError::from_anyhow(rows.error()));
    return {};
  };
  // The closures run twice, first against a held lock and then against a free one, so each has to
  // succeed when run after the ones before it.
  const std::vector<std::pair<std::string, std::function<std::expected<void, ZelkError>()>>>
      writes = {
          {"create", [&] { return execute("CREATE (:X)"); }},
          {"set in place", [&] { return execute("MATCH (p:P) SET p.k = 2"); }},
          {"merge on a copy", [&] { return execute("MERGE (:X {k: 1})"); }},
          {"schema command", [&] { return execute("CREATE INDEX i FOR (n:P) ON (n.k)"); }},
          {"clear", [&] { return db->try_clear(); }},
          {"load snapshot",
           [&]() -> std::expected<void, ZelkError> {
             auto loaded =
                 db->load_snapshot_from_bytes_with_credentials(snapshot->bytes, std::nullopt);
             if (!loaded) return std::unexpected(loaded.error());
             return {};
           }},
          {"read-write transaction",
           [&]() -> std::expected<void, ZelkError> {
             // The transaction is dropped on return. In the last loop the next entry must find the
             // lock free, since its wait refuses the first ask.
             auto tx = Transaction::try_begin(db, TransactionMode::ReadWrite);
             if (!tx) return std::unexpected(tx.error());
             return {};
           }},
          {"write_store",
           [&]() -> std::expected<void, ZelkError> {
             auto guard = db->write_store();
             if (!guard) return std::unexpected(guard.error());
             return {};
           }},
      };
  // A failed query is reported as a test failure and counts as 0 rows.
  auto count = [&](std::string_view text) {
    auto rows = db->execute_rows_with_params_deadline(text, {}, std::nullopt);
    EXPECT_TRUE(rows) << text;
    return rows ? rows->rows.size() : 0;
  };
  // Measured as a baseline, so the later check doesn't depend on how many indexes a new database
  // lists.
  const std::size_t indexes = count("SHOW INDEXES");
  {
    auto held = db->write_store();
    ASSERT_TRUE(held);
    for (const auto& [name, write] : writes) {
      auto outcome = std::async(std::launch::async, [&] {
        // One slice is granted, so the refusal comes on ask 2; a road that waited for the lock a
        // second time would show a different count.
        CountedWait wait(1);
        WriterWaitScope scope(wait);
        auto written = write();
        return std::pair(std::move(written), wait.asked());
      }).get();
      // Stops the test here, because error() may not be read from a successful result.
      ASSERT_FALSE(outcome.first) << name;
      EXPECT_EQ(outcome.first.error().code(), ZelkErrorCode::Locked) << name;
      EXPECT_EQ(outcome.first.error().message(), "given up") << name;
      EXPECT_EQ(outcome.second, 2) << name;
    }
    // Zero slices and a count of 0: a read that asked even once would be noticed, although the
    // writer lock is held elsewhere.
    auto reads = std::async(std::launch::async, [&] {
      CountedWait wait(0);
      WriterWaitScope scope(wait);
      const bool read = count("MATCH (n) RETURN n") == 1;
      auto tx = Transaction::try_begin(db, TransactionMode::ReadOnly);
      return read && tx && wait.asked() == 0;
    });
    EXPECT_TRUE(reads.get());
  }
  // One node left rules out the create, merge and clear; k still being 1 rules out the SET, and
  // the index count rules out the schema command.
  EXPECT_EQ(count("MATCH (n) RETURN n"), 1u);
  EXPECT_EQ(count("MATCH (p:P {k: 1}) RETURN p"), 1u);
  EXPECT_EQ(count("SHOW INDEXES"), indexes);
  // Free again: every road runs.
  for (const auto& [name, write] : writes) {
    CountedWait wait(0);
    WriterWaitScope scope(wait);
    EXPECT_TRUE(write()) << name;
    EXPECT_EQ(wait.asked(), 0) << name;
  }
}

}  // namespace
}  // namespace zelk::database
