// Compiler::compile: the passes over whole plans, the lowering and UNION.
#include <gtest/gtest.h>

#include <limits>

#include "compiler/compiler.hpp"
#include "compiler/plan/debug_text.hpp"
#include "support.hpp"

namespace zelk::compiler::test {
namespace {

// Checks the compiler on resolved clauses built by hand, with no parser involved. Each test
// strings clauses together with helpers such as step and return_n, compiles them, often against
// statistics from StatsBuilder, and compares the printed plan or single operators. In that print
// the leading number is an operator's slot, the number in brackets is the slot it reads from, and
// root is the slot where execution ends. VarIds are plain numbers picked by the test, so an output
// column needs one that the pattern has not used. Slot numbers are part of what is checked, so a
// pass that adds, drops or reorders operators changes the expected text.
ResolvedChain step(std::optional<std::uint32_t> rel_id, ResolvedNode to,
                   Direction dir = Direction::Right, std::vector<std::string> types = {}) {
  return ResolvedChain{rel(rel_id, dir, std::move(types)), std::move(to)};
}

// The default out of 1 suits a pattern with the single variable 0. A pattern a-r-b takes 0, 1 and
// 2, so its tests pass 3.
ResolvedClause return_n(std::uint32_t from = 0, std::uint32_t out = 1) {
  return ret({.items = {item(v(from), out, "n")}});
}

// Neither case declares an index. Without a label the scan stays a NodeScan, while a label with no
// count gets the property scan. The Filter keeps the equality in both.
TEST(Compiler, AnEqualityKeepsTheNodeScanOnAnEmptyGraphAndWinsOnAnUncountedLabel) {
  // MATCH (n) WHERE n.x = 1 RETURN n
  EXPECT_EQ(show(compile_clauses({match({node_part(node(0))}, eq(prop(0, "x"), lit(1))), return_n()})),
            "0 NodeScan v0\n"
            "1 Filter[0] (v0.x = 1)\n"
            "2 Projection[1] (v1=v0)\n"
            "root 2\n");
  // MATCH (n:Ghost) WHERE n.x = 1 RETURN n, no count for Ghost
  EXPECT_EQ(show(compile_clauses(
                {match({node_part(node(0, {{"Ghost"}}))}, eq(prop(0, "x"), lit(1))), return_n()})),
            "0 NodeByPropertyScan v0 :Ghost x = 1\n"
            "1 Filter[0] (v0.x = 1)\n"
            "2 Projection[1] (v1=v0)\n"
            "root 2\n");
}

// Person has one node and name one distinct value, so the alternatives to the seek are as small as
// they can be, and the id test still wins.
TEST(Compiler, IdTestsSeekWhateverTheStatisticsSay) {
  // MATCH (n:Person) WHERE id(n) = 3 AND n.name = 'x'
  auto stats = StatsBuilder().label("Person", 1).distinct("Person", "name", 1).build();
  // Only the id conjunct becomes the seek. The Filter above still holds the whole condition, the
  // id test included.
  auto where = and_(eq(call("id", {v(0)}), lit(3)), eq(prop(0, "name"), str("x")));
  EXPECT_EQ(show(compile_clauses({match({node_part(node(0, {{"Person"}}))}, where), return_n()}, stats)),
            "0 NodeByIdSeek v0 :Person ids=3\n"
            "1 Filter[0] ((value.id(v0) = 3) AND (v0.name = 'x'))\n"
            "2 Projection[1] (v1=v0)\n"
            "root 2\n");
}

TEST(Compiler, AnEdgeIdTestSeeksTheRelationshipAndLeavesTheScanUnreached) {
  // MATCH (a:L)-[r]->(b) WHERE edge.id(r) IN [1, 2] RETURN a
  PhysicalPlan plan = compile_clauses(
      {match({chain_part(node(0, {{"L"}}), {step(1, node(2))})},
             bin(call("edge.id", {v(1)}), BinaryOp::In, list({lit(1), lit(2)}))),
       return_n(0, 3)});
  // The seek has no input in brackets: it binds v0, v1 and v2 by itself and takes over the label
  // test on v0. Walking from root 3 gives 2, then 1, and never 0. Slots are not compacted, so code
  // that reads a plan must follow the inputs from the root instead of assuming that every slot
  // runs.
  EXPECT_EQ(show(plan),
            "0 NodeByLabelScan v0 :L\n"
            "1 RelByIdSeek v0-[v1]->v2 :L ids=[1, 2] in\n"
            "2 Filter[1] (edge.id(v1) IN [1, 2])\n"
            "3 Projection[2] (v3=v0)\n"
            "root 3\n");
}

TEST(Compiler, ARelationshipIndexReplacesAnUnlabelledExpansion) {
  // MATCH (a)-[r:T]->(b) WHERE r.w >= 5 RETURN a, T range-indexed on w.
  auto stats = StatsBuilder().nodes(100).rels(40).type("T", 40).rel_range("T", "w").build();
  // The start node has no label and no condition of its own, so the only selective test is the one
  // on the relationship's property.
  PhysicalPlan plan = compile_clauses(
      {match({chain_part(node(0), {step(1, node(2), Direction::Right, {"T"})})},
             bin(prop(1, "w"), BinaryOp::Ge, lit(5))),
       return_n(0, 3)},
      stats);
  // The range scan stands in the slot an Expand would have had and reads no input, which leaves
  // slot 0 unread. The range test on v1.w is still repeated in the Filter.
  EXPECT_EQ(show(plan),
            "0 NodeScan v0\n"
            "1 RelByPropertyRangeScan v0-[v1:T]->v2 w >= 5\n"
            "2 Filter[1] (v1.w >= 5)\n"
            "3 Projection[2] (v3=v0)\n"
            "root 3\n");
}

// An index range scan on age can hand out its rows in age order, so the ORDER BY needs no Sort and
// LIMIT 5 can stop after five rows.
TEST(Compiler, TheRangeScanOfTheWorkedExampleDeliversTheOrder) {
  // MATCH (n:Person) WHERE n.age > 30 RETURN n.name ORDER BY n.age LIMIT 5
  auto stats = StatsBuilder().nodes(100).label("Person", 60).node_range("Person", "age").build();
  // The sort key n.age is not a returned column. The first projection therefore has to carry the
  // existing columns along, and the last one drops them again.
  PhysicalPlan plan = compile_clauses(
      {match({node_part(node(0, {{"Person"}}))}, bin(prop(0, "age"), BinaryOp::Gt, lit(30))),
       ret({.items = {item(prop(0, "name"), 1, "n.name")},
            .order = {sort_by(prop(0, "age"))},
            .limit = lit(5)})},
      stats);
  // Slot 3 is where the Sort would be. It holds a projection that adds nothing and passes its rows
  // through, so Limit[3] and all later inputs keep their numbers.
  EXPECT_EQ(show(plan),
            "0 NodeByPropertyRangeScan v0 :Person age > 30 order=ASC\n"
            "1 Filter[0] (v0.age > 30)\n"
            "2 Projection[1] (v1=v0.name) +existing\n"
            "3 Projection[2] () +existing\n"
            "4 Limit[3] limit=5\n"
            "5 Projection[4] (v1=v1)\n"
            "root 5\n");
}

// With DISTINCT between the scan and the ORDER BY, the scan gets no order mark and the Sort
// remains, although the key is the same indexed property.
TEST(Compiler, ADistinctBetweenKeepsTheSort) {
  // MATCH (n:P) WHERE n.x > 1 WITH DISTINCT n ORDER BY n.x RETURN n
  auto stats = StatsBuilder().label("P", 60).node_range("P", "x").build();
  PhysicalPlan plan = compile_clauses(
      {match({node_part(node(0, {{"P"}}))}, bin(prop(0, "x"), BinaryOp::Gt, lit(1))),
       with({.items = {item(v(0), 1, "n")}, .distinct = true, .order = {sort_by(prop(1, "x"))}}),
       return_n(1, 2)},
      stats);
  EXPECT_EQ(show(plan),
            "0 NodeByPropertyRangeScan v0 :P x > 1\n"
            "1 Filter[0] (v0.x > 1)\n"
            "2 Projection[1] (v1=v0) distinct\n"
            "3 Sort[2] (v1.x ASC)\n"
            "4 Projection[3] (v2=v1)\n"
            "root 4\n");
  // Two sort keys keep the sort as well.
  PhysicalPlan two = compile_clauses(
      {match({node_part(node(0, {{"P"}}))}, bin(prop(0, "x"), BinaryOp::Gt, lit(1))),
       ret({.items = {item(v(0), 1, "n")}, .order = {sort_by(prop(0, "x")), sort_by(prop(0, "y"))}})},
      stats);
  // The slots are scan, filter, projection, sort. An index on x alone says nothing about the order
  // of y among rows with equal x.
  EXPECT_TRUE(two.ops[3].is<SortExec>());
}

TEST(Compiler, FiltersMoveBelowAProjectionUnlessTheyReadItsColumns) {
  // MATCH (n) WITH n.x AS x WHERE $flag RETURN x
  PhysicalPlan moved = compile_clauses({match({node_part(node(0))}),
                                        with({.items = {item(prop(0, "x"), 1, "x")}}, param("flag")),
                                        ret({.items = {item(v(1), 2, "x")}})});
  // $flag reads no column, so the Filter takes slot 1 and the projection moves up to slot 2. Rows
  // are dropped before n.x is read for them.
  EXPECT_EQ(show(moved),
            "0 NodeScan v0\n"
            "1 Filter[0] $flag\n"
            "2 Projection[1] (v1=v0.x)\n"
            "3 Projection[2] (v2=v1)\n"
            "root 3\n");
  // ... WHERE x > 1 stays above.
  PhysicalPlan kept = compile_clauses({match({node_part(node(0))}),
                                       with({.items = {item(prop(0, "x"), 1, "x")}},
                                            bin(v(1), BinaryOp::Gt, lit(1))),
                                       ret({.items = {item(v(1), 2, "x")}})});
  // v1 does not exist until the projection has run, so a filter on it cannot go any lower.
  EXPECT_EQ(show(kept),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0.x)\n"
            "2 Filter[1] (v1 > 1)\n"
            "3 Projection[2] (v2=v1)\n"
            "root 3\n");
  // ... and nothing moves under a DISTINCT projection.
  PhysicalPlan distinct = compile_clauses(
      {match({node_part(node(0))}),
       with({.items = {item(prop(0, "x"), 1, "x")}, .distinct = true}, param("flag")),
       ret({.items = {item(v(1), 2, "x")}})});
  // Slot 2 is above the projection in slot 1. Had the filter moved, slot 2 would hold the
  // projection.
  EXPECT_TRUE(distinct.ops[2].is<FilterExec>());
}

TEST(Compiler, LimitsBoundTheSortBelowThem) {
  // Returns only the operator in slot 2, the Sort, which follows the scan and the projection. Skip
  // and limit vary, the rest of the query is fixed.
  auto plan_with = [](std::optional<ResolvedExpr> skip, std::optional<ResolvedExpr> limit) {
    PhysicalPlan plan = compile_clauses({match({node_part(node(0))}),
                                         ret({.items = {item(v(0), 1, "n")},
                                              .order = {sort_by(prop(0, "x"))},
                                              .skip = std::move(skip),
                                              .limit = std::move(limit)})});
    return show(plan.ops[2]);
  };
  // The sort has to keep the skipped rows too: 5 + 10 = 15.
  EXPECT_EQ(plan_with(lit(5), lit(10)), "Sort[1] (v0.x ASC) top_k=15");
  // A parameter has no value at compile time, so the bound stays an expression instead of a top_k
  // number.
  EXPECT_EQ(plan_with(std::nullopt, param("n")), "Sort[1] (v0.x ASC) limit=$n");
  EXPECT_EQ(plan_with(param("s"), lit(10)), "Sort[1] (v0.x ASC) limit=$s+10");
  // SKIP alone sets no upper bound, so every row must be sorted.
  EXPECT_EQ(plan_with(lit(5), std::nullopt), "Sort[1] (v0.x ASC)");
  // Negative values give a bound of 0, not -4.
  EXPECT_EQ(plan_with(lit(-3), lit(-1)), "Sort[1] (v0.x ASC) top_k=0");
  // SKIP 9223372036854775807 LIMIT 10 does not wrap.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The sum is beyond the signed 64-bit range but fits an unsigned one.
  EXPECT_EQ(plan_with(lit(max), lit(10)), "Sort[1] (v0.x ASC) top_k=9223372036854775817");
  // The largest possible pair adds up to 2^64 - 2, so two literal bounds can never overflow an
  // unsigned 64-bit sum.
  EXPECT_EQ(plan_with(lit(max), lit(max)), "Sort[1] (v0.x ASC) top_k=18446744073709551614");
}

TEST(Compiler, ScansOfBoundVariablesAreNeverRewritten) {
  // MATCH (a) WITH a MATCH (a:Person) WHERE a.age > 30 AND id(a) = 4, with
  // everything in the statistics that would favour an index: the scan stays
  // and keeps checking the carried node.
  auto stats = StatsBuilder().nodes(100).label("Person", 50).node_range("Person", "age").build();
  PhysicalPlan plan = compile_clauses(
      {match({node_part(node(0))}), with({.items = {item(v(0), 1, "a")}}),
       match({node_part(node(1, {{"Person"}}))},
             and_(bin(prop(1, "age"), BinaryOp::Gt, lit(30)), eq(call("id", {v(1)}), lit(4))))},
      stats);
  // The scan reads slot 1, which already supplies v1. Only the label shows in the scan's kind,
  // while the age and id tests both stay in the Filter.
  EXPECT_EQ(show(plan),
            "0 NodeScan v0\n"
            "1 Projection[0] (v1=v0)\n"
            "2 NodeByLabelScan[1] v1 :Person\n"
            "3 Filter[2] ((v1.age > 30) AND (value.id(v1) = 4))\n"
            "root 3\n");
  // The same inside an OPTIONAL MATCH, and for the source of an expansion
  // with an edge id test.
  PhysicalPlan optional = compile_clauses(
      {match({node_part(node(0))}),
       match({chain_part(node(0), {step(1, node(2))})}, eq(call("edge.id", {v(1)}), lit(9)), true)});
  // The inner plan starts at slot 1 with a scan that prints no input, yet v0 is bound by the outer
  // row. Turning the Expand into an edge id seek, as happens for an unbound start, would be wrong
  // here, so the id test stays a Filter.
  EXPECT_EQ(show(optional),
            "0 NodeScan v0\n"
            "1 NodeScan v0\n"
            "2 Expand[1] v0-[v1]->v2\n"
            "3 Filter[2] (edge.id(v1) = 9)\n"
            "4 OptionalMatch[0] inner=3 new=(v0, v1, v2)\n"
            "root 4\n");
}

// Each part has its own operators, numbered from 0, and its own root. VarIds, in contrast, run
// through the whole statement, here from v0 to v3.
TEST(Compiler, EveryUnionPartIsCompiledApart) {
  ResolvedQuery query;
  query.clauses = {ret({.items = {item(param("a"), 0, "x")}})};
  // The trailing bool tells UNION ALL (true) from a UNION that removes duplicates (false).
  query.unions.push_back({{ret({.items = {item(param("b"), 1, "x")}})}, true});
  query.unions.push_back({{match({node_part(node(2))}), ret({.items = {item(v(2), 3, "x")}})}, false});
  query.parameters = {"a", "b"};
  CompiledQuery compiled = Compiler::compile(query, store::GraphStats{});
  EXPECT_EQ(show(compiled.plan), "0 Argument\n1 Projection[0] (v0=$a)\nroot 1\n");
  // Stops the test here on a wrong size, since the next lines index into the vector.
  ASSERT_EQ(compiled.union_parts.size(), 2u);
  EXPECT_TRUE(compiled.union_parts[0].all);
  EXPECT_EQ(show(compiled.union_parts[0].plan), "0 Argument\n1 Projection[0] (v1=$b)\nroot 1\n");
  EXPECT_FALSE(compiled.union_parts[1].all);
  EXPECT_EQ(show(compiled.union_parts[1].plan), "0 NodeScan v2\n1 Projection[0] (v3=v2)\nroot 1\n");
  // Parameters are kept once for the statement: $a comes from the first part and $b from a union
  // part.
  EXPECT_EQ(compiled.parameters, (std::set<std::string>{"a", "b"}));
}

TEST(Compiler, HiddenVariablesAreNumberedAfterTheWholeStatement) {
  // shortestPath without a path variable in the first part; the UNION part
  // uses VarIds up to 6, so the hidden path is v7.
  ResolvedChain hop = step(1, node(2));
  // Both bounds are left out, as in a bare * in the query text.
  hop.rel.range = RangeLiteral{std::nullopt, std::nullopt, {}};
  ResolvedQuery query;
  query.clauses = {match({shortest_part(false, node(0), {hop})}), ret({.items = {item(v(0), 3, "x")}})};
  query.unions.push_back({{match({node_part(node(5))}), ret({.items = {item(v(5), 6, "x")}})}, true});
  CompiledQuery compiled = Compiler::compile(query, store::GraphStats{});
  // Counting the first part alone would give v4, because its highest VarId is 3.
  EXPECT_EQ(show(compiled.plan.ops[2]), "PathBuild[1] v7 nodes=(v0, v2) rels=(v1) shortest");
}

// Operators refer to each other by position, so lowering must turn slot i into slot i. One
// operator more or less would make later inputs point at the wrong row source.
TEST(Compiler, LoweringKeepsEveryIndexAndPicksTheScanKind) {
  std::vector<LogicalOp> ops;
  // The two scans differ in input and labels. The empty label list gives a NodeScan, the filled
  // one a NodeByLabelScan, and input 0 is carried over unchanged.
  ops.push_back(LogicalOp::NodeScan{std::nullopt, VarId(0), {}});
  ops.push_back(LogicalOp::NodeScan{0, VarId(1), {{"A"}}});
  ops.push_back(LogicalOp::Aggregation{1, {}, {item(agg(AggregateKind::Count), 2, "c")}});
  std::vector<PhysicalOp> lowered = lower(std::move(ops));
  ASSERT_EQ(lowered.size(), 3u);
  EXPECT_EQ(debug_text(lowered[0]), "NodeScan(NodeScanExec { input: None, var: VarId(0) })");
  EXPECT_EQ(debug_text(lowered[1]),
            "NodeByLabelScan(NodeByLabelScanExec { input: Some(0), var: VarId(1), labels: [[\"A\"]] })");
  EXPECT_TRUE(lowered[2].is<HashAggregationExec>());
  EXPECT_EQ(debug_text(PhysicalOp(ArgumentExec{})), "Argument(ArgumentExec)");
  // The input is only a number to the printer, so slot 3 need not exist. An absent skip prints as
  // None.
  EXPECT_EQ(debug_text(PhysicalOp(LimitExec{3, std::nullopt, lit(2)})),
            "Limit(LimitExec { input: 3, skip: None, limit: Some(Literal(Integer(2))) })");
}

}  // namespace
}  // namespace zelk::compiler::test
