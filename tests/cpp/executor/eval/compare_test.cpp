/*
 * Pins down how values are compared for operators, range scans, equality and sorting.
 * compare_values and range_comparison give partial orders, in which values without a common order
 * come out unordered; value_eq answers yes or no; compare_values_total ranks the values of all the
 * kinds tested here, so that std::sort can use it. The relations disagree in places: two Nulls are
 * unordered for compare_values, equal for value_eq and equivalent in the total order. A change
 * made for one relation should therefore be checked against the others.
 */
#include "executor/eval/compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using test::list;
using test::map;
using O = std::partial_ordering;
const ZelkValue N;
const double kNaN = std::nan("");

TEST(CompareValues, NumbersOrderExactly) {
  EXPECT_EQ(compare_values(1, 1.0), O::equivalent);
  const std::int64_t two53 = std::int64_t{1} << 53;
  // 2^53 + 1 has no exact double. Converting the Int to a Float before comparing would round it to
  // 2^53 and wrongly report the two as equivalent.
  EXPECT_EQ(compare_values(two53 + 1, 9007199254740992.0), O::greater);
  EXPECT_EQ(compare_values(9007199254740992.0, two53 + 1), O::less);
  EXPECT_EQ(compare_values(2.5, 2), O::greater);
  EXPECT_EQ(compare_values(2.5, 3), O::less);
  // The fraction has to count after the whole parts tie: cutting -2.5 toward zero gives -2, which
  // would look equivalent.
  EXPECT_EQ(compare_values(-2.5, -2), O::less);
  // The largest Int is 2^63 - 1 and the Float is 2^63. Casting the Int up rounds it to 2^63, and
  // casting the Float down overflows, so neither plain cast can decide this.
  EXPECT_EQ(compare_values(std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0), O::less);
  EXPECT_EQ(compare_values(std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0), O::equivalent);
  // -1e19 lies below the Int range, so it must be ordered without being cast to an Int.
  EXPECT_EQ(compare_values(std::numeric_limits<std::int64_t>::min(), -1e19), O::greater);
  EXPECT_EQ(compare_values(0, -0.0), O::equivalent);
  for (const ZelkValue& v : {ZelkValue(kNaN), ZelkValue(1), ZelkValue(1.0)}) {
    // NaN is unordered on either side, against itself too, since the loop's values include it.
    EXPECT_EQ(compare_values(kNaN, v), O::unordered);
    EXPECT_EQ(compare_values(v, kNaN), O::unordered);
  }
}

TEST(CompareValues, TextsListsAndDurations) {
  // Text compares by byte with no case folding: `B` is 0x42 and `a` is 0x61.
  EXPECT_EQ(compare_values("B", "a"), O::less);
  EXPECT_EQ(compare_values("", "a"), O::less);
  // The first byte, 0xC3, is 195 and `z` is 122. Read as signed chars, the first would be -61 and
  // the order would flip.
  EXPECT_EQ(compare_values("\xC3\xA9", "z"), O::greater);  // bytes, unsigned
  EXPECT_EQ(compare_values(list({1, 2}), list({1, 3})), O::less);
  // When one list is a prefix of the other, the shorter comes first.
  EXPECT_EQ(compare_values(list({1}), list({1, 0})), O::less);
  // The first elements tie, and a String has no order against an Int, so the whole comparison is
  // unordered.
  EXPECT_EQ(compare_values(list({1, "a"}), list({1, 2})), O::unordered);
  EXPECT_EQ(compare_values(list({N}), list({N})), O::unordered);
  // Length settles this before the Null is ever compared, unlike the line above.
  EXPECT_EQ(compare_values(list({}), list({N})), O::less);
  EXPECT_EQ(compare_values(ZelkValue(ZelkDuration{1, 0, 0, 0}), ZelkValue(ZelkDuration{0, 30, 0, 0})), O::greater);
  const ZelkValue month(ZelkDuration{1, 0, 0, 0});
  const ZelkValue days(ZelkDuration{0, 30, 10 * 3600 + 30 * 60, 0});
  // One month counts as 30 days and 10.5 hours, that is 30 days plus 37800 seconds, so the two
  // durations have the same length. value_eq still tells them apart because their fields differ.
  EXPECT_EQ(compare_values(month, days), O::equivalent);
  EXPECT_FALSE(value_eq(month, days));
  EXPECT_EQ(compare_values(true, false), O::greater);
  EXPECT_EQ(compare_values(N, N), O::unordered);
  // Maps and nodes have no order at all here, so even two empty maps are unordered rather than
  // equivalent.
  EXPECT_EQ(compare_values(map({}), map({})), O::unordered);
  EXPECT_EQ(compare_values(ZelkValue::node(1), ZelkValue::node(2)), O::unordered);
}

