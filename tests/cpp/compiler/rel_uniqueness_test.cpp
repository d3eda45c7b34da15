// Relationship uniqueness within one pattern: every expansion of a MATCH
// pattern keeps only relationships that differ from each relationship the
// same pattern expanded before it (the expansions of a pattern share one
// list of its relationships, so the test costs the plan a constant per
// step), and the optimizer's rewrites keep that test.
#include <gtest/gtest.h>

#include "compiler/plan_tree/plan_tree.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

struct Case {
  const char* query;
  const char* logical;
};

template <std::size_t N>
void expect_plans(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    EXPECT_EQ(plan_text(c.query).text(), c.logical) << c.query;
  }
}

TEST(RelUniqueness, EachExpansionIsComparedWithTheEarlierOnesOfItsPattern) {
  const Case cases[] = {
      // Relationships without brackets get hidden variables (v3, v4) to be
      // compared; a single relationship gets none (see below).
      {"MATCH (x)-->(y)-->(z) RETURN x",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v4]->v1\n"
       "2 Expand[1] v1-[v5]->v2 unique from v4\n"
       "3 Projection[2] (v3=v0)\n"
       "root 3\n"},
      // The uniqueness test comes before the node tests of the step.
      {"MATCH (a)-[r1]-(b)-[r2]-(c:L {k: 1}) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]-v2\n"
       "2 Expand[1] v2-[v3]-v4 unique from v1\n"
       "3 Filter[2] (node.has_label(v4, 'L') AND (v4.k = 1))\n"
       "4 Projection[3] (v5=v0)\n"
       "root 4\n"},
      // Three steps: the third is compared with both earlier ones.
      {"MATCH (a)-[r]->(b)-[s]->(c)-[t]->(d) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 Expand[1] v2-[v3]->v4 unique from v1\n"
       "3 Expand[2] v4-[v5]->v6 unique from v1 v3\n"
       "4 Projection[3] (v7=v0)\n"
       "root 4\n"},
      // The parts of one pattern are compared with each other.
      {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 NodeScan[1] v3\n"
       "3 Expand[2] v3-[v4]->v5 unique from v1\n"
       "4 Projection[3] (v6=v0)\n"
       "root 4\n"},
      // A variable-length step binds a list (marked *), tested element by
      // element.
      {"MATCH p = (a)-[*]->(b)-[r]->(c) RETURN p",
       "0 NodeScan v1\n"
       "1 Expand[0] v1-[v2]->v3 *.. walk=path\n"
       "2 Expand[1] v3-[v4]->v5 unique from v2*\n"
       "3 PathBuild[2] v0 nodes=(v1, v3, v5) rels=(v2, v4)\n"
       "4 Projection[3] (v6=v0)\n"
       "root 4\n"},
      {"MATCH (a)-[r]->(b)-[*2]->(c) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 Expand[1] v2-[v3]->v4 *2..2 walk=unique unique from v1\n"
       "3 Projection[2] (v5=v0)\n"
       "root 3\n"},
      {"MATCH (a)-[*]->(b)-[*]->(c) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2 *.. walk=unique\n"
       "2 Expand[1] v2-[v3]->v4 *.. walk=unique unique from v1*\n"
       "3 Projection[2] (v5=v0)\n"
       "root 3\n"},
      // The uniqueness test joins the WHERE conjuncts ready at that step.
      {"MATCH (a)-[r]->(b)-[s]->(c) WHERE s.w = r.w RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 Expand[1] v2-[v3]->v4 unique from v1\n"
       "3 Filter[2] (v3.w = v1.w)\n"
       "4 Projection[3] (v5=v0)\n"
       "root 4\n"},
  };
  expect_plans(cases);
}

