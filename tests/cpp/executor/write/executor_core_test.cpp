#include <gtest/gtest.h>

#include <chrono>

#include "executor/eval/eval_errors.hpp"
#include "executor/write/write_fixture.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

TEST(WriteCore, StatementsEndingInAWriteReturnNoRows) {
  WriteFixture f;
  EXPECT_EQ(f.exec("UNWIND [1, 2, 3] AS i CREATE ()"), Lines{});
  EXPECT_EQ(f.exec("MATCH (n) SET n.x = 1"), Lines{});
  EXPECT_EQ(f.exec("UNWIND [1, 2] AS i CALL { WITH i CREATE () }"), Lines{});
  EXPECT_EQ(f.nodes().size(), 5u);
}

TEST(WriteCore, ReadsAboveWritesSeeTheWrittenGraph) {
  WriteFixture f;
  f.node({"X"}, {{"v", std::int64_t{0}}});
  EXPECT_EQ(f.exec("CREATE (:X {v: 1}) WITH 1 AS one MATCH (b:X) RETURN b.v"), (Lines{"0", "1"}));
  EXPECT_EQ(f.exec("MATCH (a:X {v: 0}) SET a.v = 5 WITH a MATCH (b:X) WHERE b.v > 2 RETURN b.v"),
            Lines{"5"});
  // Reads below a write are complete before it starts: the scan does not
  // see the nodes the CREATE makes.
  EXPECT_EQ(f.exec("MATCH (n:X) CREATE (:X {v: n.v + 100}) RETURN n.v"), (Lines{"5", "1"}));
  EXPECT_EQ(f.nodes().size(), 4u);
}

TEST(WriteCore, EveryReadOperatorRunsOverWrittenRows) {
  WriteFixture f;
  EXPECT_EQ(f.exec("UNWIND [3, 1, 2] AS i CREATE (n:N {i: i}) RETURN count(*) AS c, sum(n.i) AS s"),
            Lines{"3 | 6"});
  EXPECT_EQ(f.exec("MATCH (n:N) SET n.j = n.i * 10 RETURN n.j ORDER BY n.j DESC LIMIT 2"),
            (Lines{"30", "20"}));
  EXPECT_EQ(f.exec("MATCH (n:N) SET n.k = 1 RETURN DISTINCT n.k"), Lines{"1"});
  EXPECT_EQ(f.exec("MATCH (n:N) SET n.k = 2 WITH n SKIP 1 RETURN count(*)"), Lines{"2"});
  EXPECT_EQ(f.exec("CREATE (a:A)-[:R]->(b:B)-[:R]->(c:C) WITH a "
                   "MATCH p = (a)-[:R*1..2]->(x) RETURN length(p) ORDER BY length(p)"),
            (Lines{"1", "2"}));
  EXPECT_EQ(f.exec("CREATE (z:Z) WITH z OPTIONAL MATCH (z)-->(m) RETURN m"), Lines{"null"});
  EXPECT_EQ(f.exec("MATCH (a:A) CREATE (a)-[:S]->(d:D) WITH a "
                   "MATCH p = shortestPath((a)-[*]->(c:C)) RETURN length(p)"),
            Lines{"2"});
  // The shortest paths of each written row, breadth-first or over every walk.
  for (const char* range : {"*", "*2.."}) {
    EXPECT_EQ(f.exec(std::string("UNWIND [1, 2] AS i CREATE (:W {i: i}) WITH i "
                                 "MATCH p = shortestPath((a:A)-[") + range + "]->(c:C)) RETURN i, length(p)"),
              (Lines{"1 | 2", "2 | 2"})) << range;
  }
  EXPECT_EQ(f.exec("CREATE (t:T {v: 5}) WITH t MATCH (u:T) WHERE u.v > 3 RETURN u.v"), Lines{"5"});
  EXPECT_EQ(f.exec("UNWIND [1, 2] AS i CREATE (:U) WITH i MATCH (u:U) RETURN i, count(u) AS c "
                   "ORDER BY i"),
            (Lines{"1 | 2", "2 | 2"}));
}

TEST(WriteCore, UnionPartsShareTheExecutorAndDeduplicate) {
  WriteFixture f;
  EXPECT_EQ(f.exec("CREATE (a {v: 1}) RETURN a.v AS v UNION CREATE (b {v: 1}) RETURN b.v AS v"),
            Lines{"1"});
  EXPECT_EQ(f.exec("CREATE (a {v: 1}) RETURN a.v AS v UNION ALL CREATE (b {v: 1}) RETURN b.v AS v"),
            (Lines{"1", "1"}));
  EXPECT_EQ(f.nodes().size(), 4u);
}

