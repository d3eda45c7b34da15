// The pull pipeline core: synthetic cursors, drain, the deadline cursor,
// the openings of a compiled statement and the plan-shape helpers.
#include <gtest/gtest.h>

#include <chrono>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/pull/builder.hpp"
#include "executor/pull/deadline_source.hpp"
#include "executor/pull/rows/sort.hpp"
#include "executor/pull/shape.hpp"
#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

// These cursors share one contract: next_row fills the caller's row and returns true, returns
// false at the end, or returns an error. drain repeats the call until one of the last two.
TEST(PullCore, SyntheticCursorsAndDrain) {
  ArgumentSource argument;
  // The row starts with a value in slot 0, so the count of 0 after the pull proves that the
  // argument cursor overwrites what the caller passed in.
  Row row = row_of({{0, ZelkValue(std::int64_t{7})}});
  ASSERT_EQ(argument.next_row(row), PullResult(true));
  EXPECT_EQ(row.count(), 0u);
  EXPECT_EQ(argument.next_row(row), PullResult(false));
  // Asking again after the end is allowed and keeps giving false.
  EXPECT_EQ(argument.next_row(row), PullResult(false));

  std::vector<Row> rows;
  rows.push_back(row_of({{0, ZelkValue(std::int64_t{1})}}));
  rows.push_back(row_of({{0, ZelkValue(std::int64_t{2})}}));
  BufferedRowSource buffered(std::move(rows));
  auto all = drain(buffered);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(row_lines(std::move(*all)), (Lines{"1", "2"}));
  // drain has already consumed both rows, and the buffer does not start over.
  EXPECT_EQ(buffered.next_row(row), PullResult(false));

  FailingSource failing("boom");
  auto failed = drain(failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "boom");
}

TEST(PullCore, AnEmptyGraphDrainsToNoRows) {
  PullFixture f;
  auto rows = f.pull_rows("MATCH (n) RETURN n");
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
}

// Opening a statement touches flags kept per thread. The two entry points differ:
// compiled_to_streaming leaves an earlier evaluation error in place, while open_compiled clears
// it. Neither leaves the stable-store flag set.
TEST(PullCore, OpeningsRestoreTheThreadState) {
  PullFixture f;
  const compiler::CompiledQuery query = f.compile("UNWIND [1] AS x RETURN x");
  // Planted before the first opening so that the checks below can tell keeping an error from
  // clearing it.
  set_eval_error("left over");
  auto kept = compiled_to_streaming(query, f.graph, f.params);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(has_eval_error());
  EXPECT_FALSE(store_is_stable());
  PullExecutor executor(f.graph, f.params);
  auto opened = executor.open_compiled(query);
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(has_eval_error());
  EXPECT_FALSE(store_is_stable());
  // A failed build restores it too.
  PullExecutor failing(f.graph, f.params);
  // A negative LIMIT is found while the cursors are being built, which exercises the early exit
  // from open_compiled.
  EXPECT_FALSE(failing.open_compiled(f.compile("RETURN 1 AS x LIMIT -1")).has_value());
  EXPECT_FALSE(store_is_stable());
}

TEST(PullCore, NoDeadlineAddsNoCursor) {
  auto inner = std::make_unique<ArgumentSource>();
  RowSource* raw = inner.get();
  // Comparing raw pointers shows that wrap handed back the very same object, so a statement
  // without a deadline pays nothing per pull.
  EXPECT_EQ(DeadlineSource::wrap(std::move(inner), std::nullopt).get(), raw);
}

// The clock is read on every 64th pull, not on each one. Although the deadline passed a second
// ago, 63 rows still come through.
TEST(PullCore, APassedDeadlineFailsThe64thPullWithoutPullingTheInput) {
  // The cursor also reacts to the thread's tripped flag, so a leftover from another test would end
  // the pulls early.
  clear_eval_tripped();
  std::uint64_t pulls = 0;
  auto inner = std::make_unique<CountingSource>(empty_rows(100), &pulls);
  RowSourcePtr cursor =
      DeadlineSource::wrap(std::move(inner), MonotonicClock::now() - std::chrono::seconds(1));
  Row row;
  for (int i = 1; i < 64; ++i) ASSERT_EQ(cursor->next_row(row), PullResult(true)) << i;
  EXPECT_EQ(pulls, 63u);
  PullResult r = cursor->next_row(row);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ExecutorError::Kind::QueryTimeout);
  EXPECT_EQ(r.error().display(), "query deadline exceeded");
  // The count is still 63: the deadline is tested before the input is asked for its next row.
  EXPECT_EQ(pulls, 63u);
}

