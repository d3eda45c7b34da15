// Node and label scans, property equality scans and id seeks.
#include <gtest/gtest.h>

#include <cmath>

#include "executor/read/scan/id_seek.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_match.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "read_support.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;

// Keeps row order and duplicates, so tests can compare the exact sequence a scan produced. Every
// row must bind `var` to a node, since the lookup is used unchecked.
std::vector<std::uint64_t> ids_at(const std::vector<Row>& rows, std::uint32_t var) {
  std::vector<std::uint64_t> out;
  for (const Row& r : rows) out.push_back(r.get(VarId(var))->node_id());
  return out;
}

// A row that already binds `var` makes a scan test that one value instead of listing nodes.
std::vector<Row> one_row(std::uint32_t var, ZelkValue v) {
  std::vector<Row> rows(1);
  rows[0].insert(VarId(var), std::move(v));
  return rows;
}

using Ids = std::vector<std::uint64_t>;

TEST(NodeScan, EmptyGraphAndInputRows) {
  ReadFixture f;
  EXPECT_TRUE(f.lines("MATCH (n) RETURN n").empty());
  f.node({"A"});
  f.node({"B"});
  // The three empty input rows each get the full list of nodes, so the ids repeat as 0, 1 once per
  // row. The last argument is the deadline, here none.
  auto out = node_scan_rows(f.graph, std::vector<Row>(3), VarId(0), std::nullopt);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ids_at(*out, 0), (Ids{0, 1, 0, 1, 0, 1}));
}

TEST(NodeScan, LabelGroups) {
  ReadFixture f;
  f.node({"B"});          // 0
  f.node({"A", "B"});     // 1
  f.node({"A"});          // 2
  f.node({"B"});          // 3
  f.node({"C"});          // 4
  // Labels within a group are alternatives, and a node must satisfy every group: {{"A", "B"}}
  // means A or B, while {{"A"}, {"B"}} means A and B. One empty input row makes the output exactly
  // one pass of the scan.
  auto scan = [&](LabelGroups groups) {
    NodeByLabelScanExec op{std::nullopt, VarId(0), std::move(groups)};
    auto out = node_by_label_scan_rows(f.graph, std::vector<Row>(1), op, std::nullopt);
    EXPECT_TRUE(out.has_value());
    return ids_at(*out, 0);
  };
  EXPECT_EQ(scan({{"A", "B"}}), (Ids{1, 2, 0, 3}));  // A's list, then B's new ids
  EXPECT_EQ(scan({{"A"}, {"B"}}), (Ids{1}));
  EXPECT_EQ(scan({{"B"}, {"A"}}), (Ids{1}));
  // A label that no node carries matches nothing, and as one of several groups it empties the
  // whole result.
  EXPECT_EQ(scan({{"Missing"}}), (Ids{}));
  EXPECT_EQ(scan({{"A"}, {"Never"}}), (Ids{}));
  // A group without labels offers no alternative and so matches no node, whereas having no groups
  // at all is no restriction and gives every node.
  EXPECT_EQ(scan({{}}), (Ids{}));
  EXPECT_EQ(scan({}), (Ids{0, 1, 2, 3, 4}));
  // This helper returns candidates, not final matches. A lists two nodes and B three, so A's list
  // is returned, including node 2, which lacks B; the remaining groups still have to be checked by
  // whoever uses it.
  EXPECT_EQ(scan_node_ids_for_label_groups(f.graph, {{"A"}, {"B"}}), (Ids{1, 2}));  // shorter list
  EXPECT_EQ(scan_node_ids_for_label_groups(f.graph, {{"C"}, {"A"}}), (Ids{4}));
  // Flattening loses the difference between "or" and "and", so the result serves as a list of
  // names and not as a condition.
  EXPECT_EQ(flatten_label_groups({{"A", "B"}, {"C"}}), (std::vector<std::string>{"A", "B", "C"}));
  // The query gives the ids in the same order as the direct scan: A's nodes first, then those that
  // B adds.
  EXPECT_EQ(f.lines("MATCH (n:A|B) RETURN node.id(n) AS i"),
            (std::vector<std::string>{"1", "2", "0", "3"}));
  EXPECT_EQ(f.lines("MATCH (n:A:B) RETURN node.id(n) AS i"), (std::vector<std::string>{"1"}));
}

