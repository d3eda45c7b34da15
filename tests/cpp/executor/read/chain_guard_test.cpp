// Operator chains as long as a statement: a chain longer than a statement
// may hold is refused by the read executor, the cursors and the write
// executor alike, naming the limit, with nothing changed; a chain within it
// runs from a thread of any stack, on a helper with room when the caller's
// stack cannot hold it.
#include "executor/chain_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "analyzer/small_stack.hpp"
#include "executor/pull/pull_support.hpp"
#include "executor/write/write_fixture.hpp"
#include "sanitized.hpp"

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

}  // namespace
}  // namespace zelk::executor::test