TEST(PullCore, ATrippedEvaluationEndsThePullAndDropsTheRow) {
  auto inner = std::make_unique<CountingSource>(empty_rows(3));
  // The deadline is an hour away, so the timeout below can come only from the tripped flag.
  RowSourcePtr cursor =
      DeadlineSource::wrap(std::move(inner), MonotonicClock::now() + std::chrono::hours(1));
  Row row;
  ASSERT_EQ(cursor->next_row(row), PullResult(true));
  // This stands for an expression that ran out of time while a row was being made. The next pull
  // is only the second, so the flag takes effect without waiting for the 64th.
  set_eval_tripped();
  PullResult r = cursor->next_row(row);
  // Cleared before the assertions, because a failing ASSERT leaves the function at once and would
  // pass the flag on to later tests.
  clear_eval_tripped();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ExecutorError::Kind::QueryTimeout);
}

TEST(PullCore, AStatementPastItsDeadlineTimesOut) {
  PullFixture f;
  for (int i = 0; i < 300; ++i) f.node({"L"});
  // The fixture's deadline is already past when each statement is opened.
  f.deadline = MonotonicClock::now() - std::chrono::seconds(1);
  EXPECT_EQ(f.pull_error("MATCH (n:L) RETURN n"), "query deadline exceeded");
  EXPECT_EQ(f.pull_error("UNWIND range(1, 100000) AS x RETURN x"), "query deadline exceeded");
  // A timed-out statement must leave no deadline and no tripped flag on the thread, or the next
  // statement would time out too.
  EXPECT_FALSE(active_deadline().has_value());
  EXPECT_FALSE(eval_tripped());
  // Installed by an enclosing scope after the opening check: the cursors
  // stop at the deadline.
  f.deadline.reset();
  const DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
  // Opening still succeeds here. The two scans pair up 300 * 300 = 90000 rows, far beyond the 64
  // pulls between clock checks, so the timeout arrives during drain.
  PullFixture::Tree tree = f.open("MATCH (a:L), (b:L) RETURN count(*) AS c");
  ASSERT_NE(tree.cursor, nullptr);
  auto rows = drain(*tree.cursor);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::QueryTimeout);
  // Here the cursors were driven by hand, so the test resets the flag itself.
  clear_eval_tripped();
}

TEST(PullCore, SkipAndLimitCounts) {
  PullFixture f;
  // A float with a whole value is accepted as a count: skipping 2 of 1..5 and taking 2 leaves 3
  // and 4. 1.5 is refused below.
  EXPECT_EQ(f.both("UNWIND range(1, 5) AS x RETURN x SKIP 2.0 LIMIT 2"), (Lines{"3", "4"}));
  EXPECT_EQ(f.both("UNWIND range(1, 5) AS x RETURN x SKIP 9"), (Lines{}));
  EXPECT_EQ(f.both("UNWIND range(1, 5) AS x RETURN x LIMIT 0"), (Lines{}));
  EXPECT_EQ(f.pull_error("UNWIND [1] AS x RETURN x LIMIT -1"),
            "LIMIT expects a non-negative integer, got -1");
  EXPECT_EQ(f.pull_error("UNWIND [1] AS x RETURN x SKIP -1"),
            "SKIP expects a non-negative integer, got -1");
  EXPECT_EQ(f.pull_error("UNWIND [1] AS x RETURN x LIMIT 1.5"),
            "LIMIT expects a non-negative integer, got 1.5");
  // A bad number is quoted by value in the message, whereas a string is named by its type.
  EXPECT_EQ(f.pull_error("UNWIND [1] AS x RETURN x SKIP 'a'"),
            "SKIP expects a non-negative integer, got string");
}