TEST(CompareValues, CalendarValues) {
  // 23:00 at -05:00 is 28:00 UTC, after 01:00 UTC.
  EXPECT_EQ(compare_values(ZelkValue(ZelkTime{23, 0, 0, 0, -5 * 3600}), ZelkValue(ZelkTime{1, 0, 0, 0, 0})), O::greater);
  const ZelkValue a(ZelkDateTime{2024, 1, 1, 12, 0, 0, 0, 3600, std::nullopt});
  const ZelkValue b(ZelkDateTime{2024, 1, 1, 11, 0, 0, 0, 0, std::nullopt});
  // 12:00 at an offset of 3600 seconds is 11:00 UTC, the same instant as b. Order looks at the
  // instant, while value_eq also sees the differing offset.
  EXPECT_EQ(compare_values(a, b), O::equivalent);
  EXPECT_FALSE(value_eq(a, b));
  EXPECT_EQ(compare_values(ZelkValue(ZelkDate{2024, 1, 1}), ZelkValue(ZelkDate{2023, 12, 31})), O::greater);
  // Different calendar kinds have no common order, even when both carry a date.
  EXPECT_EQ(compare_values(ZelkValue(ZelkDate{}), a), O::unordered);
  EXPECT_EQ(compare_values(ZelkValue(ZelkDate{}), ZelkValue(ZelkDuration{})), O::unordered);
  EXPECT_EQ(temporal_cmp(ZelkValue(ZelkLocalTime{1, 0, 0, 1}), ZelkValue(ZelkLocalTime{1, 0, 0, 0})), O::greater);
}

TEST(RangeComparison, BoundsCompareExactlyAndOnlyWithinTheirKind) {
  const std::int64_t two53 = std::int64_t{1} << 53;
  // A stored Int above 2^53 lies above the Float bound 2^53.
  EXPECT_EQ(range_comparison(two53 + 1, 9007199254740992.0), O::greater);
  EXPECT_EQ(range_comparison(two53, 9007199254740992.0), O::equivalent);
  // An unordered result satisfies neither < nor >=, so a NaN or Null on either side of a bound
  // never falls within a range.
  EXPECT_EQ(range_comparison(kNaN, 1), O::unordered);
  EXPECT_EQ(range_comparison(N, 1), O::unordered);
  EXPECT_EQ(range_comparison(1, N), O::unordered);
  EXPECT_EQ(range_comparison("b", "a"), O::greater);
  EXPECT_EQ(range_comparison("1", 1), O::unordered);
  // Bools and Lists order as the comparison operators order them, so that a
  // range scan standing in for `n.v >= true` or `n.v < [3]` loses no row.
  EXPECT_EQ(range_comparison(true, false), O::greater);
  // A Bool is not converted to a number, so true and 1 are of different kinds and unordered.
  EXPECT_EQ(range_comparison(true, 1), O::unordered);
  EXPECT_EQ(range_comparison(list({1}), list({0})), O::greater);
  EXPECT_EQ(range_comparison(list({1}), list({1, 0})), O::less);
  EXPECT_EQ(range_comparison(list({N}), list({N})), O::unordered);
  EXPECT_EQ(range_comparison(list({1}), 1), O::unordered);
  EXPECT_EQ(range_comparison(ZelkValue(ZelkDate{2024, 1, 2}), ZelkValue(ZelkDate{2024, 1, 1})), O::greater);
  EXPECT_EQ(range_comparison(ZelkValue(ZelkDate{2024, 1, 2}), ZelkValue(ZelkLocalDateTime{})), O::unordered);
  // One day and 86400 seconds have equal length and so tie as range bounds, though value_eq in the
  // next test calls them different.
  EXPECT_EQ(range_comparison(ZelkValue(ZelkDuration{0, 1, 0, 0}), ZelkValue(ZelkDuration{0, 0, 86400, 0})),
            O::equivalent);
}

