// Streaming aggregation through the cursors.
#include <gtest/gtest.h>

#include "executor/profile.hpp"
#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

// An aggregation with no grouping key yields one row even when no input arrives, while one with a
// key yields a row per group and so none here.
TEST(PullAggregate, EmptyInputs) {
  PullFixture f;
  // Each function shows its own starting value: count and sum give 0, avg, min and max give null,
  // and collect gives an empty list.
  EXPECT_EQ(f.both("UNWIND [] AS x RETURN count(*) AS c, sum(x) AS s, avg(x) AS a, min(x) AS lo, "
                   "max(x) AS hi, collect(x) AS l"),
            (Lines{"0 | 0 | null | null | null | []"}));
  EXPECT_EQ(f.both("UNWIND [] AS x RETURN x AS k, count(*) AS c"), (Lines{}));
}

TEST(PullAggregate, SumsAndAverages) {
  PullFixture f;
  // One float makes the whole sum a float: 1 + 2.5 = 3.5. With integers only, the sum stays an
  // integer (3) while avg still divides as a float (1.5).
  EXPECT_EQ(f.both("UNWIND [1, 2.5] AS x RETURN sum(x) AS s"), (Lines{"3.5"}));
  EXPECT_EQ(f.both("UNWIND [1, 2] AS x RETURN sum(x) AS s, avg(x) AS a"), (Lines{"3 | 1.5"}));
  // sum passes over null, strings and booleans without failing, so it stays 0. count(x) leaves out
  // only the null, hence 2.
  EXPECT_EQ(f.both("UNWIND [null, 'a', true] AS x RETURN sum(x) AS s, count(x) AS c"),
            (Lines{"0 | 2"}));
  // The exact total, 9223372036854775803, would fit in 64 bits, but the running sum leaves the
  // range at the second value, and the later -5 does not undo that.
  EXPECT_EQ(f.pull_error("UNWIND [9223372036854775807, 1, -5] AS x RETURN sum(x) AS s"),
            "sum() overflowed");
  EXPECT_EQ(f.pull_error("UNWIND [9223372036854775807, 1] AS x RETURN avg(x) AS s"),
            "avg() overflowed");
  // Durations and numbers can't share one total, whichever comes first; the next case reverses the
  // order.
  EXPECT_EQ(f.pull_error("UNWIND [duration('P1D'), 1] AS x RETURN sum(x) AS s"),
            "sum() can't add durations and numbers");
  EXPECT_EQ(f.pull_error("UNWIND [1, duration('P1D')] AS x RETURN avg(x) AS s"),
            "avg() can't add durations and numbers");
  // No expected text is given, so this relies on the comparison that both() makes between the two
  // executors.
  f.both("UNWIND [duration('P1M'), duration('PT36H')] AS x RETURN sum(x) AS s, avg(x) AS a");
}

TEST(PullAggregate, GroupsComeOutInValueOrderAndStayApart) {
  PullFixture f;
  // 1 and 1.0 are one group, the first value met standing for it.
  EXPECT_EQ(f.both("UNWIND [3, 1, 1.0, 'a', 1, null, 3] AS k RETURN k, count(*) AS c"),
            (Lines{"null | 1", "1 | 3", "3 | 2", "'a' | 1"}));
  // With the input order turned round, the floats are met first and so become the printed keys.
  EXPECT_EQ(f.both("UNWIND [3.0, 1.0, 1, 3] AS k RETURN k, count(*) AS c"), (Lines{"1.0 | 2", "3.0 | 2"}));
  // The number rule reaches into lists and maps: 2 and 2.0 inside a list, or 1 and 1.0 under the
  // same map key, still fall into one group.
  EXPECT_EQ(f.both("UNWIND [[1, 2], [1, 2.0], {a: 1.0}, {a: 1}] AS k RETURN k, count(*) AS c"),
            (Lines{"[1, 2] | 2", "{a: 1.0} | 2"}));
  f.both("UNWIND [[1, 2], [1, 2.0], {a: 1}, {a: 1.0}, date('2020-01-01'), '2020-01-01'] AS k "
         "RETURN k, count(*) AS c");
  // Aggregates that need their values (collect, DISTINCT, percentiles).
  EXPECT_EQ(f.both("UNWIND [2, 1, 2, 3] AS x RETURN x % 2 AS k, collect(x) AS l, "
                   "count(DISTINCT x) AS d ORDER BY k"),
            (Lines{"0 | [2, 2] | 1", "1 | [1, 3] | 2"}));
  f.both("UNWIND range(1, 10) AS x RETURN percentileCont(x, 0.5) AS p, stdev(x) AS s, "
         "percentileDisc(x, 0.3) AS d");
  // 1 and 1.0 tie for the minimum, and the value met first is the one returned.
  EXPECT_EQ(f.both("UNWIND [1, 1.0, 2] AS x RETURN max(x) AS m, min(x) AS n"), (Lines{"2 | 1"}));
}

TEST(PullAggregate, ACountOfAScanComesFromTheStore) {
  PullFixture f;
  // Even values of i get label E, so 25 of the 50 nodes match.
  for (int i = 0; i < 50; ++i) f.node({i % 2 == 0 ? "E" : "O"});
  const std::string text = "MATCH (n:E) RETURN count(*) AS c";
  auto collector = std::make_shared<MetricsCollector>();
  {
    // The guard's block ends before the plan is examined, so the collector sees just this one
    // call.
    CollectorGuard guard(collector);
    EXPECT_EQ(f.both(text), (Lines{"25"}));
  }
  const compiler::CompiledQuery query = f.compile(text);
  // Metrics are keyed by an operator's position in plan.ops. An absent key for the label scan
  // means it never reported a pull, so the count of 25 was obtained without walking the nodes.
  for (std::size_t i = 0; i < query.plan.ops.size(); ++i) {
    if (query.plan.ops[i].is<compiler::NodeByLabelScanExec>()) {
      EXPECT_FALSE(collector->snapshot().contains(i)) << "the scan ran";
    }
  }
  EXPECT_EQ(f.both("MATCH (n) RETURN count(n) AS c"), (Lines{"50"}));
}

TEST(PullAggregate, GroupingErrorsFailTheStatement) {
  PullFixture f;
  // The first row evaluates and the second divides by zero. The groups built so far must not come
  // out as a partial result, and the message must equal the read executor's. The same holds below
  // for an aggregate's argument.
  const std::string bad_key = "UNWIND [1, 0] AS x RETURN 1 / x AS k, count(*) AS c";
  EXPECT_NE(f.pull_error(bad_key), "");
  EXPECT_EQ(f.pull_error(bad_key), f.error(bad_key));
  const std::string bad_arg = "UNWIND [1, 0] AS x RETURN sum(1 / x) AS s";
  EXPECT_NE(f.pull_error(bad_arg), "");
  EXPECT_EQ(f.pull_error(bad_arg), f.error(bad_arg));
}

}  // namespace
}  // namespace zelk::executor::test
