// The `list` namespace's ordering, numeric reductions and random orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/clock_rng.hpp"
#include "executor/eval/builtins/lists/list_order.hpp"
#include "executor/eval/builtins/lists/list_random.hpp"
#include "executor/eval/compare.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

// Checks how lists are sorted, reduced to one number, scanned, shuffled and combined. Fixed tables
// go through `call_ok` and overflows through `call_error`, while `compare_values_total` serves as
// the reference that sort, min and max are measured against. Random lists then test the same order
// on mixed kinds. Shuffling and sampling are pinned exactly when a seeded generator is passed in,
// and only by their contents when the dispatcher supplies the randomness.
const ZelkValue kNull;
const ZelkValue kEmpty = list({});
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// NaN is not equal to itself, so `EXPECT_EQ` cannot confirm it; the tests below use `std::isnan`,
// the total order or debug text instead.
const double kNan = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// A call by full name and its expected result. The unnamed namespace keeps this type local, so
// another test file may define its own `Case`.
struct Case {
  std::string_view name;
  std::vector<ZelkValue> args;
  ZelkValue want;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(call_ok(c.name, c.args), c.want) << c.name << " " << ZelkValue(c.args).debug();
  }
}

// list.min and list.max pick the ends of what list.sort gives (Nulls aside):
// one total order for the three, the order of ORDER BY.
TEST(ListOrdering, MinMaxAndSortAgreeWithTheTotalOrder) {
  // Each list has at least one element that is not Null, which `front()` and `back()` below rely
  // on. Between them they mix kinds, hold a NaN, nest lists of different lengths, compare maps and
  // tie 1 with 1.0.
  const std::vector<ZelkValue> lists = {
      list({1, "z", 2}),
      list({"z", 1, "a", kNull}),
      list({1, kNan, 3}),
      list({list({10}), list({2}), list({2, 1}), list({})}),
      list({map({{"b", 1}}), map({{"a", 2}}), map({{"a", 1}, {"b", 0}})}),
      list({true, 1, "1", list({1}), kNull, 1.0}),
  };
  for (const ZelkValue& l : lists) {
    const ZelkValue sorted = call_ok("list.sort", {l});
    ASSERT_TRUE(sorted.is_list()) << l.debug();
    // Nulls are sorted along with the rest but passed over by min and max, so they are taken out
    // before the ends are compared.
    std::vector<ZelkValue> present;
    for (const ZelkValue& e : sorted.as_list()) {
      if (!e.is_null()) present.push_back(e);
    }
    for (std::size_t i = 1; i < sorted.as_list().size(); ++i) {
      // Checking neighbours is enough, since a total order is transitive.
      EXPECT_TRUE(compare_values_total(sorted.as_list()[i - 1], sorted.as_list()[i]) <= 0) << sorted.debug();
    }
    ASSERT_FALSE(present.empty());
    // Compared by the total order and not by `==`: in the list with NaN the maximum is NaN itself,
    // which `==` would reject.
    EXPECT_TRUE(compare_values_total(call_ok("list.min", {l}), present.front()) == 0) << l.debug();
    EXPECT_TRUE(compare_values_total(call_ok("list.max", {l}), present.back()) == 0) << l.debug();
  }
}

