// Relationship uniqueness end to end: the relationships one MATCH (or
// OPTIONAL MATCH, MERGE, pattern expression) pattern matches are pairwise
// different, over its parts and the steps of its variable-length
// relationships; different clauses may match the same relationship.
#include <gtest/gtest.h>

#include "executor/write/write_fixture.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using L = std::vector<std::string>;

struct Case {
  const char* query;
  L rows;
};

void expect_rows(const ReadFixture& f, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(f.lines(c.query), c.rows) << c.query;
}

// One node with one self-loop.
struct UniqueSelfLoop : ::testing::Test {
  ReadFixture f;
  std::uint64_t n = f.node({"S"});
  std::uint64_t loop = f.rel(n, n, "T");
};

TEST_F(UniqueSelfLoop, TheLoopIsMatchedOncePerPattern) {
  expect_rows(f, {
      {"MATCH (x)-->(y)-->(z) RETURN count(*) AS c", {"0"}},
      {"MATCH (x)-[r]-(y)-[s]-(z) RETURN count(*) AS c", {"0"}},
      {"MATCH (x)-[r]-(y) RETURN edge.id(r) AS r", {"0"}},
      {"MATCH (x)-[r]->(y) RETURN edge.id(r) AS r", {"0"}},
      {"MATCH (x)-[*]->(y) RETURN count(*) AS c", {"1"}},
      {"MATCH (x)-[*]->(y)-->(z) RETURN count(*) AS c", {"0"}},
      {"MATCH (a)-[*]->(b)-[*]->(c) RETURN count(*) AS c", {"0"}},
      {"MATCH (a)-[p*0..]->(b)-[q*0..]->(c) RETURN size(p) AS x, size(q) AS y ORDER BY x, y",
       {"0 | 0", "0 | 1", "1 | 0"}},
      // Two clauses may both match the loop.
      {"MATCH (x)-[r]->(y) MATCH (y)-[s]->(z) RETURN edge.id(r) AS r, edge.id(s) AS s",
       {"0 | 0"}},
  });
}

// Two nodes joined by one relationship.
struct UniqueOneRelationship : ::testing::Test {
  ReadFixture f;
  std::uint64_t a = f.node({"A"});
  std::uint64_t b = f.node({"B"});
  std::uint64_t r = f.rel(a, b, "T");
};

