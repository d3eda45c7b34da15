// Single-hop expansion.
#include "executor/read/expand.hpp"

#include <gtest/gtest.h>

#include "read_support.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using L = std::vector<std::string>;

// Makes exactly one row. A slot that is not listed stays missing, which the tests below treat
// apart from a slot that is listed and holds null.
std::vector<Row> rows_binding(std::initializer_list<std::pair<std::uint32_t, ZelkValue>> slots) {
  std::vector<Row> rows(1);
  for (const auto& [var, value] : slots) rows[0].insert(VarId(var), value);
  return rows;
}

// Fixes the slot layout the whole suite relies on: 0 is the source, 1 the relationship, 2 the
// target. An empty type list means no type filter.
ExpandExec expand_op(Direction d, std::vector<std::string> types = {}) {
  ExpandExec op;
  op.src = VarId(0);
  op.rel = VarId(1);
  op.dst = VarId(2);
  op.types = std::move(types);
  op.direction = d;
  return op;
}

// Prints the relationship id and the id of the node reached, not the stored end: going left from
// node 0 over relationship 2 (2 to 0) gives "2->2". Slots 1 and 2 are dereferenced, so each output
// row must bind both.
L pairs(const std::vector<Row>& rows) {
  L out;
  for (const Row& r : rows) {
    out.push_back(std::to_string(r.get(VarId(1))->rel_id()) + "->" +
                  std::to_string(r.get(VarId(2))->node_id()));
  }
  return out;
}

struct ExpandGraph : ::testing::Test {
  // Members are initialised in declaration order and ids count up from 0, so a, b, c are nodes 0,
  // 1, 2 and r0, r1, r2 are relationships 0, 1, 2. The expected texts depend on this order.
  ReadFixture f;
  std::uint64_t a = f.node({"A"});
  std::uint64_t b = f.node({"B"});
  std::uint64_t c = f.node({"C"});
  std::uint64_t r0 = f.rel(a, b, "T", {{"w", std::int64_t{1}}});
  std::uint64_t r1 = f.rel(a, a, "T", {{"w", std::int64_t{2}}});
  std::uint64_t r2 = f.rel(c, a, "U", {{"w", 1.0}});

  // For expansions that should succeed: a failure is recorded and an empty list returned, so the
  // test goes on. Cases that expect an error call expand_rows themselves.
  L expand(const ExpandExec& op, std::vector<Row> rows) {
    auto out = expand_rows(f.graph, f.params, std::move(rows), op);
    EXPECT_TRUE(out.has_value()) << out.error().display();
    return out ? pairs(*out) : L{};
  }
};

TEST_F(ExpandGraph, DirectionsAndSelfLoops) {
  // Built anew for each call, because expand takes its rows by value and moves them on.
  auto from_a = [&] { return rows_binding({{0, ZelkValue::node(a)}}); };
  EXPECT_EQ(expand(expand_op(Direction::Right), from_a()), (L{"0->1", "1->0"}));
  EXPECT_EQ(expand(expand_op(Direction::Left), from_a()), (L{"1->0", "2->2"}));
  // The self loop r1 leaves and enters node 0 but is listed once.
  EXPECT_EQ(expand(expand_op(Direction::Undirected), from_a()), (L{"0->1", "1->0", "2->2"}));
  EXPECT_EQ(expand(expand_op(Direction::Right, {"U"}), from_a()), (L{}));
  EXPECT_EQ(expand(expand_op(Direction::Undirected, {"U"}), from_a()), (L{"2->2"}));
  EXPECT_EQ(expand(expand_op(Direction::Right, {"Never"}), from_a()), (L{}));
  EXPECT_EQ(f.lines("MATCH (x:A)-[r]-(x) RETURN edge.id(r) AS r"), (L{"1"}));
}

