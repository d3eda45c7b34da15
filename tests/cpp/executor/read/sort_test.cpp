// ORDER BY, its top-k bound, and the order of values it uses.
#include "executor/read/aggregate/sort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/test_util.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using L = std::vector<std::string>;

TEST(Sort, MixedKindsFollowTheTotalOrderAndNullsGoLast) {
  ReadFixture f;
  f.node({"N"});
  f.param("d", ZelkValue(store::ZelkDate{2024, 1, 1}));
  // One value of each kind, given out of order, so the result spells out the ranking: booleans,
  // numbers, strings, dates, lists, maps, nodes, and null at the end.
  const char* q =
      "MATCH (n:N) UNWIND [n, null, {a: 1}, [1], $d, 'a', 3, 2.5, -5, true, false] AS x "
      "RETURN x ORDER BY x";
  EXPECT_EQ(f.lines(q), (L{"false", "true", "-5", "2.5", "3", "'a'", "date('2024-01-01')",
                           "[1]", "{a: 1}", "(#0:N)", "null"}));
  // DESC reverses the place of null too: it moves from last to first.
  EXPECT_EQ(f.lines("UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC"), (L{"null", "2", "1"}));
  // A Null in the first item decides before the second item is looked at.
  EXPECT_EQ(f.lines("UNWIND [[null, 1], [1, 9], [1, 2]] AS p RETURN p ORDER BY p[0], p[1]"),
            (L{"[1, 2]", "[1, 9]", "[null, 1]"}));
}

TEST(Sort, EqualKeysKeepTheirOrderAndNumbersCompareExactly) {
  ReadFixture f;
  // The keys 1, 1.0 and 1 are equal, so 'a', 'b' and 'd' stay in input order behind the smaller
  // key 0.
  EXPECT_EQ(f.lines("UNWIND [[1, 'a'], [1.0, 'b'], [0, 'c'], [1, 'd']] AS p RETURN p[1] AS t ORDER BY p[0]"),
            (L{"'c'", "'a'", "'b'", "'d'"}));
  // The limit cuts through the tie. It has to drop 'd', the last of the equal rows, as a stable
  // full sort would.
  EXPECT_EQ(f.lines("UNWIND [[1, 'a'], [1.0, 'b'], [0, 'c'], [1, 'd']] AS p RETURN p[1] AS t ORDER BY p[0] "
                    "LIMIT 3"),
            (L{"'c'", "'a'", "'b'"}));
  // Turned into Floats both values would be 9007199254740992 and tie, leaving the input order. The
  // expected swap shows that the Int and the Float are compared exactly.
  EXPECT_EQ(f.lines("UNWIND [9007199254740993, 9007199254740992.0] AS x RETURN x ORDER BY x"),
            (L{"9007199254740992.0", "9007199254740993"}));
  // Lists element by element, a proper prefix first.
  EXPECT_EQ(f.lines("UNWIND [[10], [9], [1], [1, 2]] AS x RETURN x ORDER BY x"),
            (L{"[1]", "[1, 2]", "[9]", "[10]"}));
}

TEST(Sort, NotANumberHasAPlace) {
  ReadFixture f;
  f.param("nan", ZelkValue(std::nan("")));
  // NaN sorts after every other number and before strings, and two NaNs rank as equal.
  const L expected{"0.5", "1", "2", "NaN", "NaN", "'s'"};
  EXPECT_EQ(f.lines("UNWIND [1, $nan, 'a', 0.5, $nan, 2] AS x WITH x ORDER BY x "
                    "RETURN CASE WHEN x = 'a' THEN 's' ELSE x END AS y"),
            expected);
  // The top-k path must agree about NaN: with five rows kept it is the string that falls out.
  EXPECT_EQ(f.lines("UNWIND [1, $nan, 'a', 0.5, $nan, 2] AS x WITH x ORDER BY x LIMIT 5 "
                    "RETURN CASE WHEN x = 'a' THEN 's' ELSE x END AS y"),
            (L{"0.5", "1", "2", "NaN", "NaN"}));
}

