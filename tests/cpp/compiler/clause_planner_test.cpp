// The clause planner: clause by clause, with projections, aggregation,
// DISTINCT, sorting, SKIP, LIMIT, writes, OPTIONAL MATCH and CALL.
#include <gtest/gtest.h>

#include "support.hpp"

namespace zelk::compiler::test {
namespace {

// Checks the operators that plan_clauses builds from a list of resolved clauses, fed one after
// another. In the printed plan the number before an operator is its index, the one in brackets is
// its input, an inner plan is named by inner=, and root is the operator that yields the result.
// Besides the text, bound holds the variables visible after the last clause, and bound_scans the
// scans whose variable was already bound. The helper makes one hop of a pattern chain, with the
// relationship left anonymous when no id is given.
ResolvedChain step(std::optional<std::uint32_t> rel_id, ResolvedNode to,
                   Direction dir = Direction::Right, std::vector<std::string> types = {}) {
  return ResolvedChain{rel(rel_id, dir, std::move(types)), std::move(to)};
}

TEST(ClausePlanner, NoClausesIsOneArgument) {
  // Even an empty query needs a root, and the Argument serves as one.
  EXPECT_EQ(plan_clauses({}).text(), "0 Argument\nroot 0\n");
}

TEST(ClausePlanner, ReturnAloneProjectsOverAnArgument) {
  // The literal 1 has to be evaluated for some input row, which the Argument stands for.
  EXPECT_EQ(plan_clauses({ret({{item(lit(1), 0, "1")}})}).text(),
            "0 Argument\n"
            "1 Projection[0] (v0=1)\n"
            "root 1\n");
}

TEST(ClausePlanner, EveryFirstClauseButMatchStartsFromAnArgument) {
  ResolvedUnwind unwind{list({lit(1), lit(2)}), VarId(0)};
  ResolvedCreate create;
  create.pattern.parts.push_back(node_part(node(0)));
  ResolvedMerge merge;
  merge.pattern_part = node_part(node(0));
  ResolvedCallSubquery call_sub;
  call_sub.clauses.push_back(ret({{item(lit(1), 0, "x")}}));
  // Names v0, the slot that the inner RETURN fills, as what the call hands to the outer query.
  call_sub.return_vars = {VarId(0)};
  // The optional match belongs in this list because it extends an outer row, which must exist even
  // if the pattern finds nothing. Each clause is planned by itself, so they can share v0 without a
  // clash.
  for (const ResolvedClause& first :
       {ResolvedClause(unwind), ResolvedClause(create), ResolvedClause(merge),
        match({node_part(node(0))}, std::nullopt, true), ResolvedClause(call_sub),
        with({{item(lit(1), 0, "x")}})}) {
    Planned p = plan_clauses({first});
    // Looks at the operator with index 0, the start of the plan, not at its root. The plan is
    // printed on failure because the loop runs several clauses through this one check.
    EXPECT_TRUE(p.ops.front().is<LogicalOp::Argument>()) << p.text();
  }
  // A plain MATCH makes its own rows, so its scan can be the start.
  EXPECT_TRUE(plan_clauses({match({node_part(node(0))})}).ops.front().is<LogicalOp::NodeScan>());
}

TEST(ClausePlanner, TheTypicalReadingQuery) {
  // MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age > 30 AND b.name = $n
  // RETURN b.name AS name, count(*) AS c ORDER BY c DESC LIMIT 10
  auto where = and_(bin(prop(0, "age"), BinaryOp::Gt, lit(30)), eq(prop(2, "name"), param("n")));
  // The AND is split so that each half runs as soon as its variables exist: the test on a.age
  // needs v0 and comes before the Expand, while b.name needs v2 and has to wait for it.
  Planned p = plan_clauses(
      {match({chain_part(node(0, {{"Person"}}), {step(1, node(2), Direction::Right, {"KNOWS"})})}, where),
       ret({.items = {item(prop(2, "name"), 3, "name"), item(agg(AggregateKind::Count), 4, "c")},
            .order = {sort_by(v(4), SortDirection::Desc)},
            .limit = lit(10)})});
  // The item without an aggregate, b.name, becomes the grouping key. The Aggregation already
  // yields just v3 and v4, so the sort can read v4 directly and no closing Projection is needed.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0 :Person\n"
            "1 Filter[0] (v0.age > 30)\n"
            "2 Expand[1] v0-[v1:KNOWS]->v2\n"
            "3 Filter[2] (v2.name = $n)\n"
            "4 Aggregation[3] keys=(v3=v2.name) aggs=(v4=count(*))\n"
            "5 Sort[4] (v4 DESC)\n"
            "6 Limit[5] limit=10\n"
            "root 6\n");
}

// A projection without DISTINCT or aggregates gives one row for each input row, so limiting first
// leaves the result unchanged and computes n.x for at most five rows. With DISTINCT this order
// would be wrong, as duplicates would use up the limit.
TEST(ClausePlanner, LimitWithoutOrderCountsRowsBeforeTheyAreProjected) {
  // MATCH (n) RETURN n.x LIMIT 5
  EXPECT_EQ(plan_clauses({match({node_part(node(0))}),
                          ret({.items = {item(prop(0, "x"), 1, "n.x")}, .limit = lit(5)})})
                .text(),
            "0 NodeScan v0\n"
            "1 Limit[0] limit=5\n"
            "2 Projection[1] (v1=v0.x)\n"
            "root 2\n");
}

// The sort reads a.age, which is not returned, so the first Projection has to keep v0 beside the
// new v1. The second one lists v1 alone and so drops v0 again, once the sort and the limit are
// done.
TEST(ClausePlanner, OrderByProjectsKeepingTheRowThenSortsLimitsAndReprojects) {
  // MATCH (a) RETURN a.name AS name ORDER BY a.age SKIP 1 LIMIT 2
  EXPECT_EQ(plan_clauses({match({node_part(node(0))}),
                          ret({.items = {item(prop(0, "name"), 1, "name")},
                               .order = {sort_by(prop(0, "age"))},
                               .skip = lit(1),
                               .limit = lit(2)})})
                .text(),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0.name) +existing\n"
            "2 Sort[1] (v0.age ASC)\n"
            "3 Limit[2] skip=1 limit=2\n"
            "4 Projection[3] (v1=v1)\n"
            "root 4\n");
}

