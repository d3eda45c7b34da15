// The expansion cursors: single hop and variable length.
#include <gtest/gtest.h>

#include <chrono>

#include "executor/eval/deadline.hpp"
#include "executor/profile.hpp"
#include "executor/pull/expand/expand.hpp"
#include "executor/test_util.hpp"
#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;

// Builds the operator by hand, with the source in slot 0, the relationship in slot 1 and the
// target in slot 2. walks() and the rows made by from() rely on these numbers.
ExpandExec expand_op(Direction d, std::optional<std::pair<std::uint64_t, std::uint64_t>> range =
                                      std::nullopt) {
  ExpandExec op;
  op.src = VarId(0);
  op.rel = VarId(1);
  op.dst = VarId(2);
  op.direction = d;
  // The pair is the minimum and maximum number of hops. Without it op.range stays unset, as the
  // single-hop tests want.
  if (range) {
    RangeLiteral r;
    r.start = range->first;
    r.end = range->second;
    op.range = r;
  }
  return op;
}

// "rels->end" per row: the relationship ids (a list for variable length)
// and the target node.
Lines walks(RowSource& cursor) {
  auto rows = drain(cursor);
  // A failure becomes one ordinary line, so tests compare errors and rows in the same way.
  if (!rows) return {"error: " + rows.error().display()};
  Lines out;
  for (const Row& r : *rows) {
    std::string line;
    const ZelkValue* rel = r.get(VarId(1));
    // A list puts a comma after every id, so hops 0 and 1 ending at node 0 print as "0,1,->0". An
    // empty list prints as "->0", the zero-hop walk.
    if (rel != nullptr && rel->is_list()) {
      for (const ZelkValue& item : rel->as_list()) line += std::to_string(item.rel_id()) + ",";
    } else if (rel != nullptr) {
      line += std::to_string(rel->rel_id());
    }
    // Slot 2 is read without a check: a row that comes out of an expansion must have its target
    // set.
    out.push_back(line + "->" + std::to_string(r.get(VarId(2))->node_id()));
  }
  return out;
}

// Two nodes in a cycle: r0 goes from a to b with w 1, and r1 goes back with w 2. Nodes and
// relationships are numbered separately from 0, so a and r0 both print as 0. Members are
// initialised in the order declared, so f has to stay first.
struct PullExpand : ::testing::Test {
  PullFixture f;
  std::uint64_t a = f.node({"A"});
  std::uint64_t b = f.node({"B"});
  std::uint64_t r0 = f.rel(a, b, "T", {{"w", std::int64_t{1}}});
  std::uint64_t r1 = f.rel(b, a, "T", {{"w", std::int64_t{2}}});

  template <class Cursor>
  Lines run(const ExpandExec& op, std::vector<Row> rows) {
    // Single-hop and variable-length cursors take the same constructor arguments, so one template
    // serves both.
    Cursor cursor(std::make_unique<CountingSource>(std::move(rows)), f.graph, f.shared_params(),
                  op);
    return walks(cursor);
  }
  std::vector<Row> from(std::initializer_list<std::pair<std::uint32_t, ZelkValue>> slots) {
    std::vector<Row> rows;
    rows.push_back(row_of(slots));
    return rows;
  }
};

