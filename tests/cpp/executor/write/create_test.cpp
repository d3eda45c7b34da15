#include <gtest/gtest.h>

#include "executor/write/write_fixture.hpp"
#include "store/graph/graph_test_util.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

TEST(WriteCreate, NodesWithLabelsAndProperties) {
  WriteFixture f;
  EXPECT_EQ(f.exec("CREATE (n:P {a: 1, b: null})"), Lines{});
  EXPECT_EQ(f.exec("CREATE (:A:B {s: 'x', l: [1, 2]}), ()"), Lines{});
  EXPECT_EQ(f.nodes(), (Lines{"(#0:P {a: 1})", "(#1:A:B {l: [1, 2], s: 'x'})", "(#2)"}));
}

TEST(WriteCreate, ReturnsCreatedEntitiesHydrated) {
  WriteFixture f;
  EXPECT_EQ(f.exec("CREATE (n:P {x: 1}) RETURN n"), Lines{"(#0:P {x: 1})"});
  EXPECT_EQ(f.exec("UNWIND [1, 2] AS i CREATE (n {i: i}) RETURN n.i, n"),
            (Lines{"1 | (#1 {i: 1})", "2 | (#2 {i: 2})"}));
  EXPECT_EQ(f.exec("CREATE p = (n) RETURN p"), Lines{"<3>"});
  EXPECT_EQ(f.columns("CREATE (n) RETURN n"), Lines{"n"});
}

TEST(WriteCreate, RelationshipDirections) {
  WriteFixture f;
  f.exec("CREATE (a {n: 'a'})-[:R]->(b {n: 'b'})");
  f.exec("CREATE (a {n: 'c'})<-[:R]-(b {n: 'd'})");
  f.exec("CREATE (a {n: 'e'})-[:R]-(b {n: 'f'})");
  f.exec("CREATE (a {n: 'g'})-[:A|B]->(b {n: 'h'})");
  // Nodes are created left to right; the relationship after its far node.
  EXPECT_EQ(f.rels(), (Lines{"[#0:R #0->#1]", "[#1:R #3->#2]", "[#2:R #4->#5]",
                             "[#3:A #6->#7]"}));
}

TEST(WriteCreate, LongChainAndPathBinding) {
  WriteFixture f;
  EXPECT_EQ(f.exec("CREATE p = (a)-[:R {w: 1}]->(b)<-[:S]-(c) RETURN p"), Lines{"<0-r0-1-r1-2>"});
  EXPECT_EQ(f.rels(), (Lines{"[#0:R #0->#1 {w: 1}]", "[#1:S #2->#1]"}));
}

// Labels or properties written on a bound node are refused at analysis; the
// bound node written bare is reused.
TEST(WriteCreate, ReusesBoundNodes) {
  WriteFixture f;
  f.node({"P"}, {{"x", std::int64_t{1}}});
  f.node({"P"}, {{"x", std::int64_t{2}}});
  EXPECT_EQ(f.exec("MATCH (n:P) CREATE (n)-[:R]->(m:M) RETURN n.x"),
            (Lines{"1", "2"}));
  EXPECT_EQ(f.nodes(), (Lines{"(#0:P {x: 1})", "(#1:P {x: 2})", "(#2:M)", "(#3:M)"}));
  EXPECT_EQ(f.rels(), (Lines{"[#0:R #0->#2]", "[#1:R #1->#3]"}));
}

// CREATE refuses a bound relationship variable at analysis; the creation
// step that MERGE runs when its pattern does not match reuses a bound
// relationship that joins the same nodes in the same direction.
TEST(WriteCreate, MergeCreationReusesABoundRelationshipBetweenTheSameNodes) {
  WriteFixture f;
  auto a = f.node({}, {{"n", "a"}});
  auto b = f.node({}, {{"n", "b"}});
  f.rel(a, b, "R");
  EXPECT_EQ(f.exec("MATCH (a {n: 'a'})-[r:R]->(b) MERGE (a)-[r]->(b)-[:S]->(c:New) RETURN id(r)"),
            Lines{"0"});
  EXPECT_EQ(f.rels(), (Lines{"[#0:R #0->#1]", "[#1:S #1->#2]"}));
}

TEST(WriteCreate, EmptyInputCreatesNothing) {
  WriteFixture f;
  EXPECT_EQ(f.exec("MATCH (n:Nothing) CREATE (m)"), Lines{});
  EXPECT_EQ(f.exec("UNWIND [] AS x CREATE (m) RETURN m"), Lines{});
  EXPECT_TRUE(f.nodes().empty());
}

