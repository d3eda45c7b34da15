// The parallel read road gives the rows of the sequential road, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/worker_pool.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;

// Runs the same statement on the worker pool and on the calling thread and requires identical
// rows, order and error text. Scans, filters and projections go through run_parallel and are
// compared with the fixture's own lines; grouping and top-k go through run_folds, which executes
// one compiled plan both ways. Since equal answers alone would not show that any work was split,
// many tests also watch the detail::parallel_runs() counter move or stand still. The data is sized
// around the split threshold and arranged so that chunk borders, ties, overflows and errors fall
// where a careless merge would show.
ParallelRun run_parallel(const ReadFixture& f, const std::string& text) {
  const CompiledQuery q = f.compile(text);
  EXPECT_TRUE(plan_is_parallel_safe(q)) << text;
  return run_parallel_plan(f, q.plan);
}

// Every property and label follows from i, so expected counts can be worked out: node 9 is :A:O
// with x = 2, node 10 is :B:E with x = 3.
void fill(ReadFixture& f, int n) {
  for (int i = 0; i < n; ++i) {
    f.node({i % 3 == 0 ? "A" : "B", i % 2 == 0 ? "E" : "O"}, {{"x", std::int64_t{i % 7}}, {"i", std::int64_t{i}}});
  }
}

TEST(ParallelRoad, ThresholdAndOrder) {
  // The threshold is inclusive and counts candidates, not results: of 20000 nodes only 11428 pass
  // n.x > 2, and the run still splits.
  for (int n : {19999, 20000}) {
    ReadFixture f;
    fill(f, n);
    const std::string q = "MATCH (n) WHERE n.x > 2 RETURN n.i AS i, n.x * 2 AS y";
    const ParallelRun par = run_parallel(f, q);
    EXPECT_EQ(par.parallel, n == 20000) << n;
    EXPECT_EQ(par.lines, f.lines(q)) << n;
  }
}

TEST(ParallelRoad, ScansAndHydration) {
  ReadFixture f;
  fill(f, 24000);
  // The label scans differ widely in size: of 24000 nodes, 8000 are :A and 4000 are :A:E. The loop
  // therefore compares only rows and errors and does not ask whether a query split.
  for (const char* q : {
           "MATCH (n) RETURN n.i AS i",
           "MATCH (n:A:E) RETURN n.i AS i",
           "MATCH (n:A|O) WHERE n.i % 5 = 1 RETURN n.i AS i",
           "MATCH (n:B {x: 3}) RETURN n.i AS i",
           "MATCH (n) WHERE n.i >= 23990 RETURN n",
           "MATCH (n) WHERE 1 RETURN n",
           "MATCH (n) RETURN DISTINCT n.x AS x",
           "MATCH (n) WITH DISTINCT n.x AS x WHERE x > 3 RETURN x * 10 AS y",
           "MATCH (n:A {x: 1}) MATCH (m:A {x: 2}) WHERE m.i < 600 RETURN n.i AS a, m.i AS b",
           "MATCH (n) WITH n MATCH (n:A) RETURN n.i AS i",
       }) {
    const ParallelRun par = run_parallel(f, q);
    EXPECT_EQ(par.lines, f.lines(q)) << q;
    EXPECT_TRUE(par.error.empty()) << q;
  }
  // The loop would also pass if this query had stayed on one thread, so the split is checked
  // separately: a constant filter must not prevent it.
  EXPECT_TRUE(run_parallel(f, "MATCH (n) WHERE 1 RETURN n").parallel);
}

TEST(ParallelRoad, InListPropertyScansStayOnTheCallingThread) {
  ReadFixture f;
  fill(f, 21000);
  PhysicalPlan plan;
  // Built by hand to place a list, holding just 1, where the scan expects its key.
  plan.ops.push_back(NodeByPropertyScanExec{std::nullopt, VarId(0), {{"B"}}, "x",
                                            ResolvedExpr::List{{analyzer::literal_integer(1)}}, true});
  plan.root = 0;
  const Executor ex(f.graph, f.params);
  const std::uint64_t before = detail::parallel_runs();
  auto rows = ex.execute_node_parallel_safe(plan, 0);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(detail::parallel_runs(), before);
  // Of 21000 nodes, 3000 have x = 1 (i % 7 = 1). A third of those are multiples of 3 and so :A,
  // which leaves 2000 :B.
  EXPECT_EQ(rows->size(), 2000u);
}