TEST(Sort, TopKEqualsAFullSortThenALimit) {
  ReadFixture f;
  // A deterministic spread of keys with many duplicates and Nulls.
  ZelkValue::List items;
  // A fixed seed and wrapping 64-bit arithmetic give the same keys on every run, so a failure can
  // be repeated.
  std::uint64_t x = 12345;
  for (int i = 0; i < 700; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const int key = static_cast<int>((x >> 33) % 40);
    ValueMap m;
    m.insert_or_assign("i", ZelkValue(std::int64_t{i}));
    // Key 0 becomes null, multiples of 3 become Floats and the rest Ints, all halved. Ties thus
    // occur across types: 6 gives 3.0 and 7 gives 3.
    m.insert_or_assign("k", key == 0 ? ZelkValue() : (key % 3 == 0 ? ZelkValue(key / 2.0) : ZelkValue(std::int64_t{key / 2})));
    items.push_back(ZelkValue(std::move(m)));
  }
  f.param("rows", ZelkValue(std::move(items)));
  for (const char* dir : {"", " DESC"}) {
    // The full sort serves as the reference. Returning i and not the key reveals which of several
    // tied rows was kept, and in what order.
    const L all = f.lines(std::string("UNWIND $rows AS r RETURN r.i AS i ORDER BY r.k") + dir);
    ASSERT_EQ(all.size(), 700u);
    for (int skip : {0, 3}) {
      for (int k : {0, 1, 2, 5, 63, 64, 65, 200, 1000}) {
        const std::string q = std::string("UNWIND $rows AS r RETURN r.i AS i ORDER BY r.k") + dir +
                              " SKIP " + std::to_string(skip) + " LIMIT " + std::to_string(k);
        // Both ends are capped at the 700 rows, since a limit of 1000 reaches past them.
        L expected(all.begin() + std::min<std::size_t>(skip, all.size()),
                   all.begin() + std::min<std::size_t>(skip + k, all.size()));
        EXPECT_EQ(f.lines(q), expected) << q;
      }
    }
  }
}

TEST(Sort, KeyErrorsFailTheStatement) {
  ReadFixture f;
  EXPECT_EQ(f.error("UNWIND [1, 0] AS x RETURN x ORDER BY 1 / x"), "integer division by zero");
  // A limit does not excuse a row from having its key computed, even when one row is all there is.
  EXPECT_EQ(f.error("UNWIND [0] AS x RETURN x ORDER BY 1 / x LIMIT 1"), "integer division by zero");
}

TEST(Sort, RowBound) {
  EvalFixture ev;
  auto bound = [&](std::optional<std::size_t> top_k, std::optional<ResolvedExpr> skip,
                   ResolvedExpr limit) {
    return sort_row_bound(top_k, compiler::SortLimit{std::move(skip), std::move(limit)}, ev.ctx());
  };
  // The bound is skip plus limit, 2 + 3 = 5, because the sort must also keep the rows that are
  // skipped afterwards.
  EXPECT_EQ(bound(std::nullopt, lit(2), lit(3)), std::optional<std::size_t>(5));
  EXPECT_EQ(bound(std::nullopt, std::nullopt, lit(0)), std::optional<std::size_t>(0));
  // A limit that is not a number gives no bound, so the sort keeps everything; a negative one
  // below is treated as 0.
  EXPECT_EQ(bound(std::nullopt, std::nullopt, lits("x")), std::nullopt);
  EXPECT_EQ(bound(std::nullopt, std::nullopt, lit(-4)), std::optional<std::size_t>(0));
  // With both a top-k and a limit the smaller one holds, 3 against 10.
  EXPECT_EQ(bound(std::optional<std::size_t>(3), std::nullopt, lit(10)), std::optional<std::size_t>(3));
  // An unusable skip adds nothing: the limit's 2 is taken alone and beats the top-k of 7.
  EXPECT_EQ(bound(std::optional<std::size_t>(7), lits("x"), lit(2)), std::optional<std::size_t>(2));
  EXPECT_EQ(sort_row_bound(std::optional<std::size_t>(4), std::nullopt, ev.ctx()), std::optional<std::size_t>(4));
}

