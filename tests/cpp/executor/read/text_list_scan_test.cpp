// Text scans over list-valued properties: CONTAINS on a List is membership,
// so a TEXT index scan must give what the operator gives without the index,
// on both the materializing and the pull road, for nodes and relationships.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/pull/pull_support.hpp"
#include "executor/read/scan/text_point_scan.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using store::PropertyValue;
using store::StoredIndexEntity;
using store::StoredIndexKind;

// Runs text predicates over properties that hold lists, strings and other values, without an index
// and with one, and expects the same rows each time. The fixture fills the graph before it creates
// the indexes, then keys and rel_keys turn a condition into a query and give back the sorted k
// values. One test drives the scan sink by hand instead. The k of a node equals its node id, which
// the direct writes rely on.
PropertyValue list(std::vector<PropertyValue> items) { return PropertyValue(PropertyValue::List(std::move(items))); }

struct TextListGraph : ::testing::TestWithParam<bool> {
  PullFixture f;
  void SetUp() override {
    f.node({"P"}, {{"k", 0}, {"w", list({"abc", "x"})}});
    f.node({"P"}, {{"k", 1}, {"w", "abcd"}});
    f.node({"P"}, {{"k", 2}, {"w", list({1, 2})}});
    f.node({"P"}, {{"k", 3}, {"w", "x"}});
    f.node({"P"}, {{"k", 4}, {"w", list({1.0, "ab"})}});
    f.node({"P"}, {{"k", 5}, {"w", list({list({1}), PropertyValue()})}});
    f.node({"P"}, {{"k", 6}});
    f.node({"P"}, {{"k", 7}, {"w", 5}});
    f.node({"M"}, {{"k", 8}, {"w", list({"abc"})}});
    // Every relationship is a loop on node 0, so the pattern ()-[r]->() meets each one once and k
    // tells them apart.
    const std::uint64_t a = 0;
    f.rel(a, a, "T", {{"k", 0}, {"w", list({"abc"})}});
    f.rel(a, a, "T", {{"k", 1}, {"w", "xabc"}});
    f.rel(a, a, "T", {{"k", 2}, {"w", list({1})}});
    f.rel(a, a, "U", {{"k", 3}, {"w", list({"abc", 1})}});
    if (GetParam()) {
      f.index(StoredIndexKind::Text, "P", "w");
      // U gets no index, so a query over :T|U must still find relationship 3 when T is indexed.
      f.index(StoredIndexKind::Text, "T", "w", StoredIndexEntity::Relationship);
    }
  }
  // The keys the query returns through both roads (which must agree).
  std::vector<std::string> keys(const std::string& where) {
    return f.both("MATCH (n:P) WHERE " + where + " RETURN n.k AS k ORDER BY k");
  }
  std::vector<std::string> rel_keys(const std::string& types, const std::string& where) {
    return f.both("MATCH ()-[r" + types + "]->() WHERE " + where + " RETURN r.k AS k ORDER BY k");
  }
};

TEST_P(TextListGraph, ContainsIsMembershipOnListsWithOrWithoutIndex) {
  using L = std::vector<std::string>;
  if (GetParam()) {
    // The index is in use, else this test would prove nothing about it.
    const std::string plan = plan_outline(f.compile("MATCH (n:P) WHERE n.w CONTAINS 1 RETURN n").plan);
    EXPECT_NE(plan.find("NodeByTextScan"), std::string::npos) << plan;
    const std::string rplan = plan_outline(f.compile("MATCH ()-[r:T]->() WHERE r.w CONTAINS 1 RETURN r").plan);
    EXPECT_NE(rplan.find("RelByTextScan"), std::string::npos) << rplan;
  }
  struct Case {
    const char* where;
    L want;
  };
  const std::vector<Case> cases = {
      {"n.w CONTAINS 'abc'", {"0", "1"}},   // a list member and a substring
      {"n.w CONTAINS 1", {"2", "4"}},       // 1.0 equals 1
      {"n.w CONTAINS 1.0", {"2", "4"}},
      {"n.w CONTAINS 'ab'", {"1", "4"}},    // too short for trigrams; a member is whole
      {"n.w CONTAINS 'x'", {"0", "3"}},
      {"n.w CONTAINS [1]", {"5"}},
      {"n.w CONTAINS 'zzzz'", {}},
      {"n.w CONTAINS null", {}},
      {"n.w CONTAINS 3", {}},
      {"n.w STARTS WITH 'abc'", {"1"}},     // never true for a list
      {"n.w ENDS WITH 'x'", {"3"}},
      {"n.w STARTS WITH 1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.where), c.want) << c.where;

  // As a parameter the operand is not in the query text; 2 is a member of node 2's [1, 2] and of
  // no other list.
  f.param("needle", ZelkValue(std::int64_t{2}));
  EXPECT_EQ(keys("n.w CONTAINS $needle"), (L{"2"}));
  EXPECT_EQ(rel_keys(":T", "r.w CONTAINS 'abc'"), (L{"0", "1"}));
  EXPECT_EQ(rel_keys(":T", "r.w CONTAINS 1"), (L{"2"}));
  EXPECT_EQ(rel_keys(":T|U", "r.w CONTAINS 1"), (L{"2", "3"}));
  EXPECT_EQ(rel_keys(":T", "r.w STARTS WITH 'abc'"), (L{}));
}

TEST_P(TextListGraph, WritesAfterTheIndexAreSeen) {
  using L = std::vector<std::string>;
  // Node 1 goes from 'abcd' to ['abc'], from a substring match to a membership match, so it must
  // stay in the result.
  ASSERT_TRUE(f.graph.set_node_property(1, "w", list({"abc"})).value());
  // Node 0 held ['abc', 'x']; a stale index entry would show up as key 0 below.
  ASSERT_TRUE(f.graph.set_node_property(0, "w", PropertyValue("zz")).value());
  ASSERT_TRUE(f.graph.remove_node_property(2, "w"));
  // Node 8 has held ['abc'] under M all along; the new label alone brings it into the scan.
  ASSERT_TRUE(f.graph.add_node_label(8, "P"));
  EXPECT_EQ(keys("n.w CONTAINS 'abc'"), (L{"1", "8"}));
  EXPECT_EQ(keys("n.w CONTAINS 1"), (L{"4"}));
}

TEST_P(TextListGraph, ABoundNodeIsTestedLikeTheOperator) {
  // With variable 0 bound, the scan tests the given node instead of searching: 2 is in node 2's
  // [1, 2] but not in node 4's [1.0, 'ab']. Dropping a row must not answer Stop, which the loop
  // below checks.
  NodeByTextScanExec op{std::nullopt, VarId(0), {{"P"}}, "w", TextPredicate::Contains, lit(2)};
  PipelineContext ctx(f.graph, f.params);
  std::vector<Row> out;
  VectorSink collect(out);
  NodeTextScanSink sink(ctx, op, collect);
  for (std::uint64_t id : {2, 4}) {
    Row r;
    r.insert(VarId(0), ZelkValue::node(id));
    ASSERT_NE(sink.push(r), Step::Stop);
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get(VarId(0))->node_id(), 2u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, TextListGraph, ::testing::Bool());

}  // namespace
}  // namespace zelk::executor::test
