// Grouping, the folded and collected aggregates, and the count fast path.
#include "executor/read/aggregate/aggregation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "executor/read/scan/label_scan.hpp"
#include "executor/test_util.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using L = std::vector<std::string>;

TEST(Aggregation, MinAndMaxKeepTheFirstOfEqualValuesWhenFolded) {
  ReadFixture f;
  // The two values are equal but print differently, so the text shows which was kept: the first,
  // for both functions.
  EXPECT_EQ(f.lines("UNWIND [1, 1.0] AS x RETURN max(x) AS hi, min(x) AS lo"), (L{"1 | 1"}));
  EXPECT_EQ(f.lines("UNWIND [1.0, 1] AS x RETURN max(x) AS hi"), (L{"1.0"}));
  // The collected road keeps the last of equal greatest values.
  EXPECT_EQ(f.lines("UNWIND [1, 1.0] AS x RETURN max(x) AS hi, collect(x) AS all"),
            (L{"1.0 | [1, 1.0]"}));
  // Null is skipped, and values of different types still compare: the number comes lowest and the
  // list highest.
  EXPECT_EQ(f.lines("UNWIND ['b', 3, null, [1]] AS x RETURN min(x) AS lo, max(x) AS hi"),
            (L{"3 | [1]"}));
}

TEST(Aggregation, CountStarOverAScanIsAnsweredFromTheStore) {
  ReadFixture f;
  for (int i = 0; i < 5; ++i) f.node({i < 3 ? "A" : "B"}, {{"name", "x"}});
  f.node({"A", "B"});
  // The counter keeps running, so the checks compare against an earlier reading and not against
  // zero. Four statements that leave it unchanged were answered without enumerating nodes.
  const std::uint64_t before = detail::node_scan_enumerations();
  EXPECT_EQ(f.lines("MATCH (n:A) RETURN count(*) AS c"), (L{"4"}));
  EXPECT_EQ(f.lines("MATCH (n) RETURN count(n) AS c, count(*) AS d"), (L{"6 | 6"}));
  EXPECT_EQ(f.lines("MATCH (n:A:B) RETURN count(*) AS c"), (L{"1"}));
  // The node with both labels counts once: 4 with A plus 3 with B, less 1, gives 6.
  EXPECT_EQ(f.lines("MATCH (n:A|B) RETURN count(*) AS c"), (L{"6"}));
  EXPECT_EQ(detail::node_scan_enumerations(), before);
  // Counting a property has to look at the nodes: the one with both labels has no name, so 3 of 4
  // count.
  EXPECT_EQ(f.lines("MATCH (n:A) RETURN count(n.name) AS c"), (L{"3"}));
  EXPECT_GT(detail::node_scan_enumerations(), before);
  const std::uint64_t after = detail::node_scan_enumerations();
  // DISTINCT also takes the scan, though the count comes out the same.
  EXPECT_EQ(f.lines("MATCH (n:A) RETURN count(DISTINCT n) AS c"), (L{"4"}));
  EXPECT_GT(detail::node_scan_enumerations(), after);
}

TEST(Aggregation, EmptyInputs) {
  ReadFixture f;
  // Without a grouping key there is one group even when no row arrives, so one row comes out:
  // counts and sum are 0, the others null.
  EXPECT_EQ(f.lines("MATCH (n) RETURN count(*) AS c, sum(n.x) AS s, avg(n.x) AS a, min(n.x) AS lo, "
                    "max(n.x) AS hi"),
            (L{"0 | 0 | null | null | null"}));
  EXPECT_EQ(f.lines("UNWIND [] AS x RETURN collect(x) AS c, count(DISTINCT x) AS d, stdev(x) AS s"),
            (L{"[] | 0 | 0.0"}));
  // With a grouping key, no rows means no groups and so no output.
  EXPECT_TRUE(f.lines("UNWIND [] AS x RETURN x, count(*) AS c").empty());
}

