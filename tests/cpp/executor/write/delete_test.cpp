#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "executor/write/write_fixture.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

// a -R-> b, a -S-> c, c -R-> c (a self-loop).
struct DeleteFixture : WriteFixture {
  DeleteFixture() {
    auto a = node({"A"}, {});
    auto b = node({"B"}, {});
    auto c = node({"C"}, {});
    rel(a, b, "R");
    rel(a, c, "S");
    rel(c, c, "R");
  }
};

TEST(WriteDelete, NodeWithRelationshipsNeedsDetach) {
  DeleteFixture f;
  const std::string before = f.dump();
  EXPECT_EQ(f.fails("MATCH (a:A)-[r:R]->(b) DELETE a"),
            "cannot delete node 0 because it still has relationships; use DETACH DELETE to remove "
            "the node and its relationships");
  EXPECT_EQ(f.dump(), before);
  // r is not a's only relationship: still refused, and nothing deleted.
  EXPECT_EQ(f.fails("MATCH (a:A)-[r:R]->(b) DELETE r, a"),
            "cannot delete node 0 because it still has relationships; use DETACH DELETE to remove "
            "the node and its relationships");
  EXPECT_EQ(f.dump(), before);
}

TEST(WriteDelete, NodeAndAllItsRelationshipsInOneStatement) {
  DeleteFixture f;
  EXPECT_EQ(f.exec("MATCH (a:A)-[r]->() DELETE a, r"), Lines{});
  EXPECT_EQ(f.nodes(), (Lines{"(#1:B)", "(#2:C)"}));
  EXPECT_EQ(f.rels(), Lines{"[#2:R #2->#2]"});
  // The self-loop counts once.
  EXPECT_EQ(f.exec("MATCH (c:C)-[r]->() DELETE c, r"), Lines{});
  EXPECT_EQ(f.nodes(), Lines{"(#1:B)"});
}

TEST(WriteDelete, DetachDelete) {
  DeleteFixture f;
  EXPECT_EQ(f.exec("MATCH (a:A) DETACH DELETE a"), Lines{});
  EXPECT_EQ(f.nodes(), (Lines{"(#1:B)", "(#2:C)"}));
  EXPECT_EQ(f.rels(), Lines{"[#2:R #2->#2]"});
  // Rows naming one node several times delete it once.
  EXPECT_EQ(f.exec("MATCH (n), (m) DETACH DELETE n"), Lines{});
  EXPECT_TRUE(f.nodes().empty());
  EXPECT_TRUE(f.rels().empty());
}

TEST(WriteDelete, ListsNullAndInvalidTargets) {
  DeleteFixture f;
  EXPECT_EQ(f.exec("WITH null AS x DELETE x"), Lines{});
  EXPECT_EQ(f.exec("MATCH (b:B)<-[r]-(a) DELETE [r, [b]]"), Lines{});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:A)", "(#2:C)"}));
  const std::string before = f.dump();
  EXPECT_EQ(f.fails("MATCH (n:A) DELETE [n, 1]"),
            "DELETE can only be used with nodes, relationships, or lists of them, but found int");
  EXPECT_EQ(f.fails("WITH {a: 1} AS m DELETE m"),
            "DELETE can only be used with nodes, relationships, or lists of them, but found map");
  EXPECT_EQ(f.dump(), before);
}

// A node or relationship the statement deleted is returned as it was
// before the delete, and its endpoints and id still answer.
TEST(WriteDelete, DeletedEntitiesHydrateAsTheyWere) {
  DeleteFixture f;
  EXPECT_EQ(f.exec("MATCH (a:A)-[r:S]->(c) DELETE r RETURN a, r"), Lines{"(#0:A) | [#1:S #0->#2]"});
  EXPECT_EQ(f.exec("MATCH (c:C) DETACH DELETE c RETURN c, [c] AS l"), Lines{"(#2:C) | [(#2:C)]"});
  EXPECT_EQ(f.exec("MATCH (a:A)-[r]->(b:B) DETACH DELETE a RETURN startNode(r), endNode(r), id(r)"),
            Lines{"(#0:A) | (#1:B) | 0"});
}