TEST(ValueEq, Table) {
  // Null equals Null here, whereas compare_values leaves the pair unordered.
  EXPECT_TRUE(value_eq(N, N));
  EXPECT_TRUE(value_eq(1, 1.0));
  EXPECT_TRUE(value_eq(1.0, 1));
  // Paths are equal when their node ids and relationship ids are.
  const ZelkValue path(ZelkPath{{1, 2}, {7}});
  EXPECT_TRUE(value_eq(path, path));
  EXPECT_TRUE(value_eq(path, ZelkValue(ZelkPath{{1, 2}, {7}})));
  EXPECT_FALSE(value_eq(path, ZelkValue(ZelkPath{{1, 2}, {8}})));
  EXPECT_FALSE(value_eq(path, ZelkValue(ZelkPath{{1}, {}})));
  EXPECT_TRUE(value_eq(list({path}), list({path})));
  // Point coordinates compare with a small tolerance: 0 and 1e-17 count as the same x.
  EXPECT_TRUE(value_eq(ZelkValue(ZelkPoint{0, 1, std::nullopt, 7203}), ZelkValue(ZelkPoint{1e-17, 1, std::nullopt, 7203})));
  EXPECT_FALSE(value_eq(ZelkValue(ZelkPoint{0, 1, std::nullopt, 7203}), ZelkValue(ZelkPoint{0, 1, 0.0, 9157})));
  EXPECT_TRUE(value_eq(ZelkValue(ZelkPoint{kNaN, 1, std::nullopt, 7203}), ZelkValue(ZelkPoint{5, 1, std::nullopt, 7203})));
  // Ids are compared only within one kind, so node 1 is not relationship 1.
  EXPECT_FALSE(value_eq(ZelkValue::node(1), ZelkValue::relationship(1)));
  // Builds the bytes 1, 2 in two segments. Equality must look at the bytes, not at where the
  // segments split.
  ZelkBinary split;
  split.append_segment({1});
  split.append_segment({2});
  EXPECT_TRUE(value_eq(ZelkValue(split), ZelkValue(ZelkBinary::from_bytes({1, 2}))));
  EXPECT_FALSE(value_eq(kNaN, kNaN));
  EXPECT_FALSE(value_eq(ZelkValue(ZelkDuration{0, 1, 0, 0}), ZelkValue(ZelkDuration{0, 0, 86400, 0})));
}

// Lists and maps compare element by element under value_eq itself, so the
// Int and Float rule holds at any depth.
TEST(ValueEq, InsideListsAndMaps) {
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  const auto map = [](const char* k, ZelkValue v) {
    ValueMap m;
    m.insert_or_assign(k, std::move(v));
    return ZelkValue(std::move(m));
  };
  // Wraps a value in the given number of one-element lists. The 200 levels used below exceed the
  // 64 that deep_compare_memory_test.cpp gives as the native recursion depth, so the path for
  // deeper values is exercised too.
  const auto deep = [](ZelkValue v, int levels) {
    for (int i = 0; i < levels; ++i) v = list({std::move(v)});
    return v;
  };
  struct Case {
    ZelkValue a, b;
    bool equal;
  };
  // Equality and order part ways at large numbers: value_eq takes 2^53 + 1 and the Float 2^53 as
  // equal, while compare_values puts the Int above. Two Ints are still compared exactly.
  const Case cases[] = {
      {list({1, 2}), list({1.0, 2.0}), true},
      {list({1, 2}), list({1.0, 2.5}), false},
      {list({1}), list({1, 1}), false},
      {list({}), list({}), true},
      {list({}), ZelkValue(ValueMap{}), false},
      {list({N}), list({N}), true},
      {list({kNaN}), list({kNaN}), false},
      {list({0}), list({-0.0}), true},
      {list({"1"}), list({1}), false},
      {list({true}), list({1}), false},
      // The scalar rule exactly: an Int equals the Float nearest to it.
      {list({kTwo53 + 1}), list({static_cast<double>(kTwo53)}), true},
      {list({kTwo53 + 1}), list({kTwo53}), false},
      {map("k", 1), map("k", 1.0), true},
      {map("k", 1), map("j", 1.0), false},
      {map("k", list({1, map("x", 2)})), map("k", list({1.0, map("x", 2.0)})), true},
      {list({list({1}), list({2.0})}), list({list({1.0}), list({2})}), true},
      {list({map("a", list({1}))}), list({map("a", list({1.0}))}), true},
      {list({map("a", list({1}))}), list({map("a", list({1.5}))}), false},
      {deep(1, 200), deep(1.0, 200), true},
      {deep(1, 200), deep(2.0, 200), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_eq(c.a, c.b), c.equal) << c.a.debug() << " / " << c.b.debug();
    // Equality must not depend on which side holds the Int or the longer list, so each case also
    // runs with its sides swapped.
    EXPECT_EQ(value_eq(c.b, c.a), c.equal) << c.b.debug() << " / " << c.a.debug();
  }
  // IN uses the same equality.
  EXPECT_EQ(eval_in(list({1}), list({list({1.0})})), ZelkValue(true));
  EXPECT_EQ(eval_in(map("k", 1.0), list({2, map("k", 1)})), ZelkValue(true));
  // [1] does not equal [2.0], and the comparison with the Null element is unknown, so the answer
  // is Null rather than false.
  EXPECT_EQ(eval_in(list({1}), list({list({2.0}), N})), ZelkValue());
}