// Without aggregates the distinct flag sits on the one Projection. With them the rows are grouped
// first and the finished columns compared afterwards: applied to the input rows instead, DISTINCT
// would change what count(*) counts.
TEST(ClausePlanner, DistinctWithAndWithoutAggregates) {
  auto m = match({node_part(node(0))});
  // RETURN DISTINCT n.x
  EXPECT_EQ(plan_clauses({m, ret({.items = {item(prop(0, "x"), 1, "n.x")}, .distinct = true})}).text(),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0.x) distinct\n"
            "root 1\n");
  // RETURN DISTINCT n.x, count(*)
  EXPECT_EQ(plan_clauses({m, ret({.items = {item(prop(0, "x"), 1, "n.x"),
                                            item(agg(AggregateKind::Count), 2, "count(*)")},
                                  .distinct = true})})
                .text(),
            "0 NodeScan v0\n"
            "1 Aggregation[0] keys=(v1=v0.x) aggs=(v2=count(*))\n"
            "2 Projection[1] (v1=v1, v2=v2) distinct\n"
            "root 2\n");
}

// The aggregate gets its own slot v2, and the returned item reads that slot. For four nodes the
// Aggregation yields v2 = 4 and the Projection v1 = 5. The empty key list puts the input into a
// single group.
TEST(ClausePlanner, LiftedAggregatesAreComputedThenCombined) {
  // MATCH (n) RETURN count(*) + 1 AS c
  EXPECT_EQ(plan_clauses({match({node_part(node(0))}),
                          ret({.items = {item(bin(v(2), BinaryOp::Add, lit(1)), 1, "c")},
                               .lifted = {item(agg(AggregateKind::Count), 2, "  lifted")}})})
                .text(),
            "0 NodeScan v0\n"
            "1 Aggregation[0] keys=() aggs=(v2=count(*))\n"
            "2 Projection[1] (v1=(v2 + 1))\n"
            "root 2\n");
}

