// Variable-length expansion, path values and shortest paths.
#include "executor/read/match/var_expand.hpp"

#include <gtest/gtest.h>

#include "analyzer/small_stack.hpp"
#include "executor/test_util.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using L = std::vector<std::string>;

// Checks variable-length expansion and shortest paths, partly by calling expand_var_len_rows on
// hand-built rows and partly by running whole queries. The operators here read the start from
// variable 0, put the list of relationships in variable 1 and the end node in variable 2; a row
// that already binds 1 or 2 narrows the walks. Results are compared as text in which node and
// relationship ids follow the order of insertion, so adding to a graph in another order changes
// the expected strings. The last tests cover a very long walk and an expired deadline.
ExpandExec var_op(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max,
                  Direction d = Direction::Right) {
  ExpandExec op;
  op.src = VarId(0);
  op.rel = VarId(1);
  op.dst = VarId(2);
  op.direction = d;
  op.range = analyzer::RangeLiteral{min, max, {}};
  return op;
}

// "end:[rels]" per row.
L walks(const std::vector<Row>& rows) {
  L out;
  for (const Row& r : rows) {
    std::string s = std::to_string(r.get(VarId(2))->node_id()) + ":[";
    // A walk of no steps still binds a list, an empty one, and prints as "0:[]".
    const auto& rels = r.get(VarId(1))->as_list();
    for (std::size_t i = 0; i < rels.size(); ++i) {
      if (i > 0) s += ",";
      s += std::to_string(rels[i].rel_id());
    }
    out.push_back(s + "]");
  }
  return out;
}

std::vector<Row> from(std::uint64_t node) {
  std::vector<Row> rows(1);
  rows[0].insert(VarId(0), ZelkValue::node(node));
  return rows;
}

// The members are initialized in the order they are declared, which gives nodes a, b, c the ids 0,
// 1, 2 and ab, bc, ca the ids 0, 1, 2. The expected strings depend on it, so keep that order.
struct Triangle : ::testing::Test {
  ReadFixture f;
  std::uint64_t a = f.node({"N"}, {{"name", "a"}});
  std::uint64_t b = f.node({"N"}, {{"name", "b"}});
  std::uint64_t c = f.node({"N"}, {{"name", "c"}});
  std::uint64_t ab = f.rel(a, b, "T");
  std::uint64_t bc = f.rel(b, c, "T");
  std::uint64_t ca = f.rel(c, a, "T");

  L run(const ExpandExec& op, std::vector<Row> rows) {
    auto out = expand_var_len_rows(f.graph, std::move(rows), op);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed expansion is
    // reported here and an empty list is returned.
    EXPECT_TRUE(out.has_value());
    return out ? walks(*out) : L{};
  }
};

TEST_F(Triangle, WalksUseEachRelationshipOnce) {
  // Nodes may repeat but relationships may not: the walk comes back to a after three steps and
  // ends there, although five are allowed.
  EXPECT_EQ(run(var_op(1, 5), from(a)), (L{"1:[0]", "2:[0,1]", "0:[0,1,2]"}));
  // Without a lower bound the range starts at 1, so there is no "0:[]" row as there is with an
  // explicit 0.
  EXPECT_EQ(run(var_op(std::nullopt, std::nullopt), from(a)), (L{"1:[0]", "2:[0,1]", "0:[0,1,2]"}));
  EXPECT_EQ(run(var_op(2, 1), from(a)), (L{}));
  EXPECT_EQ(run(var_op(0, 0), from(a)), (L{"0:[]"}));
  EXPECT_EQ(run(var_op(0, std::nullopt), from(a)), (L{"0:[]", "1:[0]", "2:[0,1]", "0:[0,1,2]"}));
  // Shorter walks come first. Against the arrow, relationship 2 leads from a to c; from there
  // relationship 1 leads on to b, and neither walk may turn back over the relationship it came by.
  EXPECT_EQ(run(var_op(1, 2, Direction::Undirected), from(a)),
            (L{"1:[0]", "2:[2]", "2:[0,1]", "1:[2,1]"}));
  // A row with no start bound yields nothing and is no error, while a start bound to something
  // other than a node, as below, is one.
  EXPECT_EQ(run(var_op(1, 5), std::vector<Row>(1)), (L{}));
  auto wrong = expand_var_len_rows(f.graph, [] {
    std::vector<Row> rows(1);
    rows[0].insert(VarId(0), ZelkValue(std::int64_t{1}));
    return rows;
  }(), var_op(1, 2));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ExecutorError::Kind::ExpectedNodeForExpand);
  EXPECT_EQ(f.lines("MATCH (x {name: 'a'})-[r*1..5]->(y) RETURN y.name AS n, size(r) AS l"),
            (L{"'b' | 1", "'c' | 2", "'a' | 3"}));
}