TEST(NodeScan, BoundVariables) {
  ReadFixture f;
  f.node({"A"});
  f.node({"B"});
  // This node gets id 2 and is deleted at once, leaving an id that was valid but no longer names a
  // live node.
  auto gone = f.node({"A"});
  ASSERT_TRUE(f.graph.delete_node(gone));
  NodeByLabelScanExec label_a{std::nullopt, VarId(0), {{"A"}}};
  // Slot 0 is bound beforehand, so the operator either passes the row on or drops it; it does not
  // list the other A nodes.
  auto check = [&](ZelkValue bound) { return node_by_label_scan_rows(f.graph, one_row(0, std::move(bound)), label_a, std::nullopt); };
  auto live = check(ZelkValue::node(0));
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(ids_at(*live, 0), (Ids{0}));
  EXPECT_TRUE(check(ZelkValue::node(1))->empty());     // lacks the label
  EXPECT_TRUE(check(ZelkValue::node(gone))->empty());  // deleted
  EXPECT_TRUE(check(ZelkValue::node(99))->empty());    // beyond the slots
  EXPECT_TRUE(check(ZelkValue())->empty());            // bound to nothing
  // Null drops the row quietly, but a bound value of another type is an error, and the message
  // names both the variable and the type found.
  auto wrong = check(ZelkValue("x"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ExecutorError::Kind::ExpectedNodeForExpand);
  EXPECT_EQ(wrong.error().display(),
            "expected variable VarId(0) to contain a node before expanding a relationship, but "
            "found string");
  // The scan without labels respects a binding too: one row for node 1, not one for each node in
  // the graph.
  auto plain = node_scan_rows(f.graph, one_row(0, ZelkValue::node(1)), VarId(0), std::nullopt);
  EXPECT_EQ(ids_at(*plain, 0), (Ids{1}));
}

TEST(NodeScan, APassedDeadlineFailsBeforeTheFirstRow) {
  ReadFixture f;
  f.node({"A"});
  // The same scan without a deadline succeeds below, so the failure can come from nothing but the
  // expired time.
  auto out = node_scan_rows(f.graph, std::vector<Row>(1), VarId(0),
                            MonotonicClock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), ExecutorError::Kind::QueryTimeout);
  EXPECT_TRUE(node_scan_rows(f.graph, std::vector<Row>(1), VarId(0), std::nullopt).has_value());
}