TEST(Sort, VectorFormKeepsEveryRowInOrder) {
  EvalFixture ev;
  std::vector<Row> rows(3);
  rows[0].insert(VarId(0), ZelkValue(std::int64_t{3}));
  rows[1].insert(VarId(0), ZelkValue(std::int64_t{1}));
  rows[2].insert(VarId(0), ZelkValue(std::int64_t{2}));
  std::vector<analyzer::ResolvedSortItem> items{{var(0), analyzer::SortDirection::Desc}};
  // Without a bound no row may be lost; the descending item puts 3 first and 1 last.
  auto out = sort_rows_with_top_k(std::move(rows), items, ev.ctx(), std::nullopt);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(out->at(0).get(VarId(0))->as_int(), 3);
  EXPECT_EQ(out->at(2).get(VarId(0))->as_int(), 1);
}

TEST(Sort, TopKOverAProjectionGivesTheFirstRowsOfTheFullSort) {
  ReadFixture f;
  // Ties, missing keys, keys of several kinds and more rows than a cut.
  for (int i = 0; i < 500; ++i) {
    Props props = {{"i", std::int64_t{i}}};
    // The remainder takes at most 23 values over 500 nodes, so ties are frequent. Multiples of 7
    // get no integer key, and most of them no k at all.
    if (i % 7 != 0) props.push_back({"k", std::int64_t{(i * 37) % 23}});
    if (i % 11 == 0) props.push_back({"k", store::PropertyValue("s" + std::to_string(i % 3))});
    if (i % 13 == 0) props.push_back({"k", 2.5});
    f.node({i % 2 == 0 ? "A" : "B"}, props);
  }
  struct Case {
    std::string order;  // the query without its LIMIT
    std::size_t limit;
  };
  // Some orders end in a tie-breaker, while others leave ties to input order, which the bounded
  // sort must reproduce as well. The cases also sort by a value that is not returned, by whole
  // nodes and by a count.
  for (const Case& c : std::vector<Case>{
           {"MATCH (n) RETURN n.i AS i, n.k AS k ORDER BY k DESC, i", 10},
           {"MATCH (n) RETURN n.i AS i, n.k AS k ORDER BY k, i DESC", 70},
           {"MATCH (n) RETURN n.i AS i, n.k AS k ORDER BY k", 25},
           {"MATCH (n:A) RETURN n.i AS i ORDER BY n.k DESC", 9},
           {"MATCH (n) WHERE n.i > 3 WITH n, n.k AS k ORDER BY k, n.i RETURN n.i AS i", 12},
           {"MATCH (n) RETURN n.i AS i, n AS m ORDER BY m DESC", 5},
           {"MATCH (n) RETURN n.k AS k, count(*) AS c ORDER BY c DESC, k", 3},
       }) {
    const std::vector<std::string> all = f.lines(c.order);
    // Makes sure that the limit really cuts something off; otherwise both queries would return the
    // same rows anyway.
    ASSERT_GT(all.size(), c.limit) << c.order;
    const std::vector<std::string> want(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.limit));
    EXPECT_EQ(f.lines(c.order + " LIMIT " + std::to_string(c.limit)), want) << c.order;
    // Skipping 2 and taking limit - 2 must end at the same row as before. The subtraction is
    // unsigned, so a case needs a limit of at least 2.
    EXPECT_EQ(f.lines(c.order + " SKIP 2 LIMIT " + std::to_string(c.limit - 2)),
              std::vector<std::string>(want.begin() + 2, want.end()))
        << c.order;
  }
  // An item that can fail is evaluated for every row, kept or not.
  EXPECT_EQ(f.error("MATCH (n) RETURN n.i AS i, 10 / (n.i - 400) AS q ORDER BY i LIMIT 3"),
            "integer division by zero");
  // A limit of 0 gives no rows and no error.
  EXPECT_EQ(f.lines("MATCH (n) RETURN n.i AS i ORDER BY i LIMIT 0"), (L{}));
}

}  // namespace
}  // namespace zelk::executor::test