TEST(ParallelRoad, BoundVariablesAndErrors) {
  ReadFixture f;
  fill(f, 20000);
  const Executor ex(f.graph, f.params);

  // From 19000 on the division decides, and only node 19500 divides by zero. One failing row late
  // in the input must fail the whole run.
  const ParallelRun failed = run_parallel(f, "MATCH (n) WHERE n.i < 19000 OR 1 / (n.i - 19500) > 0 RETURN n");
  EXPECT_EQ(failed.error, "integer division by zero");

  PhysicalPlan expand;
  expand.ops.push_back(NodeScanExec{std::nullopt, VarId(0)});
  ExpandExec e;
  e.input = 0;
  e.src = VarId(0);
  e.dst = VarId(1);
  expand.ops.push_back(e);
  expand.root = 1;
  // Called without asking plan_is_parallel_safe first, this entry point reports an expand as an
  // error instead of falling back to the sequential road. Callers have to check the plan
  // beforehand.
  auto unsupported = ex.execute_rows_parallel_safe(expand);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().display(), "parallel-safe executor called with unsupported operator");
  EXPECT_FALSE(plan_is_parallel_safe(f.compile("MATCH (n) RETURN n ORDER BY n.i")));
  EXPECT_FALSE(plan_is_parallel_safe(f.compile("RETURN 1 AS x UNION RETURN 2 AS x")));
}

// The rows of a statement with grouping and top-k sorting spread over the
// worker pool (Executor::execute_rows), and the same on the calling thread
// alone (execute_node runs no fold in parallel), each as lines.
struct FoldRuns {
  std::vector<std::string> parallel;
  std::vector<std::string> sequential;
  bool went_parallel = false;
};

// Turns a failure into a single "error: ..." line, so that a failed run can be compared with the
// same equality as a successful one. It takes the rows by value because hydration changes them in
// place and projection then consumes them.
std::vector<std::string> as_lines(const Executor& ex,
                                  std::expected<std::vector<Row>, ExecutorError> rows) {
  if (!rows) return {"error: " + rows.error().display()};
  for (Row& row : *rows) {
    // One row that cannot be hydrated replaces the whole result; rows already done are not shown.
    if (auto refused = ex.hydrate_row(row)) return {"error: " + refused->display()};
  }
  return shown_lines(project_rows(std::move(*rows)).arrays);
}