TEST(PropertyScan, NumbersMatchAcrossIntAndFloat) {
  ReadFixture f;
  f.node({"L"}, {{"x", std::int64_t{1}}});  // 0
  f.node({"L"}, {{"x", 1.0}});              // 1
  f.node({"L"}, {{"x", 2.5}});              // 2
  f.node({"L"}, {{"x", "1"}});              // 3
  const char* find_one = "MATCH (n:L) WHERE n.x = 1 RETURN node.id(n) AS i";
  // Pins the plan first: if the compiler chose another operator, the results below could be right
  // without testing the property scan at all.
  ASSERT_TRUE(f.compile(find_one).plan.ops[0].is<NodeByPropertyScanExec>());
  EXPECT_EQ(f.lines(find_one), (std::vector<std::string>{"0", "1"}));
  // The order depends on the key's type. Nodes stored with the same number type come first, so 1.0
  // finds node 1 before node 0, while the Int key above gives 0 before 1.
  EXPECT_EQ(f.lines("MATCH (n:L) WHERE n.x = 1.0 RETURN node.id(n) AS i"),
            (std::vector<std::string>{"1", "0"}));
  EXPECT_TRUE(f.lines("MATCH (n:L) WHERE n.x = 1.5 RETURN n").empty());
  EXPECT_EQ(f.lines("MATCH (n:L {x: 2.5}) RETURN node.id(n) AS i"), (std::vector<std::string>{"2"}));

  // Calls the operator directly to reach cases a query may be planned around. `in_list` selects IN
  // rather than equality.
  auto scan = [&](ResolvedExpr value, bool in_list, LabelGroups labels = {{"L"}}) {
    NodeByPropertyScanExec op{std::nullopt, VarId(0), std::move(labels), "x", std::move(value), in_list};
    auto out = node_by_property_scan_rows(f.graph, f.params, std::vector<Row>(1), op, std::nullopt);
    EXPECT_TRUE(out.has_value());
    // EXPECT_TRUE does not end the test, so a failed scan has to yield an empty list here instead
    // of being dereferenced.
    return out ? ids_at(*out, 0) : Ids{};
  };
  // The keys 1, 1.0 and 1 all match both nodes, yet each node is returned once.
  EXPECT_EQ(scan(list_expr({lit(1), litf(1.0), lit(1)}), true), (Ids{0, 1}));
  // A null inside the list matches nothing and does not spoil the other keys; a null in place of
  // the list finds nothing at all.
  EXPECT_EQ(scan(list_expr({null_lit(), litf(2.5)}), true), (Ids{2}));
  EXPECT_EQ(scan(null_lit(), true), (Ids{}));
  EXPECT_EQ(scan(lit(7), true), (Ids{}));  // not a list: IN is false for every node
  EXPECT_EQ(scan(lit(1), false, {}), (Ids{0, 1}));
  // No node has label M, but within one group the labels are alternatives, so L alone is enough.
  EXPECT_EQ(scan(lit(1), false, {{"L", "M"}}), (Ids{0, 1}));
  // Naming the same label in two groups must not return a node twice.
  EXPECT_EQ(scan(lit(1), false, {{"L"}, {"L"}}), (Ids{0, 1}));
  // The string "1" finds the node storing that string and neither of the numeric ones.
  EXPECT_EQ(scan(lits("1"), false), (Ids{3}));
  // Equality with null is never true, so no node qualifies.
  EXPECT_EQ(scan(null_lit(), false), (Ids{}));
}

TEST(PropertyScan, KeysReadFromRowsMatchAsEqualityDoes) {
  ReadFixture f;
  f.node({"L"}, {{"x", std::int64_t{1}}});  // 0
  f.node({"L"}, {{"x", 1.0}});              // 1
  f.node({"L"}, {{"x", 2.5}});              // 2
  f.node({"L"}, {{"x", "1"}});              // 3
  f.node({"L"}, {{"x", true}});             // 4
  // Has a matching value under another label, so it must not appear in any of the results.
  f.node({"M"}, {{"x", std::int64_t{1}}});  // 5
  // The key comes from the row, so the Filter repeating the scan's equality
  // is passed only for the rows whose key the index compares exactly.
  const char* by_row =
      "UNWIND [{k: 1}, {k: 1.0}, {k: 2.5}, {k: '1'}, {k: true}, {k: null}, {k: 1.5}, {}] AS r "
      "MATCH (n:L {x: r.k}) RETURN r.k, node.id(n) AS i";
  // Lines follow the input rows, and within a row the key's own number type comes first: key 1
  // gives nodes 0 and 1, key 1.0 gives 1 and 0. The null key, the map without k and the unmatched
  // 1.5 add no line.
  const std::vector<std::string> expected{"1 | 0",    "1 | 1",   "1.0 | 1", "1.0 | 0",
                                          "2.5 | 2",  "'1' | 3", "true | 4"};
  EXPECT_EQ(f.lines(by_row), expected);
  // With a range index on the property the same lines must come back, in the same order.
  f.index(store::StoredIndexKind::Range, "L", "x");
  EXPECT_EQ(f.lines(by_row), expected);
}

TEST(PropertyScan, UnstorableValuesFindNothingWithoutError) {
  ReadFixture f;
  f.node({"L"}, {{"x", std::int64_t{1}}});
  // A node can be a parameter's value but not a stored property, so no stored x can equal it. That
  // makes for an empty result, not a failure.
  f.param("n", ZelkValue::node(0));
  NodeByPropertyScanExec op{std::nullopt, VarId(0), {{"L"}}, "x", ResolvedExpr::Parameter{"n"}, false};
  auto out = node_by_property_scan_rows(f.graph, f.params, std::vector<Row>(1), op, std::nullopt);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
}

