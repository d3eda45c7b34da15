// The pattern planner: scans, expansions, path builds and filters of one
// MATCH, filters placed as early as their variables allow, chains started
// at the cheaper end.
#include <gtest/gtest.h>

#include "compiler/planner/pattern_planner.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

ResolvedChain step(std::optional<std::uint32_t> rel_id, ResolvedNode to,
                   Direction dir = Direction::Right, std::vector<std::string> types = {}) {
  return ResolvedChain{rel(rel_id, dir, std::move(types)), std::move(to)};
}

TEST(PatternPlanner, PlacesEachConjunctRightAboveTheOperatorThatBindsItsVariables) {
  // MATCH (a)-[r]->(b) WHERE a.x = 1 AND r.w > 2 AND b.y = 3
  auto where = and_(and_(eq(prop(0, "x"), lit(1)), bin(prop(1, "w"), BinaryOp::Gt, lit(2))),
                    eq(prop(2, "y"), lit(3)));
  Planned p = plan_clauses({match({chain_part(node(0), {step(1, node(2))})}, where)});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Filter[0] (v0.x = 1)\n"
            "2 Expand[1] v0-[v1]->v2\n"
            "3 Filter[2] ((v1.w > 2) AND (v2.y = 3))\n"
            "root 3\n");
}

TEST(PatternPlanner, AnIdLookupOnTheTailStartsThereUnlessTheHeadIsAsCheap) {
  // MATCH (a:L)-[r]->(b) WHERE node.id(b) = 5
  auto where = eq(call("node.id", {v(2)}), lit(5));
  auto clauses = std::vector<ResolvedClause>{
      match({chain_part(node(0, {{"L"}}), {step(1, node(2))})}, where)};

  // Five L nodes: the head costs 6, the tail 2.
  EXPECT_EQ(plan_clauses(clauses, StatsBuilder().nodes(9).label("L", 5).build()).text(),
            "0 NodeScan v2\n"
            "1 Filter[0] (node.id(v2) = 5)\n"
            "2 Expand[1] v2<-[v1]-v0\n"
            "3 Filter[2] node.has_label(v0, 'L')\n"
            "root 3\n");
  // One L node: both ends cost 2 and the chain stays as written.
  const std::string as_written =
      "0 NodeScan v0 :L\n"
      "1 Expand[0] v0-[v1]->v2\n"
      "2 Filter[1] (node.id(v2) = 5)\n"
      "root 2\n";
  EXPECT_EQ(plan_clauses(clauses, StatsBuilder().nodes(9).label("L", 1).build()).text(), as_written);
  // No count for L: the head costs 1.
  EXPECT_EQ(plan_clauses(clauses, StatsBuilder().nodes(9).build()).text(), as_written);
}

TEST(PatternPlanner, StartsAtTheEndWithFewerNodes) {
  // MATCH (a:Many)-[:T]->(b:Few)
  auto clauses = std::vector<ResolvedClause>{
      match({chain_part(node(0, {{"Many"}}), {step(1, node(2, {{"Few"}}), Direction::Right, {"T"})})})};
  EXPECT_EQ(plan_clauses(clauses, StatsBuilder().label("Many", 10).label("Few", 3).build()).text(),
            "0 NodeScan v2 :Few\n"
            "1 Expand[0] v2<-[v1:T]-v0\n"
            "2 Filter[1] node.has_label(v0, 'Many')\n"
            "root 2\n");
  EXPECT_EQ(plan_clauses(clauses, StatsBuilder().label("Many", 3).label("Few", 3).build()).text(),
            "0 NodeScan v0 :Many\n"
            "1 Expand[0] v0-[v1:T]->v2\n"
            "2 Filter[1] node.has_label(v2, 'Few')\n"
            "root 2\n");
}

TEST(PatternPlanner, LaterNodesGetTheirLabelGroupsAsAPredicate) {
  // MATCH (a)-->(x:A|B:C)
  Planned p = plan_clauses({match({chain_part(node(0), {step(std::nullopt, node(1, {{"A", "B"}, {"C"}}))})})});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Expand[0] v0-[]->v1\n"
            "2 Filter[1] ((node.has_label(v1, 'A') OR node.has_label(v1, 'B')) AND "
            "node.has_label(v1, 'C'))\n"
            "root 2\n");
}

TEST(PatternPlanner, ConjunctsWithSubqueriesOrWithoutPatternVariablesComeBackInWhereOrder) {
  // MATCH (a) WHERE $flag AND a.x = 1 AND EXISTS { (a)-->(c) } AND count(*) > 1 AND v9 = 2
  auto where = and_(and_(and_(and_(param("flag"), eq(prop(0, "x"), lit(1))), exists_of(0, 5)),
                         bin(agg(AggregateKind::Count), BinaryOp::Gt, lit(1))),
                    eq(v(9), lit(2)));
  Planned p = plan_clauses({match({node_part(node(0))}, where)});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Filter[0] (v0.x = 1)\n"
            "2 Filter[1] ((($flag AND EXISTS) AND (count(*) > 1)) AND (v9 = 2))\n"
            "root 2\n");
}