TEST(PullCore, ABadSkipFailsTheBuildBeforeAnyRow) {
  PullFixture f;
  f.node({"L"});
  // One node matches, so a cursor that checked SKIP lazily would open fine and fail only at the
  // first pull. The error has to come from open_compiled itself.
  const compiler::CompiledQuery query = f.compile("MATCH (n:L) RETURN n SKIP -1");
  PullExecutor executor(f.graph, f.params);
  auto cursor = executor.open_compiled(query);
  ASSERT_FALSE(cursor.has_value());
  EXPECT_EQ(cursor.error().display(), "SKIP expects a non-negative integer, got -1");
}

TEST(PullCore, ALimitStopsPullingItsInput) {
  // SKIP 3 LIMIT 0 pulls the three skipped rows, then stops.
  std::uint64_t pulls = 0;
  // The arguments after the input are the skip count and then the limit.
  LimitSource limit(std::make_unique<CountingSource>(empty_rows(10), &pulls), 3, 0);
  Row row;
  EXPECT_EQ(limit.next_row(row), PullResult(false));
  EXPECT_EQ(pulls, 3u);
  LimitSource two(std::make_unique<CountingSource>(empty_rows(10), &pulls), 0, 2);
  // Both cursors write to the same counter, so it goes back to 0 before the second one is drained.
  pulls = 0;
  auto rows = drain(two);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 2u);
  // The limit is reached after two rows, and the closing false is given without pulling a third.
  EXPECT_EQ(pulls, 2u);
}

TEST(PullCore, AWriteOperatorFailsTheBuildWithItsReadOnlyError) {
  PullFixture f;
  for (const char* text : {"CREATE (n:A) RETURN n", "MATCH (n) SET n.x = 1", "MATCH (n) DELETE n",
                           "MERGE (n:A)", "MATCH (n) REMOVE n.x",
                           "FOREACH (x IN [1] | CREATE (:A))"}) {
    // Each text compiles without trouble; the refusal comes when a read-only executor meets the
    // write operator. The cursors refuse at opening and must use the read executor's exact words.
    const compiler::CompiledQuery query = f.compile(text);
    auto read = execute_compiled(Executor(f.graph, f.params), query);
    PullExecutor executor(f.graph, f.params);
    auto cursor = executor.open_compiled(query);
    ASSERT_FALSE(cursor.has_value()) << text;
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(cursor.error().display(), read.error().display()) << text;
    EXPECT_NE(cursor.error().display().find("executed in read-only mode"), std::string::npos);
  }
  EXPECT_EQ(f.pull_error("CREATE (n:A)"),
            "this query modifies the graph, but it was executed in read-only mode (CREATE at "
            "plan node 1)");
  // The refusal comes before any write, so none of the CREATE or MERGE statements has left a node
  // behind.
  EXPECT_EQ(f.graph.node_count(), 0u);
}

// Nulls sort as the greatest value, which is why DESC moves them to the front. In the tie case the
// keys are 1, 0, 1, 0, 1 for a to e, so the full order is b, d, a, c, e and LIMIT 3 keeps b, d, a.
TEST(PullCore, OrderByPutsNullsLastAscendingAndFirstDescending) {
  PullFixture f;
  EXPECT_EQ(f.both("UNWIND [2, null, 1] AS x RETURN x ORDER BY x"), (Lines{"1", "2", "null"}));
  EXPECT_EQ(f.both("UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC"),
            (Lines{"null", "2", "1"}));
  // Ties keep their input order, also under a bound.
  EXPECT_EQ(f.both("UNWIND [[1, 'a'], [0, 'b'], [1, 'c'], [0, 'd'], [1, 'e']] AS p "
                   "RETURN p[1] AS v ORDER BY p[0] LIMIT 3"),
            (Lines{"'b'", "'d'", "'a'"}));
  // A key that fails to evaluate fails the statement.
  EXPECT_EQ(f.both("UNWIND [1, 0] AS x RETURN x ORDER BY 10 / x"),
            (Lines{"error: integer division by zero"}));
}

