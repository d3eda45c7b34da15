// Plans of query texts, through the parser and the analyzer.
#include <gtest/gtest.h>

#include "compiler/plan_tree/plan_tree.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

// Runs query texts through the front end and checks what comes out at three stages: the logical
// plan from plan_text, the physical plan from compile_text, and the explain tree made from a
// compiled query. Most tests pair a query with the full printed plan, where brackets name the
// input slot and root the last operator. VarIds are given out by the analyzer here, so expected
// numbers depend on its numbering as well as on the planner. A logical plan uses no index
// operators, which is why the same query can look different in the compiled tests.
struct Case {
  const char* query;
  const char* logical;  // the planner's arena, as show() renders it
};

// These plans show what is decided before any index is considered: where conditions go, in which
// order parts are joined, and which helper projections appear.
TEST(FromText, LogicalPlans) {
  // A condition is applied as soon as its variables are bound: a.x = 1 filters slot 0 before the
  // Expand, while r.w and b.y wait until after it. EXISTS comes after the plain property test, so
  // it runs on fewer rows. LIMIT without ORDER BY goes below the projection. With ORDER BY, the
  // projection keeps the existing columns so the sort can read them, and a last projection drops
  // them. An aggregate used only in ORDER BY, such as sum(n.y), gets a column of its own, v3, that
  // is removed after the sort.
  const Case cases[] = {
      {"MATCH (a)-[r]->(b) WHERE a.x = 1 AND r.w > 2 AND b.y = 3 RETURN a",
       "0 NodeScan v0\n"
       "1 Filter[0] (v0.x = 1)\n"
       "2 Expand[1] v0-[v1]->v2\n"
       "3 Filter[2] ((v1.w > 2) AND (v2.y = 3))\n"
       "4 Projection[3] (v3=v0)\n"
       "root 4\n"},
      {"MATCH (a)-->(x:A|B:C) RETURN x",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[]->v1\n"
       "2 Filter[1] ((node.has_label(v1, 'A') OR node.has_label(v1, 'B')) AND node.has_label(v1, 'C'))\n"
       "3 Projection[2] (v2=v1)\n"
       "root 3\n"},
      {"MATCH (a) WHERE $flag AND EXISTS { (a)-->() } AND a.x = 1 RETURN a",
       "0 NodeScan v0\n"
       "1 Filter[0] (v0.x = 1)\n"
       "2 Filter[1] ($flag AND EXISTS)\n"
       "3 Projection[2] (v2=v0)\n"
       "root 3\n"},
      {"MATCH (a), (b) RETURN a, b",
       "0 NodeScan v0\n"
       "1 NodeScan[0] v1\n"
       "2 Projection[1] (v2=v0, v3=v1)\n"
       "root 2\n"},
      {"RETURN 1", "0 Argument\n1 Projection[0] (v0=1)\nroot 1\n"},
      {"MATCH (n) RETURN n.x LIMIT 5",
       "0 NodeScan v0\n"
       "1 Limit[0] limit=5\n"
       "2 Projection[1] (v1=v0.x)\n"
       "root 2\n"},
      {"MATCH (n) RETURN n.x AS x ORDER BY n.y SKIP 1 LIMIT 2",
       "0 NodeScan v0\n"
       "1 Projection[0] (v1=v0.x) +existing\n"
       "2 Sort[1] (v0.y ASC)\n"
       "3 Limit[2] skip=1 limit=2\n"
       "4 Projection[3] (v1=v1)\n"
       "root 4\n"},
      {"MATCH (n) RETURN DISTINCT n.x, count(*)",
       "0 NodeScan v0\n"
       "1 Aggregation[0] keys=(v1=v0.x) aggs=(v2=count(*))\n"
       "2 Projection[1] (v1=v1, v2=v2) distinct\n"
       "root 2\n"},
      {"MATCH (n) RETURN n.x AS x, count(*) AS c ORDER BY sum(n.y)",
       "0 NodeScan v0\n"
       "1 Aggregation[0] keys=(v1=v0.x) aggs=(v2=count(*), v3=sum(v0.y))\n"
       "2 Projection[1] (v1=v1, v2=v2, v3=v3)\n"
       "3 Sort[2] (v3 ASC)\n"
       "4 Projection[3] (v1=v1, v2=v2)\n"
       "root 4\n"},
      {"MATCH (n) WITH n ORDER BY n.x LIMIT 3 WHERE n.y > 0 RETURN n",
       "0 NodeScan v0\n"
       "1 Projection[0] (v1=v0) +existing\n"
       "2 Sort[1] (v0.x ASC)\n"
       "3 Limit[2] limit=3\n"
       "4 Projection[3] (v1=v1)\n"
       "5 Filter[4] (v1.y > 0)\n"
       "6 Projection[5] (v2=v1)\n"
       "root 6\n"},
      {"MATCH (a) CALL { WITH a MATCH (a)-->(b) RETURN b.x AS y } RETURN a, y",
       "0 NodeScan v0\n"
       "1 Argument\n"
       "2 Projection[1] (v1=v0)\n"
       "3 NodeScan[2] v1\n"
       "4 Expand[3] v1-[]->v2\n"
       "5 Projection[4] (v3=v2.x)\n"
       "6 CallSubquery[0] inner=5 new=(v3)\n"
       "7 Projection[6] (v4=v0, v5=v3)\n"
       "root 7\n"},
      {"MATCH (a) WITH a MATCH (a:Person) WHERE a.age > 30 RETURN a",
       "0 NodeScan v0\n"
       "1 Projection[0] (v1=v0)\n"
       "2 NodeScan[1] v1 :Person\n"
       "3 Filter[2] (v1.age > 30)\n"
       "4 Projection[3] (v2=v1)\n"
       "root 4\n"},
      {"MATCH shortestPath((a)-[*]-(b)) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]-v2 *.. walk=path\n"
       "2 PathBuild[1] v4 nodes=(v0, v2) rels=(v1) shortest\n"
       "3 Projection[2] (v3=v0)\n"
       "root 3\n"},
      // A condition on a shortest path's variable filters the walks before
      // the shortest are chosen.
      {"MATCH p = shortestPath((a)-[*]->(b)) WHERE length(p) > 1 RETURN p",
       "0 NodeScan v1\n"
       "1 Expand[0] v1-[v2]->v3 *.. walk=path\n"
       "2 PathBuild[1] v0 nodes=(v1, v3) rels=(v2)\n"
       "3 Filter[2] (path.length(v0) > 1)\n"
       "4 PathBuild[3] v0 nodes=(v1, v3) rels=(v2) shortest\n"
       "5 Projection[4] (v4=v0)\n"
       "root 5\n"},
      // A part that such a condition reads besides the path is planned
      // before the shortest path, wherever it is written, and one that only
      // joins stays in place. The shortest walks are chosen for each row of
      // that part (from=0).
      {"MATCH p = shortestPath((a)-[*]->(b)), (c), (t:T) WHERE length(p) > t.min RETURN p",
       "0 NodeScan v5 :T\n"
       "1 NodeScan[0] v1\n"
       "2 Expand[1] v1-[v2]->v3 *.. walk=path\n"
       "3 PathBuild[2] v0 nodes=(v1, v3) rels=(v2)\n"
       "4 Filter[3] (path.length(v0) > v5.min)\n"
       "5 PathBuild[4] v0 nodes=(v1, v3) rels=(v2) shortest from=0\n"
       "6 NodeScan[5] v4\n"
       "7 Projection[6] (v6=v0)\n"
       "root 7\n"},
      // A part whose property map reads the shortest path's nodes can't go
      // before it: the parts stay as written.
      {"MATCH p = shortestPath((a)-[*]->(b)), (t:T {k: a.k}) WHERE length(p) > t.min RETURN p",
       "0 NodeScan v1\n"
       "1 Expand[0] v1-[v2]->v3 *.. walk=path\n"
       "2 PathBuild[1] v0 nodes=(v1, v3) rels=(v2) shortest\n"
       "3 NodeScan[2] v4 :T\n"
       "4 Filter[3] ((v4.k = v1.k) AND (path.length(v0) > v4.min))\n"
       "5 Projection[4] (v5=v0)\n"
       "root 5\n"},
      {"MATCH (n $props) RETURN n",
       "0 NodeScan v0\n"
       "1 Filter[0] (($props IS NOT NULL) AND all(v2 IN value.keys(CASE WHEN (type.of($props) = 'MAP') "
       "THEN $props ELSE cast.to($props, TYPE MAP) END) WHERE (value.properties(v0)[v2] = $props[v2])))\n"
       "2 Projection[1] (v1=v0)\n"
       "root 2\n"},
      {"MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE b.x = 1 RETURN a, b",
       "0 NodeScan v0\n"
       "1 NodeScan v0\n"
       "2 Expand[1] v0-[]->v1\n"
       "3 Filter[2] (v1.x = 1)\n"
       "4 OptionalMatch[0] inner=3 new=(v0, v1)\n"
       "5 Projection[4] (v2=v0, v3=v1)\n"
       "root 5\n"},
      {"UNWIND [1, 2] AS x CREATE (n {v: x}) RETURN n",
       "0 Argument\n"
       "1 Unwind[0] v0 IN [1, 2]\n"
       "2 Create[1]\n"
       "3 Projection[2] (v2=v1)\n"
       "root 3\n"},
  };
  for (const Case& c : cases) {
    // All cases fail on this same line, so the query is printed to tell which one it was. EXPECT
    // lets the remaining cases run.
    EXPECT_EQ(plan_text(c.query).text(), c.logical) << c.query;
  }
}

