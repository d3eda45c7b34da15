// Operator chains as long as a statement: a chain longer than a statement
// may hold is refused by the read executor, the cursors and the write
// executor alike, naming the limit, with nothing changed; a chain within it
// runs from a thread of any stack, on a helper with room when the caller's
// stack cannot hold it.
#include "executor/chain_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "executor/pull/pull_support.hpp"
#include "executor/write/write_fixture.hpp"
#include "sanitized.hpp"
#include "signal_test_support.hpp"
#include "util/signal_wait.hpp"

namespace zelk::executor::test {
namespace {

constexpr std::size_t kSmallStack = 256 * 1024;
// A usual main thread's stack; a sanitized build's frames are several times
// larger, so it gets the room they take.
constexpr std::size_t kMainStack =
    (build_info::kAddressSanitized || build_info::kThreadSanitized ? 4 : 1) * 8 * 1024 * 1024;

std::string unwinds(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "UNWIND [1] AS x" + std::to_string(i) + " ";
  return text + "RETURN count(*) AS c";
}

std::string withs(std::size_t n) {
  std::string text = "WITH 0 AS v ";
  for (std::size_t i = 0; i < n; ++i) text += "WITH v + 1 AS v ";
  return text + "RETURN v";
}

std::string sets(std::size_t n) {
  std::string text = "MATCH (a:A) ";
  for (std::size_t i = 0; i < n; ++i) {
    text += "SET a.p" + std::to_string(i) + " = " + std::to_string(i) + " ";
  }
  return text;
}

std::string refusal(std::size_t operators) {
  return "query plan too deep: " + std::to_string(operators) +
         " chained operators, and a statement may hold at most 10000 chained operators";
}

TEST(ChainGuard, APlanCountsItsLongestChainOfOperators) {
  ReadFixture f;
  // Argument, two UNWINDs, the aggregation.
  EXPECT_EQ(plan_chain_depth(f.compile(unwinds(2)).plan), 4u);
  EXPECT_EQ(plan_chain_depth(f.compile(unwinds(500)).plan), 502u);
  // An inner plan counts below its OPTIONAL MATCH: the outer scan, then the
  // inner scan and two expansions, the join, the projection.
  EXPECT_EQ(plan_chain_depth(f.compile("MATCH (a) OPTIONAL MATCH (a)-->(b)-->(c) RETURN a").plan), 5u);
  // The compiled statement carries its longest chain, UNION parts included.
  EXPECT_EQ(f.compile(unwinds(3) + " UNION ALL " + unwinds(7)).chain_depth, 9u);
}

TEST(ChainGuard, EveryRoadRefusesAChainPastTheLimitByName) {
  PullFixture f;
  std::string read_error;
  std::string pull_error;
  std::vector<std::string> short_read;
  std::vector<std::string> short_pull;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    read_error = f.error(unwinds(20000));
    pull_error = f.pull_error(withs(20000));
    short_read = f.lines(unwinds(30));
    short_pull = f.pull(withs(30));
  });
  EXPECT_NE(read_error.find(refusal(20002)), std::string::npos) << read_error;
  EXPECT_NE(pull_error.find(refusal(20003)), std::string::npos) << pull_error;
  EXPECT_EQ(short_read, (std::vector<std::string>{"1"}));
  EXPECT_EQ(short_pull, (std::vector<std::string>{"30"}));
}

// n SET clauses, each followed by a REMOVE: every clause an operator of
// its own, recursed through when the chain runs.
std::string sets_and_removes(std::size_t n) {
  std::string text = "MATCH (a:A) ";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "SET a.p" + k + " = " + k + " REMOVE a.q" + k + " ";
  }
  return text;
}

TEST(ChainGuard, AWriteChainIsRefusedBeforeItWrites) {
  WriteFixture f;
  f.node({"A"});
  const std::string before = f.dump();
  std::string error;
  std::string after;
  std::vector<std::string> short_chain;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    error = f.fails(sets_and_removes(10000));
    after = f.dump();
    short_chain = f.exec(sets_and_removes(10) + "RETURN a.p9 AS p");
  });
  // The label scan, the SETs and the REMOVEs.
  EXPECT_NE(error.find(refusal(20001)), std::string::npos) << error;
  EXPECT_EQ(after, before);
  EXPECT_EQ(short_chain, (std::vector<std::string>{"9"}));
}