TEST(ListOrdering, SortAndExtremes) {
  // Only "desc", in any case, reverses the order; any other second argument, "descending"
  // included, sorts ascending. Ties go to the first element, so the minimum of 2, 1 and 1.0 is the
  // Int 1. A list that is a prefix of another comes first, so [2] is below [2, 1], and [10] is
  // above both because elements compare as numbers.
  expect_cases({
      {"list.sort", {list({3, kNull, 1, 2.5})}, list({kNull, 1, 2.5, 3})},
      {"list.sort", {list({3, kNull, 1, 2.5}), "DESC"}, list({3, 2.5, 1, kNull})},
      {"list.sort", {list({3, 1, 2}), "dEsC"}, list({3, 2, 1})},
      {"list.sort", {list({3, 1, 2}), "asc"}, list({1, 2, 3})},
      {"list.sort", {list({3, 1, 2}), "descending"}, list({1, 2, 3})},
      {"list.sort", {list({3, 1, 2}), kNull}, list({1, 2, 3})},
      {"list.sort", {list({3, 1, 2}), 1}, list({1, 2, 3})},
      {"list.sort", {list({"b", "B", "a"})}, list({"B", "a", "b"})},
      {"list.sort", {list({true, false, true})}, list({false, true, true})},
      // Equal elements keep their order, and descending reverses it.
      {"list.sort", {list({1.0, 1, 0})}, list({0, 1.0, 1})},
      {"list.sort", {list({1.0, 1, 0}), "desc"}, list({1, 1.0, 0})},
      {"list.sort", {kEmpty}, kEmpty},
      {"list.sort", {"cba"}, kNull},
      {"list.min", {list({kNull, 2, 1, 1.0})}, 1},
      {"list.max", {list({kNull, kNull})}, kNull},
      {"list.min", {kEmpty}, kNull},
      {"list.max", {list({1, 3.5, 3})}, 3.5},
      {"list.max", {list({"a", "b", "ab"})}, "b"},
      // Values of different kinds order by the rank of their kinds, NaN
      // after every other number, lists element by element.
      {"list.max", {list({1, "z", 2})}, "z"},
      {"list.min", {list({"z", 1, "a"})}, 1},
      {"list.min", {list({1, kNan, 3})}, 1},
      {"list.max", {list({list({1}), list({2})})}, list({2})},
      {"list.max", {list({list({2}), list({2, 1}), list({10})})}, list({10})},
      {"list.min", {list({list({2, 1}), list({2})})}, list({2})},
      {"list.min", {1}, kNull},
  });
  // An Int is placed exactly against a Float: 2^53 + 1 sorts after 2^53.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  const double big_float = 9007199254740992.0;
  EXPECT_EQ(call_ok("list.sort", {list({big, big_float})}), list({big_float, big}));
}

TEST(ListOrdering, SortPlacesMixedKindsNanAndNullDeterministically) {
  const ZelkValue mixed = list({"b", kNan, 2, kNull, list({1}), 1.5, true, kNan, map({{"a", 1}}), -kInf, "a",
                                kNull, false, list({0})});
  // The order of kinds read off directly: Null, Bool, numbers with NaN last, String, list, map.
  // Int and Float share one rank and mix by value.
  const ZelkValue want = list({kNull, kNull, false, true, -kInf, 1.5, 2, kNan, kNan, "a", "b", list({0}),
                               list({1}), map({{"a", 1}})});
  const ZelkValue sorted = call_ok("list.sort", {mixed});
  ASSERT_TRUE(sorted.is_list());
  ASSERT_EQ(sorted.as_list().size(), want.as_list().size());
  for (std::size_t i = 0; i < sorted.as_list().size(); ++i) {
    const ZelkValue& got = sorted.as_list()[i];
    const ZelkValue& expected = want.as_list()[i];
    // A NaN needs its own branch because it would fail `EXPECT_EQ` even in the right place.
    if (expected.is_float() && std::isnan(expected.as_float())) {
      EXPECT_TRUE(got.is_float() && std::isnan(got.as_float())) << i << " " << got.debug();
    } else {
      EXPECT_EQ(got, expected) << i;
    }
  }
}