TEST_F(PullExpand, SingleHop) {
  // "0->1" reads as relationship 0 reaching node 1.
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Right), from({{0, ZelkValue::node(a)}})),
            (Lines{"0->1"}));
  // Ignoring direction, a also reaches b by going backwards along r1, so node 1 comes out twice,
  // once per relationship.
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Undirected), from({{0, ZelkValue::node(a)}})),
            (Lines{"0->1", "1->1"}));
  // A source whose slot is empty or Null gives nothing.
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Right), empty_rows(1)), (Lines{}));
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Right), from({{0, ZelkValue()}})), (Lines{}));
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Right), from({{0, ZelkValue("s")}})),
            (Lines{"error: expected variable VarId(0) to contain a node before expanding a "
                   "relationship, but found string"}));
  // A bound relationship holding a node.
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Right),
                              from({{0, ZelkValue::node(a)}, {1, ZelkValue::node(b)}})),
            (Lines{"error: expected variable VarId(1) to contain a relationship during EXPAND, "
                   "but found node"}));
  // A relationship already in slot 1 acts as a filter: of the two that touch a, only r1 remains.
  EXPECT_EQ(run<ExpandSource>(expand_op(Direction::Undirected),
                              from({{0, ZelkValue::node(a)}, {1, ZelkValue::relationship(r1)}})),
            (Lines{"1->1"}));
}

TEST_F(PullExpand, RelationshipPropertiesMustBeAMap) {
  ExpandExec op = expand_op(Direction::Right);
  op.rel_properties = lit(3);
  EXPECT_EQ(run<ExpandSource>(op, from({{0, ZelkValue::node(a)}})),
            (Lines{"error: expected a map value for properties, but found int"}));
  // With nothing to expand the properties are not evaluated.
  const auto lone = f.node({});
  // The map is still the invalid 3, but this node has no relationships, so the bad value is never
  // noticed.
  EXPECT_EQ(run<ExpandSource>(op, from({{0, ZelkValue::node(lone)}})), (Lines{}));
  op.rel_properties = ResolvedExpr::Map{{{"w", lit(2)}}};
  op.direction = Direction::Undirected;
  // Only r1 has w 2, and it points at a, so it takes the undirected setting to find it from there.
  EXPECT_EQ(run<ExpandSource>(op, from({{0, ZelkValue::node(a)}})), (Lines{"1->1"}));
}

TEST_F(PullExpand, VariableLength) {
  using V = VariableLengthExpandSource;
  // The third hop would take r0 again.
  EXPECT_EQ(run<V>(expand_op(Direction::Right, {{1, 3}}), from({{0, ZelkValue::node(a)}})),
            (Lines{"0,->1", "0,1,->0"}));
  // Minimum 0 with the target bound to the source: the zero-hop row first.
  EXPECT_EQ(run<V>(expand_op(Direction::Right, {{0, 3}}),
                   from({{0, ZelkValue::node(a)}, {2, ZelkValue::node(a)}})),
            (Lines{"->0", "0,1,->0"}));
  // A minimum above the maximum is no error; it simply matches nothing.
  EXPECT_EQ(run<V>(expand_op(Direction::Right, {{3, 2}}), from({{0, ZelkValue::node(a)}})),
            (Lines{}));
  EXPECT_EQ(run<V>(expand_op(Direction::Right, {{1, 3}}), from({{0, ZelkValue()}})), (Lines{}));
  // A null already in the target slot counts as bound and equals no node, so all walks are
  // rejected.
  EXPECT_EQ(run<V>(expand_op(Direction::Right, {{1, 3}}),
                   from({{0, ZelkValue::node(a)}, {2, ZelkValue()}})),
            (Lines{}));
  // Every relationship of a walk matches the property map.
  ExpandExec weighted = expand_op(Direction::Right, {{1, 3}});
  weighted.rel_properties = ResolvedExpr::Map{{{"w", lit(1)}}};
  // r0 has w 1 and r1 has w 2, so the walk ends after its first hop.
  EXPECT_EQ(run<V>(weighted, from({{0, ZelkValue::node(a)}})), (Lines{"0,->1"}));
  weighted.rel_properties = lit(1);
  EXPECT_EQ(run<V>(weighted, from({{0, ZelkValue::node(a)}})),
            (Lines{"error: expected a map value for properties, but found int"}));
  // A bound list of relationships admits exactly that walk.
  ZelkValue walk = list({ZelkValue::relationship(r0), ZelkValue::relationship(r1)});
  // The one-hop walk over r0 also lies within the range, but it differs from the bound list and is
  // left out.
  EXPECT_EQ(run<V>(expand_op(Direction::Right, {{1, 3}}),
                   from({{0, ZelkValue::node(a)}, {1, walk}})),
            (Lines{"0,1,->0"}));
}