TEST(PropertyScan, BoundVariableIsChecked) {
  ReadFixture f;
  f.node({"L"}, {{"x", std::int64_t{1}}});
  f.node({"L"}, {{"x", std::int64_t{2}}});
  // The scan looks for x = 1, which node 0 has and node 1 lacks. With the variable already bound,
  // the row for node 0 passes and the row for node 1 is dropped.
  NodeByPropertyScanExec op{std::nullopt, VarId(0), {{"L"}}, "x", lit(1), false};
  auto pass = node_by_property_scan_rows(f.graph, f.params, one_row(0, ZelkValue::node(0)), op, std::nullopt);
  EXPECT_EQ(ids_at(*pass, 0), (Ids{0}));
  auto drop = node_by_property_scan_rows(f.graph, f.params, one_row(0, ZelkValue::node(1)), op, std::nullopt);
  EXPECT_TRUE(drop->empty());
  // Same rule as in the label scan: null drops the row, while the integer 3 below is an error even
  // though it could pass for an id.
  auto null_bound = node_by_property_scan_rows(f.graph, f.params, one_row(0, ZelkValue()), op, std::nullopt);
  EXPECT_TRUE(null_bound->empty());
  auto wrong = node_by_property_scan_rows(f.graph, f.params, one_row(0, ZelkValue(std::int64_t{3})), op, std::nullopt);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ExecutorError::Kind::ExpectedNodeForExpand);
}

TEST(PropertyMatch, TheMatchingTable) {
  using store::PropertyValue;
  // Runs both forms of the comparison, on a stored value reference and on an owned value. `match`
  // needs both to say yes and `no_match` needs both to say no, so a disagreement between them
  // fails either way.
  auto match = [](const ZelkValue& expected, const PropertyValue& stored) {
    return value_matches_property_value(expected, store::ValueRef::of(stored)) &&
           owned_value_matches(expected, stored);
  };
  auto no_match = [](const ZelkValue& expected, const PropertyValue& stored) {
    return !value_matches_property_value(expected, store::ValueRef::of(stored)) &&
           !owned_value_matches(expected, stored);
  };
  // Null matches null in this table, unlike in a query's equality. The scans have to handle a null
  // key themselves before relying on it.
  EXPECT_TRUE(match(ZelkValue(), PropertyValue()));
  EXPECT_TRUE(no_match(ZelkValue(), PropertyValue(std::int64_t{1})));
  EXPECT_TRUE(no_match(ZelkValue(std::int64_t{1}), PropertyValue()));
  EXPECT_TRUE(match(ZelkValue(std::int64_t{1}), PropertyValue(1.0)));
  EXPECT_TRUE(match(ZelkValue(1.0), PropertyValue(std::int64_t{1})));
  // NaN equals nothing, not even another NaN.
  EXPECT_TRUE(no_match(ZelkValue(std::nan("")), PropertyValue(std::nan(""))));
  EXPECT_TRUE(no_match(ZelkValue("1"), PropertyValue(std::int64_t{1})));
  // Maps may hold further keys; lists must have the same length.
  PropertyValue::Map stored_map{{"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue("x")}};
  // Asks for a = 1.0 alone. The stored map has a = 1 and an extra b, and still matches, with Int
  // and Float compared by value inside the map.
  ValueMap want;
  want.insert_or_assign("a", ZelkValue(1.0));
  EXPECT_TRUE(match(ZelkValue(want), PropertyValue(stored_map)));
  // An expected null does not match a missing key: the stored map has no c, so the whole map stops
  // matching.
  want.insert_or_assign("c", ZelkValue());
  EXPECT_TRUE(no_match(ZelkValue(want), PropertyValue(stored_map)));
  PropertyValue::List stored_list{PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2})};
  EXPECT_TRUE(match(list({ZelkValue(std::int64_t{1}), ZelkValue(2.0)}), PropertyValue(stored_list)));
  EXPECT_TRUE(no_match(list({ZelkValue(std::int64_t{1})}), PropertyValue(stored_list)));
  // Points within 2^-52 per coordinate.
  const store::ZelkPoint p{1.0, 2.0, std::nullopt, 7203};
  EXPECT_TRUE(match(ZelkValue(store::ZelkPoint{1.0 + std::ldexp(1.0, -60), 2.0, std::nullopt, 7203}),
                    PropertyValue(p)));
  // A difference of 1e-10 is far above the tolerance of about 2.2e-16, and one coordinate being
  // off is enough.
  EXPECT_TRUE(no_match(ZelkValue(store::ZelkPoint{1.0 + 1e-10, 2.0, std::nullopt, 7203}),
                       PropertyValue(p)));
  // The node's id 0 must not be taken for the integer 0.
  EXPECT_TRUE(no_match(ZelkValue::node(0), PropertyValue(std::int64_t{0})));
  EXPECT_TRUE(no_match(ZelkValue(ZelkPath{{0}, {}}), PropertyValue(std::int64_t{0})));
  // Both values hold the bytes 1, 2, 3, cut into segments at different places. The bytes decide
  // and not the cut; `len` is the total over the segments.
  store::ZelkBinary one;
  one.segments = {{1, 2, 3}};
  one.len = 3;
  store::ZelkBinary two;
  two.segments = {{1}, {2, 3}};
  two.len = 3;
  EXPECT_TRUE(match(ZelkValue(one), PropertyValue(two)));
  EXPECT_TRUE(match(ZelkValue(store::ZelkDate{2024, 1, 2}), PropertyValue(store::ZelkDate{2024, 1, 2})));
  // A string that spells the same date is still a string and does not match.
  EXPECT_TRUE(no_match(ZelkValue("2024-01-02"), PropertyValue(store::ZelkDate{2024, 1, 2})));
}

