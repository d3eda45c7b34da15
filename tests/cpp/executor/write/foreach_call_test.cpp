/*
 * Runs FOREACH and CALL subqueries and checks both the rows a statement returns and the graph it
 * leaves. FOREACH writes for the elements of a list and passes its input rows on unchanged, while
 * a CALL with a RETURN can drop or multiply the outer rows. Statements within one test share a
 * fixture, so later expectations build on earlier writes.
 */
#include <gtest/gtest.h>

#include "executor/write/write_fixture.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

TEST(WriteForeach, RunsTheBodyPerElement) {
  WriteFixture f;
  EXPECT_EQ(f.exec("FOREACH (x IN [1, 2] | CREATE ({v: x}))"), Lines{});
  EXPECT_EQ(f.nodes(), (Lines{"(#0 {v: 1})", "(#1 {v: 2})"}));
  // The input rows pass unchanged; the body's bindings do not leak.
  EXPECT_EQ(f.exec("WITH 5 AS k FOREACH (x IN [1] | CREATE (n {v: k})) RETURN k"), Lines{"5"});
  EXPECT_EQ(f.exec("FOREACH (x IN null | CREATE ())"), Lines{});
  EXPECT_EQ(f.nodes().size(), 3u);
}

TEST(WriteForeach, NestedAndEveryUpdatingClause) {
  WriteFixture f;
  f.exec("CREATE (:Hub)");
  f.exec(
      "MATCH (h:Hub) FOREACH (i IN [1, 2] | "
      "  FOREACH (j IN [10, 20] | MERGE (n:N {v: i * j}) MERGE (h)-[:T]->(n)) "
      "  SET h.last = i REMOVE h.none)");
  // The products come as 10, 20, 20, 40. The second 20 (i = 2, j = 10) merges with the node and
  // relationship made for i = 1, which leaves three of each beside the hub.
  EXPECT_EQ(f.nodes(), (Lines{"(#0:Hub {last: 2})", "(#1:N {v: 10})", "(#2:N {v: 20})",
                              "(#3:N {v: 40})"}));
  EXPECT_EQ(f.rels().size(), 3u);
  f.exec("MATCH (h:Hub)-[r]->(n) WITH h, collect(r) AS rs FOREACH (r IN rs | DELETE r)");
  EXPECT_TRUE(f.rels().empty());
}

TEST(WriteForeach, DeleteInTheBodyIsImmediate) {
  WriteFixture f;
  auto a = f.node({"A"}, {});
  auto b = f.node({}, {});
  f.rel(a, b, "R");
  const std::string before = f.dump();
  // Without DETACH, a still has r when it is deleted.
  EXPECT_EQ(f.fails("MATCH (a:A)-[r]->() FOREACH (x IN [1] | DELETE a, r)"),
            "cannot delete node 0 because it still has relationships; use DETACH DELETE to remove "
            "the node and its relationships");
  (void)before;
  // This needs a and r still in the graph, so the refusal above must have deleted neither.
  EXPECT_EQ(f.exec("MATCH (a:A)-[r]->() FOREACH (x IN [1] | DELETE r, a)"), Lines{});
  EXPECT_EQ(f.nodes(), Lines{"(#1)"});
}

TEST(WriteForeach, NotAList) {
  WriteFixture f;
  EXPECT_EQ(f.fails("FOREACH (x IN 1 | CREATE ())"), "FOREACH expects a list, got int");
  // The outer list is accepted and x = [1] runs the inner loop; the refusal comes from the second
  // element, 'a'.
  EXPECT_EQ(f.fails("FOREACH (x IN [[1], 'a'] | FOREACH (y IN x | CREATE ()))"),
            "FOREACH expects a list, got string");
}

TEST(WriteCall, SubqueryWithoutReturnPassesEachOuterRowOnce) {
  WriteFixture f;
  EXPECT_EQ(f.exec("UNWIND [1, 2] AS i CALL { WITH i UNWIND range(1, i) AS j CREATE ({i: i, j: j}) } "
                   "RETURN i"),
            (Lines{"1", "2"}));
  // One node for i = 1 and two for i = 2, although each i came back once.
  EXPECT_EQ(f.nodes().size(), 3u);
  EXPECT_EQ(f.exec("UNWIND [1, 2] AS i CALL { WITH i UNWIND [] AS j CREATE () }"), Lines{});
}

TEST(WriteCall, SubqueryWithReturnExtendsTheOuterRows) {
  WriteFixture f;
  EXPECT_EQ(f.exec("UNWIND [1, 2] AS i CALL { WITH i CREATE (n {v: i * 10}) RETURN n.v AS v } "
                   "RETURN i, v"),
            (Lines{"1 | 10", "2 | 20"}));
  // range(1, 0) is empty, so i = 0 gets no subquery row and drops out, while i = 2 is returned
  // twice.
  EXPECT_EQ(f.exec("UNWIND [0, 2] AS i CALL { WITH i UNWIND range(1, i) AS j CREATE (n) "
                   "RETURN j } RETURN i, j"),
            (Lines{"2 | 1", "2 | 2"}));
}

TEST(WriteCall, ReadingSubqueryOverWrittenRows) {
  WriteFixture f;
  EXPECT_EQ(f.exec("CREATE (a:A {v: 1}) WITH a CALL { MATCH (m:A) RETURN m.v AS v } RETURN v"),
            Lines{"1"});
}

}  // namespace
}  // namespace zelk::executor::test
