// OPTIONAL MATCH, CALL subqueries, and patterns inside expressions.
#include "executor/read/optional_call.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "executor/test_util.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using L = std::vector<std::string>;

// Checks what becomes of a row when a pattern, subquery or optional part finds nothing: whether it
// is kept with nulls, dropped, or answered with false or an empty list. The query tests send text
// through the fixture and compare printed rows in order, over a small graph where ann knows bob,
// cat and dan. The remaining ones hand rows to the join helpers, give the executor a hand-built
// plan, or run a huge walk against a deadline.
struct People : ::testing::Test {
  ReadFixture f;
  // Members initialise in declaration order, so f must stay above the nodes; SetUp then adds the
  // relationships once all four ids are known.
  std::uint64_t ann = f.node({"P"}, {{"name", "ann"}});
  std::uint64_t bob = f.node({"P"}, {{"name", "bob"}});
  std::uint64_t cat = f.node({"P"}, {{"name", "cat"}});
  std::uint64_t dan = f.node({"Q"}, {{"name", "dan"}});
  void SetUp() override {
    f.rel(ann, bob, "KNOWS");
    f.rel(ann, cat, "KNOWS");
    f.rel(ann, dan, "KNOWS");
  }
};

TEST_F(People, OptionalMatch) {
  // bob and cat have no outgoing KNOWS, so each keeps one row with b null. dan appears only as b,
  // because (a:P) leaves :Q out.
  EXPECT_EQ(f.lines("MATCH (a:P) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a.name AS a, b.name AS b"),
            (L{"'ann' | 'bob'", "'ann' | 'cat'", "'ann' | 'dan'", "'bob' | null", "'cat' | null"}));
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'bob'}) OPTIONAL MATCH (a)-[r]->(b) RETURN a.name AS a, r, b"),
            (L{"'bob' | null | null"}));
  // With no clause before it, the optional match starts from a single row, so finding nothing
  // gives one null row, not an empty result.
  EXPECT_EQ(f.lines("OPTIONAL MATCH (a:Missing) RETURN a"), (L{"null"}));
  // A null a is bound, not free. A later MATCH must not scan for it again, so even (a:P), which
  // has three nodes to offer, gives no rows.
  EXPECT_TRUE(f.lines("OPTIONAL MATCH (a:Missing) WITH a MATCH (a)-->(b) RETURN b").empty());
  EXPECT_TRUE(f.lines("OPTIONAL MATCH (a:Missing) WITH a MATCH (b)-->(a) RETURN b").empty());
  EXPECT_TRUE(f.lines("OPTIONAL MATCH (a:Missing) WITH a MATCH (a:P) RETURN a").empty());
  EXPECT_EQ(f.lines("OPTIONAL MATCH (a:Missing) RETURN EXISTS { (a)-->() } AS e"), (L{"false"}));
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'ann'}) OPTIONAL MATCH (a)-->(b:Q) "
                    "WHERE b.name = 'dan' RETURN b.name AS b"),
            (L{"'dan'"}));
}

TEST_F(People, CallSubqueries) {
  // Unlike OPTIONAL MATCH, a subquery that returns no rows drops its outer row, so bob and cat
  // vanish.
  EXPECT_EQ(f.lines("MATCH (a:P) CALL { WITH a MATCH (a)-->(b) RETURN b.name AS friend } "
                    "RETURN a.name AS a, friend"),
            (L{"'ann' | 'bob'", "'ann' | 'cat'", "'ann' | 'dan'"}));
  // An ungrouped count gives one row even over no input, so here bob and cat stay, with 0.
  EXPECT_EQ(f.lines("MATCH (a:P) CALL { WITH a MATCH (a)-->(b) RETURN count(b) AS n } "
                    "RETURN a.name AS a, n"),
            (L{"'ann' | 3", "'bob' | 0", "'cat' | 0"}));
  EXPECT_EQ(f.lines("UNWIND [1, 2] AS x CALL { UNWIND [10, 20] AS y RETURN y } RETURN x, y"),
            (L{"1 | 10", "1 | 20", "2 | 10", "2 | 20"}));
  EXPECT_TRUE(f.lines("UNWIND [1, 2] AS x CALL { UNWIND [] AS y RETURN y } RETURN x, y").empty());
}

TEST(OptionalMatch, CompatibilityAndNullExtension) {
  Row outer;
  // NaN is unequal to itself in ordinary float comparison. Held directly and inside a list, it
  // shows that compatibility must count a NaN as matching itself, or the row could never join its
  // own extension.
  outer.insert(VarId(0), ZelkValue(std::nan("")));
  outer.insert(VarId(1), list({ZelkValue(std::nan("")), ZelkValue(std::int64_t{1})}));
  Row inner = outer;
  inner.insert(VarId(2), ZelkValue("x"));
  EXPECT_TRUE(rows_compatible(outer, inner));
  Row other = outer;
  other.insert(VarId(0), ZelkValue(1.0));
  EXPECT_FALSE(rows_compatible(outer, other));
  std::vector<Row> outers{outer};
  // Only inner agrees with outer on variable 0, so one row comes out. Variable 3 stays unset
  // rather than null, since nulls are filled in only for an outer row that nothing joined.
  auto joined = optional_match_rows(outers, {inner, other}, {VarId(2), VarId(3)});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].get(VarId(2))->as_string(), "x");
  EXPECT_EQ(joined[0].get(VarId(3)), nullptr);
  auto extended = optional_match_rows(outers, {}, {VarId(0), VarId(3)});
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_TRUE(std::isnan(extended[0].get(VarId(0))->as_float()));  // held values stay
  ASSERT_NE(extended[0].get(VarId(3)), nullptr);
  EXPECT_TRUE(extended[0].get(VarId(3))->is_null());
  EXPECT_EQ(extended[0].entry(VarId(3))->column_name(), nullptr);
  EXPECT_TRUE(optional_match_rows({}, {inner}, {VarId(2)}).empty());
  // The outer row's values win in a join.
  Row o;
  o.insert(VarId(0), ZelkValue(std::int64_t{1}));
  Row i;
  i.insert(VarId(1), ZelkValue(std::int64_t{2}));
  Row j = join_rows(o, i);
  EXPECT_EQ(j.count(), 2u);
}