TEST(WriteCreate, PropertyMapsFromExpressions) {
  WriteFixture f;
  f.param("props", map({{"a", ZelkValue(std::int64_t{1})}, {"b", ZelkValue()}, {"c", list({ZelkValue("x")})}}));
  f.exec("CREATE (n $props)");
  EXPECT_EQ(f.nodes(), (Lines{"(#0 {a: 1, c: ['x']})"}));
  f.param("p", ZelkValue("text"));
  EXPECT_EQ(f.fails("CREATE (n $p)"), "expected a map value for properties, but found string");
}

TEST(WriteCreate, UnstorableValuesAreRefused) {
  WriteFixture f;
  f.node({}, {});
  EXPECT_EQ(f.fails("MATCH (m) CREATE (n {x: m})"), "cannot store a node as a property");
  EXPECT_EQ(f.fails("MATCH (m) CREATE (n {x: [m]})"), "cannot store a node as a property");
  EXPECT_EQ(f.fails("MATCH p = (m) CREATE (n {x: {k: p}})"), "cannot store a path as a property");
  EXPECT_EQ(f.fails("MATCH ()-[r]->() CREATE (n {x: {k: r}})"), "");
  std::vector<store::RawCoordinate> coords{store::RawCoordinate::of_int(1)};
  auto vector = store::ZelkVector::try_new(coords, 1, store::VectorCoordinateType::Integer8);
  ASSERT_TRUE(vector);
  f.param("v", ZelkValue(*vector));
  f.param("vs", list({ZelkValue(*vector)}));
  EXPECT_EQ(f.fails("CREATE (n {v: $vs})"), "lists stored as properties cannot contain VECTOR values");
  EXPECT_EQ(f.exec("CREATE (n {v: $v}) RETURN size(keys(n))"), Lines{"1"});
  EXPECT_EQ(f.nodes().size(), 2u);
}

// UNWIND rows creating one node each are settled before the first node is
// made when the graph has no constraint; with one (here on an unrelated
// label) they are created row by row. Both make the same nodes, answers,
// index entries and events, and a failing row leaves the settled graph
// itself unchanged.
TEST(WriteCreate, UnwoundNodesSettledFirstMatchRowByRowCreation) {
  auto rows = list({map({{"id", ZelkValue(std::int64_t{3})}, {"name", ZelkValue("c")}}),
                    map({{"id", ZelkValue(std::int64_t{1})}, {"name", ZelkValue()}}),
                    map({{"id", ZelkValue(std::int64_t{3})}, {"name", ZelkValue("d")}})});
  const std::string create = "UNWIND $rows AS r CREATE (n:P:Q {id: r.id, name: r.name, k: $k}) RETURN n";
  const Lines queries[] = {{"MATCH (n:P {id: 3}) RETURN n.name ORDER BY n.name",
                            "MATCH (n:Q) WHERE n.id < 3 RETURN n.id", "MATCH (n:P) RETURN n.k"}};
  WriteFixture settled;
  WriteFixture row_by_row;
  row_by_row.constraint("other", store::ConstraintKind::unique(), "Z", {"id"});
  std::vector<std::vector<store::MutationEvent>> events;
  std::vector<Lines> answers;
  for (WriteFixture* f : {&settled, &row_by_row}) {
    f->index(store::StoredIndexKind::Range, "P", "id");
    f->exec("CREATE (:P {id: 0})");
    f->exec("MATCH (n:Q {id: 3}) RETURN n");  // activates the equality index on id
    auto recorder = std::make_shared<store::testing::RecordingRecorder>();
    f->graph.set_mutation_recorder(recorder);
    f->param("rows", rows);
    f->param("k", ZelkValue(std::int64_t{7}));
    Lines answer = f->exec(create);
    for (const std::string& query : queries[0]) {
      for (std::string& line : f->exec(query)) answer.push_back(std::move(line));
    }
    answers.push_back(answer);
    events.push_back(recorder->events);
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].front(), "(#1:P:Q {id: 3, k: 7, name: 'c'})");
  EXPECT_EQ(settled.nodes(), row_by_row.nodes());
  EXPECT_EQ(events[0], events[1]);
  EXPECT_EQ(events[0].size(), 3u);

  std::vector<store::RawCoordinate> coords{store::RawCoordinate::of_int(1)};
  auto vector = store::ZelkVector::try_new(coords, 1, store::VectorCoordinateType::Integer8);
  ASSERT_TRUE(vector);
  settled.param("rows", list({map({{"id", ZelkValue(std::int64_t{9})}}),
                              map({{"id", list({ZelkValue(*vector)})}})}));
  const std::string before = settled.dump();
  EXPECT_EQ(settled.fails(create), "lists stored as properties cannot contain VECTOR values");
  EXPECT_EQ(settled.dump(), before);
  EXPECT_EQ(settled.graph.next_node_id(), 4u);
}