TEST(PropertyMatch, LookupValues) {
  // An Int is looked up as itself and as the equal Float, because an exact lookup of one would
  // miss nodes that store the other.
  auto values = property_lookup_values(ZelkValue(std::int64_t{3}));
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ(values->at(1), store::PropertyValue(3.0));
  // A whole Float brings every Int that equals it: one below 2^53, the
  // neighbours that round to it above; from 2^59 on there are too many to
  // look up one by one, and the caller scans instead.
  using V = std::vector<store::PropertyValue>;
  EXPECT_EQ(property_lookup_values(ZelkValue(-3.0)),
            (V{store::PropertyValue(-3.0), store::PropertyValue(std::int64_t{-3})}));
  // Above 2^53 Floats are 2 apart, so 2^53 + 1 lies halfway and rounds to the even neighbour,
  // 2^53. Below it 2^53 - 1 is exact and stays out. The Float comes first, then the Ints in
  // ascending order.
  EXPECT_EQ(property_lookup_values(ZelkValue(9007199254740992.0)),
            (V{store::PropertyValue(9007199254740992.0), store::PropertyValue(std::int64_t{9007199254740992}),
               store::PropertyValue(std::int64_t{9007199254740993})}));
  // The mirror image: -(2^53 + 1) rounds to -2^53, and being the smaller it comes before it.
  EXPECT_EQ(property_lookup_values(ZelkValue(-9007199254740992.0)),
            (V{store::PropertyValue(-9007199254740992.0), store::PropertyValue(std::int64_t{-9007199254740993}),
               store::PropertyValue(std::int64_t{-9007199254740992})}));
  // The four Ints in that range plus the Float itself make five.
  EXPECT_EQ(property_lookup_values(ZelkValue(18014398509481984.0))->size(), 5u);  // 2^54: 2^54-1 .. 2^54+2
  // 2^63 is one past the largest Int, yet the top 512 Ints round to it, so it falls under the rule
  // for too many values.
  EXPECT_FALSE(property_lookup_values(ZelkValue(9223372036854775808.0)).has_value());
  // 1e19 is so far above the Int range that no Int rounds to it, which leaves the Float alone.
  EXPECT_EQ(property_lookup_values(ZelkValue(1e19))->size(), 1u);  // beyond every Int
  EXPECT_EQ(property_lookup_values(ZelkValue(1.5))->size(), 1u);
  EXPECT_EQ(property_lookup_values(ZelkValue(std::numeric_limits<double>::infinity()))->size(), 1u);
  // A node has no stored form to look up, so there is no list at all, as opposed to an empty one.
  EXPECT_FALSE(property_lookup_values(ZelkValue::node(1)).has_value());
}