TEST(ChainGuard, AChainAtTheLimitRunsOnEveryRoadFromASmallStack) {
  PullFixture f;
  WriteFixture w;
  w.node({"A"});
  std::vector<std::string> read;
  std::vector<std::string> pulled;
  std::vector<std::string> written;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    // Argument, 9998 UNWINDs, the aggregation: 10000 operators.
    read = f.lines(unwinds(9998));
    // The projection of the first WITH, 9997 more, the last: 9999.
    pulled = f.pull(withs(9997));
    // The label scan, 9998 SETs, the projection.
    written = w.exec(sets(9998) + "RETURN a.p9997 AS p, size(keys(a)) AS k");
  });
  EXPECT_EQ(read, (std::vector<std::string>{"1"}));
  EXPECT_EQ(pulled, (std::vector<std::string>{"9997"}));
  EXPECT_EQ(written, (std::vector<std::string>{"9997 | 9998"}));
}

TEST(ChainGuard, AChainRunOnAHelperKeepsTheStatementsDeadline) {
  // The helper that runs a chain the caller's stack cannot hold takes the
  // statement's per-thread state: a deadline already passed ends the run.
  ReadFixture f;
  std::string error;
  std::string short_error;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    // Installed by the statement's road around the run, not by the executor.
    const DeadlineScope passed(MonotonicClock::now() - std::chrono::seconds(1));
    error = f.error(unwinds(5000));
    short_error = f.error(unwinds(5));
  });
  EXPECT_EQ(error, short_error);
  EXPECT_NE(error.find("query deadline exceeded"), std::string::npos) << error;
}

TEST(ChainGuard, AMainThreadStackRunsTheLengthsThatRanBefore) {
  PullFixture f;
  WriteFixture w;
  w.node({"A"});
  std::vector<std::string> read;
  std::vector<std::string> pulled;
  std::vector<std::string> written;
  analyzer::testing::run_on_small_stack(kMainStack, [&] {
    read = f.lines(unwinds(4000));
    pulled = f.pull(withs(4000));
    written = w.exec(sets(3000) + "RETURN a.p2999 AS p");
  });
  EXPECT_EQ(read, (std::vector<std::string>{"1"}));
  EXPECT_EQ(pulled, (std::vector<std::string>{"4000"}));
  EXPECT_EQ(written, (std::vector<std::string>{"2999"}));
}

// A cursor tree is dropped by whichever thread ends its stream, which need
// not be the one that built it: tearing a long chain down takes no more
// stack than a few operators.
TEST(ChainGuard, ALongCursorChainIsReleasedOnASmallStack) {
  PullFixture f;
  PullFixture::Tree tree;
  analyzer::testing::run_on_small_stack(kMainStack, [&] { tree = f.open(withs(4000)); });
  ASSERT_NE(tree.cursor, nullptr);
  analyzer::testing::run_on_small_stack(kSmallStack, [&] { tree.cursor.reset(); });
  EXPECT_EQ(tree.cursor, nullptr);
}

// Rows 1, 2, ... of slot 0 up to `rows`, then the end; or a failure or an
// exception in place of row `fail_at`. Counts its pulls and the threads
// that pulled it, and calls its hook (when set) with each pull's number.
class CountingSource final : public RowSource {
 public:
  enum class Stop { End, Failure, Exception };
  CountingSource(std::int64_t rows, Stop stop, std::int64_t fail_at, std::int64_t& pulls,
                 std::set<std::thread::id>& threads)
      : rows_(rows), stop_(stop), fail_at_(fail_at), pulls_(pulls), threads_(threads) {}
  PullResult next_row(Row& out) override {
    threads_.insert(std::this_thread::get_id());
    const std::int64_t n = ++pulls_;
    if (hook_) hook_(n);
    if (stop_ != Stop::End && n == fail_at_) {
      if (stop_ == Stop::Exception) throw std::runtime_error("thrown at " + std::to_string(n));
      return std::unexpected(ExecutorError::runtime_error("failed at " + std::to_string(n)));
    }
    if (n > rows_) return false;
    out = row_of({{0, ZelkValue(n)}});
    return true;
  }
  void on_pull(std::function<void(std::int64_t)> hook) { hook_ = std::move(hook); }

 private:
  std::function<void(std::int64_t)> hook_;
  std::int64_t rows_;
  Stop stop_;
  std::int64_t fail_at_;
  std::int64_t& pulls_;
  std::set<std::thread::id>& threads_;
};

