#include <gtest/gtest.h>

#include "executor/write/write_fixture.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

TEST(WriteMerge, MatchesOrCreatesANode) {
  WriteFixture f;
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'A'}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'A'}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'B'}) RETURN id(n)"), Lines{"1"});
  EXPECT_EQ(f.exec("MERGE (n:Q {name: 'A'}) RETURN id(n)"), Lines{"2"});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:P {name: 'A'})", "(#1:P {name: 'B'})", "(#2:Q {name: 'A'})"}));
}

TEST(WriteMerge, FirstOfSeveralMatchesByIdAndOneRowPerInputRow) {
  WriteFixture f;
  f.node({"P"}, {{"name", "A"}});
  f.node({"P"}, {{"name", "A"}});
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'A'}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.nodes().size(), 2u);
}

TEST(WriteMerge, RowsSeeWhatEarlierRowsCreated) {
  WriteFixture f;
  EXPECT_EQ(f.exec("UNWIND [1, 2, 1, 1] AS i MERGE (n {v: i}) RETURN id(n)"),
            (Lines{"0", "1", "0", "0"}));
  EXPECT_EQ(f.nodes().size(), 2u);
}

TEST(WriteMerge, NumbersMatchAcrossIntegerAndFloat) {
  WriteFixture f;
  f.exec("CREATE ({x: 1.0})");
  EXPECT_EQ(f.exec("MERGE (n {x: 1}) RETURN id(n)"), Lines{"0"});
  f.exec("CREATE (:I {x: 2})");
  EXPECT_EQ(f.exec("MERGE (n:I {x: 2.0}) RETURN id(n)"), Lines{"1"});
  EXPECT_EQ(f.nodes().size(), 2u);
}

TEST(WriteMerge, NullNeverMatchesAndTheNodeLacksTheKey) {
  WriteFixture f;
  f.exec("MERGE (n {x: null})");
  f.exec("MERGE (n {x: null})");
  EXPECT_EQ(f.nodes(), (Lines{"(#0)", "(#1)"}));
}

TEST(WriteMerge, CandidatesFromLabelsOrEveryNodeWhenNothingCanBeLookedUp) {
  WriteFixture f;
  f.node({"P"}, {{"l", store::PropertyValue(store::PropertyValue::List{store::PropertyValue(std::int64_t{1})})}});
  f.node({"Q"}, {});
  EXPECT_EQ(f.exec("MERGE (n:P {l: [1]}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.exec("MERGE (n:Q) RETURN id(n)"), Lines{"1"});
  EXPECT_EQ(f.exec("MERGE (n) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.nodes().size(), 2u);
}

TEST(WriteMerge, OnCreateAndOnMatchActionsInWrittenOrder) {
  WriteFixture f;
  const std::string q =
      "MERGE (n:P {k: 1}) ON CREATE SET n.c = 1, n.s = 'c' ON MATCH SET n.m = coalesce(n.m, 0) + 1 "
      "ON CREATE SET n.s = n.s + '2' RETURN n.c, n.m, n.s";
  EXPECT_EQ(f.exec(q), Lines{"1 | null | 'c2'"});
  EXPECT_EQ(f.exec(q), Lines{"1 | 1 | 'c2'"});
  EXPECT_EQ(f.exec(q), Lines{"1 | 2 | 'c2'"});
}

TEST(WriteMerge, RelationshipsBetweenBoundNodes) {
  WriteFixture f;
  f.node({}, {{"n", "a"}});
  f.node({}, {{"n", "b"}});
  const std::string q = "MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (a)-[r:R]->(b) RETURN id(r)";
  EXPECT_EQ(f.exec(q), Lines{"0"});
  EXPECT_EQ(f.exec(q), Lines{"0"});
  // Direction matters; an undirected pattern accepts either.
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (b)-[r:R]->(a) RETURN id(r)"),
            Lines{"1"});
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (a)-[r:R]-(b) RETURN id(r)"),
            Lines{"0"});
  // Relationship properties narrow the match.
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (a)-[r:R {w: 1}]->(b) RETURN id(r)"),
            Lines{"2"});
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (a)-[r:R {w: 1.0}]->(b) RETURN id(r)"),
            Lines{"2"});
  EXPECT_EQ(f.rels(), (Lines{"[#0:R #0->#1]", "[#1:R #1->#0]", "[#2:R #0->#1 {w: 1}]"}));
}