// Groups come out by the total order of their values (numbers as numbers,
// lists element by element). Numerically equal values are one group (1 and
// 1.0, 0.0 and -0.0), the first value met standing for it.
TEST(Aggregation, GroupsFollowTheOrderOfValues) {
  ReadFixture f;
  EXPECT_EQ(f.lines("UNWIND [1, 1.0, 1] AS x RETURN x, count(*) AS c"), (L{"1 | 3"}));
  // -0.0 comes before 0.0 in the input and therefore names the group of zeros; likewise 1.0 names
  // the group it shares with 1.
  EXPECT_EQ(f.lines("UNWIND [1.0, 1, -0.0, 0.0] AS x RETURN x, count(*) AS c"), (L{"-0.0 | 2", "1.0 | 2"}));
  // Compared as texts, 10.5 would come first.
  EXPECT_EQ(f.lines("UNWIND [10.5, 2.5] AS x RETURN x, count(*) AS c"), (L{"2.5 | 1", "10.5 | 1"}));
  // A list that is the start of another sorts before it, and [10] comes last because 10 is greater
  // than 2.
  EXPECT_EQ(f.lines("UNWIND [[10], [2, 1], [2], [2]] AS x RETURN x, count(*) AS c"),
            (L{"[2] | 2", "[2, 1] | 1", "[10] | 1"}));
  EXPECT_EQ(f.lines("UNWIND [0.0, -0.0] AS x RETURN x, count(*) AS c"), (L{"0.0 | 2"}));
  // Null forms a group of its own, sorted first, yet collect skips null values, so its list is
  // empty.
  EXPECT_EQ(f.lines("UNWIND ['b', 'a', null, 'b'] AS x RETURN x, collect(x) AS c"),
            (L{"null | []", "'a' | ['a']", "'b' | ['b', 'b']"}));
  f.param("d", ZelkValue(store::ZelkDate{2024, 2, 29}));
  // The date and the text that spells it stay two groups.
  EXPECT_EQ(f.lines("UNWIND [$d, '2024-02-29', $d] AS x RETURN x, count(*) AS c"),
            (L{"'2024-02-29' | 1", "date('2024-02-29') | 2"}));
}

// The two paths visit the same nodes in opposite directions. Were paths keyed as null, they would
// fall into one group with a count of 2.
TEST(Aggregation, PathsGroupApartFromNull) {
  ReadFixture f;
  auto a = f.node({"P"});
  auto b = f.node({"P"});
  f.rel(a, b, "T");
  f.rel(b, a, "T");
  EXPECT_EQ(f.lines("MATCH p = (:P)-->(:P) RETURN p, count(*) AS c"),
            (L{"<0-r0-1> | 1", "<1-r1-0> | 1"}));
}

TEST(Aggregation, CountSumAvg) {
  ReadFixture f;
  EXPECT_EQ(f.lines("UNWIND [1, null, 1] AS x RETURN count(x) AS c, count(DISTINCT x) AS d"),
            (L{"2 | 1"}));
  EXPECT_EQ(f.lines("UNWIND [1, 1.0] AS x RETURN count(DISTINCT x) AS d"), (L{"1"}));
  // Equality reaches into lists and maps: [1] equals [1.0] and the two maps are equal, which
  // leaves two values, each represented by the first one met.
  EXPECT_EQ(f.lines("UNWIND [[1], [1.0], {k: 1.0}, {k: 1}] AS x RETURN count(DISTINCT x) AS d, "
                    "collect(DISTINCT x) AS l"),
            (L{"2 | [[1], {k: 1.0}]"}));
  EXPECT_EQ(f.lines("UNWIND [1, 2.5] AS x RETURN sum(x) AS s, avg(x) AS a"), (L{"3.5 | 1.75"}));
  // Neither the text nor the null contributes, which gives the same answers as no input at all.
  EXPECT_EQ(f.lines("UNWIND ['s', null] AS x RETURN sum(x) AS s, avg(x) AS a"), (L{"0 | null"}));
  EXPECT_EQ(f.lines("UNWIND [1, 2, 3] AS x RETURN sum(x) AS s"), (L{"6"}));
  EXPECT_EQ(f.lines("UNWIND [1, 2, 2] AS x RETURN sum(DISTINCT x) AS s, avg(DISTINCT x) AS a"),
            (L{"3 | 1.5"}));
  // The full total would fit, since -5 outweighs the 1, but the running sum passes the limit at
  // the second value and that already fails.
  EXPECT_EQ(f.error("UNWIND [9223372036854775807, 1, -5] AS x RETURN sum(x) AS s"), "sum() overflowed");
  // The mean itself would fit; the sum behind it does not.
  EXPECT_EQ(f.error("UNWIND [9223372036854775807, 1] AS x RETURN avg(x) AS s"), "avg() overflowed");
  f.param("d", ZelkValue(store::ZelkDuration{0, 2, 0, 0}));
  f.param("e", ZelkValue(store::ZelkDuration{0, 4, 0, 0}));
  EXPECT_EQ(f.lines("UNWIND [$d, $e] AS x RETURN sum(x) AS s, avg(x) AS a"),
            (L{"duration('P6D') | duration('P3D')"}));
  EXPECT_EQ(f.error("UNWIND [$d, 1] AS x RETURN sum(x) AS s"), "sum() can't add durations and numbers");
  // collect puts avg on the collected road, which must report the mixture in the same words.
  EXPECT_EQ(f.error("UNWIND [$d, 1] AS x RETURN avg(x) AS s, collect(x) AS c"),
            "avg() can't add durations and numbers");
}