TEST(RelUniqueness, DifferentClausesAreNotCompared) {
  const Case cases[] = {
      {"MATCH (a)-->(b) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[]->v1\n"
       "2 Projection[1] (v2=v0)\n"
       "root 2\n"},
      {"MATCH (a)-[r]->(b) MATCH (c)-[s]->(d) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 NodeScan[1] v3\n"
       "3 Expand[2] v3-[v4]->v5\n"
       "4 Projection[3] (v6=v0)\n"
       "root 4\n"},
      // The optional pattern is not compared with the MATCH before it, but
      // its own relationships are compared with each other.
      {"MATCH (a)-[r]->(b) OPTIONAL MATCH (b)-[s]->(c) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 NodeScan v2\n"
       "3 Expand[2] v2-[v3]->v4\n"
       "4 OptionalMatch[1] inner=3 new=(v2, v3, v4)\n"
       "5 Projection[4] (v5=v0)\n"
       "root 5\n"},
      {"MATCH (a) OPTIONAL MATCH (a)-[s]->(c)-[t]->(d) RETURN a",
       "0 NodeScan v0\n"
       "1 NodeScan v0\n"
       "2 Expand[1] v0-[v1]->v2\n"
       "3 Expand[2] v2-[v3]->v4 unique from v1\n"
       "4 OptionalMatch[0] inner=3 new=(v0, v1, v2, v3, v4)\n"
       "5 Projection[4] (v5=v0)\n"
       "root 5\n"},
      // A relationship bound by an earlier clause is compared only where it
      // is part of this pattern.
      {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c), (a)-[r]->(b) RETURN a",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2\n"
       "2 NodeScan[1] v2\n"
       "3 Expand[2] v2-[v3]->v4\n"
       "4 NodeScan[3] v0\n"
       "5 Expand[4] v0-[v1]->v2 unique from v3\n"
       "6 Projection[5] (v5=v0)\n"
       "root 6\n"},
  };
  expect_plans(cases);
}

TEST(RelUniqueness, AReversedChainComparesInItsPlannedOrder) {
  // The tail is cheaper: the chain runs from c, so r2 is expanded first.
  EXPECT_EQ(plan_text("MATCH (a:Many)-[r1]->(b)-[r2]->(c:Few) RETURN a",
                      StatsBuilder().label("Many", 50).label("Few", 2).build())
                .text(),
            "0 NodeScan v4 :Few\n"
            "1 Expand[0] v4<-[v3]-v2\n"
            "2 Expand[1] v2<-[v1]-v0 unique from v3\n"
            "3 Filter[2] node.has_label(v0, 'Many')\n"
            "4 Projection[3] (v5=v0)\n"
            "root 4\n");
}

TEST(RelUniqueness, ShortestPathsAreChosenAmongWalksThatKeepUniqueness) {
  EXPECT_EQ(plan_text("MATCH (a)-[r]->(b), p = shortestPath((a)-[*]-(c)) RETURN p").text(),
            "0 NodeScan v0\n"
            "1 Expand[0] v0-[v1]->v2\n"
            "2 NodeScan[1] v0\n"
            "3 Expand[2] v0-[v4]-v5 *.. walk=path unique from v1\n"
            "4 PathBuild[3] v3 nodes=(v0, v5) rels=(v4) shortest from=1\n"
            "5 Projection[4] (v6=v3)\n"
            "root 5\n");
}