TEST(WriteMerge, WholeChainCreatedWhenAnyPartIsMissing) {
  WriteFixture f;
  EXPECT_EQ(f.exec("MERGE p = (a:A {k: 1})-[:R]->(b:B {k: 2}) RETURN p"), Lines{"<0-r0-1>"});
  EXPECT_EQ(f.exec("MERGE p = (a:A {k: 1})-[:R]->(b:B {k: 2}) RETURN p"), Lines{"<0-r0-1>"});
  // The head exists but the chain does not: the whole pattern is created.
  EXPECT_EQ(f.exec("MERGE p = (a:A {k: 1})-[:R]->(b:B {k: 3}) RETURN p"), Lines{"<2-r1-3>"});
  EXPECT_EQ(f.nodes().size(), 4u);
}

TEST(WriteMerge, ARelationshipIsUsedOncePerPattern) {
  WriteFixture f;
  auto a = f.node({}, {{"n", "a"}});
  f.rel(a, a, "R");
  // Both links would have to use the one self-loop.
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}) MERGE (a)-[:R]->(a)-[:R]->(a) RETURN 1"), Lines{"1"});
  EXPECT_EQ(f.rels().size(), 3u);
}

TEST(WriteMerge, AllBoundChainMatchesWithoutLookingAtTheGraph) {
  WriteFixture f;
  auto a = f.node({}, {});
  auto b = f.node({}, {});
  f.rel(a, b, "R");
  EXPECT_EQ(f.exec("MATCH (a)-[r]->(b) MERGE p = (a)-[r:R]->(b) RETURN p"), Lines{"<0-r0-1>"});
  EXPECT_EQ(f.rels().size(), 1u);
}

TEST(WriteMerge, BoundVariablesOfTheWrongKind) {
  WriteFixture f;
  EXPECT_EQ(f.fails("WITH 1 AS n MERGE (n)"),
            "CREATE/MERGE expected variable n to be bound to a node, but found int");
  EXPECT_EQ(f.fails("WITH 1 AS n MERGE (n)-[:R]->()"),
            "CREATE/MERGE expected variable n to be bound to a node, but found int");
  EXPECT_EQ(f.fails("WITH 1 AS r MERGE ()-[r:R]->()"),
            "CREATE/MERGE expected variable r to be bound to a relationship, but found int");
  EXPECT_TRUE(f.nodes().empty());
}

TEST(WriteMerge, ShortestPathPatternNeverMatchesAndCreatesNothing) {
  WriteFixture f;
  f.node({"A"}, {});
  f.node({"B"}, {});
  EXPECT_EQ(f.exec("MATCH (x:A) MERGE p = shortestPath((x)-[*]->(b:B)) ON CREATE SET x.created = true "
                   "RETURN p"),
            Lines{"null"});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:A {created: true})", "(#1:B)"}));
  EXPECT_TRUE(f.rels().empty());
}

TEST(WriteMerge, UsesAnIndexWhenThereIsOne) {
  WriteFixture f;
  f.index(store::StoredIndexKind::Range, "P", "id");
  for (int i = 0; i < 50; ++i) f.node({"P"}, {{"id", std::int64_t{i}}});
  EXPECT_EQ(f.exec("UNWIND [7, 49, 50] AS i MERGE (n:P {id: i}) RETURN id(n)"),
            (Lines{"7", "49", "50"}));
}

TEST(WriteMerge, UniquenessViolationOnCreate) {
  WriteFixture f;
  f.constraint("uniq", store::ConstraintKind::unique(), "P", {"id"});
  f.node({"P"}, {{"id", std::int64_t{1}}, {"x", std::int64_t{1}}});
  // The pattern does not match (x differs) and creating it would duplicate id.
  const std::string error = f.fails("MERGE (n:P {id: 1, x: 2})");
  EXPECT_TRUE(error.starts_with("[22N79] ")) << error;
}

}  // namespace
}  // namespace zelk::executor::test
