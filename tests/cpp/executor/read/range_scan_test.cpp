// Range scans of nodes and relationships, with and without a RANGE index.
#include "executor/read/range_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "executor/test_util.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using Ids = std::vector<std::uint64_t>;
using L = std::vector<std::string>;
using store::StoredIndexKind;

// Keeps the order of the rows, so a caller that does not sort also checks the order of the scan.
// Each row must bind `var`, since the result of `get` is dereferenced unchecked.
Ids node_ids(const std::vector<Row>& rows, std::uint32_t var) {
  Ids out;
  for (const Row& r : rows) out.push_back(r.get(VarId(var))->node_id());
  return out;
}

// The bool parameter says whether L.x has a RANGE index; both runs must give the same answers. The
// tests name nodes by literal id, so the creation order in `SetUp` matters.
struct RangeGraph : ::testing::TestWithParam<bool> {
  ReadFixture f;
  void SetUp() override {
    f.node({"L"}, {{"x", std::int64_t{9}}});                    // 0
    f.node({"L"}, {{"x", std::int64_t{10}}});                   // 1
    f.node({"L"}, {{"x", 10.5}});                               // 2
    f.node({"L"}, {{"x", "11"}});                               // 3
    // 2^53 + 1 has no exact double and would round to 2^53, the value of node 5. A comparison that
    // went through double could not tell the two nodes apart.
    f.node({"L"}, {{"x", std::int64_t{9007199254740993}}});    // 4
    f.node({"L"}, {{"x", 9007199254740992.0}});                 // 5
    f.node({"M"}, {{"x", std::int64_t{12}}});                   // 6
    // The index is made after the nodes, so it has to take in existing ones. It covers L only,
    // which leaves node 6 outside it.
    if (GetParam()) f.index(StoredIndexKind::Range, "L", "x");
  }
  Ids scan(std::optional<ResolvedExpr> lo, bool lo_inclusive, std::optional<ResolvedExpr> hi,
           bool hi_inclusive, LabelGroups labels = {{"L"}}) {
    NodeByPropertyRangeScanExec op{std::nullopt, VarId(0), std::move(labels), "x", std::move(lo),
                                   lo_inclusive, std::move(hi), hi_inclusive, std::nullopt};
    // One empty row is the input, so variable 0 is unbound and the scan itself has to find the
    // nodes.
    auto out = node_by_property_range_scan_rows(f.graph, f.params, std::vector<Row>(1), op, std::nullopt);
    EXPECT_TRUE(out.has_value());
    Ids ids = out ? node_ids(*out, 0) : Ids{};
    // Sorting leaves the order of the scan out of the comparison, as it may differ with and
    // without the index.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_P(RangeGraph, NumbersAreComparedExactlyOnEveryRoad) {
  EXPECT_EQ(scan(lit(10), true, lit(11), false), (Ids{1, 2}));
  EXPECT_EQ(scan(lit(10), false, lit(11), false), (Ids{2}));
  EXPECT_EQ(scan(litf(9.5), true, std::nullopt, false), (Ids{1, 2, 4, 5}));
  EXPECT_EQ(scan(std::nullopt, false, litf(10.25), true), (Ids{0, 1}));
  // Node 5 equals the excluded bound, while node 4 is larger by one and has to stay.
  EXPECT_EQ(scan(litf(9007199254740992.0), false, std::nullopt, false), (Ids{4}));
  // Integer bounds of 2^53 on both sides match the equal float of node 5 but not node 4.
  EXPECT_EQ(scan(lit(9007199254740992), true, lit(9007199254740992), true), (Ids{5}));
  // A string bound matches only strings: "11" sorts after "1", and no number qualifies.
  EXPECT_EQ(scan(lits("1"), true, std::nullopt, false), (Ids{3}));
  EXPECT_EQ(scan(lit(11), true, lit(10), true), (Ids{}));
  EXPECT_EQ(scan(litb(true), true, std::nullopt, false), (Ids{}));
  EXPECT_EQ(scan(null_lit(), true, lit(100), true), (Ids{}));
  EXPECT_EQ(scan(lit(10), true, null_lit(), true), (Ids{1, 2, 4, 5}));
  // Labels inside one group are alternatives: node 6 has only M and is still found.
  EXPECT_EQ(scan(lit(10), true, std::nullopt, false, {{"L", "M"}}), (Ids{1, 2, 4, 5, 6}));
  // Without label groups nodes of any label qualify, so node 6 must turn up even when the index on
  // L exists.
  EXPECT_EQ(scan(lit(10), true, std::nullopt, false, {}), (Ids{1, 2, 4, 5, 6}));
  // The same through the planner, whichever scan it chooses.
  EXPECT_EQ(f.lines("MATCH (n:L) WHERE n.x >= 10 AND n.x < 11 RETURN node.id(n) AS i ORDER BY i"),
            (L{"1", "2"}));
  EXPECT_EQ(f.lines("MATCH (n:L) WHERE n.x > 9007199254740992.0 RETURN node.id(n) AS i"), (L{"4"}));
  EXPECT_EQ(f.lines("MATCH (n:L) WHERE n.x STARTS WITH '1' RETURN node.id(n) AS i"), (L{"3"}));
  // A bound that fails to evaluate must surface as an error, not as an empty result.
  EXPECT_EQ(f.error("MATCH (n:L) WHERE n.x > 1 / 0 RETURN n"), "integer division by zero");
}

// When the row already binds the scan variable, the scan acts as a check on that value: node 1 (x
// = 10) passes and node 0 (x = 9) is dropped. Null gives no row, while a value that is not a node
// is an error.
TEST_P(RangeGraph, BoundVariables) {
  NodeByPropertyRangeScanExec op{std::nullopt, VarId(0), {{"L"}}, "x", lit(10), true,
                                 std::nullopt, false, std::nullopt};
  auto run = [&](ZelkValue v) {
    std::vector<Row> rows(1);
    rows[0].insert(VarId(0), std::move(v));
    return node_by_property_range_scan_rows(f.graph, f.params, std::move(rows), op, std::nullopt);
  };
  EXPECT_EQ(run(ZelkValue::node(1))->size(), 1u);
  EXPECT_TRUE(run(ZelkValue::node(0))->empty());
  EXPECT_TRUE(run(ZelkValue())->empty());
  auto wrong = run(ZelkValue("n"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ExecutorError::Kind::ExpectedNodeForExpand);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, RangeGraph, ::testing::Bool());

// Nodes 2 and 3 hold the equal values 2 and 2.0. The tie goes by ascending id in the upward scan
// and by descending id in the downward one, so each order is the exact reverse of the other.
TEST(RangeScan, OrderedScans) {
  ReadFixture f;
  f.node({"L"}, {{"x", std::int64_t{3}}});  // 0
  f.node({"L"}, {{"x", 1.5}});              // 1
  f.node({"L"}, {{"x", std::int64_t{2}}});  // 2
  f.node({"L"}, {{"x", 2.0}});              // 3
  f.node({"L"}, {{"x", std::int64_t{0}}});  // 4
  RangeBounds bounds;
  bounds.lo = ZelkValue(std::int64_t{1});
  bounds.lo_inclusive = true;
  auto drain = [&](bool desc) {
    OrderedRangeCursor cursor(f.graph, {{"L"}}, "x", bounds, desc);
    // This graph has no index, so the cursor cannot be reading one in chunks.
    EXPECT_FALSE(cursor.chunked());
    Ids out;
    while (auto id = cursor.next_id()) out.push_back(*id);
    return out;
  };
  EXPECT_EQ(drain(false), (Ids{1, 2, 3, 0}));
  EXPECT_EQ(drain(true), (Ids{0, 3, 2, 1}));
}

TEST(RangeScan, OrderedStringScansReadTheIndexInChunks) {
  ReadFixture f;
  f.index(StoredIndexKind::Range, "P", "name");
  // 200 matching names inserted out of order, and some that do not match.
  for (int i = 0; i < 250; ++i) {
    // 37 and 250 share no factor, so k takes each value from 0 to 249 once, in scattered order: 0,
    // 37, 74 and so on, with i = 7 giving 259 % 250 = 9.
    const int k = (i * 37) % 250;
    char name[16];
    std::snprintf(name, sizeof name, "n%03d", k);
    // From k = 200 on the name becomes, for example, "an200", which sorts before the bound "n" and
    // must be left out.
    f.node({"P"}, {{"name", k < 200 ? std::string(name) : std::string("a") + name}});
  }
  RangeBounds bounds;
  bounds.lo = ZelkValue("n");
  bounds.lo_inclusive = true;
  for (bool desc : {false, true}) {
    // Draining uses a cursor up, so each direction gets a new one.
    OrderedRangeCursor cursor(f.graph, {{"P"}}, "name", bounds, desc);
    EXPECT_TRUE(cursor.chunked());
    std::vector<std::string> names;
    while (auto id = cursor.next_id()) {
      names.push_back(*f.graph.node(*id)->properties.get("name")->get_if<std::string>());
    }
    ASSERT_EQ(names.size(), 200u);
    // The descending case reads the names backwards, where they must be ascending.
    EXPECT_TRUE(desc ? std::is_sorted(names.rbegin(), names.rend()) : std::is_sorted(names.begin(), names.end()));
  }
  EXPECT_EQ(f.lines("MATCH (n:P) WHERE n.name >= 'n195' RETURN n.name AS m ORDER BY n.name LIMIT 3"),
            (L{"'n195'", "'n196'", "'n197'"}));
}

// The bound is the date 2024-01-01. Node 0 is a later date and matches, node 1 is earlier and does
// not. Node 2 holds a local date-time, another temporal kind, and is still handed on, ahead of the
// dates. The string of node 3 and the label of node 4 rule those two out.
TEST(RangeScan, TemporalValuesOfAnotherKindComeFirstForTheFilter) {
  ReadFixture f;
  f.node({"L"}, {{"t", store::ZelkDate{2024, 1, 10}}});                                      // 0
  f.node({"L"}, {{"t", store::ZelkDate{2023, 1, 10}}});                                      // 1
  f.node({"L"}, {{"t", store::ZelkLocalDateTime{2024, 1, 1, 0, 0, 0, 0}}});                   // 2
  f.node({"L"}, {{"t", "2024-01-10"}});                                                      // 3
  f.node({"M"}, {{"t", store::ZelkLocalDateTime{2024, 1, 1, 0, 0, 0, 0}}});                   // 4
  f.param("d", ZelkValue(store::ZelkDate{2024, 1, 1}));
  // The index stays once registered, so the pass without it has to come first.
  for (bool indexed : {false, true}) {
    if (indexed) f.index(StoredIndexKind::Range, "L", "t");
    NodeByPropertyRangeScanExec op{std::nullopt, VarId(0), {{"L"}}, "t", ResolvedExpr::Parameter{"d"},
                                   true, std::nullopt, false, std::nullopt};
    auto out = node_by_property_range_scan_rows(f.graph, f.params, std::vector<Row>(1), op, std::nullopt);
    ASSERT_TRUE(out.has_value());
    // The ids are not sorted here, because node 2 coming before node 0 is part of what is checked.
    EXPECT_EQ(node_ids(*out, 0), (Ids{2, 0})) << indexed;
  }
}

TEST(RangeScan, Relationships) {
  ReadFixture f;
  auto a = f.node({});
  auto b = f.node({});
  f.rel(a, b, "T", {{"w", std::int64_t{5}}});
  f.rel(b, a, "T", {{"w", std::int64_t{1}}});
  f.rel(a, a, "U", {{"w", std::int64_t{7}}});
  // Each line reads start-relationship-end, so "1-0-0" is relationship 0 met from its end node 1.
  // The lines stay in scan order.
  auto scan = [&](std::vector<std::string> types, Direction d) {
    RelByPropertyRangeScanExec op{std::nullopt, VarId(0), VarId(1), VarId(2), std::move(types), d,
                                  "w", lit(2), true, std::nullopt, false};
    auto out = rel_by_property_range_scan_rows(f.graph, f.params, std::vector<Row>(1), op, std::nullopt);
    EXPECT_TRUE(out.has_value());
    L lines;
    for (const Row& r : *out) {
      lines.push_back(std::to_string(r.get(VarId(0))->node_id()) + "-" +
                      std::to_string(r.get(VarId(1))->rel_id()) + "-" +
                      std::to_string(r.get(VarId(2))->node_id()));
    }
    return lines;
  };
  // Naming a type twice must not return its relationships twice. Relationship 1 has w = 1 and
  // falls below the bound of 2.
  EXPECT_EQ(scan({"T", "T"}, Direction::Right), (L{"0-0-1"}));
  EXPECT_EQ(scan({"T"}, Direction::Undirected), (L{"0-0-1", "1-0-0"}));
  // No types means any type. The self-loop, relationship 2, appears once although the scan is
  // undirected, since both its ends are the same.
  EXPECT_EQ(scan({}, Direction::Undirected), (L{"0-0-1", "1-0-0", "0-2-0"}));
  f.index(StoredIndexKind::Range, "T", "w", store::StoredIndexEntity::Relationship);
  // Repeated with the index in place, where reading it once per named type would give the row
  // twice.
  EXPECT_EQ(scan({"T", "T"}, Direction::Right), (L{"0-0-1"}));
  EXPECT_EQ(f.lines("MATCH (x)-[r:T]->(y) WHERE r.w >= 2 RETURN edge.id(r) AS r"), (L{"0"}));
}

}  // namespace
}  // namespace zelk::executor::test