TEST(OptionalMatch, AWritingInnerPlanFailsReadOnly) {
  ReadFixture f;
  PhysicalPlan plan;
  plan.ops.push_back(ArgumentExec{});
  plan.ops.push_back(ArgumentExec{});
  plan.ops.push_back(CreateExec{1, {}});
  // Op 3 takes op 0 as its outer side and the create, op 2, as its inner side. The error must
  // therefore name node 2, the write itself, and not the root.
  plan.ops.push_back(OptionalMatchExec{0, 2, {}});
  plan.root = 3;
  const Executor ex(f.graph, f.params);
  auto rows = ex.execute_rows(plan);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::ReadOnlyCreate);
  EXPECT_EQ(rows.error().node_id(), 2u);
  EXPECT_TRUE(subtree_has_write(plan, 3));
  EXPECT_FALSE(subtree_has_write(plan, 1));
}

TEST_F(People, PatternPredicates) {
  f.node({"Lone"}, {{"name", "eve"}});
  // This is relationship 3, after the three from SetUp. It is not a KNOWS and leads back to a :P
  // node, so bob still fails both checks that follow.
  f.rel(bob, bob, "SELF");
  EXPECT_EQ(f.lines("MATCH (a) WHERE EXISTS { (a)-[:KNOWS]->() } RETURN a.name AS a"), (L{"'ann'"}));
  EXPECT_EQ(f.lines("MATCH (a:P) RETURN a.name AS a, EXISTS { (a)-->(:Q) } AS q"),
            (L{"'ann' | true", "'bob' | false", "'cat' | false"}));
  // Two parts, the first empty: false.
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'ann'}) RETURN EXISTS { (x:Missing), (a)-->() } AS e"),
            (L{"false"}));
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'ann'}) RETURN [(a)-->(b) | b.name] AS names"),
            (L{"['bob', 'cat', 'dan']"}));
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'ann'}) RETURN [(a)-->(b) WHERE b.name = 'dan' | b.name] AS names"),
            (L{"['dan']"}));
  // A nonzero number passes the filter as true, while null rejects every match without raising an
  // error.
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'ann'}) RETURN [(a)-->(b) WHERE 1 | b.name] AS names, "
                    "[(a)-->(b) WHERE null | b.name] AS none"),
            (L{"['bob', 'cat', 'dan'] | []"}));
  EXPECT_EQ(f.lines("RETURN [(x:P|Q) | x.name] AS names"), (L{"['ann', 'bob', 'cat', 'dan']"}));
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'bob'}) RETURN [(a)-[r]-(b) | edge.id(r)] AS loops"),
            (L{"[3, 0]"}));  // outgoing first, the self-loop once
  EXPECT_EQ(f.lines("MATCH (a:P {name: 'ann'}) RETURN [(a)-[*0..1]->(b) | b.name] AS reach"),
            (L{"['ann', 'bob', 'cat', 'dan']"}));
  EXPECT_EQ(f.lines("MATCH (a {name: 'eve'}) RETURN EXISTS { (a)-->() } AS e, "
                    "[(a)-->(b) | b] AS l"),
            (L{"false | []"}));
  // An error inside the subquery's filter must surface, not count as a failed match.
  EXPECT_EQ(f.error("MATCH (a:P) WHERE EXISTS { (a)-->(b) WHERE 1 / 0 = 1 } RETURN a"),
            "integer division by zero");
}

TEST(PatternPredicates, DeepWalksStopAtTheDeadline) {
  ReadFixture f;
  for (int i = 0; i < 8; ++i) f.node({"K"});
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      // The loop indices serve as node ids, which needs a fresh fixture. The 56 relationships
      // allow far too many walks for [*] to finish in time.
      if (i != j) f.rel(i, j, "T");
    }
  }
  const CompiledQuery q = f.compile("MATCH (a:K) RETURN size([(a)-[*]->(b) | b]) AS n");
  // Set after compiling, so the 50 ms are not spent on the compiler.
  DeadlineScope scope(MonotonicClock::now() + std::chrono::milliseconds(50));
  const Executor ex(f.graph, f.params);
  auto rows = ex.execute_rows(q.plan);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().display(), "query deadline exceeded");
  // The expired deadline leaves a tripped state behind; clearing it keeps it from reaching later
  // tests.
  clear_eval_tripped();
}

}  // namespace
}  // namespace zelk::executor::test