TEST(PatternPlanner, LaterPartsRunOnceForEveryRowOfTheEarlierOnes) {
  // MATCH (a), (b) WHERE a.x = b.x
  Planned p = plan_clauses({match({node_part(node(0)), node_part(node(1))},
                                  eq(prop(0, "x"), prop(1, "x")))});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 NodeScan[0] v1\n"
            "2 Filter[1] (v0.x = v1.x)\n"
            "root 2\n");
}

TEST(PatternPlanner, AChainWhoseTailIsBoundByAnEarlierPartStartsAtTheTail) {
  // MATCH (x), (a)-[r]->(x)
  Planned p = plan_clauses({match({node_part(node(0)), chain_part(node(1), {step(2, node(0))})})});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 NodeScan[0] v0\n"
            "2 Expand[1] v0<-[v2]-v1\n"
            "root 2\n");
  EXPECT_EQ(p.bound_scans, (std::set<OpIndex>{1}));
}

TEST(PatternPlanner, ChainsWithAPathOrAVariableLengthStepAreNeverReversed) {
  auto stats = StatsBuilder().label("Many", 100).label("Few", 1).build();
  ResolvedChain var_length = step(1, node(2, {{"Few"}}));
  var_length.rel.range = RangeLiteral{1, 3, {}};
  EXPECT_EQ(plan_clauses({match({chain_part(node(0, {{"Many"}}), {var_length})})}, stats).text(),
            "0 NodeScan v0 :Many\n"
            "1 Expand[0] v0-[v1]->v2 *1..3 walk=none\n"
            "2 Filter[1] node.has_label(v2, 'Few')\n"
            "root 2\n");
  EXPECT_EQ(plan_clauses({match({chain_part(node(0, {{"Many"}}), {step(1, node(2, {{"Few"}}))}, 3)})},
                         stats)
                .text(),
            "0 NodeScan v0 :Many\n"
            "1 Expand[0] v0-[v1]->v2\n"
            "2 Filter[1] node.has_label(v2, 'Few')\n"
            "3 PathBuild[2] v3 nodes=(v0, v2) rels=(v1)\n"
            "root 3\n");
}

TEST(PatternPlanner, PropertyMapsBecomeEqualitiesPlacedBeforeReadyConjuncts) {
  // MATCH (a {x: 1})-[r]->(b:B {y: 2}) WHERE a.z = 3
  ResolvedExpr a_props = ResolvedExpr::Map{{{"x", lit(1)}}};
  ResolvedExpr b_props = ResolvedExpr::Map{{{"y", lit(2)}}};
  Planned p = plan_clauses({match({chain_part(node(0, {}, a_props), {step(1, node(2, {{"B"}}, b_props))})},
                                  eq(prop(0, "z"), lit(3)))});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Filter[0] ((v0.x = 1) AND (v0.z = 3))\n"
            "2 Expand[1] v0-[v1]->v2\n"
            "3 Filter[2] (node.has_label(v2, 'B') AND (v2.y = 2))\n"
            "root 3\n");
  // An empty map tests nothing.
  EXPECT_EQ(plan_clauses({match({node_part(node(0, {}, ResolvedExpr::Map{}))})}).text(),
            "0 NodeScan v0\nroot 0\n");
}

TEST(PatternPlanner, PathsListTheNodesAndTheNamedRelationships) {
  // p = (a)-->(b); q = (c)
  Planned p = plan_clauses({match({chain_part(node(0), {step(std::nullopt, node(1))}, 2),
                                   node_part(node(3), 4)})});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Expand[0] v0-[]->v1\n"
            "2 PathBuild[1] v2 nodes=(v0, v1) rels=()\n"
            "3 NodeScan[2] v3\n"
            "4 PathBuild[3] v4 nodes=(v3) rels=()\n"
            "root 4\n");
}

TEST(PatternPlanner, AShortestPathWithoutPathVariableStillSelectsTheShortestWalks) {
  // MATCH shortestPath((a)-[r*]->(b)) and allShortestPaths with p: the
  // first gets a path build under a variable no clause uses (v4, one above
  // the statement's largest). The second starts from the rows of the first
  // (from=2), for each of which its shortest walks are chosen.
  ResolvedChain any_length = step(1, node(2));
  any_length.rel.range = RangeLiteral{std::nullopt, std::nullopt, {}};
  Planned p = plan_clauses({match({shortest_part(false, node(0), {any_length})}),
                            match({shortest_part(true, node(0), {any_length}, 3)})});
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Expand[0] v0-[v1]->v2 *..\n"
            "2 PathBuild[1] v4 nodes=(v0, v2) rels=(v1) shortest\n"
            "3 NodeScan[2] v0\n"
            "4 Expand[3] v0-[v1]->v2 *..\n"
            "5 PathBuild[4] v3 nodes=(v0, v2) rels=(v1) all from=2\n"
            "root 5\n");
}