// The sum needs the ungrouped rows, so it is computed in the same Aggregation as the count. The
// first Projection must pass v3 on for the Sort to read, and the last one leaves it out so that x
// and c remain.
TEST(ClausePlanner, AnAggregateInOrderByIsAHiddenColumnDroppedAfterTheSort) {
  // MATCH (n) RETURN n.x AS x, count(*) AS c ORDER BY sum(n.y)
  EXPECT_EQ(plan_clauses({match({node_part(node(0))}),
                          ret({.items = {item(prop(0, "x"), 1, "x"),
                                         item(agg(AggregateKind::Count), 2, "c")},
                               .lifted = {item(agg(AggregateKind::Sum, {prop(0, "y")}), 3, "  sum")},
                               .order = {sort_by(v(3))}})})
                .text(),
            "0 NodeScan v0\n"
            "1 Aggregation[0] keys=(v1=v0.x) aggs=(v2=count(*), v3=sum(v0.y))\n"
            "2 Projection[1] (v1=v1, v2=v2, v3=v3)\n"
            "3 Sort[2] (v3 ASC)\n"
            "4 Projection[3] (v1=v1, v2=v2)\n"
            "root 4\n");
}

// After the distinct Projection v0 is no longer there to read, so the key n.x is replaced by v1,
// the item with the same expression. The sort then needs no extra column, and no second Projection
// follows.
TEST(ClausePlanner, SortKeysNamingAnItemReadItsColumn) {
  // MATCH (n) RETURN DISTINCT n.x AS x ORDER BY n.x DESC
  EXPECT_EQ(plan_clauses({match({node_part(node(0))}),
                          ret({.items = {item(prop(0, "x"), 1, "x")},
                               .distinct = true,
                               .order = {sort_by(prop(0, "x"), SortDirection::Desc)}})})
                .text(),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0.x) distinct\n"
            "2 Sort[1] (v1 DESC)\n"
            "root 2\n");
}

TEST(ClausePlanner, TheWhereOfAWithFiltersAfterItsLimit) {
  // MATCH (n) WITH n ORDER BY n.x LIMIT 3 WHERE n.y > 0 RETURN n
  Planned p = plan_clauses({match({node_part(node(0))}),
                            with({.items = {item(v(0), 1, "n")},
                                  .order = {sort_by(prop(0, "x"))},
                                  .limit = lit(3)},
                                 bin(prop(1, "y"), BinaryOp::Gt, lit(0))),
                            ret({.items = {item(v(1), 2, "n")}})});
  // The limit takes three rows before the filter runs, so fewer may remain; filtering first would
  // let other rows fill the three places. The sort key reads the old v0, while the WHERE reads v1,
  // the variable that the WITH introduces for n.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0) +existing\n"
            "2 Sort[1] (v0.x ASC)\n"
            "3 Limit[2] limit=3\n"
            "4 Projection[3] (v1=v1)\n"
            "5 Filter[4] (v1.y > 0)\n"
            "6 Projection[5] (v2=v1)\n"
            "root 6\n");
}

TEST(ClausePlanner, WithStarKeepsTheBoundVariablesAndWithoutStarReplacesThem) {
  auto m = match({chain_part(node(0), {step(1, node(2))})});
  // The star adds the alias v3 to the variables of the pattern. Without it, below, v3 is what
  // remains, and later clauses cannot reach v0, v1 or v2.
  EXPECT_EQ(plan_clauses({m, with({.items = {item(v(0), 3, "a")}, .star = true})}).bound,
            (std::set<VarId>{VarId(0), VarId(1), VarId(2), VarId(3)}));
  EXPECT_EQ(plan_clauses({m, with({.items = {item(v(0), 3, "a")}})}).bound,
            (std::set<VarId>{VarId(3)}));
}