// Both runs share one compiled plan and one executor, so a difference can only come from how the
// plan is executed.
FoldRuns run_folds(const ReadFixture& f, const std::string& text) {
  const CompiledQuery q = f.compile(text);
  const Executor ex(f.graph, f.params);
  FoldRuns out;
  const std::uint64_t before = detail::parallel_runs();
  out.parallel = as_lines(ex, ex.execute_rows(q.plan));
  // Must be read before the sequential run below, so that the counter reflects the first run
  // alone.
  out.went_parallel = detail::parallel_runs() != before;
  out.sequential = as_lines(ex, ex.execute_node(q.plan, q.plan.root));
  return out;
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ParallelFolds, GroupingAndTopKGiveTheRowsOfTheSequentialRun) {
  ReadFixture f;
  fill(f, 61000);  // 20334 nodes :A, enough to split
  for (const char* q : {
           "MATCH (n) RETURN n.x AS x, count(*) AS c, count(n.i) AS ci, sum(n.i) AS s, "
           "avg(n.i) AS a, min(n.i) AS lo, max(n.i) AS hi",
           "MATCH (n:A) WHERE n.i % 5 = 1 RETURN count(*) AS c",
           "MATCH (n:A:E) RETURN sum(n.x) AS s, max(n.i) AS hi",
           "MATCH (n) WITH n.i % 11 AS k, n WHERE k > 3 RETURN k, max(n.x) AS m",
           "MATCH (n) RETURN n.i AS i ORDER BY n.x DESC, i LIMIT 15",
           "MATCH (n) RETURN n.i AS i, n.x AS x ORDER BY x LIMIT 30",
           "MATCH (n:B) RETURN n.x AS x ORDER BY x DESC SKIP 5 LIMIT 7",
           "MATCH (n) RETURN n ORDER BY n.x, n.i DESC LIMIT 3",
           "MATCH (n) RETURN n.i AS i ORDER BY i SKIP 2 LIMIT 0",
       }) {
    const FoldRuns runs = run_folds(f, q);
    // Candidates, not matches, decide the split: only 10167 nodes are both :A and :E, yet that
    // query is expected to go parallel.
    EXPECT_TRUE(runs.went_parallel) << q;
    EXPECT_EQ(runs.parallel, runs.sequential) << q;
    // Two empty results would compare equal and prove nothing, so a query may come back empty only
    // if it has LIMIT 0.
    EXPECT_FALSE(runs.parallel.empty() && std::string(q).find("LIMIT 0") == std::string::npos) << q;
  }
  // Too few candidates, a collected aggregate, an unbounded sort: one
  // thread; LIMIT 0 without SKIP runs nothing.
  for (const char* q : {"MATCH (n:A:E) WHERE n.i < 100 WITH n MATCH (m:A) RETURN count(*) AS c",
                        "MATCH (n) RETURN n.x AS x, collect(n.i)[0] AS first",
                        "MATCH (n) RETURN n.i AS i ORDER BY i DESC",
                        "MATCH (n) RETURN n.i AS i ORDER BY i LIMIT 0"}) {
    const FoldRuns runs = run_folds(f, q);
    EXPECT_FALSE(runs.went_parallel) << q;
    EXPECT_EQ(runs.parallel, runs.sequential) << q;
  }
}

TEST(ParallelFolds, EqualExtremesAndTiesKeepTheFirstRow) {
  ReadFixture f;
  // Equal values of two kinds, the float one first seen in a later chunk.
  for (int i = 0; i < 22000; ++i) {
    // Int 1 and float 1.0 compare equal but print differently, so the printed value tells which
    // row an extreme was taken from.
    f.node({"P"}, {{"y", i < 15000 ? store::PropertyValue(std::int64_t{1}) : store::PropertyValue(1.0)},
                   {"i", std::int64_t{i}}});
  }
  for (const char* q : {"MATCH (n) RETURN max(n.y) AS hi, min(n.y) AS lo",
                        "MATCH (n) RETURN n.i AS i ORDER BY n.y LIMIT 4",
                        "MATCH (n) RETURN n.i AS i ORDER BY n.y DESC LIMIT 4",
                        // Keys read off the records: chunks share their
                        // cut-offs, and a row equal to another chunk's
                        // k-th key still wins when it comes first.
                        "MATCH (n) RETURN n.i AS i, n.y AS y ORDER BY y LIMIT 4",
                        "MATCH (n) RETURN n.y AS y, n.i AS i ORDER BY y DESC LIMIT 4"}) {
    const FoldRuns runs = run_folds(f, q);
    EXPECT_TRUE(runs.went_parallel) << q;
    EXPECT_EQ(runs.parallel, runs.sequential) << q;
  }
  // All values tie, so node 0 must win and its Int prints as 1. A merge that let a later chunk
  // replace an equal value could return the float.
  EXPECT_EQ(run_folds(f, "MATCH (n) RETURN max(n.y) AS hi").parallel, (std::vector<std::string>{"1"}));
  EXPECT_EQ(run_folds(f, "MATCH (n) RETURN n.i AS i, n.y AS y ORDER BY y DESC LIMIT 2").parallel,
            (std::vector<std::string>{"0 | 1", "1 | 1"}));
  // The least key first turns up late in the first chunk, after the later
  // chunks have cut at that very key.
  ReadFixture late;
  // Chunks hold at least 2048 candidates, so node 1500, the first with y = 1, still lies in the
  // first one. Later chunks hold nothing but 1s and may set the cut-off at 1 early; if rows equal
  // to the cut-off were dropped, 1500 and 1501 would be lost.
  for (int i = 0; i < 22000; ++i) {
    late.node({"P"}, {{"y", std::int64_t{i < 1500 ? 2 : 1}}, {"i", std::int64_t{i}}});
  }
  const FoldRuns runs = run_folds(late, "MATCH (n) RETURN n.i AS i, n.y AS y ORDER BY y LIMIT 2");
  EXPECT_TRUE(runs.went_parallel);
  EXPECT_EQ(runs.parallel, (std::vector<std::string>{"1500 | 1", "1501 | 1"}));
}