TEST(CompareValuesTotal, RanksAndRules) {
  using W = std::weak_ordering;
  // Lists the kinds in rank order. Ints and Floats share one rank, so 2.5 falls between -5 and 3
  // by value.
  const ZelkValue ascending[] = {
      N, false, true, -5, 2.5, 3, "a", ZelkValue(ZelkBinary{}), ZelkValue(ZelkDate{}),
      ZelkValue(ZelkDateTime{}), ZelkValue(ZelkLocalDateTime{}), ZelkValue(ZelkTime{}),
      ZelkValue(ZelkLocalTime{}), ZelkValue(ZelkDuration{}), ZelkValue(ZelkPoint{}),
      ZelkValue(ZelkVector{1, store::VectorValues(std::vector<double>{1})}), list({1}), map({}),
      ZelkValue::node(0), ZelkValue::relationship(0), ZelkValue(ZelkPath{})};
  // Checks neighbours only, in both directions; the full table of pairs is tried in the Null test
  // below.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare_values_total(ascending[i], ascending[i + 1]), W::less) << ascending[i].debug();
    EXPECT_EQ(compare_values_total(ascending[i + 1], ascending[i]), W::greater);
  }
  EXPECT_EQ(compare_values_total(1, 1.0), W::equivalent);
  // Compound values order by their parts, never by their texts.
  const ZelkValue p3(ZelkPoint{3, 0, std::nullopt, 7203});
  // By number 3 comes before 10; as text, `10` would come before `3`.
  const ZelkValue p10(ZelkPoint{10, 0, std::nullopt, 7203});
  struct Pair {
    ZelkValue less, greater;
  };
  // Each row is settled by the first part that differs. For paths, relationship ids matter only
  // once the node ids tie; for points, the coordinate system comes before x, so 50 under 4326
  // precedes 1 under 7203.
  for (const Pair& p : std::vector<Pair>{
           {list({9}), list({10})},
           {list({2}), list({2, 1})},
           {list({}), list({N})},
           {list({1, 2.5, 0}), list({1, N})},
           {list({1, "a"}), list({1, list({})})},
           {list({list({2})}), list({list({10})})},
           {map({}), map({{"a", 1}})},
           {map({{"a", 9}}), map({{"a", 10}})},
           {map({{"a", 5}, {"b", 1}}), map({{"b", 0}})},  // keys first: a before b
           {map({{"a", 1}}), map({{"a", 1}, {"b", 0}})},
           {ZelkValue(ZelkPath{{2}, {}}), ZelkValue(ZelkPath{{10}, {}})},
           {ZelkValue(ZelkPath{{1, 2}, {9}}), ZelkValue(ZelkPath{{1, 2}, {10}})},
           {ZelkValue(ZelkPath{{1}, {}}), ZelkValue(ZelkPath{{1, 0}, {5}})},
           {p3, p10},
           {ZelkValue(ZelkPoint{5, -1, std::nullopt, 7203}), ZelkValue(ZelkPoint{5, 0, std::nullopt, 7203})},
           {ZelkValue(ZelkPoint{50, 0, std::nullopt, 4326}), ZelkValue(ZelkPoint{1, 0, std::nullopt, 7203})},
           {ZelkValue(ZelkPoint{1, 1, 9, 9157}), ZelkValue(ZelkPoint{1, 1, 10, 9157})},
       }) {
    EXPECT_EQ(compare_values_total(p.less, p.greater), W::less) << p.less.debug() << " " << p.greater.debug();
    EXPECT_EQ(compare_values_total(p.greater, p.less), W::greater) << p.less.debug() << " " << p.greater.debug();
  }
  EXPECT_EQ(compare_values_total(list({1, 2}), list({1.0, 2})), W::equivalent);
  // Nulls inside maps tie with each other here, so equal maps holding Null do not break a sort.
  EXPECT_EQ(compare_values_total(map({{"a", N}}), map({{"a", N}})), W::equivalent);
  EXPECT_EQ(compare_values_total(ZelkValue(ZelkPath{{1}, {}}), ZelkValue(ZelkPath{{1}, {}})), W::equivalent);
  // Same instant: the smaller offset first; then no zone before a zone.
  const ZelkValue plus1(ZelkDateTime{2024, 1, 1, 12, 0, 0, 0, 3600, std::nullopt});
  const ZelkValue utc(ZelkDateTime{2024, 1, 1, 11, 0, 0, 0, 0, std::nullopt});
  EXPECT_EQ(compare_values_total(utc, plus1), W::less);
  // Same instant and same offset of 0 as utc, so only the named zone is left to break the tie.
  ZelkDateTime zoned{2024, 1, 1, 11, 0, 0, 0, 0, store::ZoneId::lookup("UTC")};
  EXPECT_EQ(compare_values_total(utc, ZelkValue(zoned)), W::less);
  EXPECT_EQ(compare_values_total(ZelkValue(ZelkDuration{1, 0, 0, 0}), ZelkValue(ZelkDuration{0, 30, 0, 0})), W::greater);
  // 37800 seconds is 10.5 hours, which brings 30 days up to one month. Equivalent in this order
  // does not mean equal under value_eq.
  EXPECT_EQ(compare_values_total(ZelkValue(ZelkDuration{1, 0, 0, 0}), ZelkValue(ZelkDuration{0, 30, 37800, 0})), W::equivalent);
}