TEST(Aggregation, CollectDeviationsAndPercentiles) {
  ReadFixture f;
  EXPECT_EQ(f.lines("UNWIND [1, null, 2] AS x RETURN collect(x) AS c"), (L{"[1, 2]"}));
  EXPECT_EQ(f.lines("UNWIND [1, 2, 1] AS x RETURN collect(DISTINCT x) AS c"), (L{"[1, 2]"}));
  auto rows = f.rows("UNWIND [2, 4, 4, 4, 5, 5, 7, 9] AS x RETURN stdev(x) AS s, stdevp(x) AS p");
  ASSERT_TRUE(rows.has_value());
  QueryResult r = project_rows(std::move(*rows));
  // The mean is 5 and the squared deviations add up to 32. The sample form divides by 7, the
  // population form by 8, giving the root of 4.
  EXPECT_DOUBLE_EQ(r.arrays.rows[0][0].as_float(), std::sqrt(32.0 / 7.0));
  EXPECT_DOUBLE_EQ(r.arrays.rows[0][1].as_float(), 2.0);
  // A single value has no spread, and the sample form answers 0.0 although its divisor would be 0.
  EXPECT_EQ(f.lines("UNWIND [3] AS x RETURN stdev(x) AS s, stdevp(x) AS p"), (L{"0.0 | 0.0"}));
  // percentileCont interpolates between the middle values 2 and 3, while percentileDisc picks a
  // value that occurs, here the upper one.
  EXPECT_EQ(f.lines("UNWIND [1, 2, 3, 4] AS x RETURN percentileCont(x, 0.5) AS c, "
                    "percentileDisc(x, 0.5) AS d"),
            (L{"2.5 | 3"}));
  // The input is unsorted on purpose of the extremes being found by value: percentileDisc returns
  // the element as it was, 4, and percentileCont returns a float, 4.0.
  EXPECT_EQ(f.lines("UNWIND [4, 1.5, 3, 2] AS x RETURN percentileDisc(x, 1) AS hi, "
                    "percentileDisc(x, 0) AS lo, percentileCont(x, 1.0) AS top, percentileCont(x, 0.0) AS bottom"),
            (L{"4 | 1.5 | 4.0 | 1.5"}));
  EXPECT_EQ(f.lines("UNWIND ['a', null] AS x RETURN percentileCont(x, 0.5) AS c, "
                    "percentileDisc(x, 0.5) AS d, stdev(x) AS s"),
            (L{"null | null | 0.0"}));
  // The percentile is read from the group's first row.
  EXPECT_EQ(f.lines("UNWIND [[1, 0.0], [2, 1.0], [3, 1.0]] AS p RETURN percentileDisc(p[0], p[1]) AS d"),
            (L{"1"}));
  f.param("nan", ZelkValue(std::nan("")));
  // NaN sorts after the numbers, giving 1, 2, 3, NaN, NaN, so the lowest is 1 and the middle one
  // 3.
  EXPECT_EQ(f.lines("UNWIND [3, $nan, 1, $nan, 2] AS x RETURN percentileDisc(x, 0) AS lo, "
                    "percentileDisc(x, 0.5) AS mid"),
            (L{"1 | 3"}));
}