TEST(PullVarExpand, UnboundedWalksStopAt100Hops) {
  PullFixture f;
  std::uint64_t prev = f.node({"Start"});
  // A chain of 120 relationships, longer than the cap. Each node starts just one walk of a given
  // length, so counting walks counts hops.
  for (int i = 0; i < 120; ++i) {
    const std::uint64_t next = f.node({});
    f.rel(prev, next, "N");
    prev = next;
  }
  // One walk for each length from 1 to 100; the last 20 nodes are out of reach. Starting at 0 hops
  // adds the start node itself, which makes 101.
  EXPECT_EQ(f.both("MATCH (s:Start)-[*]->(x) RETURN count(*) AS c"), (Lines{"100"}));
  EXPECT_EQ(f.both("MATCH (s:Start)-[*0..]->(x) RETURN count(*) AS c"), (Lines{"101"}));
  EXPECT_EQ(f.both("MATCH p = (s:Start)-[*3]->(x) RETURN length(p) AS l, node.id(x) AS x"),
            (Lines{"3 | 3"}));
}

// A complete directed graph: walks multiply quickly.
PullFixture dense(int n) {
  PullFixture f;
  for (int i = 0; i < n; ++i) f.node({"D"});
  // The loop counters are used directly as node ids, which works because a new graph numbers its
  // nodes from 0. The result has n * (n - 1) relationships, 132 for 12 nodes.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i != j) f.rel(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), "E");
    }
  }
  return f;
}

TEST(PullVarExpand, WalksAreLazyAndCheckTheDeadline) {
  PullFixture f = dense(12);
  const std::string text = "MATCH (a:D)-[*1..6]->(x) RETURN node.id(x) AS x LIMIT 2";
  auto collector = std::make_shared<MetricsCollector>();
  {
    CollectorGuard guard(collector);
    EXPECT_EQ(f.pull(text), (Lines{"1", "2"}));
  }
  // The limit must be felt all the way down: no operator may hand on more than 2 rows, so walks
  // are made on demand and not collected first.
  for (const auto& [index, p] : collector->snapshot()) EXPECT_LE(p.rows, 2u) << index;

  // A walk of millions of steps under a passed deadline stops.
  const DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
  // The count needs all walks before it can give its single row, so the cursors have to notice the
  // deadline while they are still feeding it.
  PullFixture::Tree tree = f.open("MATCH (a:D)-[*1..6]->(x) RETURN count(*) AS c");
  ASSERT_NE(tree.cursor, nullptr);
  auto rows = drain(*tree.cursor);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutorError::Kind::QueryTimeout);
  // The flag belongs to the thread and outlives the scope, so it is cleared for the tests that
  // follow.
  clear_eval_tripped();
}

TEST(PullVarExpand, CountsEqualTheReadExecutor) {
  // Six nodes give 30 relationships. With no relationship used twice in a walk, the first
  // statement covers 30 walks of one hop, 30 * 5 = 150 of two and 150 * 5 - 30 = 720 of three, 900
  // in all: small enough to walk in full with both executors.
  PullFixture f = dense(6);
  for (const char* text : {"MATCH (a:D)-[*1..3]->(x) RETURN count(*) AS c",
                           "MATCH (a:D)-[*0..2]-(x) RETURN count(*) AS c",
                           "MATCH (a:D)-[r*2]->(x) WHERE node.id(a) = 0 RETURN r, x",
                           "MATCH (a:D)<-[*..2]-(x) WHERE node.id(x) = 1 RETURN node.id(a) AS a"}) {
    f.both(text);
  }
}

}  // namespace
}  // namespace zelk::executor::test