TEST_F(Triangle, BoundTargetsAndRelationshipLists) {
  // A bound end filters the results but not the search: the walk to c still passes through b.
  std::vector<Row> to_c = from(a);
  to_c[0].insert(VarId(2), ZelkValue::node(c));
  EXPECT_EQ(run(var_op(1, 5), std::move(to_c)), (L{"2:[0,1]"}));
  // A bound list admits only its own walk, and keeps its value.
  std::vector<Row> listed = from(a);
  listed[0].insert(VarId(1), list({ZelkValue::relationship(ab), ZelkValue::relationship(bc)}));
  EXPECT_EQ(run(var_op(1, 5), std::move(listed)), (L{"2:[0,1]"}));
  // Relationship ab leads from a to b, so it cannot be the first step rightward from b.
  std::vector<Row> wrong_start = from(b);
  wrong_start[0].insert(VarId(1), list({ZelkValue::relationship(ab)}));
  EXPECT_EQ(run(var_op(1, 5), std::move(wrong_start)), (L{}));
  std::vector<Row> empty_list = from(a);
  // An empty list admits just the walk of no steps, and that needs a minimum of 0.
  empty_list[0].insert(VarId(1), list({}));
  EXPECT_EQ(run(var_op(0, 5), std::move(empty_list)), (L{"0:[]"}));
  std::vector<Row> null_bound = from(a);
  null_bound[0].insert(VarId(1), ZelkValue());
  EXPECT_EQ(run(var_op(1, 5), std::move(null_bound)), (L{}));
}

TEST_F(Triangle, PathsAreWellFormed) {
  f.rel(a, c, "U");  // 3
  // The fixed step r continues the same path. From y = 1 it takes r1, from y = 2 it takes r2, and
  // a node where two parts meet appears once.
  EXPECT_EQ(f.lines("MATCH p = (x {name: 'a'})-[:T*1..2]->(y)-[r:T]->(z) RETURN p"),
            (L{"<0-r0-1-r1-2>", "<0-r0-1-r1-2-r2-0>"}));
  EXPECT_EQ(f.lines("MATCH p = (x {name: 'a'})-[*0..0]->(y) RETURN p, length(p) AS l"), (L{"<0> | 0"}));
  // The path is written in the order it is walked, from b back to a and then to c, although the
  // arrows point the other way.
  EXPECT_EQ(f.lines("MATCH p = (x {name: 'b'})<-[:T*2]-(y) RETURN p"), (L{"<1-r0-0-r2-2>"}));
  EXPECT_EQ(f.lines("MATCH p = (x {name: 'a'})-[:U]->(y)<-[:T]-(z) RETURN p"), (L{"<0-r3-2-r1-1>"}));
  EXPECT_EQ(f.lines("MATCH (x {name: 'a'}) OPTIONAL MATCH p = (x)-[:NONE]->(y) RETURN p"), (L{"null"}));
}

TEST(VarExpand, RelationshipPropertiesHoldForEveryStep) {
  ReadFixture f;
  for (int i = 0; i < 4; ++i) f.node({"N"}, {{"i", std::int64_t{i}}});
  f.rel(0, 1, "T", {{"w", std::int64_t{1}}});
  f.rel(1, 2, "T", {{"w", std::int64_t{1}}});
  f.rel(2, 3, "T", {{"w", std::int64_t{2}}});
  // The step from 2 to 3 has w = 2, so the walk ends at 2. The query below without the map reaches
  // 3.
  EXPECT_EQ(f.lines("MATCH (a {i: 0})-[:T* {w: 1}]->(b) RETURN b.i AS b"), (L{"1", "2"}));
  EXPECT_EQ(f.lines("MATCH (a {i: 0})-[:T*]->(b) RETURN b.i AS b"), (L{"1", "2", "3"}));
  // An error while the property map is evaluated fails the query instead of counting as a
  // mismatch.
  EXPECT_EQ(f.error("MATCH (a {i: 0})-[:T* {w: 1 / 0}]->(b) RETURN b"), "integer division by zero");
}

