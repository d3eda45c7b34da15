/*
 * Checks that MERGE gives a row for each match of its pattern and, when there is none, creates the
 * pattern's unbound parts as a whole. The tests seed a graph through the fixture, run statements
 * with exec or fails, and compare the returned rows, the error text or the printed graph. Expected
 * ids follow creation order from 0, with nodes and relationships counted apart, so moving a
 * seeding call changes the expected text. Within a test, statements usually build on what earlier
 * ones left; the table-driven tests start each case on a fresh graph instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "executor/write/write_fixture.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

// Labels and properties must both fit for a match: the second statement finds node 0 again, while
// the same name under label Q matches nothing and makes node 2.
TEST(WriteMerge, MatchesOrCreatesANode) {
  WriteFixture f;
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'A'}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'A'}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.exec("MERGE (n:P {name: 'B'}) RETURN id(n)"), Lines{"1"});
  EXPECT_EQ(f.exec("MERGE (n:Q {name: 'A'}) RETURN id(n)"), Lines{"2"});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:P {name: 'A'})", "(#1:P {name: 'B'})", "(#2:Q {name: 'A'})"}));
}

TEST(WriteMerge, EveryMatchIsARowWithItsOnMatchActions) {
  // Each statement on the same small graph: the rows it gives (sorted) and
  // the graph after it. MERGE yields the rows MATCH would, and creates only
  // when nothing matches.
  struct Case {
    std::string statement;
    // Must be listed in string order, because the loop sorts the returned rows before comparing
    // them.
    Lines rows;
    // Empty means that the statement must create nothing, which the loop checks by counting nodes
    // and relationships.
    std::string after;  // a line of nodes() or rels() the statement leaves
  };
  const std::vector<Case> cases = {
      {"MERGE (n:P {name: 'A'}) RETURN id(n)", {"0", "1"}, ""},
      {"MERGE (n:P {name: 'A'}) ON MATCH SET n.m = id(n) ON CREATE SET n.c = true RETURN n.m",
       {"0", "1"}, "(#1:P {m: 1, name: 'A'})"},
      {"MERGE (n:P {name: 'A'}) SET n.v = 1 RETURN count(*)", {"2"}, "(#0:P {name: 'A', v: 1})"},
      {"UNWIND ['A', 'B', 'A'] AS x MERGE (n:P {name: x}) RETURN x, id(n)",
       {"'A' | 0", "'A' | 0", "'A' | 1", "'A' | 1", "'B' | 4"}, "(#4:P {name: 'B'})"},
      {"MERGE (n:P) RETURN id(n)", {"0", "1"}, ""},
      {"MERGE p = (n:P {name: 'A'}) RETURN p", {"<0>", "<1>"}, ""},
      // Relationships: every R between the bound nodes, either way when
      // undirected; an unbound head or tail is matched as MATCH would.
      {"MATCH (a {name: 'A'}), (b:Q {k: 1}) MERGE (a)-[r:R]->(b) RETURN id(r)", {"0", "1", "2"}, ""},
      {"MATCH (a:Q)--(b:P) WITH DISTINCT a, b MERGE (a)-[r:R]-(b) RETURN id(a), id(r)",
       {"2 | 0", "2 | 1", "2 | 2", "3 | 3"}, ""},
      {"MERGE (a:P)-[r:R]->(b:Q) ON MATCH SET r.m = true RETURN id(a), id(r)",
       {"0 | 0", "0 | 1", "1 | 2"}, "[#2:R #1->#2 {m: true}]"},
      {"MERGE p = (:P)-[:R]->(:Q {k: 1}) RETURN p", {"<0-r0-2>", "<0-r1-2>", "<1-r2-2>"}, ""},
      {"MATCH (q:Q) MERGE (q)<-[r:R]-(:P {name: 'A'}) RETURN id(q), id(r)",
       {"2 | 0", "2 | 1", "2 | 2", "3 | 4"}, "[#4:R #4->#3]"},
      // Inside FOREACH the clauses after a MERGE work on each of its rows.
      {"FOREACH (x IN [1, 2] | MERGE (n:P {name: 'A'}) SET n.f = x)", {},
       "(#1:P {f: 2, name: 'A'})"},
      {"FOREACH (x IN ['A'] | MERGE (n:P {name: x}) MERGE (n)-[:S]->(:T))", {},
       "[#5:S #1->#5]"},
  };
  // The seeded graph has P nodes 0 and 1, both named 'A', and Q nodes 2 and 3. Relationships 0 and
  // 1 both run 0->2, relationship 2 runs 1->2 and relationship 3 runs 3->1. In the case that
  // merges (q)<-[r:R]-(:P {name: 'A'}), q = 2 therefore finds relationships 0, 1 and 2, but q = 3
  // has no incoming R, so a new P node 4 and relationship 4 are made for it.
  for (const Case& c : cases) {
    WriteFixture f;
    const auto a0 = f.node({"P"}, {{"name", "A"}});
    const auto a1 = f.node({"P"}, {{"name", "A"}});
    const auto q0 = f.node({"Q"}, {{"k", std::int64_t{1}}});
    const auto q1 = f.node({"Q"}, {});
    f.rel(a0, q0, "R");
    f.rel(a0, q0, "R");
    f.rel(a1, q0, "R");
    f.rel(q1, a1, "R");
    Lines rows = f.exec(c.statement);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows) << c.statement;
    if (c.after.empty()) {
      EXPECT_EQ(f.nodes().size(), 4u) << c.statement;
      EXPECT_EQ(f.rels().size(), 4u) << c.statement;
    } else {
      const Lines nodes = f.nodes();
      const Lines rels = f.rels();
      // The expected line may describe a node or a relationship, so both listings are searched;
      // the printed forms differ in their brackets and cannot be confused.
      const bool found = std::find(nodes.begin(), nodes.end(), c.after) != nodes.end() ||
                         std::find(rels.begin(), rels.end(), c.after) != rels.end();
      EXPECT_TRUE(found) << c.statement << "\n" << f.dump();
    }
  }
}

// Matching is done row by row against the graph as already changed: the third and fourth rows find
// node 0, which the first row made, so four rows leave two nodes.
TEST(WriteMerge, RowsSeeWhatEarlierRowsCreated) {
  WriteFixture f;
  EXPECT_EQ(f.exec("UNWIND [1, 2, 1, 1] AS i MERGE (n {v: i}) RETURN id(n)"),
            (Lines{"0", "1", "0", "0"}));
  EXPECT_EQ(f.nodes().size(), 2u);
}

TEST(WriteMerge, NumbersMatchAcrossIntegerAndFloat) {
  WriteFixture f;
  f.exec("CREATE ({x: 1.0})");
  // Both directions are covered: an integer in the pattern against a stored float here, and a
  // float against a stored integer under a label below. Ids 0 and 1 with a final count of two show
  // that neither MERGE created anything.
  EXPECT_EQ(f.exec("MERGE (n {x: 1}) RETURN id(n)"), Lines{"0"});
  f.exec("CREATE (:I {x: 2})");
  EXPECT_EQ(f.exec("MERGE (n:I {x: 2.0}) RETURN id(n)"), Lines{"1"});
  EXPECT_EQ(f.nodes().size(), 2u);
}

// A null in a pattern map could never match by equality, so MERGE refuses it instead of creating a
// node without the key. The message shows the labels or type and just the first null key: {k: 1,
// x: null, y: null} is reported as {x: null}.
TEST(WriteMerge, ANullPropertyValueIsRefusedNamingTheKey) {
  const std::string node = "cannot merge the following node because of null property value for ";
  const std::string rel =
      "cannot merge the following relationship because of null property value for ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MERGE (n:Tag {id: null})", node + "'id': (:Tag {id: null})"},
      {"MERGE (n {x: null})", node + "'x': ({x: null})"},
      {"MERGE (n:A:B {k: 1, x: null, y: null})", node + "'x': (:A:B {x: null})"},
      {"MERGE (n:Tag {id: $m.id})", node + "'id': (:Tag {id: null})"},
      {"MERGE (n:Tag $m)", node + "'id': (:Tag {id: null})"},
      {"UNWIND [{id: 1}, {}] AS r MERGE (t:Tag {id: r.id})", node + "'id': (:Tag {id: null})"},
      {"MERGE (n:Tag {id: 1}) ON CREATE SET n.x = 1 MERGE (m:Tag {id: n.missing})",
       node + "'id': (:Tag {id: null})"},
      {"FOREACH (x IN [1, null] | MERGE (:Tag {id: x}))", node + "'id': (:Tag {id: null})"},
      // Relationships, and the nodes of a chain, whether or not matching
      // reaches them.
      {"MERGE (a:A)-[:R {w: null}]->(b:B)", rel + "'w': ()-[:R {w: null}]->()"},
      {"MERGE (a:A)<-[:R {w: null}]-(b:B)", rel + "'w': ()<-[:R {w: null}]-()"},
      {"MERGE (a:P)-[:R {w: null}]-(b)", rel + "'w': ()-[:R {w: null}]-()"},
      {"MERGE (a:A)-[:R]->(b:B {k: null})", node + "'k': (:B {k: null})"},
      {"MERGE (a:P)-[:R]->(b:Q {k: null})", node + "'k': (:Q {k: null})"},
      {"MERGE (a:A {k: null})-[:R]->(b:B)", node + "'k': (:A {k: null})"},
      {"MATCH (a:P) MERGE (a)-[:R]->(b:B {k: null})", node + "'k': (:B {k: null})"},
  };
  for (const auto& [statement, error] : cases) {
    WriteFixture f;
    // The P and Q nodes are not connected. A chain such as (a:P)-[:R]->(b:Q {k: null}) thus finds
    // its head but no relationship to follow, and must still be refused for the null on its far
    // end.
    f.node({"P"}, {{"name", "A"}});
    f.node({"Q"}, {});
    // One parameter serves two cases: $m.id yields a null value, and $m used as the whole property
    // map carries a null entry.
    f.param("m", ZelkValue(ValueMap::from_entries({{"id", ZelkValue()}})));
    EXPECT_EQ(f.fails(statement), error) << statement;
  }
  // A Null outside the pattern's maps is no refusal, and CREATE leaves the
  // key out.
  WriteFixture f;
  EXPECT_EQ(f.exec("MERGE (n:Tag {id: 1}) ON CREATE SET n.x = null RETURN n.id"), Lines{"1"});
  EXPECT_EQ(f.exec("CREATE (n:Tag {id: 2, x: null}) RETURN n.id"), Lines{"2"});
  // u is not bound, so the existing Tag with id 2 is not reused: no R leads to it from t, and the
  // missing chain is created with a second such node, number 2.
  EXPECT_EQ(f.exec("MATCH (t:Tag {id: 1}) MERGE (t)-[:R]->(u:Tag {id: 2}) RETURN u.id"),
            Lines{"2"});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:Tag {id: 1})", "(#1:Tag {id: 2})", "(#2:Tag {id: 2})"}));
}

// Covers a list-valued property, a label alone and a bare node pattern. The bare pattern matches
// both nodes and so returns two rows without creating a third.
TEST(WriteMerge, CandidatesFromLabelsOrEveryNodeWhenNothingCanBeLookedUp) {
  WriteFixture f;
  f.node({"P"}, {{"l", store::PropertyValue(store::PropertyValue::List{store::PropertyValue(std::int64_t{1})})}});
  f.node({"Q"}, {});
  EXPECT_EQ(f.exec("MERGE (n:P {l: [1]}) RETURN id(n)"), Lines{"0"});
  EXPECT_EQ(f.exec("MERGE (n:Q) RETURN id(n)"), Lines{"1"});
  EXPECT_EQ(f.exec("MERGE (n) RETURN id(n)"), (Lines{"0", "1"}));
  EXPECT_EQ(f.nodes().size(), 2u);
}

TEST(WriteMerge, OnCreateAndOnMatchActionsInWrittenOrder) {
  WriteFixture f;
  const std::string q =
      "MERGE (n:P {k: 1}) ON CREATE SET n.c = 1, n.s = 'c' ON MATCH SET n.m = coalesce(n.m, 0) + 1 "
      "ON CREATE SET n.s = n.s + '2' RETURN n.c, n.m, n.s";
  // The first run creates the node, so both ON CREATE parts apply in turn, 'c' and then 'c2', and
  // m stays null. Later runs take just the ON MATCH part: coalesce turns the missing m into 0,
  // giving 1 and then 2, while s keeps 'c2'.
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
  // By now relationship 0 runs a->b and relationship 1 runs b->a, so the undirected pattern
  // returns one row for each.
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (a)-[r:R]-(b) RETURN id(r)"),
            (Lines{"0", "1"}));
  // Relationship properties narrow the match.
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}), (b {n: 'b'}) MERGE (a)-[r:R {w: 1}]->(b) RETURN id(r)"),
            Lines{"2"});
  // Relationship properties compare across integer and float as node properties do: 1.0 finds the
  // relationship stored with w: 1.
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
  // Two nodes from the first chain and two from the last. The second A {k: 1} is a deliberate
  // duplicate, since an unbound head is created along with the rest of its chain.
  EXPECT_EQ(f.nodes().size(), 4u);
}

TEST(WriteMerge, ARelationshipIsUsedOncePerPattern) {
  WriteFixture f;
  auto a = f.node({}, {{"n", "a"}});
  f.rel(a, a, "R");
  // Both links would have to use the one self-loop.
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'}) MERGE (a)-[:R]->(a)-[:R]->(a) RETURN 1"), Lines{"1"});
  // The seeded loop plus two new ones: one relationship cannot fill both links, so the pattern has
  // no match and both links are created.
  EXPECT_EQ(f.rels().size(), 3u);
}

TEST(WriteMerge, ABoundRelationshipMatchesOnlyWhereItRunsAsWritten) {
  WriteFixture f;
  auto a = f.node({}, {});
  auto b = f.node({}, {});
  // Node 2 has no relationships; it serves as c in the patterns below that try to put r on another
  // node.
  f.node({}, {});
  f.rel(a, b, "R");
  // A path prints its nodes in the order the pattern writes them, so the same relationship 0 reads
  // 0 to 1 here and 1 to 0 in the next two statements.
  EXPECT_EQ(f.exec("MATCH (a)-[r]->(b) MERGE p = (a)-[r]->(b) RETURN p"), Lines{"<0-r0-1>"});
  EXPECT_EQ(f.exec("MATCH (a)-[r]->(b) MERGE p = (b)<-[r]-(a) RETURN p"), Lines{"<1-r0-0>"});
  EXPECT_EQ(f.exec("MATCH (a)-[r]->(b) MERGE p = (b)-[r]-(a) RETURN p"), Lines{"<1-r0-0>"});
  // Turned around, onto one end, or onto another node: no match, and the
  // bound relationship cannot be made anew.
  for (const char* pattern : {"(b)-[r]->(a)", "(b)-[r]->(b)", "(a)-[r]-(a)", "(a)-[r]->(c)", "(c)-[r]-(b)"}) {
    // The ON MATCH action would leave hit on r if a pattern matched by mistake; the final
    // comparison of rels() shows that it never ran.
    const std::string error = f.fails(std::string("MATCH (a)-[r]->(b), (c) WHERE id(c) = 2 MERGE ") + pattern +
                                      " ON MATCH SET r.hit = true");
    EXPECT_TRUE(error.starts_with("MERGE can't create relationship `r`")) << pattern << ": " << error;
  }
  EXPECT_EQ(f.rels(), Lines{"[#0:R #0->#1]"});
}

TEST(WriteMerge, SearchFromABoundTailFindsTheHeadSearchsMatchesInItsOrder) {
  // Ports 80 #1, #2, #3 and interface #0 with EXPOSES to #3, #1 (twice)
  // and #2, and one from #2 back to #0; other interfaces make the Ports'
  // lists long, so the search starts at the interface.
  WriteFixture f;
  // Creation order fixes the ids the expected paths use: the interface is node 0 and ports[k] is
  // node k + 1. Relationship 0 goes to the last port on purpose, so that the interface's own order
  // (3, 1, 1, 2) differs from the order by head node.
  auto i = f.node({"I"}, {});
  std::vector<std::uint64_t> ports;
  for (int k = 0; k < 3; ++k) ports.push_back(f.node({"Port"}, {{"port", std::int64_t{80}}}));
  f.rel(i, ports[2], "E");
  f.rel(i, ports[0], "E");
  f.rel(i, ports[0], "E");
  f.rel(i, ports[1], "E");
  f.rel(ports[1], i, "E");
  // Adds 20 incoming relationships to each port, against five in total at node 0.
  for (int k = 0; k < 20; ++k) {
    auto other = f.node({"I"}, {});
    for (auto p : ports) f.rel(other, p, "E");
  }
  // Rows are compared unsorted here. They must come by port id, then by relationship, as a search
  // from the port end would give them.
  EXPECT_EQ(f.exec("MATCH (i) WHERE id(i) = 0 MERGE p = (:Port {port: 80})<-[:E]-(i) RETURN p"),
            (Lines{"<1-r1-0>", "<1-r2-0>", "<2-r3-0>", "<3-r0-0>"}));
  // Without a direction, relationship 4 (2->0) matches too. It comes before relationship 3 because
  // a search from port 2 takes outgoing relationships ahead of incoming ones.
  EXPECT_EQ(f.exec("MATCH (i) WHERE id(i) = 0 MERGE p = (:Port {port: 80})-[:E]-(i) RETURN p"),
            (Lines{"<1-r1-0>", "<1-r2-0>", "<2-r4-0>", "<2-r3-0>", "<3-r0-0>"}));
  EXPECT_EQ(f.exec("MATCH (i) WHERE id(i) = 0 MERGE p = (:Port)<-[:E]-(i) RETURN p"),
            (Lines{"<1-r1-0>", "<1-r2-0>", "<2-r3-0>", "<3-r0-0>"}));
}

TEST(WriteMerge, BoundVariablesOfTheWrongKind) {
  WriteFixture f;
  EXPECT_EQ(f.fails("WITH 1 AS n MERGE (n)"),
            "CREATE/MERGE expected variable n to be bound to a node, but found int");
  EXPECT_EQ(f.fails("WITH 1 AS n MERGE (n)-[:R]->()"),
            "CREATE/MERGE expected variable n to be bound to a node, but found int");
  EXPECT_EQ(f.fails("WITH 1 AS r MERGE ()-[r]->()"),
            "CREATE/MERGE expected variable r to be bound to a relationship, but found int");
  // The refusals come before any write: even the unnamed end nodes of ()-[r]->() were not created.
  EXPECT_TRUE(f.nodes().empty());
}

TEST(WriteMerge, ShortestPathPatternNeverMatchesAndCreatesNothing) {
  WriteFixture f;
  f.node({"A"}, {});
  f.node({"B"}, {});
  // The path comes back as null and no relationship is made, yet the row survives and its ON
  // CREATE action runs, which is why node 0 ends up with created: true.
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
  // The loop gives node n the key n, so 7 and 49 answer with their own ids. Key 50 is absent, and
  // the node made for it happens to get id 50.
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