TEST(FromText, AnIdLookupOnTheTailStartsThere) {
  // The pattern is walked backwards, from v2 over v1 to v0, and the arrow is printed reversed to
  // match. v0 is now reached by the Expand and not by a scan, so its label L turns into a
  // has_label filter above it. The id test is still a Filter at this stage, on a plain NodeScan.
  EXPECT_EQ(plan_text("MATCH (a:L)-[r]->(b) WHERE node.id(b) = 5 RETURN a",
                      StatsBuilder().label("L", 5).build())
                .text(),
            "0 NodeScan v2\n"
            "1 Filter[0] (node.id(v2) = 5)\n"
            "2 Expand[1] v2<-[v1]-v0\n"
            "3 Filter[2] node.has_label(v0, 'L')\n"
            "4 Projection[3] (v3=v0)\n"
            "root 4\n");
}

TEST(FromText, CompiledPlans) {
  // P has a range index and a text index on name, and a range index on x. The tests below that
  // pass no statistics see none of this.
  auto stats = StatsBuilder()
                   .nodes(1000)
                   .label("P", 600)
                   .node_range("P", "name")
                   .node_text("P", "name")
                   .node_range("P", "x")
                   .build();
  // With no label and no statistics, the equality does not replace the scan.
  EXPECT_EQ(show(compile_text("MATCH (n) WHERE n.x = 1 RETURN n").plan),
            "0 NodeScan v0\n1 Filter[0] (v0.x = 1)\n2 Projection[1] (v1=v0)\nroot 2\n");
  // Ghost has no count, and the property scan is chosen. This is the same outcome as for the
  // hand-built clauses, now reached from text.
  EXPECT_EQ(show(compile_text("MATCH (n:Ghost) WHERE n.x = 1 RETURN n").plan),
            "0 NodeByPropertyScan v0 :Ghost x = 1\n1 Filter[0] (v0.x = 1)\n2 Projection[1] (v1=v0)\nroot 2\n");
  // A prefix test becomes a half-open range, from 'ab' up to but not including the prefix's end,
  // so the range index serves it although a text index exists too. The Filter still tests the
  // prefix itself.
  EXPECT_EQ(show(compile_text("MATCH (n:P) WHERE n.name STARTS WITH 'ab' RETURN n", stats).plan),
            "0 NodeByPropertyRangeScan v0 :P name >= 'ab' < string.prefix_end('ab')\n"
            "1 Filter[0] (v0.name STARTS WITH 'ab')\n"
            "2 Projection[1] (v1=v0)\n"
            "root 2\n");
  EXPECT_EQ(show(compile_text("MATCH (n:P) WHERE n.name STARTS WITH '' RETURN n", stats).plan),
            "0 NodeByLabelScan v0 :P\n"
            "1 Filter[0] (v0.name STARTS WITH '')\n"
            "2 Projection[1] (v1=v0)\n"
            "root 2\n");
  // The scan prints no order mark because DISTINCT lies between it and the sort, so slot 3 remains
  // a Sort.
  EXPECT_EQ(show(compile_text("MATCH (n:P) WHERE n.x > 1 WITH DISTINCT n ORDER BY n.x RETURN n", stats).plan),
            "0 NodeByPropertyRangeScan v0 :P x > 1\n"
            "1 Filter[0] (v0.x > 1)\n"
            "2 Projection[1] (v1=v0) distinct\n"
            "3 Sort[2] (v1.x ASC)\n"
            "4 Projection[3] (v2=v1)\n"
            "root 4\n");
  // Without the DISTINCT the scan delivers the order. Slot 3, the Sort's place, holds a projection
  // that only passes rows on, and the Limit above it reads rows that are already sorted.
  EXPECT_EQ(show(compile_text("MATCH (n:P) WHERE n.x > 1 RETURN n ORDER BY n.x LIMIT 10", stats).plan),
            "0 NodeByPropertyRangeScan v0 :P x > 1 order=ASC\n"
            "1 Filter[0] (v0.x > 1)\n"
            "2 Projection[1] (v1=v0) +existing\n"
            "3 Projection[2] () +existing\n"
            "4 Limit[3] limit=10\n"
            "5 Projection[4] (v1=v1)\n"
            "root 5\n");
  // The condition reads no column of the WITH, so it runs below the projection.
  EXPECT_EQ(show(compile_text("MATCH (n) WITH n.x AS x WHERE $flag RETURN x").plan),
            "0 NodeScan v0\n1 Filter[0] $flag\n2 Projection[1] (v1=v0.x)\n3 Projection[2] (v2=v1)\nroot 3\n");
  // Here the condition reads x, which the projection creates as v1, so the Filter must stay above
  // it.
  EXPECT_EQ(show(compile_text("MATCH (n) WITH n.x AS x WHERE x > 1 RETURN x").plan),
            "0 NodeScan v0\n1 Projection[0] (v1=v0.x)\n2 Filter[1] (v1 > 1)\n3 Projection[2] (v2=v1)\nroot 3\n");
  // Slot 2 is the Sort. The bound is 9223372036854775807 + 10, which shows that the literal passes
  // the parser unharmed and the sum does not wrap.
  EXPECT_EQ(show(compile_text("MATCH (n) RETURN n ORDER BY n.x SKIP 9223372036854775807 LIMIT 10").plan.ops[2]),
            "Sort[1] (v0.x ASC) top_k=9223372036854775817");
}