TEST(WriteCreate, BoundVariablesOfTheWrongKind) {
  WriteFixture f;
  EXPECT_EQ(f.fails("WITH 1 AS x CREATE (x)-[:R]->()"),
            "CREATE/MERGE expected variable x to be bound to a node, but found int");
  EXPECT_EQ(f.fails("WITH null AS x CREATE (x)"),
            "CREATE/MERGE expected variable x to be bound to a node, but found null");
  EXPECT_EQ(f.fails("WITH 'a' AS r MERGE ()-[r]->()"),
            "CREATE/MERGE expected variable r to be bound to a relationship, but found string");
}

TEST(WriteCreate, ConstraintViolationReportedAndCloneUntouched) {
  WriteFixture f;
  f.constraint("uniq", store::ConstraintKind::unique(), "P", {"id"});
  f.exec("CREATE (:P {id: 1})");
  const std::string before = f.dump();
  // The statement runs on a clone, as the facade does; the violation leaves
  // the original as it was.
  store::InMemoryGraph copy = f.graph.clone();
  const compiler::CompiledQuery q = f.compile("CREATE (:P {id: 2}) CREATE (:P {id: 1})");
  auto result = execute_write_statement(copy, q, f.params);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ExecutorError::Kind::ConstraintViolation);
  EXPECT_TRUE(result.error().display().starts_with("[22N79] "))
      << result.error().display();
  EXPECT_EQ(f.dump(), before);
  // The clone kept both CREATEs' nodes: uniqueness is decided once the
  // statement's writes are done, on the state they leave.
  EXPECT_EQ(copy.node_count(), 3u);
}

TEST(WriteCreate, ExistenceCheckedAtTheCreateOrAtTheStatementEnd) {
  WriteFixture f;
  f.constraint("has_name", store::ConstraintKind::exists(), "P", {"name"});
  // One CREATE and nothing else: checked at the CREATE.
  const std::string missing = f.fails("CREATE (n:P)");
  EXPECT_TRUE(missing.starts_with("[")) << missing;
  EXPECT_TRUE(f.nodes().empty());
  // A later SET of the same statement supplies it: checked at the end.
  EXPECT_EQ(f.exec("CREATE (n:P) SET n.name = 'x'"), Lines{});
  EXPECT_EQ(f.nodes(), Lines{"(#0:P {name: 'x'})"});
  // Deferred but never supplied: the end check fails.
  EXPECT_EQ(f.fails("CREATE (n:P) SET n.other = 1"), missing);
  // Relationships too.
  f.constraint("has_w", store::ConstraintKind::exists(), "R", {"w"}, store::StoredIndexEntity::Relationship);
  const std::string rel_missing = f.fails("CREATE ()-[:R]->()");
  EXPECT_FALSE(rel_missing.empty());
  EXPECT_EQ(f.exec("CREATE ()-[r:R]->() SET r.w = 1"), Lines{});
}

TEST(WriteCreate, RelationshipRefusals) {
  WriteFixture f;
  EXPECT_EQ(f.fails("CREATE ()-[:R*2]->()"), "variable-length relationships are not supported in CREATE");
  EXPECT_EQ(f.fails("CREATE ()-[r]->()"), "a CREATE relationship is missing its relationship type");
  // A type of blanks alone is the empty name, as one written empty; the
  // store refuses an end node that no longer exists.
  EXPECT_EQ(f.fails("CREATE ()-[:` `]->()"), "a CREATE relationship is missing its relationship type");
  EXPECT_EQ(f.fails("CREATE ()-[:``]->()"), "a CREATE relationship is missing its relationship type");
  f.graph = store::InMemoryGraph();
  f.node({}, {});
  EXPECT_EQ(f.fails("MATCH (a) DETACH DELETE a WITH a CREATE (a)-[:R]->()"),
            "failed to create relationship `R` from node 0 to node 1");
  EXPECT_TRUE(f.rels().empty());
}