TEST(WriteCore, DeferralRule) {
  WriteFixture f;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"CREATE (n)", false},
      {"CREATE (n), (m)", false},
      {"CREATE (n) CREATE (m)", true},
      {"MATCH (n) DELETE n", false},
      {"CREATE (n) WITH n DELETE n", true},
      {"MATCH (n) SET n.x = 1", true},
      {"MATCH (n) REMOVE n.x", true},
      {"MERGE (n)", true},
      {"FOREACH (x IN [1] | CREATE ())", true},
      {"UNWIND [1] AS i CALL { WITH i CREATE () } CREATE ()", true},
      {"CREATE (n) RETURN 1 AS x UNION CREATE (m) RETURN 1 AS x", false},
      {"CREATE (n) RETURN 1 AS x UNION MATCH (m) SET m.y = 1 RETURN 1 AS x", true},
  };
  for (const auto& [query, defers] : cases) {
    EXPECT_EQ(statement_defers_existence(f.compile(query)), defers) << query;
  }
}

TEST(WriteCore, PassedDeadlineFailsBeforeAnythingRuns) {
  WriteFixture f;
  f.deadline = MonotonicClock::now() - std::chrono::seconds(1);
  EXPECT_EQ(f.fails("CREATE (n)"), "query deadline exceeded");
  const compiler::CompiledQuery q = f.compile("CREATE (n)");
  MutableExecutor ex(f.graph, {}, f.deadline);
  auto rows = ex.execute_plan_rows(q.plan);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::QueryTimeout);
  EXPECT_TRUE(f.nodes().empty());
  // The thread's deadline state is as it was.
  EXPECT_FALSE(active_deadline().has_value());
  EXPECT_FALSE(eval_tripped());
}

TEST(WriteCore, DeadlinePassingDuringTheRun) {
  WriteFixture f;
  f.deadline = MonotonicClock::now() + std::chrono::milliseconds(20);
  std::vector<ZelkValue> many(200000, ZelkValue(std::int64_t{1}));
  f.param("rows", ZelkValue(ZelkValue::List(std::move(many))));
  // The loop over rows reads the clock now and then, so even a CREATE
  // without expressions stops; the deadline is far shorter than the run.
  std::string error;
  for (int attempt = 0; attempt < 50 && error.empty(); ++attempt) {
    f.deadline = MonotonicClock::now() + std::chrono::milliseconds(1);
    error = f.fails("UNWIND $rows AS r CREATE () CREATE ()");
  }
  EXPECT_EQ(error, "query deadline exceeded");
}

TEST(WriteCore, HydrationNamesUnnamedSlotsAndNullsDeletedEntities) {
  WriteFixture f;
  auto id = f.node({"A"}, {{"k", std::int64_t{1}}});
  MutableExecutor ex(f.graph, {});
  Row row;
  row.insert(VarId(3), ZelkValue::node(id));
  row.insert(VarId(4), list({ZelkValue::node(id), ZelkValue::relationship(99)}));
  Row out = row;
  ASSERT_FALSE(ex.hydrate_row(out));
  auto named = std::move(out).into_iter_named();
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(*named[0].name, "_3");
  EXPECT_EQ(show(named[0].value), "(#0:A {k: 1})");
  EXPECT_EQ(*named[1].name, "_4");
  EXPECT_EQ(show(named[1].value), "[(#0:A {k: 1}), null]");
}

// The executor shares the parameter map it is handed and never copies it:
// a shared handle is held, not duplicated; a borrowed map stays the
// caller's and unchanged after the statement; a null handle reads as no
// parameters.
TEST(WriteCore, ParametersAreSharedNeverCopied) {
  WriteFixture f;
  f.param("rows", list({map({{"x", std::int64_t{1}}}), map({{"x", std::int64_t{2}}})}));
  const ParamMap before = f.params;
  const compiler::CompiledQuery q = f.compile("UNWIND $rows AS r CREATE (:N {x: r.x})");

  auto shared = std::make_shared<const ParamMap>(f.params);
  {
    MutableExecutor ex(f.graph, shared);
    EXPECT_EQ(&ex.params(), shared.get());
    EXPECT_EQ(ex.shared_params(), shared);
    EXPECT_EQ(shared.use_count(), 2);
    ASSERT_TRUE(ex.execute_plan_rows(q.plan));
  }
  EXPECT_EQ(shared.use_count(), 1) << "no cursor keeps the parameters after the run";

  {
    MutableExecutor ex(f.graph, borrow_params(f.params));
    EXPECT_EQ(&ex.params(), &f.params);
    EXPECT_EQ(ex.shared_params().use_count(), 0) << "a borrowed map is not owned";
    ASSERT_TRUE(ex.execute_plan_rows(q.plan));
  }
  ASSERT_TRUE(f.run("UNWIND $rows AS r CREATE (:N {x: r.x})"));
  EXPECT_EQ(f.params, before) << "the statement borrows the caller's map";
  EXPECT_EQ(f.nodes(), (std::vector<std::string>{"(#0:N {x: 1})", "(#1:N {x: 2})",
                                                 "(#2:N {x: 1})", "(#3:N {x: 2})",
                                                 "(#4:N {x: 1})", "(#5:N {x: 2})"}));

  MutableExecutor none(f.graph, nullptr);
  EXPECT_TRUE(none.params().empty());
  EXPECT_NE(none.shared_params(), nullptr);
}