// A property IN seek yields exactly the nodes its IN test keeps: that test
// leaves the Filter when its list reads fixed values, and the seek takes the
// Filter's place when nothing else was tested (the scan it replaced stays
// behind, unread).
TEST(FromText, AnInSeekLeavesItsTestOutOfTheFilter) {
  // In this table the field logical holds the compiled plan, not the planner's arena. In the first
  // case the seek sits in slot 1, where the Filter was, and reads nothing from slot 0. In the
  // second only the IN conjunct is gone, and the other two stay in the Filter. In the third the
  // list is a column of the row, so the seek takes input 1, the same as the scan it replaced, to
  // be able to read v0.
  const Case cases[] = {
      {"MATCH (n:Ghost) WHERE n.x IN [1, 2] RETURN n",
       "0 NodeByLabelScan v0 :Ghost\n1 NodeByPropertyScan v0 :Ghost x IN [1, 2]\n"
       "2 Projection[1] (v1=v0)\nroot 2\n"},
      {"MATCH (n:Ghost) WHERE n.y > 1 AND n.x IN $l AND n.z = n.y RETURN n",
       "0 NodeByPropertyScan v0 :Ghost x IN $l\n1 Filter[0] ((v0.y > 1) AND (v0.z = v0.y))\n"
       "2 Projection[1] (v1=v0)\nroot 2\n"},
      {"WITH [1] AS l MATCH (n:Ghost) WHERE n.x IN l RETURN n",
       "0 Argument\n1 Projection[0] (v0=[1])\n2 NodeByLabelScan[1] v1 :Ghost\n"
       "3 NodeByPropertyScan[1] v1 :Ghost x IN v0\n4 Projection[3] (v2=v1)\nroot 4\n"},
      // A list drawn anew at each evaluation is tested again on the seek's rows.
      {"MATCH (n:Ghost) WHERE n.x IN [rand()] RETURN n",
       "0 NodeByPropertyScan v0 :Ghost x IN [math.random()]\n1 Filter[0] (v0.x IN [math.random()])\n"
       "2 Projection[1] (v1=v0)\nroot 2\n"},
      // An equality seek keeps its Filter.
      {"MATCH (n:Ghost) WHERE n.x = 1 RETURN n",
       "0 NodeByPropertyScan v0 :Ghost x = 1\n1 Filter[0] (v0.x = 1)\n2 Projection[1] (v1=v0)\nroot 2\n"},
  };
  // The query is printed on failure, since every case shares this line.
  for (const Case& c : cases) EXPECT_EQ(show(compile_text(c.query).plan), c.logical) << c.query;
}