// A percentile is a fraction: anything but a number in [0, 1] fails the
// statement, naming it, for either function and in every group.
TEST(Aggregation, PercentilesOutsideZeroToOneAreRefused) {
  ReadFixture f;
  const std::string must = "() percentile must be a number between 0.0 and 1.0, got ";
  // Pairs the percentile as written in the query with the way the error names it: numbers, null
  // and text by their value, lists and booleans by their type.
  struct Case {
    std::string_view percentile;
    std::string_view named;
  };
  const Case cases[] = {{"50", "50"},     {"-0.1", "-0.1"},       {"1.0000001", "1.0000001"}, {"2", "2"},
                        {"null", "null"}, {"'0.9'", "'0.9'"},     {"[0.5]", "list"},          {"true", "bool"},
                        {"$nan", "NaN"}};
  f.param("nan", ZelkValue(std::nan("")));
  for (const Case& c : cases) {
    for (std::string_view fn : {"percentileCont", "percentileDisc"}) {
      // x % 2 splits the input into two groups, so the refusal is tested with a grouping key
      // present.
      const std::string query = "UNWIND [1, 2, 3, 4] AS x RETURN x % 2 AS g, " + std::string(fn) + "(x, " +
                                std::string(c.percentile) + ") AS p";
      EXPECT_EQ(f.error(query), std::string(fn) + must + std::string(c.named)) << query;
    }
  }
  // Only the rows of a group count: a group without rows evaluates nothing.
  EXPECT_EQ(f.lines("UNWIND [] AS x RETURN percentileCont(x, 50) AS p"), (L{"null"}));
}

TEST(Aggregation, ArgumentErrorsFailTheStatement) {
  ReadFixture f;
  // The first row evaluates well and the second divides by zero. The three statements place the
  // failing expression in a folded aggregate, a collected one and a grouping key.
  EXPECT_EQ(f.error("UNWIND [1, 0] AS x RETURN sum(1 / x) AS s"), "integer division by zero");
  EXPECT_EQ(f.error("UNWIND [1, 0] AS x RETURN collect(1 / x) AS s"), "integer division by zero");
  EXPECT_EQ(f.error("UNWIND [1, 0] AS x RETURN 1 / x AS k, count(*) AS c"), "integer division by zero");
}

// Calls aggregate_rows directly with hand-built projections. The keys are 0, 1, 0, so the groups
// come out as 0 with two rows and 1 with one.
TEST(Aggregation, VectorFormAndTheFoldedStates) {
  EvalFixture ev;
  std::vector<Row> rows(3);
  for (int i = 0; i < 3; ++i) rows[i].insert(VarId(0), ZelkValue(std::int64_t{i % 2}));
  analyzer::ResolvedProjection key;
  key.expr = var(0);
  key.output = VarId(1);
  key.name = std::make_shared<const std::string>("k");
  analyzer::ResolvedProjection count;
  // The argument list is empty, so this count counts rows and needs no value.
  count.expr = ResolvedExpr::Function{
      analyzer::builtins_meta::FunctionId::aggregate(analyzer::builtins_meta::AggregateKind::Count),
      false, {}};
  count.output = VarId(2);
  count.name = std::make_shared<const std::string>("c");
  auto out = aggregate_rows(std::move(rows), {key}, {count}, ev.ctx());
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(out->at(0).get(VarId(2))->as_int(), 2);
  EXPECT_EQ(out->at(1).get(VarId(2))->as_int(), 1);
  // Even with no rows, keys or aggregates, the single ungrouped row comes out.
  auto none = aggregate_rows({}, {}, {}, ev.ctx());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size(), 1u);
}