TEST(IdSeek, NodesByIdList) {
  ReadFixture f;
  // Ids 0 to 3 carry A and id 4 carries B, so the labelled query below can reject an id that does
  // exist.
  for (int i = 0; i < 5; ++i) f.node({i == 4 ? "B" : "A"});
  ASSERT_TRUE(f.graph.delete_node(3));
  // Ids come out ascending and once each, whatever the order of the list. 2.0 counts as 2, and the
  // deleted 3 is dropped.
  EXPECT_EQ(f.lines("MATCH (n) WHERE node.id(n) IN [3, 1, 3, 2.0] RETURN node.id(n) AS i"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f.lines("MATCH (n) WHERE node.id(n) IN [4, 1, 0, 2.0] RETURN node.id(n) AS i"),
            (std::vector<std::string>{"0", "1", "2", "4"}));
  // Node 4 is in the list but has label B, so the label is still checked after the seek.
  EXPECT_EQ(f.lines("MATCH (n:A) WHERE node.id(n) IN [4, 0] RETURN node.id(n) AS i"),
            (std::vector<std::string>{"0"}));
  auto ids = [&](ZelkValue v, bool in_list) { return seek_ids(f.graph, v, in_list, SeekEntity::Node); };
  // A value that cannot be an id gives an empty list, not an error: a fraction, a negative number,
  // a string, null or infinity.
  EXPECT_EQ(ids(ZelkValue(2.5), false), (Ids{}));
  EXPECT_EQ(ids(ZelkValue(std::int64_t{-1}), false), (Ids{}));
  EXPECT_EQ(ids(ZelkValue("1"), false), (Ids{}));
  EXPECT_EQ(ids(ZelkValue(), false), (Ids{}));
  EXPECT_EQ(ids(ZelkValue(-0.0), false), (Ids{0}));
  EXPECT_EQ(ids(ZelkValue(std::numeric_limits<double>::infinity()), false), (Ids{}));
  // The flag and the value must agree: a list compared by plain equality finds nothing, and
  // neither does a single id given to IN.
  EXPECT_EQ(ids(list({ZelkValue(std::int64_t{1})}), false), (Ids{}));
  EXPECT_EQ(ids(ZelkValue(std::int64_t{1}), true), (Ids{}));
  EXPECT_EQ(ids(ZelkValue(9007199254740992.0), false), (Ids{}));  // no id that large here
  // Node 3 is deleted and still listed here, so this step sorts and removes duplicates but does
  // not ask whether a node is live. The query above shows 3 being dropped later.
  EXPECT_EQ(ids(list({ZelkValue(std::int64_t{3}), ZelkValue(std::int64_t{1}), ZelkValue(std::int64_t{3}),
                      ZelkValue(2.0)}),
                true),
            (Ids{1, 2, 3}));

  // Id 7 is beyond the five nodes created; it is ignored and does not stop 1 from being found.
  NodeByIdSeekExec op{std::nullopt, VarId(0), {}, list_expr({lit(7), lit(1)}), true};
  auto bound = node_by_id_seek_rows(f.graph, f.params, one_row(0, ZelkValue::node(1)), op, std::nullopt);
  EXPECT_EQ(ids_at(*bound, 0), (Ids{1}));
  // Node 2 exists, but the list does not contain it, so the row that binds it is dropped.
  auto other = node_by_id_seek_rows(f.graph, f.params, one_row(0, ZelkValue::node(2)), op, std::nullopt);
  EXPECT_TRUE(other->empty());
}

TEST(IdSeek, RelationshipsByIdWithDirectionTypesAndSourceLabels) {
  ReadFixture f;
  auto a = f.node({"A"});
  auto b = f.node({"B"});
  f.rel(a, b, "T");  // 0
  f.rel(a, a, "T");  // 1
  f.rel(b, a, "U");  // 2
  // Renders each row as source-relationship-target from slots 0, 1 and 2. These are the ends of
  // the pattern, so for Left they are swapped against the stored direction.
  auto seek = [&](Direction d, std::vector<std::string> types, LabelGroups src_labels,
                  std::int64_t id) {
    RelByIdSeekExec op{std::nullopt, VarId(0), std::move(src_labels), VarId(1), VarId(2),
                       std::move(types), d, lit(id), false};
    auto out = rel_by_id_seek_rows(f.graph, f.params, std::vector<Row>(1), op, std::nullopt);
    EXPECT_TRUE(out.has_value());
    std::vector<std::string> lines;
    for (const Row& r : *out) {
      lines.push_back(std::to_string(r.get(VarId(0))->node_id()) + "-" +
                      std::to_string(r.get(VarId(1))->rel_id()) + "-" +
                      std::to_string(r.get(VarId(2))->node_id()));
    }
    return lines;
  };
  using L = std::vector<std::string>;
  // Relationship 0 is stored as 0 to 1. Right gives it as stored, Left starts at node 1, and
  // Undirected gives both, the stored direction first.
  EXPECT_EQ(seek(Direction::Right, {}, {}, 0), (L{"0-0-1"}));
  EXPECT_EQ(seek(Direction::Left, {}, {}, 0), (L{"1-0-0"}));
  EXPECT_EQ(seek(Direction::Undirected, {}, {}, 0), (L{"0-0-1", "1-0-0"}));
  EXPECT_EQ(seek(Direction::Undirected, {}, {}, 1), (L{"0-1-0"}));  // a self-loop once
  EXPECT_EQ(seek(Direction::Right, {"U"}, {}, 0), (L{}));
  // The types are alternatives: one match is enough, and the unknown X does no harm.
  EXPECT_EQ(seek(Direction::Right, {"X", "U"}, {}, 2), (L{"1-2-0"}));
  // An id that no relationship has gives no rows and no error.
  EXPECT_EQ(seek(Direction::Right, {}, {}, 9), (L{}));
  // The labels apply to the source after the direction is chosen. They therefore pick one of the
  // two undirected readings: A keeps the one starting at node 0, B the one starting at node 1.
  EXPECT_EQ(seek(Direction::Undirected, {}, {{"A"}}, 0), (L{"0-0-1"}));
  EXPECT_EQ(seek(Direction::Undirected, {}, {{"B"}}, 0), (L{"1-0-0"}));
  EXPECT_EQ(seek(Direction::Undirected, {}, {{"A", "B"}}, 0), (L{"0-0-1", "1-0-0"}));
  EXPECT_EQ(seek(Direction::Undirected, {}, {{"C"}}, 0), (L{}));
  EXPECT_EQ(f.lines("MATCH (x)-[r]->(y) WHERE edge.id(r) = 2 RETURN node.id(x) AS s, node.id(y) AS t"),
            (std::vector<std::string>{"1 | 0"}));

  // Variables the row binds must agree.
  RelByIdSeekExec op{std::nullopt, VarId(0), {}, VarId(1), VarId(2), {}, Direction::Right, lit(0), false};
  // Slot 1 already holds relationship 0, the one sought, so the row passes; bound to relationship
  // 2 it is dropped.
  auto agree = rel_by_id_seek_rows(f.graph, f.params, one_row(1, ZelkValue::relationship(0)), op, std::nullopt);
  EXPECT_EQ(agree->size(), 1u);
  auto differ = rel_by_id_seek_rows(f.graph, f.params, one_row(1, ZelkValue::relationship(2)), op, std::nullopt);
  EXPECT_TRUE(differ->empty());
  // A node in the relationship's slot is an error and not a mismatch, as with the bound nodes of
  // the scans.
  auto wrong = rel_by_id_seek_rows(f.graph, f.params, one_row(1, ZelkValue::node(0)), op, std::nullopt);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ExecutorError::Kind::ExpectedRelationshipForExpand);
  EXPECT_EQ(wrong.error().display(),
            "expected variable VarId(1) to contain a relationship during EXPAND, but found node");
  // Relationship 0 read to the right starts at node 0, so a row that binds the source to node 1
  // cannot agree.
  auto src_other = rel_by_id_seek_rows(f.graph, f.params, one_row(0, ZelkValue::node(1)), op, std::nullopt);
  EXPECT_TRUE(src_other->empty());
}

}  // namespace
}  // namespace zelk::executor::test