// A cursor whose chain the pulling thread's stack cannot hold is pulled on
// one helper for its life, in batches: the first row alone, then 2, 4, ...
// up to kMaxBatch rows a hop, handed out in order, then the end, failure or
// exception that stopped the batch after the rows before it.
TEST(ChainGuard, ALongCursorIsPulledInGrowingBatchesOnOneHelper) {
  using Stop = CountingSource::Stop;
  const std::size_t depth = compiler::kMaxChainedOperators;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    std::int64_t pulls = 0;
    std::set<std::thread::id> threads;
    ChainRoomSource source(std::make_unique<CountingSource>(500, Stop::End, 0, pulls, threads), depth);
    Row row;
    std::vector<std::int64_t> pulled_after;
    std::int64_t next = 1;
    for (;;) {
      PullResult got = source.next_row(row);
      ASSERT_TRUE(got.has_value());
      if (!*got) break;
      EXPECT_EQ(row.get(VarId{0})->as_int(), next++);
      pulled_after.push_back(pulls);
    }
    EXPECT_EQ(next, 501);
    // 1, then 2, 4, ..., 64 rows a batch.
    EXPECT_EQ(std::vector<std::int64_t>(pulled_after.begin(), pulled_after.begin() + 8),
              (std::vector<std::int64_t>{1, 3, 3, 7, 7, 7, 7, 15}));
    EXPECT_EQ(pulled_after[200], 255);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(ChainRoomSource::kMaxBatch, 64u);

    for (const Stop stop : {Stop::Failure, Stop::Exception}) {
      pulls = 0;
      ChainRoomSource failing(std::make_unique<CountingSource>(500, stop, 6, pulls, threads), depth);
      for (std::int64_t want = 1; want <= 5; ++want) {
        ASSERT_EQ(failing.next_row(row), PullResult(true));
        EXPECT_EQ(row.get(VarId{0})->as_int(), want);
      }
      if (stop == Stop::Failure) {
        const PullResult got = failing.next_row(row);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), "failed at 6");
      } else {
        EXPECT_THROW(failing.next_row(row), std::runtime_error);
      }
      // The batch stopped at the failure: nothing past it was pulled.
      EXPECT_EQ(pulls, 6);
    }
  });
  // A thread with the room pulls in place, a row at a time.
  analyzer::testing::run_on_small_stack(chain_stack_room(depth) + kMainStack, [&] {
    std::int64_t pulls = 0;
    std::set<std::thread::id> threads;
    ChainRoomSource source(std::make_unique<CountingSource>(5, Stop::End, 0, pulls, threads), depth);
    Row row;
    ASSERT_EQ(source.next_row(row), PullResult(true));
    ASSERT_EQ(source.next_row(row), PullResult(true));
    EXPECT_EQ(pulls, 2);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  });
}

// A signal handled on the pulling thread while it waits for a batch (the
// C handler of an interpreter's Ctrl-C) ends the batch after the row being
// computed: the pull answers, the next pulls hand out the rest of the
// batch in order, and the batches after it are whole again. No row is
// lost or pulled twice.
TEST(ChainGuard, ASignalToThePullerEndsTheBatchAfterTheCurrentRow) {
  using Stop = CountingSource::Stop;
  const signal_test::QuietSignal quiet;
  const std::size_t depth = compiler::kMaxChainedOperators;
  analyzer::testing::run_on_small_stack(kSmallStack, [&] {
    const pthread_t puller = pthread_self();
    std::int64_t pulls = 0;
    std::set<std::thread::id> threads;
    auto counting = std::make_unique<CountingSource>(300, Stop::End, 0, pulls, threads);
    // The 70th row, in the batch of rows 64 to 127, is computed until the
    // signals sent to the puller meanwhile reach it.
    counting->on_pull([puller](std::int64_t n) {
      if (n != 70) return;
      std::atomic<bool> seen{false};
      std::thread sender([&] { signal_test::signal_until(puller, seen); });
      while (!util::watched_stop().raised()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      seen = true;
      sender.join();
    });
    ChainRoomSource source(std::move(counting), depth);
    Row row;
    std::map<std::int64_t, std::int64_t> pulled_at;
    std::int64_t next = 1;
    for (;;) {
      PullResult got = source.next_row(row);
      ASSERT_TRUE(got.has_value());
      if (!*got) break;
      EXPECT_EQ(row.get(VarId{0})->as_int(), next);
      pulled_at[next++] = pulls;
    }
    EXPECT_EQ(next, 301);
    // Rows 64 to 70 came in the batch the signal ended, the next batch
    // pulled 64 rows from 71 on.
    EXPECT_EQ(pulled_at[64], 70);
    EXPECT_EQ(pulled_at[70], 70);
    EXPECT_EQ(pulled_at[71], 134);
    EXPECT_EQ(threads.size(), 1u);
  });
}

}  // namespace
}  // namespace zelk::executor::test