// Inside lists and maps a Null orders after every other value, as a Null
// sort key does: [1] < [1, null] < [null], at every depth; a Null standing
// alone still has the first rank (the sort places Null keys itself).
TEST(CompareValuesTotal, NullOrdersLastInsideListsAndMaps) {
  using W = std::weak_ordering;
  const ZelkValue ascending[] = {
      list({}),
      list({false}),
      list({1}),
      list({1, "a"}),
      list({1, list({2})}),
      list({1, list({2, N})}),
      list({1, list({N})}),
      list({1, map({{"a", 1}})}),
      list({1, map({{"a", N}})}),
      list({1, ZelkValue::node(0)}),
      list({1, N}),
      list({1, N, 0}),
      list({1, N, N}),
      list({2}),
      list({N}),
      list({N, 1}),
      list({N, N}),
  };
  // Runs all 17 × 17 pairs, so order, reversed order and self-equivalence are all checked, not
  // just neighbours.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      const W expected = i < j ? W::less : i > j ? W::greater : W::equivalent;
      EXPECT_EQ(compare_values_total(ascending[i], ascending[j]), expected)
          << ascending[i].debug() << " " << ascending[j].debug();
    }
  }
  EXPECT_EQ(compare_values_total(map({{"a", 1}}), map({{"a", N}})), W::less);
  // Key `a` decides first, and Null there ranks after 1, so the values under `b` are never
  // reached.
  EXPECT_EQ(compare_values_total(map({{"a", N}, {"b", 0}}), map({{"a", 1}, {"b", 9}})), W::greater);
  EXPECT_EQ(compare_values_total(list({N}), list({N})), W::equivalent);
  EXPECT_EQ(compare_values_total(N, false), W::less);
  EXPECT_EQ(compare_values_total(N, list({N})), W::less);
  // A strict weak order: sorting a shuffled copy gives the table back.
  std::vector<ZelkValue> shuffled(std::begin(ascending), std::end(ascending));
  // The fixed seed makes a failing order repeatable with the same standard library.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
  std::sort(shuffled.begin(), shuffled.end(),
            [](const ZelkValue& a, const ZelkValue& b) { return compare_values_total(a, b) < 0; });
  // No two table entries are equivalent, so the table itself is the only correct sorted result.
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    EXPECT_EQ(compare_values_total(shuffled[i], ascending[i]), W::equivalent) << i;
  }
}