// Reading the contents of what the statement deleted is refused, naming
// the variable the read went through (the road that runs the statement on
// a copy of the graph discards what it deleted).
TEST(WriteDelete, ContentsOfDeletedEntitiesAreRefused) {
  const std::string deleted = ": it was deleted earlier in the statement; read the value before the DELETE, e.g. ";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"MATCH (a:A) DETACH DELETE a RETURN labels(a)",
       "cannot read the labels of node `a`" + deleted + "`WITH a, labels(a) AS labels`"},
      {"MATCH (a:A)-[r:S]->() DELETE r RETURN keys(r)",
       "cannot read the property keys of relationship `r`" + deleted + "`WITH r, keys(r) AS keys`"},
      {"MATCH (a:A)-[r:S]->() DELETE r WITH r AS x WHERE x.w > 1 RETURN x",
       "cannot read property `w` of relationship `x`" + deleted + "`WITH x, x.w AS w`"},
      {"MATCH (c:C) DETACH DELETE c WITH c WHERE c:C RETURN c",
       "cannot read the labels of node `c`" + deleted + "`WITH c, labels(c) AS labels`"},
      {"MATCH (a:A)-[r:S]->(c) DETACH DELETE c RETURN endNode(r).k",
       "cannot read property `k` of a node deleted earlier in the statement; read the value before "
       "the DELETE and carry it on with WITH"},
  };
  for (const auto& [text, error] : cases) {
    DeleteFixture f;
    EXPECT_EQ(f.fails(text), error) << text;
  }
}

// The type of a deleted relationship answers (it cannot change), also to a
// label test; a SET or REMOVE on what the statement deleted is refused,
// naming the variable.
TEST(WriteDelete, TypeAnswersAndWritesAreRefused) {
  {
    DeleteFixture f;
    EXPECT_EQ(f.exec("MATCH (a:A)-[r:S]->() DELETE r RETURN type(r), r:S, r:T"),
              Lines{"'S' | true | false"});
  }
  const std::string deleted = ": it was deleted earlier in the statement; make the change before the DELETE";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"MATCH (a:A) DETACH DELETE a SET a.k = 1", "cannot set property `k` of node `a`" + deleted},
      {"MATCH (a:A) DETACH DELETE a SET a += {k: 1}", "cannot set the properties of node `a`" + deleted},
      {"MATCH (a:A) DETACH DELETE a SET a:L", "cannot add labels to node `a`" + deleted},
      {"MATCH (a:A) DETACH DELETE a REMOVE a:A", "cannot remove labels from node `a`" + deleted},
      {"MATCH ()-[r:S]->() DELETE r REMOVE r.w", "cannot remove property `w` of relationship `r`" + deleted},
      {"MATCH ()-[r:S]->() DELETE r SET r = {}", "cannot set the properties of relationship `r`" + deleted},
  };
  for (const auto& [text, error] : cases) {
    DeleteFixture f;
    EXPECT_EQ(f.fails(text), error) << text;
  }
}

TEST(WriteDelete, SecondDeleteOfTheSameEntity) {
  DeleteFixture f;
  EXPECT_EQ(f.fails("MATCH ()-[r:S]->() DELETE r WITH r DELETE r"), "failed to delete relationship 1");
  // A plain DELETE of a node already gone reports it as missing, not as
  // having relationships.
  EXPECT_EQ(f.fails("MATCH (b:B)<-[r]-() DELETE r, b WITH b DELETE b"),
            "failed to delete node 1 because it does not exist");
  // DETACH DELETE of a node already gone is accepted.
  EXPECT_EQ(f.exec("MATCH (b:B) DETACH DELETE b WITH b DETACH DELETE b"), Lines{});
}

}  // namespace
}  // namespace zelk::executor::test