// The tree is built from the root downwards, so a node's children are the operators it reads from.
TEST(FromText, ExplainTrees) {
  auto stats = StatsBuilder().label("Person", 100).node_range("Person", "age").build();
  CompiledQuery compiled = compile_text("MATCH (n:Person) WHERE n.age >= 18 RETURN n", stats);
  plan_tree::PlanTreeNode tree = plan_tree::plan_tree_from_compiled(compiled);
  EXPECT_EQ(tree.operator_name, "Projection");
  // The path is Projection, Filter, scan. at() throws if a level is missing, which fails the test
  // instead of reading past the end. The reference points into tree, which has to stay alive while
  // it is used.
  const plan_tree::PlanTreeNode& scan = tree.children.at(0).children.at(0);
  EXPECT_EQ(scan.operator_name, "NodeByPropertyRangeScan");
  // The whole map is compared, so an extra entry fails as well. The condition has only a lower
  // bound, and there is no entry for an upper one.
  EXPECT_EQ(scan.details, (std::map<std::string, std::string>{
                              {"key", "age"}, {"labels", "Person"}, {"lo", ">= Literal(Integer(18))"}, {"var", "v0"}}));

  // The compiled query is a temporary that is gone after this statement, so the tree must not
  // refer back into it.
  plan_tree::PlanTreeNode optional =
      plan_tree::plan_tree_from_compiled(compile_text("MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a, b"));
  const plan_tree::PlanTreeNode& node = optional.children.at(0);
  EXPECT_EQ(node.operator_name, "OptionalMatch");
  // Both children are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(node.children[0].op_index, 0u);  // the outer input first
  // The second child is the root of the inner plan. With no WHERE in the OPTIONAL MATCH there is
  // no Filter on top, so that root is the Expand.
  EXPECT_EQ(node.children[1].operator_name, "Expand");

  // One UNION ALL and one plain UNION in the same statement give the top node the kind MIXED.
  plan_tree::PlanTreeNode unions = plan_tree::plan_tree_from_compiled(
      compile_text("RETURN 1 AS x UNION ALL RETURN 2 AS x UNION RETURN 3 AS x"));
  EXPECT_EQ(unions.operator_name, "Union");
  EXPECT_EQ(unions.details.at("kind"), "MIXED");
  // The three queries are siblings under a single Union node, not nested pairs.
  ASSERT_EQ(unions.children.size(), 3u);
  // A part's kind says how it was joined to what came before it, so the checks start with the
  // second child: ALL for RETURN 2, DISTINCT for RETURN 3.
  EXPECT_EQ(unions.children[1].details.at("kind"), "ALL");
  EXPECT_EQ(unions.children[2].details.at("kind"), "DISTINCT");
}

// $b appears first and twice, and $a is used in both WHERE and RETURN. The set holds each name
// once, with a before b.
TEST(FromText, ParametersAreListedOnceInByteOrder) {
  CompiledQuery compiled = compile_text("MATCH (n) WHERE n.x = $b AND n.y = $a AND n.z = $b RETURN $a AS a");
  EXPECT_EQ(compiled.parameters, (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zelk::compiler::test