// Relationships between nodes found by key, the bulk load shape. The CREATE
// pulls such an input row by row, and each row must still see the graph as
// the whole input would have seen it before the first CREATE.
struct KeyLoadCase {
  const char* statement;
  Lines rels;
};

TEST(WriteCreate, RelationshipsBetweenNodesFoundByKey) {
  const KeyLoadCase cases[] = {
      // A missing key creates nothing for its row; a key held twice creates
      // one relationship per matched pair; keys compare as `=` does (1 finds
      // the node stored with 1.0, a float key is checked node by node).
      {"UNWIND [{s: 1, d: 2, w: 7}, {s: 9, d: 2, w: 8}, {s: 2, d: 3, w: 9}, {s: 1.0, d: 2.5}] AS r "
       "MATCH (a:P {id: r.s}), (b:P {id: r.d}) CREATE (a)-[:K {w: r.w}]->(b)",
       {"[#0:K #0->#1 {w: 7}]", "[#1:K #0->#4 {w: 7}]", "[#2:K #1->#2 {w: 9}]",
        "[#3:K #1->#3 {w: 9}]", "[#4:K #4->#2 {w: 9}]", "[#5:K #4->#3 {w: 9}]",
        "[#6:K #0->#5]"}},
      {"UNWIND ['x', true] AS k MATCH (a:P {id: k}), (b:P {id: 1}) CREATE (b)<-[:K]-(a)",
       {"[#0:K #6->#0]", "[#1:K #7->#0]"}},
      // The reads do not see the relationships the statement adds...
      {"UNWIND [1, 1] AS k MATCH (a:P {id: k}), (b:P {id: 2}) WHERE NOT EXISTS { (a)-->(b) } "
       "CREATE (a)-[:K]->(b)",
       {"[#0:K #0->#1]", "[#1:K #0->#4]", "[#2:K #0->#1]", "[#3:K #0->#4]"}},
      {"UNWIND [1, 1] AS k MATCH (a:P {id: k}), (b:P {id: 2}) "
       "WHERE size([(a)-->(x) | x]) = 0 CREATE (a)-[:K]->(b)",
       {"[#0:K #0->#1]", "[#1:K #0->#4]", "[#2:K #0->#1]", "[#3:K #0->#4]"}},
      // ... nor the nodes it creates.
      {"UNWIND [2, 2] AS k MATCH (a:P {id: k}) CREATE (a)-[:K]->(:P {id: k})",
       {"[#0:K #1->#8]", "[#1:K #4->#9]", "[#2:K #1->#10]", "[#3:K #4->#11]"}},
  };
  for (const KeyLoadCase& c : cases) {
    WriteFixture f;
    f.index(store::StoredIndexKind::Range, "P", "id");
    f.node({"P"}, {{"id", std::int64_t{1}}});
    f.node({"P"}, {{"id", std::int64_t{2}}});
    f.node({"P"}, {{"id", std::int64_t{3}}});
    f.node({"P"}, {{"id", 3.0}});
    f.node({"P"}, {{"id", 2.0}});
    f.node({"P"}, {{"id", 2.5}});
    f.node({"P"}, {{"id", "x"}});
    f.node({"P"}, {{"id", true}});
    EXPECT_EQ(f.exec(c.statement), Lines{}) << c.statement;
    EXPECT_EQ(f.rels(), c.rels) << c.statement;
  }
}

TEST(WriteCreate, KeyLoadReportsTheInputErrorBeforeAnEarlierRowsCreateError) {
  WriteFixture f;
  f.index(store::StoredIndexKind::Range, "P", "id");
  f.node({"P"}, {{"id", std::int64_t{1}}});
  // The first row's CREATE fails (a type of blanks alone, the empty name)
  // and the second row's key cannot be computed: the input's error, as when
  // the input runs first.
  EXPECT_EQ(f.fails("UNWIND [{a: 1, b: 0}, {a: 1, b: true}] AS r "
                    "MATCH (a:P {id: r.a + r.b}), (b:P {id: 1}) CREATE (a)-[:` `]->(b)"),
            "Cannot add int and bool");
  EXPECT_EQ(f.fails("UNWIND [{a: 1, b: 0}, {a: 1, b: 0}] AS r "
                    "MATCH (a:P {id: r.a + r.b}), (b:P {id: 1}) CREATE (a)-[:` `]->(b)"),
            "a CREATE relationship is missing its relationship type");
  EXPECT_TRUE(f.rels().empty());
}

}  // namespace
}  // namespace zelk::executor::test