TEST(CompareValuesTotal, NumbersOrderExactlyWithNaNLast) {
  using W = std::weak_ordering;
  const std::int64_t two53 = std::int64_t{1} << 53;
  EXPECT_EQ(compare_values_total(two53 + 1, 9007199254740992.0), W::greater);
  EXPECT_EQ(compare_values_total(kNaN, std::numeric_limits<double>::infinity()), W::greater);
  EXPECT_EQ(compare_values_total(kNaN, std::numeric_limits<std::int64_t>::max()), W::greater);
  // The sign of a NaN is ignored; otherwise NaNs could sort into separate groups.
  EXPECT_EQ(compare_values_total(kNaN, -kNaN), W::equivalent);
  EXPECT_EQ(compare_values_total(kNaN, "a"), W::less);  // still among the numbers
}

// Sorting with the total order must be sound: a strict weak order, so
// std::sort neither crashes nor leaves an unsorted result, whatever mix of
// NaN, Ints and Floats it sees (run under the sanitizers too).
TEST(CompareValuesTotal, SortsNaNIntsAndFloats) {
  std::mt19937_64 rng(42);
  const double specials[] = {kNaN, -kNaN, 0.0, -0.0, 1.0, -1.0, 9007199254740992.0, 1e300,
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity()};
  std::vector<ZelkValue> values;
  // The four sources overlap on purpose-built ties: Ints in -10..10, Floats in the same range in
  // steps of 0.5, Ints from 2^53 to 2^53 + 2, and special Floats that include 2^53.
  for (int i = 0; i < 5000; ++i) {
    switch (rng() % 4) {
      case 0: values.emplace_back(specials[rng() % std::size(specials)]); break;
      // The remainder is cast to a signed type before 10 is subtracted; in unsigned arithmetic
      // small remainders would wrap round.
      case 1: values.emplace_back(static_cast<std::int64_t>(rng() % 21) - 10); break;
      case 2: values.emplace_back(static_cast<double>(static_cast<std::int64_t>(rng() % 41) - 20) / 2); break;
      default: values.emplace_back((std::int64_t{1} << 53) + static_cast<std::int64_t>(rng() % 3)); break;
    }
  }
  // Must be strictly less: returning true for equivalent values would break the contract of
  // std::sort, whose behaviour is then undefined.
  auto less = [](const ZelkValue& a, const ZelkValue& b) { return compare_values_total(a, b) < 0; };
  std::sort(values.begin(), values.end(), less);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), less));
  // Every NaN sits after every other number.
  auto first_nan = std::find_if(values.begin(), values.end(),
                                [](const ZelkValue& v) { return v.is_float() && std::isnan(v.as_float()); });
  // From the first NaN to the end nothing but NaN may follow. With no NaN present the range is
  // empty and the check passes.
  EXPECT_TRUE(std::all_of(first_nan, values.end(),
                          [](const ZelkValue& v) { return v.is_float() && std::isnan(v.as_float()); }));
  // Transitivity of both the order and its equivalence over every triple of
  // a set that mixes the troublesome cases.
  const ZelkValue small[] = {kNaN, 1, 1.0, 1.5, -0.0, 0, (std::int64_t{1} << 53) + 1,
                             9007199254740992.0, std::numeric_limits<double>::infinity()};
  // Tries all 9³ = 729 triples, which is_sorted cannot replace because it looks only at
  // neighbours.
  for (const auto& a : small) {
    for (const auto& b : small) {
      for (const auto& c : small) {
        const auto ab = compare_values_total(a, b);
        const auto bc = compare_values_total(b, c);
        // Using <= covers equivalence as well: the same triple is also met in reverse, so a tied
        // with b and b with c forces a tied with c.
        if (ab <= 0 && bc <= 0) {
          EXPECT_TRUE(compare_values_total(a, c) <= 0) << a.debug() << b.debug() << c.debug();
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::executor
