// OPTIONAL MATCH, CALL subqueries, paths and hydration through the cursors.
#include <gtest/gtest.h>

#include "executor/pull/rows/hydration.hpp"
#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

// Members initialize in declaration order, so f must stay first, and the literal ids in the
// expected texts follow from it: nodes a to lone are 0 to 4, relationships r0 to r4 are 0 to 4.
// Add new nodes or relationships at the end. GoogleTest builds a fresh fixture for each test, so
// the deletion in Hydration does not reach the other tests.
struct PullNested : ::testing::Test {
  PullFixture f;
  std::uint64_t a = f.node({"A"}, {{"name", "a"}});
  std::uint64_t b = f.node({"B"}, {{"name", "b"}});
  std::uint64_t c = f.node({"B"}, {{"name", "c"}});
  std::uint64_t d = f.node({"B"}, {{"name", "d"}});
  std::uint64_t lone = f.node({"A"}, {{"name", "lone"}});
  std::uint64_t r0 = f.rel(a, b, "T");
  std::uint64_t r1 = f.rel(a, c, "T");
  std::uint64_t r2 = f.rel(a, d, "T");
  std::uint64_t r3 = f.rel(b, c, "T");
  std::uint64_t r4 = f.rel(c, d, "T");
};

TEST_F(PullNested, OptionalMatch) {
  EXPECT_EQ(f.both("MATCH (x:A) OPTIONAL MATCH (x)-[:T]->(y) RETURN x.name AS x, y.name AS y"),
            (Lines{"'a' | 'b'", "'a' | 'c'", "'a' | 'd'", "'lone' | null"}));
  // The property test belongs to the optional pattern: b and d fail it, c passes, so 'a' gives one
  // row and no extra null row.
  EXPECT_EQ(f.both("MATCH (x:A) OPTIONAL MATCH (x)-[:T]->(y:B {name: 'c'}) "
                   "RETURN x.name AS x, y.name AS y"),
            (Lines{"'a' | 'c'", "'lone' | null"}));
  // The outer row binds y: inner rows that bind it otherwise are skipped.
  EXPECT_EQ(f.both("MATCH (x:A), (y:B {name: 'd'}) OPTIONAL MATCH (x)-[r]->(y) "
                   "RETURN x.name AS x, edge.id(r) AS r"),
            (Lines{"'a' | 2", "'lone' | null"}));
  EXPECT_EQ(f.both("OPTIONAL MATCH (n:Missing) RETURN n"), (Lines{"null"}));
  // For x = d nothing is found, so y is null, and the second OPTIONAL MATCH has to carry on from
  // that null.
  f.both("MATCH (x:B) OPTIONAL MATCH (x)-[:T]->(y) OPTIONAL MATCH (y)-[:T]->(z) "
         "RETURN x.name AS x, y.name AS y, z.name AS z");
  // The null n reaches a mandatory MATCH, which drops the row.
  EXPECT_EQ(f.both("OPTIONAL MATCH (n:Missing) MATCH (n)-->(m) RETURN m"), (Lines{}));
}

TEST_F(PullNested, CallSubqueries) {
  // range(1, 0) is empty, so n = 0 yields no body rows and its outer row disappears.
  EXPECT_EQ(f.both("UNWIND [0, 1, 2] AS n CALL { WITH n UNWIND range(1, n) AS i RETURN i } "
                   "RETURN n, i"),
            (Lines{"1 | 1", "2 | 1", "2 | 2"}));
  // An ungrouped count yields a row even without matches, so 'lone' survives with 0.
  EXPECT_EQ(f.both("MATCH (x:A) CALL { WITH x MATCH (x)-->(y) RETURN count(*) AS c } "
                   "RETURN x.name AS x, c"),
            (Lines{"'a' | 3", "'lone' | 0"}));
  f.both("MATCH (x:B) CALL { MATCH (y:A) RETURN y.name AS yn } RETURN x.name AS xn, yn");
}

TEST_F(PullNested, Paths) {
  f.both("MATCH p = (x:A)-[:T]->(y)-[:T]->(z) RETURN p");
  f.both("MATCH p = (x:A)-[*1..3]->(y) RETURN p, length(p) AS l");
  // The direct a->d wins over a->c->d and a->b->c->d.
  EXPECT_EQ(f.both("MATCH p = shortestPath((x:A {name: 'a'})-[*]->(y:B {name: 'd'})) "
                   "RETURN length(p) AS l"),
            (Lines{"1"}));
  // Ignoring direction there are two paths of length 2, b-c-d and b-a-d.
  f.both("MATCH p = allShortestPaths((x:B {name: 'b'})-[*]-(y:B {name: 'd'})) RETURN p");
  f.both("MATCH (x:A), (y:B) MATCH p = shortestPath((x)-[*]->(y)) RETURN p");
  f.both("MATCH (x:A), (y:B) MATCH p = allShortestPaths((x)-[*]->(y)) "
         "WHERE all(n IN nodes(p) WHERE n.name <> 'c') RETURN p");
  // Zero hops are allowed, so 'lone' has a path made of itself alone, with q null.
  f.both("MATCH p = (x:A)-[*0..2]->(y) OPTIONAL MATCH q = (y)-[:T]->(z) RETURN p, q");
}

TEST_F(PullNested, Hydration) {
  EXPECT_EQ(f.both("MATCH (x:A {name: 'a'})-[r]->(y {name: 'b'}) RETURN x, r, [y, 1] AS l, "
                   "{n: y} AS m"),
            (Lines{"(#0:A {name: 'a'}) | [#0:T #0->#1] | [(#1:B {name: 'b'}), 1] | "
                   "{n: (#1:B {name: 'b'})}"}));
  // Ids the store does not hold hydrate to null; unnamed slots are named
  // "_" and the VarId.
  std::vector<Row> rows;
  Row unnamed;
  unnamed.insert(VarId(3), ZelkValue::node(999));
  unnamed.insert(VarId(4), ZelkValue::relationship(r0));
  rows.push_back(std::move(unnamed));
  HydratingSource hydrate(std::make_unique<CountingSource>(std::move(rows)), f.graph);
  Row out;
  ASSERT_EQ(hydrate.next_row(out), PullResult(true));
  EXPECT_TRUE(out.get(VarId(3))->is_null());
  ASSERT_NE(out.entry(VarId(3))->column_name(), nullptr);
  EXPECT_EQ(*out.entry(VarId(3))->column_name(), "_3");
  EXPECT_TRUE(out.get(VarId(4))->is_map());
  // Without c->d, d is reachable from a alone, and both executors must agree on the shrunken
  // graph.
  ASSERT_TRUE(f.graph.delete_relationship(r4));
  f.both("MATCH p = (x)-[*]->(y) RETURN p, nodes(p) AS ns, relationships(p) AS rs");
}

}  // namespace
}  // namespace zelk::executor::test