TEST(ClausePlanner, WithStarAndAnAggregateGroupsByTheCarriedVariables) {
  // MATCH (n)-->() WITH *, count(*) AS c RETURN n, c: n is a grouping key
  // (kept in its own slot); the anonymous node is not carried.
  Planned p = plan_clauses(
      {match({chain_part(node(0), {step(std::nullopt, node(1))})}),
       with({.items = {item(agg(AggregateKind::Count), 2, "c")}, .star = true}),
       ret({.items = {item(v(0), 3, "n"), item(v(2), 4, "c")}})});
  // Grouping by v0 writes the key back to v0, so the RETURN can go on reading that slot. The
  // Projection lists v2 alone, and +existing is what carries v0 through it.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Expand[0] v0-[]->v1\n"
            "2 Aggregation[1] keys=(v0=v0) aggs=(v2=count(*))\n"
            "3 Projection[2] (v2=v2) +existing\n"
            "4 Projection[3] (v3=v0, v4=v2)\n"
            "root 4\n");
  // With a lifted aggregate and an ORDER BY on it, the carried variables
  // survive to the end of the stack.
  Planned lifted = plan_clauses(
      {match({node_part(node(0))}),
       with({.items = {item(bin(v(2), BinaryOp::Add, lit(1)), 1, "c")},
             .lifted = {item(agg(AggregateKind::Count), 2, "  count")},
             .star = true,
             .order = {sort_by(v(2))}}),
       ret({.items = {item(v(0), 3, "n"), item(v(1), 4, "c")}})});
  // The slot v2 is listed once more in operator 2 because the Sort reads it after v1 has been
  // computed from it. Operators 2 and 4 both need +existing, or v0 would be lost before the
  // RETURN.
  EXPECT_EQ(lifted.text(),
            "0 NodeScan v0\n"
            "1 Aggregation[0] keys=(v0=v0) aggs=(v2=count(*))\n"
            "2 Projection[1] (v1=(v2 + 1), v2=v2) +existing\n"
            "3 Sort[2] (v2 ASC)\n"
            "4 Projection[3] (v1=v1) +existing\n"
            "5 Projection[4] (v3=v0, v4=v1)\n"
            "root 5\n");
  // The WHERE reads v0 after the aggregation, which works because the star carries it. The node v1
  // does not appear in the bound set.
  EXPECT_EQ(plan_clauses({match({chain_part(node(0), {step(std::nullopt, node(1))})}),
                          with({.items = {item(agg(AggregateKind::Count), 2, "c")}, .star = true},
                               bin(prop(0, "x"), BinaryOp::Gt, lit(0)))})
                .bound,
            (std::set<VarId>{VarId(0), VarId(2)}));
}

TEST(ClausePlanner, AScanOfAVariableBoundEarlierChecksTheBinding) {
  // MATCH (a) WITH a MATCH (a:Person) WHERE a.age > 30: the second scan
  // extends the rows of the WITH and is marked as a bound scan.
  Planned p = plan_clauses({match({node_part(node(0))}), with({.items = {item(v(0), 1, "a")}}),
                            match({node_part(node(1, {{"Person"}}))},
                                  bin(prop(1, "age"), BinaryOp::Gt, lit(30)))});
  // The second scan has the WITH as its input, while the first has none. A scan without that input
  // would lose the rows already found.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0)\n"
            "2 NodeScan[1] v1 :Person\n"
            "3 Filter[2] (v1.age > 30)\n"
            "root 3\n");
  // The printed text looks the same for both kinds of scan, so the mark is checked apart. Scan 0
  // introduces v0 itself and is not marked.
  EXPECT_EQ(p.bound_scans, (std::set<OpIndex>{2}));
}

TEST(ClausePlanner, OptionalMatchPlansItsPatternApartFromTheOuterRows) {
  // MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE b.x = 1
  Planned p = plan_clauses({match({node_part(node(0))}),
                            match({chain_part(node(0), {step(std::nullopt, node(1))})},
                                  eq(prop(1, "x"), lit(1)), true)});
  // Operators 1 to 3 form the inner plan, which begins with its own scan of v0 and meets the outer
  // rows at operator 4. The WHERE stays inside: a filter above the OptionalMatch would drop the
  // outer rows that found no b.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 NodeScan v0\n"
            "2 Expand[1] v0-[]->v1\n"
            "3 Filter[2] (v1.x = 1)\n"
            "4 OptionalMatch[0] inner=3 new=(v0, v1)\n"
            "root 4\n");
  // The inner scan reads v0, which the outer MATCH has bound, so its rows must agree with the
  // outer row. The outer scan is the one that binds v0 and is not marked.
  EXPECT_EQ(p.bound_scans, (std::set<OpIndex>{1}));
}