TEST_F(ExpandGraph, SourcesThatExpandNothing) {
  // A missing source, a null source and a deleted node all give no rows; a source of another kind,
  // the string below, is an error.
  EXPECT_EQ(expand(expand_op(Direction::Right), std::vector<Row>(1)), (L{}));
  EXPECT_EQ(expand(expand_op(Direction::Right), rows_binding({{0, ZelkValue()}})), (L{}));
  ASSERT_TRUE(f.graph.delete_relationship(r2));
  auto gone = f.node({});
  ASSERT_TRUE(f.graph.delete_node(gone));
  EXPECT_EQ(expand(expand_op(Direction::Right), rows_binding({{0, ZelkValue::node(gone)}})), (L{}));
  auto out = expand_rows(f.graph, f.params, rows_binding({{0, ZelkValue("s")}}),
                         expand_op(Direction::Right));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(),
            "expected variable VarId(0) to contain a node before expanding a relationship, but "
            "found string");
}

TEST_F(ExpandGraph, BoundTargetsAndRelationships) {
  const ExpandExec op = expand_op(Direction::Undirected);
  // A target that is already bound acts as a filter: of the three relationships at node 0 only r2
  // leads to node 2.
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}, {2, ZelkValue::node(c)}})),
            (L{"2->2"}));
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}, {1, ZelkValue::relationship(r0)}})),
            (L{"0->1"}));
  // Null in the target slot matches nothing, while a list there is refused.
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}, {2, ZelkValue()}})), (L{}));
  auto wrong_dst = expand_rows(f.graph, f.params,
                               rows_binding({{0, ZelkValue::node(a)}, {2, list({})}}), op);
  ASSERT_FALSE(wrong_dst.has_value());
  EXPECT_EQ(wrong_dst.error().display(),
            "expected variable VarId(2) to contain a node before expanding a relationship, but "
            "found list");
  auto wrong_rel = expand_rows(
      f.graph, f.params, rows_binding({{0, ZelkValue::node(a)}, {1, ZelkValue::node(a)}}), op);
  ASSERT_FALSE(wrong_rel.has_value());
  EXPECT_EQ(wrong_rel.error().kind(), ExecutorError::Kind::ExpectedRelationshipForExpand);
}

TEST_F(ExpandGraph, RelationshipProperties) {
  ExpandExec op = expand_op(Direction::Undirected);
  op.rel_properties = ResolvedExpr::Map{{{"w", lit(1)}}};
  // The Int 1 matches both the stored Int 1 of r0 and the stored Float 1.0 of r2; r1 holds 2 and
  // drops out.
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}})), (L{"0->1", "2->2"}));
  op.rel_properties = ResolvedExpr::Map{};
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}})), (L{"0->1", "1->0", "2->2"}));
  op.rel_properties = ResolvedExpr::Map{{{"w", null_lit()}}};
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}})), (L{}));
  // Not a map: an error once a relationship passes the type filter.
  op.rel_properties = null_lit();
  auto failed = expand_rows(f.graph, f.params, rows_binding({{0, ZelkValue::node(a)}}), op);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "expected a map value for properties, but found null");
  // No relationship has this type, so the bad properties value is never reached and the result is
  // empty instead of an error.
  op.types = {"Never"};
  EXPECT_EQ(expand(op, rows_binding({{0, ZelkValue::node(a)}})), (L{}));
  EXPECT_EQ(f.lines("MATCH (x:C)-[r:U {w: 1}]->(y) RETURN edge.id(r) AS r"), (L{"2"}));
}

TEST_F(ExpandGraph, RowsFollowInputRowsThenAdjacency) {
  EXPECT_EQ(f.lines("MATCH (x)-[r]->(y) RETURN node.id(x) AS x, edge.id(r) AS r, node.id(y) AS y"),
            (L{"0 | 0 | 1", "0 | 1 | 0", "2 | 2 | 0"}));
  // The row "0 | 0 | 0" walks the self loop r1 twice, so one relationship may serve both hops of a
  // pattern.
  EXPECT_EQ(f.lines("MATCH (x)-->(y)-->(z) RETURN node.id(x) AS x, node.id(y) AS y, node.id(z) AS z"),
            (L{"0 | 0 | 1", "0 | 0 | 0", "2 | 0 | 1", "2 | 0 | 0"}));
  EXPECT_EQ(f.lines("MATCH (x)-[:T]->(y) RETURN count(*) AS c"), (L{"2"}));
}

}  // namespace
}  // namespace zelk::executor::test