TEST(ParallelFolds, SumsOverflowExactlyWhereTheSequentialRunWould) {
  // Nodes not listed in values get no v, and sum skips nulls, so the running total changes only at
  // the listed nodes, in index order.
  struct Case {
    std::vector<std::pair<int, std::int64_t>> values;  // node index -> v
    std::string want;
  };
  // Chunks hold at least 2048 candidates, a few chunks per pool thread: on
  // two or more threads nodes 0 and 3000 fall in different chunks.
  const std::vector<Case> cases = {
      {{{0, kMax}, {3000, 1}}, "error: sum() overflowed"},             // across chunks
      {{{0, -5}, {3000, kMax}, {3001, 1}}, std::to_string(kMax - 4)},  // only inside a chunk
      {{{0, kMax}, {3000, 1}, {3001, -5}}, "error: sum() overflowed"},  // a passing prefix counts
      {{{0, -kMax}, {3000, -3}, {5000, kMax}}, "error: sum() overflowed"},
      {{{0, -kMax}, {3000, kMax}, {5000, -kMax}}, std::to_string(-kMax)},
  };
  // In the second case the total goes -5, kMax - 5, kMax - 4 and never overflows, although the
  // later chunk alone would reach kMax + 1. In the third, kMax + 1 is reached on the way, so it
  // fails even though the full sum, kMax - 4, would fit. Neither chunk subtotals nor the final sum
  // can decide; the merge has to know the range of the prefixes.
  for (const Case& c : cases) {
    ReadFixture f;
    for (int i = 0; i < 21000; ++i) {
      Props props = {{"i", std::int64_t{i}}};
      for (const auto& [at, v] : c.values) {
        if (at == i) props.push_back({"v", v});
      }
      f.node({"P"}, props);
    }
    const FoldRuns runs = run_folds(f, "MATCH (n) RETURN sum(n.v) AS s");
    EXPECT_TRUE(runs.went_parallel);
    // The sequential answer is pinned to the worked-out value first, so the two roads cannot agree
    // on a wrong one.
    EXPECT_EQ(runs.sequential, (std::vector<std::string>{c.want}));
    EXPECT_EQ(runs.parallel, runs.sequential) << c.want;
  }
}

TEST(ParallelFolds, FloatSumsAndErrorsFollowTheSequentialRun) {
  ReadFixture f;
  for (int i = 0; i < 21000; ++i) {
    // Float addition depends on order, and these values round at nearly every step. Adding up
    // per-chunk subtotals could change the last digits, which the comparison of lines would catch.
    f.node({"P"}, {{"f", 0.1 * (i % 13) + 1e-9 * i}, {"i", std::int64_t{i}}, {"x", std::int64_t{i % 3}}});
  }
  for (const char* q : {"MATCH (n) RETURN n.x AS x, sum(n.f) AS s, avg(n.f) AS a",
                        "MATCH (n) RETURN sum(n.f + n.i) AS s",
                        "MATCH (n) RETURN sum(1 / (n.i - 20500)) AS s",
                        "MATCH (n) WHERE n.i > 3 OR 1 / (n.i - 1) > 0 RETURN count(*) AS c",
                        "MATCH (n) RETURN n.i AS i ORDER BY 1 / (n.i - 20999) LIMIT 3",
                        "MATCH (n) RETURN n.i / (n.i - 9000) AS q ORDER BY q LIMIT 3"}) {
    // The divisors reach zero at different places: node 1 at the start, 9000 in the middle, 20500
    // and 20999 near the end. Whether a run split is not checked here, only that the outcomes
    // match.
    const FoldRuns runs = run_folds(f, q);
    EXPECT_EQ(runs.parallel, runs.sequential) << q;
  }
  // Pins the error itself, since the loop would also accept two runs that both missed it.
  EXPECT_EQ(run_folds(f, "MATCH (n) RETURN sum(1 / (n.i - 20500)) AS s").parallel,
            (std::vector<std::string>{"error: integer division by zero"}));
}