TEST(ShortestPath, ShortestWalksPerPairOfEndNodes) {
  ReadFixture f;
  // 0 -> 1 -> 3, 0 -> 2 -> 3, 0 -> 3 through 4 and 5, and 6 -> 3 directly.
  for (int i = 0; i < 7; ++i) f.node({"N"}, {{"i", std::int64_t{i}}});
  f.rel(0, 1, "T");
  f.rel(1, 3, "T");
  f.rel(0, 2, "T");
  f.rel(2, 3, "T");
  f.rel(0, 4, "T");
  f.rel(4, 5, "T");
  f.rel(5, 3, "T");
  f.rel(6, 3, "T");
  // Two walks of two steps tie; shortestPath gives one of them, allShortestPaths below gives both,
  // and neither gives the walk of four... three steps through 4 and 5.
  EXPECT_EQ(f.lines("MATCH p = shortestPath((a {i: 0})-[*]->(b {i: 3})) RETURN p"),
            (L{"<0-r0-1-r1-3>"}));
  EXPECT_EQ(f.lines("MATCH p = allShortestPaths((a {i: 0})-[*]->(b {i: 3})) RETURN p"),
            (L{"<0-r0-1-r1-3>", "<0-r2-2-r3-3>"}));
  // Each start keeps its own shortest walks.
  EXPECT_EQ(f.lines("MATCH (a:N) WHERE a.i IN [0, 6] MATCH p = shortestPath((a)-[*]->(b {i: 3})) "
                    "RETURN a.i AS a, length(p) AS l"),
            (L{"0 | 2", "6 | 1"}));
  // With an open end there is one row for each node that can be reached. Node 6 has no incoming
  // relationship and nothing leads back to 0, so both are missing.
  EXPECT_EQ(f.lines("MATCH p = shortestPath((a {i: 0})-[*]->(b)) RETURN b.i AS b, length(p) AS l "
                    "ORDER BY b"),
            (L{"1 | 1", "2 | 1", "3 | 2", "4 | 1", "5 | 2"}));
  // A filter on the relationships keeps the search over every walk.
  EXPECT_EQ(f.lines("MATCH p = shortestPath((a {i: 0})-[r*]->(b {i: 3})) "
                    "WHERE all(x IN r WHERE edge.id(x) <> 1 AND edge.id(x) <> 3) RETURN p"),
            (L{"<0-r4-4-r5-5-r6-3>"}));
}

