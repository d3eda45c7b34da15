/*
 * Runs the read executor on hand-built plans and on compiled statement text, over a graph each
 * test fills for itself. Statement text goes through the fixture, which gives back rendered rows
 * or the error's text; tests that need an error's kind, a deadline or a single plan node build an
 * Executor directly. The pending evaluation error and the active deadline live outside the
 * Executor, so some tests plant them before a run and look at them again after it.
 */
#include "executor/read/executor.hpp"

#include <gtest/gtest.h>

#include "executor/eval/eval_errors.hpp"
#include "read_support.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;

TEST(ReadExecutor, AnArgumentPlanYieldsOneEmptyRow) {
  ReadFixture f;
  PhysicalPlan plan;
  plan.ops.push_back(ArgumentExec{});
  plan.root = 0;
  const Executor ex(f.graph, f.params);
  auto rows = ex.execute_rows(plan);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).count(), 0u);
}

TEST(ReadExecutor, AScanWithoutInputRunsOnceAndWithInputOncePerRow) {
  ReadFixture f;
  f.node({"A"});
  f.node({"A"});
  EXPECT_EQ(f.lines("MATCH (n) RETURN node.id(n) AS i"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(f.lines("UNWIND [1, 2, 3] AS x MATCH (n) RETURN x, node.id(n) AS i"),
            (std::vector<std::string>{"1 | 0", "1 | 1", "2 | 0", "2 | 1", "3 | 0", "3 | 1"}));
}

// The division by zero at index 1 sits below the CREATE at index 3, so a run that evaluated its
// way up from the argument would report the division. Getting the CREATE error instead shows that
// the plan is searched for writes before an operator runs.
TEST(ReadExecutor, AWriteOperatorFailsAtOnceWithItsIndex) {
  ReadFixture f;
  PhysicalPlan plan;
  plan.ops.push_back(ArgumentExec{});
  plan.ops.push_back(FilterExec{0, bin(lit(1), BinaryOp::Div, lit(0))});
  plan.ops.push_back(FilterExec{1, litb(true)});
  plan.ops.push_back(CreateExec{2, {}});
  plan.ops.push_back(FilterExec{3, litb(true)});
  plan.root = 4;
  const Executor ex(f.graph, f.params);
  auto rows = ex.execute_rows(plan);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::ReadOnlyCreate);
  EXPECT_EQ(rows.error().display(),
            "this query modifies the graph, but it was executed in read-only mode (CREATE at plan "
            "node 3)");

  struct Case {
    const char* text;
    const char* clause;
  };
  f.node({"A"});
  const Case cases[] = {
      {"CREATE (n) RETURN n", "CREATE"},
      {"MERGE (n:A) RETURN n", "MERGE"},
      {"MATCH (n) DELETE n", "DELETE"},
      {"MATCH (n) SET n.x = 1", "SET"},
      {"MATCH (n) REMOVE n.x", "REMOVE"},
      {"MATCH (n) FOREACH (x IN [1] | SET n.y = x)", "FOREACH"},
  };
  for (const Case& c : cases) {
    const CompiledQuery q = f.compile(c.text);
    std::size_t at = 0;
    // Keeps the highest index that holds a write, and the message has to name that same index.
    for (std::size_t i = 0; i < q.plan.ops.size(); ++i) {
      if (q.plan.ops[i].is_write()) at = i;
    }
    EXPECT_EQ(f.error(c.text),
              std::string("this query modifies the graph, but it was executed in read-only mode (") +
                  c.clause + " at plan node " + std::to_string(at) + ")")
        << c.text;
  }
}

TEST(ReadExecutor, APassedDeadlineFailsBeforeAnythingIsEvaluated) {
  ReadFixture f;
  f.node({"A"});
  const Deadline past = MonotonicClock::now() - std::chrono::seconds(1);
  const Executor ex(f.graph, f.params, past);
  // Planted to show that a run refused for its deadline still leaves no pending evaluation error
  // behind.
  set_eval_error("left over");
  // With one node matched, evaluating the projection would fail with a division by zero, so the
  // timeout kind proves the deadline was checked first.
  auto rows = ex.execute_rows(f.compile("MATCH (n) RETURN 1 / 0 AS x").plan);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::QueryTimeout);
  EXPECT_EQ(rows.error().display(), "query deadline exceeded");
  // The executor's own deadline must not outlast the run, or it would stop later work on this
  // thread.
  EXPECT_FALSE(active_deadline().has_value());
  EXPECT_FALSE(eval_tripped());
  clear_eval_error();

  // An enclosing deadline stays installed across a run without one.
  const Deadline later = MonotonicClock::now() + std::chrono::hours(1);
  DeadlineScope outer(later);
  const Executor plain(f.graph, f.params);
  EXPECT_TRUE(plain.execute_rows(f.compile("MATCH (n) RETURN n").plan).has_value());
  EXPECT_EQ(active_deadline(), later);
}