// Grouping and top-k straight over a scan read each node's values off its
// record (no row per node): every kind of key and argument, absent and
// unknown properties, and keys asked for twice answer as row by row.
TEST(ParallelFolds, FoldsReadingNodesAnswerAsTheRows) {
  ReadFixture f;
  for (int i = 0; i < 31000; ++i) {
    const char* city = i % 4 == 0 ? "Ash" : i % 4 == 1 ? "Elm" : "Oak";
    Props props = {{"i", std::int64_t{i}}, {"c", std::string(city)}};
    // Absent on every fifth node, so x forms a null group and count(n.x) falls below count(*).
    if (i % 5 != 0) props.push_back({"x", std::int64_t{i % 6}});
    if (i % 7 == 0) {
      // Mixes floats and Ints under one key: node 14 holds 2.5, node 7 holds 2, and nodes that are
      // not multiples of 7 hold nothing.
      props.push_back({"x2", i % 2 == 0 ? store::PropertyValue(2.5)
                                        : store::PropertyValue(std::int64_t{2})});
    }
    if (i % 9 == 0) props.push_back({"t", std::string(1 + i % 3, 'z')});
    f.node({"P", i % 3 == 0 ? "R" : "Q"}, props);  // 20667 nodes :Q
  }
  // Leaves a gap in the ids near the start, which a fold reading records directly has to skip.
  ASSERT_TRUE(f.graph.delete_node(4));
  for (const char* q : {
           "MATCH (n:P) RETURN n.c AS c, count(*) AS k, avg(n.x) AS a, min(n.t) AS lo, max(n.i) AS hi",
           "MATCH (n) RETURN n.x AS x, count(n.x) AS k, sum(n.x2) AS s, count(n.nokey) AS none",
           "MATCH (n) RETURN n.x2 AS x2, n.c AS c, count(*) AS k",
           "MATCH (n) RETURN n.t AS t, n.t AS again, max(n.t) AS m, sum(n.i) AS s",
           "MATCH (n) RETURN n.nokey AS z, count(*) AS k, min(n.x) AS lo",
           "MATCH (n:Q) RETURN count(*) AS k, avg(n.i) AS a, max(n.c) AS m",
           "MATCH (n:P:Q) RETURN n.c AS c, count(*) AS k",
           "MATCH (n) RETURN n.i AS i, n.x AS x ORDER BY x DESC, i LIMIT 10",
           "MATCH (n) RETURN n.i AS i, n.x AS x ORDER BY x, i DESC LIMIT 7",
           "MATCH (n) RETURN n.i AS i, n.t AS t ORDER BY t, i DESC LIMIT 6",
           "MATCH (n) RETURN n.i AS i, n.x2 AS x2 ORDER BY x2 DESC, i LIMIT 5",
           "MATCH (n:P) RETURN n.i AS i, n.nokey AS z ORDER BY z, i LIMIT 4",
           "MATCH (n) RETURN n.c AS c, n.x AS x, n.i AS i ORDER BY c DESC, x, i DESC LIMIT 8",
       }) {
    const FoldRuns runs = run_folds(f, q);
    EXPECT_TRUE(runs.went_parallel) << q;
    EXPECT_EQ(runs.parallel, runs.sequential) << q;
  }
}