TEST_F(UniqueOneRelationship, AStepBackOverTheSameRelationshipIsNoMatch) {
  expect_rows(f, {
      {"MATCH (a)-[r1]-(b)-[r2]-(c) RETURN count(*) AS c", {"0"}},
      {"MATCH (a)-[r1]-(b)<-[r2]-(c) RETURN count(*) AS c", {"0"}},
      {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN count(*) AS c", {"0"}},
      {"MATCH (a)-[r]-(b), (b)-[s]-(a) RETURN count(*) AS c", {"0"}},
      // Written twice in one pattern, a relationship cannot be both.
      {"MATCH (a)-[r]->(b), (a)-[r]->(b) RETURN count(*) AS c", {"0"}},
      // The undirected single hop meets the relationship from both ends.
      {"MATCH (a)-[r]-(b) RETURN node.id(a) AS a, node.id(b) AS b", {"0 | 1", "1 | 0"}},
  });
}

TEST_F(UniqueOneRelationship, OtherClausesMayMatchTheSameRelationship) {
  expect_rows(f, {
      {"MATCH (a)-[r]->(b) MATCH (c)-[s]->(d) RETURN edge.id(r) AS r, edge.id(s) AS s",
       {"0 | 0"}},
      {"MATCH (a)-[r]->(b) WITH r MATCH (c)-[s]->(d) RETURN edge.id(r) = edge.id(s) AS same",
       {"true"}},
      // OPTIONAL MATCH is not held against the MATCH before it ...
      {"MATCH (a)-[r]->(b) OPTIONAL MATCH (c)-[s]->(d) RETURN edge.id(r) AS r, edge.id(s) AS s",
       {"0 | 0"}},
      // ... but within its own pattern the rule holds.
      {"MATCH (a) OPTIONAL MATCH (a)-[r1]-(b)-[r2]-(c) RETURN node.id(a) AS a, r1 IS NULL AS none",
       {"0 | true", "1 | true"}},
      {"MATCH (a)-[r]->(b) OPTIONAL MATCH (a)-[r]->(b)<-[s]-(a) RETURN s IS NULL AS none",
       {"true"}},
  });
}

// a -> b -> c -> a, each node with its number in `n`.
struct UniqueTriangle : ::testing::Test {
  ReadFixture f;
  std::uint64_t a = f.node({"N"}, {{"n", std::int64_t{0}}});
  std::uint64_t b = f.node({"N"}, {{"n", std::int64_t{1}}});
  std::uint64_t c = f.node({"N"}, {{"n", std::int64_t{2}}});
  std::uint64_t ab = f.rel(a, b, "T");
  std::uint64_t bc = f.rel(b, c, "T");
  std::uint64_t ca = f.rel(c, a, "T");
};

TEST_F(UniqueTriangle, WalksStopWhereARelationshipWouldRepeat) {
  expect_rows(f, {
      {"MATCH (a)-->(b)-->(c)-->(d) RETURN count(*) AS c", {"3"}},
      {"MATCH (a)-->(b)-->(c)-->(d)-->(e) RETURN count(*) AS c", {"0"}},
      // Around the triangle either way, from each node.
      {"MATCH (a)-[r1]-(b)-[r2]-(c)-[r3]-(d) RETURN count(*) AS c", {"6"}},
      {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN count(*) AS c", {"6"}},
      {"MATCH (a)-[r]->(b) MATCH (c)-[s]->(d) RETURN count(*) AS c", {"9"}},
  });
  // Relationships written without brackets are compared through hidden
  // variables, which WITH * carries along like any other slot.
  EXPECT_EQ(f.lines("MATCH (a)-->(b)-->(c) WITH * MATCH (c)-->(d) RETURN count(*) AS c"),
            L{"3"});
  EXPECT_EQ(f.lines("MATCH (a)-->(b)-->(c) WITH *, count(*) AS n RETURN sum(n) AS c"), L{"3"});
}

TEST_F(UniqueTriangle, AFixedHopAfterAVariableLengthStepTakesNoRelationshipOfTheWalk) {
  // Walks of 1 and 2 hops continue; the full circle would need its first
  // relationship again.
  expect_rows(f, {
      {"MATCH p = (a)-[*]->(b)-[r]->(c) RETURN length(p) AS n ORDER BY n",
       {"2", "2", "2", "3", "3", "3"}},
      {"MATCH p = (a)-[*]->(b)-[r]->(c) "
       "RETURN count(*) AS c, sum(size(list.unique(relationships(p)))) AS d, "
       "sum(length(p)) AS l",
       {"6 | 15 | 15"}},
      {"MATCH (a {n: 0})-[r]->(b)-[*]->(c) RETURN node.id(c) AS c ORDER BY c", {"0", "2"}},
  });
}

TEST_F(UniqueTriangle, ShortestPathsAvoidTheRelationshipsOfTheOtherParts) {
  // The direct relationship a-b is r, so the shortest walk goes round by c.
  expect_rows(f, {
      {"MATCH (a {n: 0})-[r]->(b), p = shortestPath((a)-[*]-(b)) RETURN length(p) AS n", {"2"}},
      {"MATCH (a {n: 0})-[r]->(b) MATCH p = shortestPath((a)-[*]-(b)) RETURN length(p) AS n",
       {"1"}},
  });
}

TEST_F(UniqueTriangle, PatternExpressionsKeepTheirRelationshipsApart) {
  expect_rows(f, {
      // From each node two walks of two different relationships.
      {"MATCH (a) RETURN node.id(a) AS a, size([(a)--(m)--(e) | e]) AS n ORDER BY a",
       {"0 | 2", "1 | 2", "2 | 2"}},
      {"MATCH (a) WHERE EXISTS { (a)-->()-->()-->()-->() } RETURN count(*) AS c", {"0"}},
      {"MATCH (a) WHERE EXISTS { (a)-->()-->()-->(a) } RETURN count(*) AS c", {"3"}},
      // A relationship the row binds is one of the pattern's.
      {"MATCH (a)-[r]->(b) RETURN size([(a)-[r]->(b)<-[s]-(a) | s]) AS n", {"0", "0", "0"}},
      {"MATCH (a)-[r]->(b) RETURN size([(a)-[r]->(b)-[*]->(x) | x]) AS n", {"2", "2", "2"}},
      {"MATCH (a)-[r]->(b) RETURN size([(b)-[*]->(x) | x]) AS n", {"3", "3", "3"}},
  });
}

TEST(RelUniquenessWrites, MatchInputsAndMergeKeepRelationshipsApart) {
  WriteFixture f;
  const std::uint64_t s = f.node({"S"});
  f.rel(s, s, "T");
  // A MATCH feeding a write finds no two-step walk over the one loop.
  EXPECT_EQ(f.exec("MATCH (x)-->(y)-->(z) CREATE (x)-[:X]->(z) RETURN count(*) AS c"), L{"0"});
  EXPECT_EQ(f.rels().size(), 1u);
  // MERGE uses the loop once: one step matches, two steps are created.
  EXPECT_EQ(f.exec("MERGE (a:S)-[:T]->(b) RETURN node.id(b) AS b"), L{"0"});
  EXPECT_EQ(f.rels().size(), 1u);
  EXPECT_EQ(f.exec("MERGE (a:S)-[:T]->(b)-[:T]->(c) RETURN node.id(a) AS a"), L{"1"});
  EXPECT_EQ(f.rels().size(), 3u);
  // A MATCH after the MERGE finds the new chain, not the loop twice.
  EXPECT_EQ(f.exec("MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN node.id(a) AS a, node.id(c) AS c ORDER BY a"),
            (L{"1 | 3"}));
}

}  // namespace
}  // namespace zelk::executor::test