TEST(PullCore, UnionDeDuplicatesAcrossPartsUnlessAllAreAll) {
  PullFixture f;
  EXPECT_EQ(f.both("UNWIND [1, 1, 2] AS x RETURN x UNION ALL UNWIND [2, 3] AS x RETURN x"),
            (Lines{"1", "1", "2", "2", "3"}));
  EXPECT_EQ(f.both("UNWIND [1, 1, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x"),
            (Lines{"1", "2", "3"}));
  // A single plain UNION removes duplicates from the whole chain, including parts joined by UNION
  // ALL: 1, 1, 2, 1, 3 becomes 1, 2, 3.
  EXPECT_EQ(f.both("UNWIND [1, 1] AS x RETURN x UNION ALL UNWIND [2] AS x RETURN x "
                   "UNION UNWIND [1, 3] AS x RETURN x"),
            (Lines{"1", "2", "3"}));
}

TEST(PullCore, RowShapingEdgeCases) {
  PullFixture f;
  // WHERE drops only null and false. The string and the number 0 both pass.
  EXPECT_EQ(f.both("UNWIND [1, 'a', null, false, true, 0] AS x WITH x WHERE x RETURN x"),
            (Lines{"1", "'a'", "true", "0"}));
  // null and the empty list produce no rows, while a value that isn't a list, here 5, is unwound
  // as a single item.
  EXPECT_EQ(f.both("UNWIND [[1, 2], null, [], 5] AS l UNWIND l AS x RETURN x"),
            (Lines{"1", "2", "5"}));
  // DISTINCT treats 1 and 1.0 as equal, at any depth as the next case shows, and lets the first
  // one met through.
  EXPECT_EQ(f.both("UNWIND [1, 1.0, 1, 2] AS x RETURN DISTINCT x"), (Lines{"1", "2"}));
  EXPECT_EQ(f.both("UNWIND [[1.0], [1], {k: [2]}, {k: [2.0]}] AS x RETURN DISTINCT x"),
            (Lines{"[1.0]", "{k: [2]}"}));
  EXPECT_EQ(f.both("UNWIND [1, 2] AS x WITH x, x * 10 AS y RETURN x + y AS s"),
            (Lines{"11", "22"}));
  // The first row would give 1, yet the outcome is the error alone: a failure on a later row fails
  // the statement.
  EXPECT_EQ(f.both("UNWIND [1, 0] AS x RETURN 1 / x AS y"),
            (Lines{"error: integer division by zero"}));
  EXPECT_EQ(f.both("UNWIND [1, 0] AS x WITH x WHERE 1 / x > 0 RETURN x"),
            (Lines{"error: integer division by zero"}));
  EXPECT_EQ(f.both("UNWIND [[1], 0] AS l UNWIND l AS x RETURN x"),
            (Lines{"1", "0"}));
}

// These helpers look only at the compiled plan; no statement is run here.
TEST(PullCore, PlanShapes) {
  PullFixture f;
  const compiler::CompiledQuery two =
      f.compile("UNWIND [1] AS x RETURN x AS a, x + 1 AS b ORDER BY a");
  EXPECT_EQ(plan_result_columns(two.plan), (std::vector<std::string>{"a", "b"}));
  const compiler::CompiledQuery grouped = f.compile("UNWIND [1] AS x RETURN x AS k, count(*) AS c");
  EXPECT_EQ(plan_result_columns(grouped.plan), (std::vector<std::string>{"k", "c"}));
  const compiler::CompiledQuery deleting = f.compile("MATCH (n) DELETE n");
  EXPECT_TRUE(plan_result_columns(deleting.plan).empty());
  // classify_stream is true for a plan that writes and false for a pure read. In a UNION one
  // writing part is enough, as the last call shows.
  EXPECT_TRUE(classify_stream(deleting));
  EXPECT_FALSE(classify_stream(two));
  EXPECT_TRUE(
      classify_stream(f.compile("MATCH (n) RETURN n UNION MATCH (n) SET n.x = 1 RETURN n")));
  EXPECT_TRUE(subtree_is_fully_streaming(two.plan, two.plan.root));
  EXPECT_FALSE(subtree_is_fully_streaming(deleting.plan, deleting.plan.root));
  // The write sits inside the CALL body, not among the outer operators, so the subtree check has
  // to descend into the body to answer false.
  const compiler::CompiledQuery call =
      f.compile("UNWIND [1] AS x CALL { CREATE (n) } RETURN x");
  EXPECT_FALSE(subtree_is_fully_streaming(call.plan, call.plan.root));
}

}  // namespace
}  // namespace zelk::executor::test