TEST(ParallelFolds, TopKOverColumnsFollowsWritesIntoAFewChunks) {
  ReadFixture f;
  for (int i = 0; i < 40000; ++i) {
    Props props = {{"i", std::int64_t{i}}};
    // Leaves five nodes without x: 0, 9001, 18002, 27003 and 36004. They sort first in descending
    // order.
    if (i % 9001 != 0) props.push_back({"x", std::int64_t{i % 50}});
    f.node({"P"}, props);
  }
  const char* queries[] = {
      "MATCH (n:P) RETURN n.i AS i, n.x AS x ORDER BY x DESC, i LIMIT 10",
      "MATCH (n:P) RETURN n.i AS i, n.x AS x ORDER BY x, i DESC LIMIT 10",
      "MATCH (n:P) RETURN n.i AS i, n.y AS y ORDER BY y DESC, i LIMIT 10",
  };
  // Run again after each change to the data, so the same three queries meet columns that are new,
  // reused and partly out of date.
  auto check = [&] {
    for (const char* q : queries) {
      const FoldRuns runs = run_folds(f, q);
      EXPECT_TRUE(runs.went_parallel) << q;
      EXPECT_EQ(runs.parallel, runs.sequential) << q;
    }
  };
  for (int i = 0; i < 40000; i += 3) {
    // Only every third node gets a y, so its column has gaps throughout and descending order by y
    // starts with nulls.
    ASSERT_TRUE(f.graph.set_node_property(static_cast<std::uint64_t>(i), "y",
                                          store::PropertyValue(std::int64_t{i % 17})));
  }
  // One Int past 32 bits: y's column keeps 8 bytes a node.
  ASSERT_TRUE(f.graph.set_node_property(3000, "y", store::PropertyValue(std::int64_t{1} << 40)));
  check();  // builds the columns
  // Nothing has changed since the last call, so this one can answer from columns that already
  // exist.
  check();
  // New winners and losers in three chunks of slots, a deleted winner, a
  // node left without its key: those chunks read records, the rest columns.
  ASSERT_TRUE(f.graph.set_node_property(1030, "x", store::PropertyValue(std::int64_t{70})));
  // Node 1031 is not a multiple of 3 and had no y until now, so this write adds a value as well as
  // a new maximum.
  ASSERT_TRUE(f.graph.set_node_property(1031, "y", store::PropertyValue(std::int64_t{90})));
  // Below the previous minimum of 0, so it must come first among the non-null keys in ascending
  // order.
  ASSERT_TRUE(f.graph.set_node_property(20001, "x", store::PropertyValue(std::int64_t{-3})));
  ASSERT_TRUE(f.graph.delete_node(39049));
  // Becomes the sixth node without x, next to the five left out at the start.
  f.graph.remove_node_property(20002, "x");
  check();
  // Nulls come first in descending order (six nodes); the new winner right
  // after them.
  const std::vector<std::string> top = run_folds(f, queries[0]).parallel;
  // Six nulls fill the first places, which puts node 1030 seventh, inside LIMIT 10. Its old value
  // was 30, so an out-of-date column would leave it out.
  EXPECT_NE(std::find(top.begin(), top.end(), "1030 | 70"), top.end());
}

TEST(ParallelFolds, WorkersSeeTheStatementClock) {
  ReadFixture f;
  fill(f, 21000);
  // The scope is opened on the calling thread, and workers must take over its reading instead of
  // the real time. The expected result is 1000000 * 1000 + 5000000 / 1000000 = 1000000005, that
  // is, seconds and nanoseconds turned into milliseconds.
  const builtins::temporal::StatementClockScope clock(
      builtins::temporal::WallClockReading{1000000, 5000000});
  const CompiledQuery road = f.compile("MATCH (n) WHERE n.i >= 0 RETURN timestamp() AS t");
  const Executor ex(f.graph, f.params);
  auto rows = ex.execute_rows_parallel_safe(road.plan);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 21000u);
  // Variable 0 is n, so the projected t is variable 1. Every row is checked, since a single worker
  // with its own clock would spoil only its own rows.
  for (const Row& row : *rows) ASSERT_EQ(row.get(VarId(1))->as_int(), 1000000005) << show(*row.get(VarId(1)));
  // Equal min and max show that all chunks used the same reading; one stray value would move one
  // of the two.
  const FoldRuns folds = run_folds(f, "MATCH (n) RETURN min(timestamp()) AS lo, max(timestamp()) AS hi");
  EXPECT_TRUE(folds.went_parallel);
  EXPECT_EQ(folds.parallel, (std::vector<std::string>{"1000000005 | 1000000005"}));
}

}  // namespace
}  // namespace zelk::executor::test