TEST(ReadExecutor, AnEnclosingPassedDeadlineStopsTheOperators) {
  ReadFixture f;
  f.node({"A"});
  // The executor below is given no deadline, so only this enclosing scope can cause the timeout.
  DeadlineScope outer(MonotonicClock::now() - std::chrono::seconds(1));
  const Executor plain(f.graph, f.params);
  auto rows = plain.execute_rows(f.compile("MATCH (n) RETURN n").plan);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::QueryTimeout);
}

TEST(ReadExecutor, LeftoverEvaluationErrorsDoNotSurface) {
  ReadFixture f;
  set_eval_error("from an earlier statement");
  EXPECT_EQ(f.lines("RETURN 1 AS x"), (std::vector<std::string>{"1"}));
}

TEST(ReadExecutor, UnionRemovesDuplicatesAcrossAllPartsUnlessEveryPartIsAll) {
  ReadFixture f;
  // One plain UNION is enough to deduplicate everything, the UNION ALL parts before it included:
  // 1, 1, 2, 2, 3 becomes 1, 2, 3.
  EXPECT_EQ(f.lines("UNWIND [1, 1, 2] AS x RETURN x UNION ALL RETURN 2 AS x UNION RETURN 3 AS x"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(f.lines("UNWIND [1, 1] AS x RETURN x UNION ALL RETURN 1 AS x"),
            (std::vector<std::string>{"1", "1", "1"}));
  // A failure in a later part fails the whole statement; the row of the first part is not
  // returned.
  EXPECT_EQ(f.error("RETURN 1 AS x UNION RETURN 1 / 0 AS x"), "integer division by zero");
}

TEST(ReadExecutor, EvaluationErrorsFailWhicheverPlanIsChosen) {
  ReadFixture f;
  f.node({"L"}, {{"x", std::int64_t{1}}});
  f.node({"M"}, {{"x", std::int64_t{1}}});
  const char* failing[] = {
      "MATCH (n:L) WHERE n.x = 1 / 0 RETURN n",           // property scan
      "MATCH (n) WHERE n.x = 1 / 0 RETURN n",             // label scan and filter
      "MATCH (n) WHERE node.id(n) = 1 / 0 RETURN n",      // id seek
      "MATCH (n) WHERE node.id(n) IN [1 / 0] RETURN n",   // id seek over a list
      "MATCH (n:L {x: 1 / 0}) RETURN n",                  // property map
      "MATCH (n)-[r {w: 1 / 0}]->(m) RETURN n",           // relationship properties
      "MATCH (n) RETURN n.x / 0 AS q",                    // projection
      "UNWIND [1 / 0] AS x RETURN x",                     // unwind
  };
  // The relationship pattern needs something to match, or its 1 / 0 might have no candidate to be
  // evaluated on; a self-loop is enough.
  const auto a = f.node({"L"});
  f.rel(a, a, "T");
  for (const char* text : failing) {
    EXPECT_EQ(f.error(text), "integer division by zero") << text << "\n"
                                                         << plan_outline(f.compile(text).plan);
  }
}

TEST(ReadExecutor, ExecuteNodeRunsFromAnArgumentRow) {
  ReadFixture f;
  f.node({"A"});
  f.node({"B"});
  const CompiledQuery q = f.compile("MATCH (n) RETURN n");
  const Executor ex(f.graph, f.params);
  Row start;
  // Slot 0 is bound to the second node before the scan runs, so the result is that one node, where
  // execute_node below finds both.
  start.insert(VarId(0), ZelkValue::node(1));
  auto rows = ex.execute_node_from(q.plan, 0, start);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).get(VarId(0))->node_id(), 1u);
  auto all = ex.execute_node(q.plan, 0);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
  EXPECT_TRUE(all->at(0).get(VarId(0))->is_node());  // not hydrated
}

}  // namespace
}  // namespace zelk::executor::test