TEST(PatternPlanner, AParameterPropertyMapIsTestedEntryByEntry) {
  // MATCH (n $props)-->(m $props): each node gets the test, with its own
  // iteration variable above the statement's variables.
  Planned p = plan_clauses({match({chain_part(node(0, {}, param("props")),
                                              {step(std::nullopt, node(1, {}, param("props")))})})});
  auto test_of = [](const std::string& node, const std::string& key) {
    return "(($props IS NOT NULL) AND all(" + key +
           " IN value.keys(CASE WHEN (type.of($props) = 'MAP') THEN $props ELSE cast.to($props, "
           "TYPE MAP) END) WHERE (value.properties(" + node + ")[" + key + "] = $props[" + key + "])))";
  };
  EXPECT_EQ(p.text(), "0 NodeScan v0\n"
                      "1 Filter[0] " + test_of("v0", "v2") + "\n"
                      "2 Expand[1] v0-[]->v1\n"
                      "3 Filter[2] " + test_of("v1", "v3") + "\n"
                      "root 3\n");
}

TEST(PatternPlanner, ANodeWithoutVariableIsABrokenInvariant) {
  ResolvedNode anonymous;
  try {
    plan_clauses({match({chain_part(anonymous, {})})});
    FAIL() << "planned a node without VarId";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "analyzer assigns a VarId to every node pattern");
  }
}

class StartCost : public ::testing::Test {
 protected:
  std::uint64_t cost(const ResolvedNode& n) {
    Planner planner(StatsView(stats.build()), census, next);
    PatternPlanner patterns(planner);
    return patterns.start_cost(n);
  }
  StatsBuilder stats = StatsBuilder().nodes(50).label("A", 10).label("B", 4);
  VarCensus census;
  std::uint32_t next = 100;
};

TEST_F(StartCost, FollowsTheFirstLabelGroupAndTheTotal) {
  EXPECT_EQ(cost(node(0, {{"A"}})), 11u);
  EXPECT_EQ(cost(node(0, {{"A"}, {"B"}})), 11u);  // only the first group counts
  EXPECT_EQ(cost(node(0, {{"A", "B"}})), 51u);    // alternatives: the total
  EXPECT_EQ(cost(node(0)), 51u);
  EXPECT_EQ(cost(node(0, {{"Ghost"}})), 1u);      // no count: 0 nodes
}

TEST_F(StartCost, PropertyKeysWithDistinctValuesLowerTheEstimate) {
  stats.distinct("A", "x", 5);
  EXPECT_EQ(cost(node(0, {{"A"}}, ResolvedExpr::Map{{{"x", lit(1)}}})), 3u);  // ceil(10/5) + 1
  // A key without distinct values leaves the label count.
  EXPECT_EQ(cost(node(0, {{"A"}}, ResolvedExpr::Map{{{"y", lit(1)}}})), 11u);
}

TEST(PatternPlannerReverse, TurnsEveryRelationshipAround) {
  // a-[r1]->b<-[r2]-c becomes c-[r2]->b<-[r1]-a
  auto [head, steps] = reverse_chain(node(0), {step(1, node(2)), step(3, node(4), Direction::Left)});
  EXPECT_EQ(head.var, VarId(4));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].rel.var, VarId(3));
  EXPECT_EQ(steps[0].rel.direction, Direction::Right);
  EXPECT_EQ(steps[0].node.var, VarId(2));
  EXPECT_EQ(steps[1].rel.var, VarId(1));
  EXPECT_EQ(steps[1].rel.direction, Direction::Left);
  EXPECT_EQ(steps[1].node.var, VarId(0));
}

TEST(PatternPlanner, AnEdgeIdLookupMakesBothEndsCostAtMostTwo) {
  // MATCH (a:Many)-[r]->(b) WHERE edge.id(r) = 7: the head drops to 2, the
  // tail (total 1000 + 1) to 2 as well, so the chain stays as written.
  auto where = eq(call("edge.id", {v(1)}), lit(7));
  auto stats = StatsBuilder().nodes(1000).label("Many", 500).build();
  EXPECT_EQ(plan_clauses({match({chain_part(node(0, {{"Many"}}), {step(1, node(2))})}, where)}, stats)
                .text(),
            "0 NodeScan v0 :Many\n"
            "1 Expand[0] v0-[v1]->v2\n"
            "2 Filter[1] (edge.id(v1) = 7)\n"
            "root 2\n");
}

}  // namespace
}  // namespace zelk::compiler::test