TEST(ShortestPath, ConditionsOnThePathChooseAmongTheWalks) {
  ReadFixture f;
  // 0 -> 1 -> 3, 0 -> 2 -> 3, 0 -> 4 -> 5 -> 3.
  for (int i = 0; i < 6; ++i) f.node({"N"}, {{"i", std::int64_t{i}}});
  f.rel(0, 1, "T");
  f.rel(1, 3, "T");
  f.rel(0, 2, "T");
  f.rel(2, 3, "T");
  f.rel(0, 4, "T");
  f.rel(4, 5, "T");
  f.rel(5, 3, "T");
  const std::string from = "MATCH p = shortestPath((a {i: 0})-[*]->(b {i: 3})) WHERE ";
  const std::string all_from = "MATCH p = allShortestPaths((a {i: 0})-[*]->(b {i: 3})) WHERE ";
  // A condition takes part in the choice and is not applied afterwards: length(p) > 2 gives the
  // walk of three steps, where filtering the shortest one would give nothing. With edge ids above
  // 1 the walks 2, 3 and 4, 5, 6 remain, and allShortestPaths keeps the shorter.
  const std::vector<std::pair<std::string, L>> cases = {
      {from + "length(p) > 2 RETURN p", {"<0-r4-4-r5-5-r6-3>"}},
      {from + "none(n IN nodes(p) WHERE n.i = 1) RETURN p", {"<0-r2-2-r3-3>"}},
      {from + "length(p) > 3 RETURN p", {}},
      {all_from + "length(p) > 1 RETURN p", {"<0-r0-1-r1-3>", "<0-r2-2-r3-3>"}},
      {all_from + "all(r IN relationships(p) WHERE edge.id(r) > 1) RETURN p",
       {"<0-r2-2-r3-3>"}},
      {"MATCH p = shortestPath((a {i: 0})-[*]->(b)) WHERE length(p) > 1 "
       "RETURN b.i AS b, length(p) AS l ORDER BY b",
       {"3 | 2", "5 | 2"}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(f.lines(query), expected) << query;
  // Each input row keeps its own shortest walks, with a condition or
  // without, on the path or on the relationships.
  const std::string rows = "UNWIND [1, 2] AS x MATCH p = shortestPath((a {i: 0})-[r*]->(b {i: 3})) ";
  for (const std::string where : {"", "WHERE length(p) >= 1 ", "WHERE size(r) >= 1 "}) {
    EXPECT_EQ(f.lines(rows + where + "RETURN x, length(p) AS l"), (L{"1 | 2", "2 | 2"})) << where;
  }
  // So they do where the search goes over every walk (a range from 2, a
  // pattern of several steps), also with a condition that reads the row.
  for (const std::string form : {"shortestPath((a {i: 0})-[r*2..]->(b {i: 3}))",
                                 "shortestPath((a {i: 0})-->()-[r*]->(b {i: 3}))",
                                 "allShortestPaths((a {i: 0})-[r*2..]->(b {i: 3}))"}) {
    const std::string each = "UNWIND [1, 2, 2] AS x MATCH p = " + form + " ";
    const bool all = form.starts_with("all");
    // The value 2 comes in twice and its rows are not merged: one shortest walk per row counts 1
    // and 2, while two walks per row count 2 and 4.
    const L counts = all ? L{"1 | 2", "2 | 4"} : L{"1 | 1", "2 | 2"};
    EXPECT_EQ(f.lines(each + "RETURN x, count(*) AS c"), counts) << form;
    // For x = 1 the walks of two steps pass. For x = 2 just the walk of three steps does, once for
    // each of the two equal rows.
    L longer = {"1 | 2", "2 | 3", "2 | 3"};
    if (all) longer.insert(longer.begin(), "1 | 2");
    EXPECT_EQ(f.lines(each + "WHERE length(p) > x RETURN x, length(p) AS l"), longer) << form;
  }
}

TEST(ShortestPath, BackToTheStart) {
  ReadFixture f;
  auto a = f.node({"N"});
  auto b = f.node({"N"});
  f.rel(a, b, "T");
  f.rel(b, a, "T");
  // Undirected, the only way back would reuse the one relationship.
  auto c = f.node({"M"});
  f.rel(c, f.node({"M"}), "U");
  // Start and end are the same node, yet the answer is the round trip over both relationships and
  // not a path of no steps.
  EXPECT_EQ(f.lines("MATCH (a:N) WITH a LIMIT 1 MATCH p = shortestPath((a)-[*]->(a)) RETURN p"),
            (L{"<0-r0-1-r1-0>"}));
  EXPECT_TRUE(f.lines("MATCH (x:M) WITH x LIMIT 1 MATCH p = shortestPath((x)-[*]-(x)) RETURN p").empty());
}

// The shortest walks are read back from their end along the predecessors
// of each node on a stack of the walk's own: a walk of 30,000 hops comes
// back on a thread with a 256 KiB stack.
TEST(ShortestPath, AWalkOfThirtyThousandHopsOnASmallStack) {
  constexpr int kHops = 30000;
  ReadFixture f;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i <= kHops; ++i) ids.push_back(f.node({"C"}, {{"i", std::int64_t{i}}}));
  for (int i = 0; i < kHops; ++i) f.rel(ids[i], ids[i + 1], "R");
  // This one gets id 30000, after the 30,000 of the chain, so allShortestPaths must give two walks
  // that differ in their first relationship, 0 or 30000.
  f.rel(ids[0], ids[1], "R");  // two ways over the first hop
  const std::string to = "(b:C {i: " + std::to_string(kHops) + "})";
  // Shows that the body ran to its end on the other stack, as its expectations could not fail if
  // it did not run.
  bool ran = false;
  analyzer::testing::run_on_small_stack(256 * 1024, [&] {
    // The upper bound of 40000 lies above the 30,000 hops, so it does not cut the walk off.
    EXPECT_EQ(f.lines("MATCH (a:C {i: 0}), " + to + " MATCH p = shortestPath((a)-[:R*..40000]->(b)) "
                      "RETURN length(p) AS l"),
              (L{std::to_string(kHops)}));
    EXPECT_EQ(f.lines("MATCH (a:C {i: 0}), " + to + " MATCH p = allShortestPaths((a)-[:R*..40000]->(b)) "
                      "RETURN length(p) AS l, edge.id(relationships(p)[0]) AS first"),
              (L{std::to_string(kHops) + " | 0", std::to_string(kHops) + " | " + std::to_string(kHops)}));
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST(VarExpand, DenseWalksStopAtTheDeadline) {
  ReadFixture f;
  for (int i = 0; i < 8; ++i) f.node({});
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (i != j) f.rel(i, j, "T");
    }
  }
  // The deadline is already a second past when the expansion starts. With 56 relationships among 8
  // nodes and no upper bound, the walks are far too many to finish first.
  DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
  auto out = expand_var_len_rows(f.graph, from(0), var_op(std::nullopt, std::nullopt));
  // Must be an ASSERT, since error() may be read only when there is no value.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), ExecutorError::Kind::QueryTimeout);
  clear_eval_tripped();
}

}  // namespace
}  // namespace zelk::executor::test