TEST(WriteCore, OperatorIndexOutsideThePlanIsABrokenInvariant) {
  WriteFixture f;
  const compiler::CompiledQuery q = f.compile("CREATE (n)");
  MutableExecutor ex(f.graph, {});
  EXPECT_THROW((void)ex.execute_node(q.plan, q.plan.ops.size()), InternalError);
}

// An evaluation error in any write clause fails the statement with that
// error, and the statement changes nothing it had not changed before the
// error (here: nothing).
TEST(WriteCore, EvaluationErrorsFailTheStatement) {
  WriteFixture f;
  f.node({"P"}, {{"x", std::int64_t{1}}});
  const std::string before = f.dump();
  const std::vector<std::string> queries = {
      "CREATE (n {x: 1 / 0})",
      "CREATE ()-[:R {x: 1 / 0}]->()",
      "MERGE (n {x: 1 / 0})",
      "MATCH (a:P) MERGE (a)-[:R {x: 1 / 0}]->(b)",
      "MATCH (n:P) SET n.y = 1 / 0",
      "MATCH (n:P) SET n = {y: 1 / 0}",
      "MATCH (n:P) SET n += {y: 1 / 0}",
      "MATCH (n:P) REMOVE [n][1 / 0].x",
      "MATCH (n:P) DELETE [n][1 / 0]",
      "FOREACH (x IN [1 / 0] | CREATE ())",
      "FOREACH (x IN [1] | CREATE ({v: x / 0}))",
      "MATCH (n:P) MERGE (m:Q {k: 1}) ON CREATE SET m.y = 1 / 0",
  };
  for (const std::string& q : queries) {
    store::InMemoryGraph copy = f.graph.clone();
    auto result = execute_write_statement(copy, f.compile(q), f.params);
    ASSERT_FALSE(result) << q;
    EXPECT_EQ(result.error().display(), "integer division by zero") << q;
  }
  EXPECT_EQ(f.fails("CREATE (n {x: 1 / 0})"), "integer division by zero");
  EXPECT_EQ(f.dump(), before);
  EXPECT_FALSE(has_eval_error());
}

ZelkValue nested_list(std::size_t depth) {
  ZelkValue v(std::int64_t{7});
  for (std::size_t i = 0; i < depth; ++i) v = ZelkValue(ZelkValue::List{std::move(v)});
  return v;
}

// A value nested deeper than the store holds is refused before any mutator
// runs, with a message naming the key.
TEST(WriteCore, ValuesNestedTooDeeplyAreRefusedBeforeAnyChange) {
  WriteFixture f;
  f.node({"P"}, {{"x", std::int64_t{1}}});
  f.param("ok", nested_list(1000));
  f.param("deep", nested_list(1001));
  f.param("deep_map", map({{"inner", nested_list(1000)}}));
  EXPECT_EQ(f.exec("CREATE (n:Q {v: $ok}) RETURN id(n)"), Lines{"1"});
  const std::string before = f.dump();
  const std::string message = "property `v`: property value nesting exceeds 1000 levels";
  // The value's own write never starts: the entity keeps every property
  // (SET n = map removes nothing, SET n += map sets none of the others).
  for (const char* q : {"CREATE (n {v: $deep})", "MATCH (n:P) SET n.v = $deep",
                        "MATCH (n:P) SET n = {v: $deep}", "MATCH (n:P) SET n += {a: 1, v: $deep}",
                        "CREATE (n {v: $deep_map})", "MERGE (n:P {v: $deep})"}) {
    EXPECT_EQ(f.fails(q), message) << q;
    EXPECT_EQ(f.dump(), before) << q;
  }
  // What the statement made before the refusal is discarded with the
  // statement's copy of the graph.
  store::InMemoryGraph copy = f.graph.clone();
  auto result = execute_write_statement(copy, f.compile("CREATE ()-[:R {v: $deep}]->()"), f.params);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), message);
  EXPECT_EQ(copy.relationship_count(), 0u);
  EXPECT_EQ(f.dump(), before);
}

}  // namespace
}  // namespace zelk::executor::test