// Random lists mixing every kind the ordering treats specially: each sort
// must finish, keep every element, and leave them ordered under the total
// order. Meant to run under the sanitizers as well.
TEST(ListOrdering, SortOfRandomMixedListsIsCompleteAndOrdered) {
  // The fixed seed makes each run draw the same lists, so a failure can be repeated.
  std::mt19937_64 gen(12345);
  // The pool has ties (0, 0.0 and -0.0), NaN both bare and inside containers, and Ints at the ends
  // of the range, where an inconsistent comparison would break a sort.
  const std::vector<ZelkValue> pool{kNull, true, false, 0, -7, kMax, kMin, 0.0, -0.0, 2.5, kNan, kInf,
                                    -kInf, "", "a", "B", list({}), list({kNan}), list({1, kNull}),
                                    map({{"k", kNan}}), ZelkValue(ZelkDuration{})};
  for (int round = 0; round < 200; ++round) {
    ZelkValue::List items;
    // Lengths run from 0 to 79, so empty and one-element lists occur too; the neighbour check
    // below then has no pairs to look at.
    const std::size_t n = gen() % 80;
    for (std::size_t i = 0; i < n; ++i) items.push_back(pool[gen() % pool.size()]);
    const ZelkValue input(items);
    for (const char* direction : {"asc", "desc"}) {
      const ZelkValue out = call_ok("list.sort", {input, direction});
      ASSERT_TRUE(out.is_list());
      ASSERT_EQ(out.as_list().size(), n);
      // The first letter is enough to tell the two directions of this loop apart.
      const bool desc = direction[0] == 'd';
      for (std::size_t i = 1; i < n; ++i) {
        const auto o = compare_values_total(out.as_list()[i - 1], out.as_list()[i]);
        EXPECT_TRUE(desc ? o >= 0 : o <= 0) << input.debug();
      }
      // Same multiset: each input element is matched by debug text.
      std::vector<std::string> a;
      std::vector<std::string> b;
      for (const ZelkValue& v : items) a.push_back(v.debug());
      for (const ZelkValue& v : out.as_list()) b.push_back(v.debug());
      // Sorting both sets of texts removes the order and leaves how often each element occurs.
      // Text also lets NaN match NaN.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    }
    // The other ordering functions finish on the same input.
    call_ok("list.min", {input});
    call_ok("list.max", {input});
    call_ok("list.median", {input});
  }
}

TEST(ListAggregates, SumAndProduct) {
  // Nulls are skipped, and a String or Bool makes the result Null. With no numbers the sum is 0
  // and the product 1. Once a Float is met the running value is a Float, so kMax, 1.0, 1 rounds to
  // 2^63 where Ints alone would overflow.
  expect_cases({
      {"list.sum", {list({1, kNull, 2})}, 3},
      {"list.sum", {list({1, 2.5})}, 3.5},
      {"list.sum", {list({2.5, 1})}, 3.5},
      {"list.sum", {kEmpty}, 0},
      {"list.sum", {list({kNull})}, 0},
      {"list.sum", {list({1, "a"})}, kNull},
      {"list.sum", {list({1, true})}, kNull},
      {"list.sum", {kNull}, kNull},
      {"list.product", {kEmpty}, 1},
      {"list.product", {list({2, 3, kNull, 4})}, 24},
      {"list.product", {list({2, 0.5})}, 1.0},
      {"list.product", {list({kMax, -1})}, -kMax},
      // Past an Int overflow point, float mode carries on without error.
      {"list.sum", {list({kMax, 1.0, 1})}, 9223372036854775808.0 + 1.0},
  });
  EXPECT_EQ(call_error("list.sum", {list({kMax, 1})}), "list.sum overflowed");
  // Elements are added in order: kMin - 1 overflows as Ints before the 2.0 is reached, so a later
  // Float does not rescue the sum.
  EXPECT_EQ(call_error("list.sum", {list({kMin, -1, 2.0})}), "list.sum overflowed");
  // The negation of kMin is 2^63, one past kMax.
  EXPECT_EQ(call_error("list.product", {list({kMin, -1})}), "list.product overflowed");
  // A non-number before the overflow gives Null without an error.
  EXPECT_EQ(call_ok("list.sum", {list({"x", kMax, 1})}), kNull);
}

TEST(ListAggregates, MeanDeviationMedian) {
  // The deviation divides by n - 1: the eight values have mean 5 and squared differences adding up
  // to 32, hence 32 / 7. A single number would divide by zero and gives Null. An even count takes
  // the mean of the middle two, here 2 and 3, and with NaN sorted last the middle of 1, 3, NaN is
  // 3.
  expect_cases({
      {"list.avg", {list({1, 2})}, 1.5},
      {"list.avg", {list({kNull})}, kNull},
      {"list.avg", {kEmpty}, kNull},
      {"list.avg", {list({1, "2"})}, kNull},
      {"list.stdev", {list({2, 4, 4, 4, 5, 5, 7, 9})}, std::sqrt(32.0 / 7.0)},
      {"list.stdev", {list({5})}, kNull},
      {"list.stdev", {list({5, kNull})}, kNull},
      {"list.stdev", {list({1, 1})}, 0.0},
      {"list.median", {list({3, 1, 2})}, 2.0},
      {"list.median", {list({4, 1, 3, 2})}, 2.5},
      {"list.median", {list({kNull, 7})}, 7.0},
      {"list.median", {list({kNull})}, kNull},
      {"list.median", {list({1, list({})})}, kNull},
      // NaN sorts after every other number.
      {"list.median", {list({kNan, 1, 3})}, 3.0},
      {"list.median", {list({kInf, 1, -kInf})}, 1.0},
  });
  EXPECT_TRUE(std::isnan(call_ok("list.avg", {list({1, kNan})}).as_float()));
}

TEST(ListAggregates, Scan) {
  // Each number yields the running result so far; a Null yields nothing, so the output can be
  // shorter than the input. The operation is needed only from the second number on, which is why
  // an unknown name passes with one element and gives Null with two. Once a Float is involved,
  // later results stay Float, as the final 1.0 of the first mixed minimum shows.
  expect_cases({
      {"list.scan", {list({1, 2, 3}), "sum"}, list({1, 3, 6})},
      {"list.scan", {list({1, kNull, 2.5}), "sum"}, list({1, 3.5})},
      {"list.scan", {list({3, 1, 2}), "min"}, list({3, 1, 1})},
      {"list.scan", {list({1, 3, 2}), "max"}, list({1, 3, 3})},
      {"list.scan", {list({2, 3, 4}), "product"}, list({2, 6, 24})},
      {"list.scan", {list({5}), "nope"}, list({5})},
      {"list.scan", {list({5, 6}), "nope"}, kNull},
      {"list.scan", {list({5, 6}), "SUM"}, kNull},
      {"list.scan", {kEmpty, "sum"}, kEmpty},
      {"list.scan", {list({1, 2}), kNull}, kNull},
      {"list.scan", {list({1, "a"}), "sum"}, kNull},
      {"list.scan", {list({2, 1.5, 1}), "min"}, list({2, 1.5, 1.0})},
      {"list.scan", {list({1.0, 2}), "sum"}, list({1.0, 3.0})},
      // min and max pass over a NaN operand.
      {"list.scan", {list({1.0, kNan, 0.5}), "min"}, list({1.0, 1.0, 0.5})},
  });
  // The message names the operation as well as the builtin, so the two overflows can be told
  // apart.
  EXPECT_EQ(call_error("list.scan", {list({kMax, 1}), "sum"}), "list.scan sum overflowed");
  EXPECT_EQ(call_error("list.scan", {list({kMax, 2}), "product"}), "list.scan product overflowed");
}

TEST(ListRandom, ShuffleAndSampleFollowTheInjectedGenerator) {
  using builtins::ClockSeededGenerator;
  const std::vector<ZelkValue> five{list({1, 2, 3, 4, 5})};
  // Two generators with one seed must give the same shuffle. Each keeps its own state, so the
  // calls do not disturb one another.
  ClockSeededGenerator a(42);
  ClockSeededGenerator b(42);
  // Positions swapped from the end: j = next output mod i for i = n..2.
  EXPECT_EQ(builtins::list::shuffle(five, a), list({2, 5, 3, 1, 4}));
  EXPECT_EQ(builtins::list::shuffle(five, b), list({2, 5, 3, 1, 4}));
  ClockSeededGenerator c(7);
  const std::vector<ZelkValue> six{list({0, 1, 2, 3, 4, 5}), 3};
  // Three of six elements. The exact result depends on how many numbers are drawn and in which
  // order, so a change to either shows up here.
  EXPECT_EQ(builtins::list::sample(six, c), list({1, 3, 5}));
  ClockSeededGenerator d(1);
  EXPECT_EQ(builtins::list::shuffle(std::vector<ZelkValue>{list({"a", "b", "c"})}, d), list({"a", "c", "b"}));
}

TEST(ListRandom, ShuffleAndSampleThroughTheDispatcher) {
  const ZelkValue three = list({1, 2, 3});
  // The generator is not under the test's control here, so the order is left open and only the
  // contents are compared. A count of 5 from three elements gives all three once: sampling does
  // not put elements back.
  for (const ZelkValue& out : {call_ok("list.shuffle", {three}), call_ok("list.sample", {three, 5})}) {
    ASSERT_TRUE(out.is_list());
    EXPECT_TRUE(call_ok("list.equal_unordered", {out, three}).as_bool()) << out.debug();
  }
  // A count of zero or less draws nothing and gives an empty list, while a first argument that is
  // no list gives Null.
  expect_cases({
      {"list.shuffle", {kEmpty}, kEmpty},
      {"list.shuffle", {kNull}, kNull},
      {"list.sample", {three, -1}, kEmpty},
      {"list.sample", {three, 0}, kEmpty},
      {"list.sample", {kEmpty, 3}, kEmpty},
      {"list.sample", {"abc", 1}, kNull},
  });
  // Absent or non-Int counts draw one element.
  for (const ZelkValue& out : {call_ok("list.sample", {three}), call_ok("list.sample", {three, 2.0})}) {
    ASSERT_TRUE(out.is_list());
    // Asserted before the element is read, since indexing an empty list would be out of bounds.
    ASSERT_EQ(out.as_list().size(), 1u);
    EXPECT_TRUE(call_ok("list.contains", {three, out.as_list()[0]}).as_bool());
  }
}

TEST(ListOrdering, Combinations) {
  // Combinations come in order of position, and elements keep their order within each one. There
  // is exactly one way to choose nothing, so size 0 gives a list holding one empty list, even for
  // an empty input. A negative size or one above the length gives no combinations.
  expect_cases({
      {"list.combinations", {list({1, 2, 3}), 2}, list({list({1, 2}), list({1, 3}), list({2, 3})})},
      {"list.combinations", {list({1, 2, 3}), 0}, list({kEmpty})},
      {"list.combinations", {kEmpty, 0}, list({kEmpty})},
      {"list.combinations", {list({1, 2, 3}), 4}, kEmpty},
      {"list.combinations", {list({1, 2, 3}), -1}, kEmpty},
      {"list.combinations", {list({1, 2, 3}), 3}, list({list({1, 2, 3})})},
      {"list.combinations", {list({1, 2, 3}), 1.0}, kNull},
      {"list.combinations", {"ab", 1}, kNull},
      {"list.combinations",
       {list({"a", "b", "c", "d"}), 3},
       list({list({"a", "b", "c"}), list({"a", "b", "d"}), list({"a", "c", "d"}), list({"b", "c", "d"})})},
  });
  // 20 choose 10 is 184756. With ten elements each that is 1847560, which stays under the limit of
  // 2^24 elements.
  EXPECT_EQ(call_ok("list.combinations", {call_ok("list.range", {1, 20}), 10}).as_list().size(), 184756u);
}

}  // namespace
}  // namespace zelk::executor::test