// Ten groups are expected: 1 (with 1.0), 2, -7, '1', 'a', the empty text, the text with byte 0xff,
// true, the list, and null for the nodes without k.
TEST(Aggregation, PropertyKeysGroupAsTheirValues) {
  ReadFixture f;
  const std::vector<store::PropertyValue> keys = {
      std::int64_t{1}, 1.0, "1", std::int64_t{2}, "a", "a", std::int64_t{1}, true, "",
      store::PropertyValue::List{std::int64_t{1}}, std::int64_t{-7}, "a\xff", std::int64_t{2}};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    f.node({"N"}, {{"k", keys[i]}, {"v", std::int64_t(i)}});
  }
  // This node has neither property: it joins the null group and raises its count, but gives the
  // sum nothing. The next node adds 100 to that sum.
  f.node({"N"});
  f.node({"N"}, {{"v", std::int64_t{100}}});
  // Read from the store as the key, or projected first: the same groups.
  const auto direct = f.lines("MATCH (n:N) RETURN n.k AS k, count(*) AS c, sum(n.v) AS s");
  EXPECT_EQ(direct, f.lines("MATCH (n:N) WITH n.k AS k, n RETURN k, count(*) AS c, sum(n.v) AS s"));
  // 1 and 1.0 are one group.
  EXPECT_EQ(direct.size(), 10u);
  // v is the position in the key list, so [4, 5] names exactly the two 'a' nodes; the text with
  // the extra byte must not match.
  EXPECT_EQ(f.lines("MATCH (n:N) WHERE n.k = 'a' RETURN n.k AS k, collect(n.v) AS vs"),
            (L{"'a' | [4, 5]"}));
}

TEST(Aggregation, TextGroupIndexFindsEveryTextByItsBytes) {
  TextGroupIndex index;
  EXPECT_FALSE(index.find("a"));
  // Texts around the four- and eight-byte steps of the hash and of the
  // comparison, texts that share their first or last eight bytes, an empty
  // text and texts with zero bytes: each its own group, filed past several
  // growths of the table.
  std::vector<std::string> texts = {"", std::string(1, '\0'), std::string(2, '\0'), "a",
                                    std::string("a\0", 2), "abcdefgh", "abcdefghi",
                                    std::string("abcdefgh\0", 9), "abcdefgi", "abcd", "abce",
                                    "abcdefghijklmnop", "abcdefghijklmnoq", "xbcdefghijklmnop",
                                    "abcdefghijklmnopq"};
  for (int i = 0; i < 300; ++i) texts.push_back("City" + std::to_string(i) + "ville");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Looking up before inserting shows that no similar text filed earlier is mistaken for this
    // one.
    ASSERT_FALSE(index.find(texts[i])) << i;
    index.insert(texts[i], i);
  }
  EXPECT_EQ(index.size(), texts.size());
  // Runs after all insertions, so entries filed before the table grew must still be found with
  // their own number.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(index.find(texts[i]), i) << i;
  // Both misses lie close to filed texts: one is a shorter start of abcdefgh, the other is one
  // number past the last city, 299.
  EXPECT_FALSE(index.find("abcdefg"));
  EXPECT_FALSE(index.find("City300ville"));
}

// 500 nodes over 170 texts plus one integer key make 171 groups. key-0 comes from i = 0, 170 and
// 340, hence 3 rows with the sum 510.
TEST(Aggregation, ManyTextKeysGroupAsTheirProjectedValues) {
  ReadFixture f;
  for (int i = 0; i < 500; ++i) {
    f.node({"N"}, {{"k", "key-" + std::to_string(i % 170)}, {"v", std::int64_t{i}}});
  }
  f.node({"N"}, {{"k", std::int64_t{3}}, {"v", std::int64_t{1}}});
  const auto direct = f.lines("MATCH (n:N) RETURN n.k AS k, count(*) AS c, sum(n.v) AS s");
  EXPECT_EQ(direct, f.lines("MATCH (n:N) WITH n.k AS k, n RETURN k, count(*) AS c, sum(n.v) AS s"));
  ASSERT_EQ(direct.size(), 171u);
  // The integer key sorts before all texts, so the first text group is at index 1.
  EXPECT_EQ(direct[0], "3 | 1 | 1");
  EXPECT_EQ(direct[1], "'key-0' | 3 | 510");
}

}  // namespace
}  // namespace zelk::executor::test