TEST(RelUniqueness, IndexRewritesKeepTheTest) {
  // An id lookup of the second part's relationship becomes a seek; the
  // filter above it takes over the uniqueness test, written pairwise.
  CompiledQuery seek =
      compile_text("MATCH (a)-[r]->(b), (c)-[s]->(d) WHERE edge.id(s) = 5 RETURN a");
  EXPECT_EQ(show(seek.plan),
            "0 NodeScan v0\n"
            "1 Expand[0] v0-[v1]->v2\n"
            "2 NodeScan[1] v3\n"
            "3 RelByIdSeek[1] v3-[v4]->v5 ids=5\n"
            "4 Filter[3] ((v4 <> v1) AND (edge.id(v4) = 5))\n"
            "5 Projection[4] (v6=v0)\n"
            "root 5\n");

  // A relationship range index answers the first step; the second step is
  // still compared with it.
  auto stats = StatsBuilder().nodes(100).rels(1000).type("T", 1000).rel_range("T", "w").build();
  CompiledQuery range =
      compile_text("MATCH (a)-[r:T]->(b)-[s:T]->(c) WHERE r.w > 5 RETURN a", stats);
  EXPECT_EQ(show(range.plan),
            "0 NodeScan v0\n"
            "1 RelByPropertyRangeScan v0-[v1:T]->v2 w > 5\n"
            "2 Filter[1] (v1.w > 5)\n"
            "3 Expand[2] v2-[v3:T]->v4 unique from v1\n"
            "4 Projection[3] (v5=v0)\n"
            "root 4\n");

  // Explain shows the test in the expansion's details, by count: the list
  // itself would make a long pattern's plan render in the square of its
  // length.
  plan_tree::PlanTreeNode tree =
      plan_tree::plan_tree_from_compiled(compile_text("MATCH (x)-->(y)-->(z)-->(w) RETURN x"));
  const plan_tree::PlanTreeNode& last = tree.children.at(0);
  EXPECT_EQ(last.operator_name, "Expand");
  EXPECT_EQ(last.details.at("unique"), "unlike 2 earlier relationship(s)");
  const plan_tree::PlanTreeNode& middle = last.children.at(0);
  EXPECT_EQ(middle.details.at("unique"), "unlike 1 earlier relationship(s)");
  EXPECT_FALSE(middle.children.at(0).details.contains("unique"));
}

}  // namespace

TEST(RelUniqueness, AWalkIsBoundAsAListOnlyForAStatementThatReadsIt) {
  const Case cases[] = {
      // Read by the statement: the list of the walk's relationships.
      {"MATCH (a)-[r*]->(b) RETURN r",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2 *..\n"
       "2 Projection[1] (v3=v1)\n"
       "root 2\n"},
      {"MATCH (a)-[r*]->(b) WHERE size(r) > 1 RETURN b",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2 *..\n"
       "2 Filter[1] (value.size(v1) > 1)\n"
       "3 Projection[2] (v3=v2)\n"
       "root 3\n"},
      {"MATCH p = (a)-[r*]->(b) RETURN p, r",
       "0 NodeScan v1\n"
       "1 Expand[0] v1-[v2]->v3 *..\n"
       "2 PathBuild[1] v0 nodes=(v1, v3) rels=(v2)\n"
       "3 Projection[2] (v4=v0, v5=v2)\n"
       "root 3\n"},
      // Read by the path build: the path; by the uniqueness tests alone:
      // the cheaper form for the walk's length.
      {"MATCH p = (a)-[r*]->(b) RETURN p",
       "0 NodeScan v1\n"
       "1 Expand[0] v1-[v2]->v3 *.. walk=path\n"
       "2 PathBuild[1] v0 nodes=(v1, v3) rels=(v2)\n"
       "3 Projection[2] (v4=v0)\n"
       "root 3\n"},
      {"MATCH (a)-[*]->(b)-[s]->(c) RETURN s",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2 *.. walk=unique\n"
       "2 Expand[1] v2-[v3]->v4 unique from v1*\n"
       "3 Projection[2] (v5=v3)\n"
       "root 3\n"},
      // Read by nothing: not bound.
      {"MATCH (a)-[r*]->(b) RETURN count(*) AS c",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]->v2 *.. walk=none\n"
       "2 Aggregation[1] keys=() aggs=(v3=count(*))\n"
       "root 2\n"},
      {"MATCH (a)-[*0..]-(b) RETURN b",
       "0 NodeScan v0\n"
       "1 Expand[0] v0-[v1]-v2 *0.. walk=none\n"
       "2 Projection[1] (v3=v2)\n"
       "root 2\n"},
  };
  expect_plans(cases);
}

}  // namespace zelk::compiler::test
