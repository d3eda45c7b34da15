// Whatever the statement, a compiled plan is a tree over its array: every
// input lies before its reader, each reachable operator is read once, and
// the plan renders.
#include <gtest/gtest.h>

#include <functional>

#include "compiler/plan_tree/plan_tree.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

// Compiles a list of query texts against one set of statistics and checks the shape of each
// resulting plan. The main plan and every UNION part go through check_plan, which follows input
// indexes down from the root, and the compiled query is then rendered as an explain tree. Nothing
// is executed and no plan text is compared, so the planner may pick other operators without
// breaking these tests.
std::vector<OpIndex> inputs_of(const PhysicalOp& op) { return plan_tree::describe(op).inputs; }

void check_plan(const PhysicalPlan& plan, const std::string& query) {
  ASSERT_LT(plan.root, plan.ops.size()) << query;
  std::vector<int> reads(plan.ops.size(), 0);
  std::function<void(OpIndex)> walk = [&](OpIndex at) {
    for (OpIndex input : inputs_of(plan.ops[at])) {
      // This must come before the index is used: with the root in range and inputs strictly
      // falling, reads[input] stays in bounds and the recursion ends. A failure leaves only this
      // call of the lambda, and its callers carry on.
      ASSERT_LT(input, at) << query;
      ++reads[input];
      walk(input);
    }
  };
  walk(plan.root);
  // The bound is one, not exactly one, because the root and operators that it does not reach are
  // read zero times.
  for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_LE(reads[i], 1) << query << " op " << i;
}

TEST(PlanInvariants, HoldForAVarietyOfStatements) {
  auto stats = StatsBuilder()
                   .nodes(1000)
                   .rels(5000)
                   .label("Person", 300)
                   .label("Movie", 50)
                   .type("KNOWS", 2000)
                   .distinct("Person", "name", 290)
                   .node_range("Person", "age")
                   .node_range("Person", "name")
                   .node_text("Person", "name")
                   .node_point("Person", "loc")
                   .rel_range("KNOWS", "since")
                   .build();
  const char* const queries[] = {
      "MATCH (n:Person) WHERE n.age > 30 RETURN n.name ORDER BY n.age LIMIT 5",
      "MATCH (n:Person {name: $name})-[k:KNOWS]->(m) WHERE k.since >= 2000 RETURN m",
      "MATCH (a)-[k:KNOWS]->(b) WHERE k.since < 1990 RETURN a, b",
      "MATCH (n:Person) WHERE n.name STARTS WITH $p AND id(n) IN [1, 2] RETURN n",
      "MATCH (n:Person) WHERE geo.distance(n.loc, point({x: 1, y: 2})) < 10 RETURN n",
      "MATCH p = (a:Person)-[:KNOWS*1..3]->(b) RETURN p, length(p)",
      "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > a.age RETURN a, count(b)",
      "MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN count(b) AS out } RETURN a, out ORDER BY out DESC",
      "MATCH (n) WITH n, size([(n)-->() | 1]) AS degree WHERE degree > 2 RETURN n, degree",
      "UNWIND $rows AS row MERGE (p:Person {name: row.name}) ON CREATE SET p.age = row.age RETURN p",
      "MATCH (n:Person) WHERE n.age IS NULL DETACH DELETE n",
      "FOREACH (x IN [1, 2] | CREATE (:Person {age: x}))",
      "MATCH (n:Person) RETURN n.age AS age, count(*) AS c, collect(n.name)[0] AS first ORDER BY c DESC, age SKIP $s LIMIT $l",
      "MATCH (n:Movie) RETURN DISTINCT n.year ORDER BY n.year",
      "MATCH (n) RETURN n UNION MATCH (m:Movie) RETURN m AS n UNION ALL RETURN null AS n",
      "MATCH allShortestPaths((a:Person)-[*..5]-(b:Person)) WHERE a.name = 'x' AND b.name = 'y' RETURN a, b",
      "CALL db.index.fulltext.queryNodes('people', 'ann') YIELD node, score RETURN node, score",
      "MATCH (a), (b) WHERE a.x = b.x AND EXISTS { (a)-->(b) } RETURN count(*)",
  };
  for (const char* query : queries) {
    CompiledQuery compiled;
    // A query that fails to compile ends the whole test, while a fatal failure inside check_plan
    // returns only from there and the loop goes on.
    ASSERT_NO_THROW(compiled = compile_text(query, stats)) << query;
    check_plan(compiled.plan, query);
    // Each part has its own operator array and root, so its indexes mean nothing in the main plan.
    for (const auto& part : compiled.union_parts) check_plan(part.plan, query);
    EXPECT_NO_THROW(plan_tree::plan_tree_from_compiled(compiled)) << query;
  }
}

}  // namespace
}  // namespace zelk::compiler::test
