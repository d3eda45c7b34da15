// The parallel read road gives the rows of the sequential road, in order.
#include <gtest/gtest.h>

#include "executor/read/executor.hpp"
#include "executor/read/worker_pool.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;

struct ParallelRun {
  std::vector<std::string> lines;
  bool parallel = false;
  std::string error;
};

ParallelRun run_parallel(const ReadFixture& f, const std::string& text) {
  const CompiledQuery q = f.compile(text);
  EXPECT_TRUE(plan_is_parallel_safe(q)) << text;
  const Executor ex(f.graph, f.params);
  const std::uint64_t before = detail::parallel_runs();
  auto rows = ex.execute_rows_parallel_safe(q.plan);
  ParallelRun out;
  out.parallel = detail::parallel_runs() != before;
  if (!rows) {
    out.error = rows.error().display();
    return out;
  }
  for (const auto& row : project_rows(std::move(*rows)).arrays.rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? " | " : "") + show(row[i]);
    out.lines.push_back(std::move(line));
  }
  return out;
}

void fill(ReadFixture& f, int n) {
  for (int i = 0; i < n; ++i) {
    f.node({i % 3 == 0 ? "A" : "B", i % 2 == 0 ? "E" : "O"}, {{"x", std::int64_t{i % 7}}, {"i", std::int64_t{i}}});
  }
}

TEST(ParallelRoad, ThresholdAndOrder) {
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
  EXPECT_TRUE(run_parallel(f, "MATCH (n) WHERE 1 RETURN n").parallel);
}

TEST(ParallelRoad, InListPropertyScansStayOnTheCallingThread) {
  ReadFixture f;
  fill(f, 21000);
  PhysicalPlan plan;
  plan.ops.push_back(NodeByPropertyScanExec{std::nullopt, VarId(0), {{"B"}}, "x",
                                            ResolvedExpr::List{{analyzer::literal_integer(1)}}, true});
  plan.root = 0;
  const Executor ex(f.graph, f.params);
  const std::uint64_t before = detail::parallel_runs();
  auto rows = ex.execute_node_parallel_safe(plan, 0);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(detail::parallel_runs(), before);
  EXPECT_EQ(rows->size(), 2000u);
}

TEST(ParallelRoad, BoundVariablesAndErrors) {
  ReadFixture f;
  fill(f, 20000);
  const Executor ex(f.graph, f.params);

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
  auto unsupported = ex.execute_rows_parallel_safe(expand);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().display(), "parallel-safe executor called with unsupported operator");
  EXPECT_FALSE(plan_is_parallel_safe(f.compile("MATCH (n) RETURN n ORDER BY n.i")));
  EXPECT_FALSE(plan_is_parallel_safe(f.compile("RETURN 1 AS x UNION RETURN 2 AS x")));
}

}  // namespace
}  // namespace zelk::executor::test