TEST(ClausePlanner, OnlyTheReturnedNamesOfACallJoinTheBoundSet) {
  // MATCH (a) CALL { MATCH (a)-->(x) RETURN x AS y } RETURN a, y
  ResolvedCallSubquery sub;
  // The inner MATCH uses v0 from outside and finds v1, which its RETURN renames to v2.
  sub.clauses = {match({chain_part(node(0), {step(std::nullopt, node(1))})}),
                 ret({.items = {item(v(1), 2, "y")}})};
  sub.return_vars = {VarId(2)};
  Planned p = plan_clauses({match({node_part(node(0))}), sub});
  // The subquery is planned like an optional match, as an inner plan with its own root 3, but new=
  // lists just the returned v2.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 NodeScan v0\n"
            "2 Expand[1] v0-[]->v1\n"
            "3 Projection[2] (v2=v1)\n"
            "4 CallSubquery[0] inner=3 new=(v2)\n"
            "root 4\n");
  // The inner variable v1 must not leak: outside the call, x does not exist.
  EXPECT_EQ(p.bound, (std::set<VarId>{VarId(0), VarId(2)}));
  EXPECT_EQ(p.bound_scans, (std::set<OpIndex>{1}));
}

TEST(ClausePlanner, UpdatingClausesAreOneOperatorEach) {
  // MATCH (n) SET n.x = 1 REMOVE n:L DELETE n FOREACH (i IN [1] | CREATE ())
  ResolvedSet set;
  set.items.push_back(ResolvedSetItem::SetProperty{prop(0, "x"), lit(1)});
  ResolvedRemove remove;
  remove.items.push_back(ResolvedRemoveItem::Labels{VarId(0), {"L"}});
  // The flag true asks for a detaching delete, printed as detach in the plan.
  ResolvedDelete del{true, {v(0)}};
  ResolvedCreate inner;
  inner.pattern.parts.push_back(node_part(node(2)));
  ResolvedForeach foreach{VarId(1), list({lit(1)}), {ResolvedClause(inner)}};
  Planned p = plan_clauses({match({node_part(node(0))}), set, remove, del, foreach});
  // Each operator has the one before it as input, so the updates keep the order of the clauses.
  // The body of the Foreach is printed as a count of clauses, and its CREATE gets no number in
  // this plan.
  EXPECT_EQ(p.text(),
            "0 NodeScan v0\n"
            "1 Set[0]\n"
            "2 Remove[1]\n"
            "3 Delete[2] detach\n"
            "4 Foreach[3] v1 IN [1] body=1\n"
            "root 4\n");
  // Neither the loop variable v1 nor the node v2 created in the body is visible after the Foreach.
  EXPECT_EQ(p.bound, (std::set<VarId>{VarId(0)}));
}

TEST(ClausePlanner, CreateAndMergeBindTheirPatterns) {
  ResolvedCreate create;
  create.pattern.parts.push_back(chain_part(node(0), {step(1, node(2), Direction::Right, {"T"})}));
  ResolvedMerge merge;
  // The second argument gives the part an id of its own, 4, which has to be bound together with
  // node 3.
  merge.pattern_part = node_part(node(3), 4);
  Planned p = plan_clauses({create, merge});
  EXPECT_EQ(p.text(), "0 Argument\n1 Create[0]\n2 Merge[1]\nroot 2\n");
  // The text prints Create and Merge without their patterns, so the bound set is where the test
  // sees that nodes, relationship and the id 4 became visible.
  EXPECT_EQ(p.bound, (std::set<VarId>{VarId(0), VarId(1), VarId(2), VarId(3), VarId(4)}));
}

}  // namespace
}  // namespace zelk::compiler::test
