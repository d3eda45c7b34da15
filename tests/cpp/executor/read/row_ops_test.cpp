/*
 * Checks filtering, DISTINCT, projection, UNWIND and SKIP/LIMIT at two levels. Whole queries run
 * through ReadFixture, which gives back rendered lines or an error message, an empty message
 * meaning that the query succeeded. Single operators are called directly on hand-built rows with
 * an EvalFixture context, which reaches settings and slot contents that query text does not
 * expose. Rows bind values to numbered slots, so an expression such as var(0) reads what row_of
 * put in slot 0. Operators take their rows by move, and a failure comes back as a value in place
 * of the rows.
 */
#include "executor/read/row_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/deadline.hpp"
#include "read_support.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using analyzer::ResolvedProjection;

// The result is written to slot `out`, which is where a later item or an assertion has to look for
// it; the name is just the column's label.
ResolvedProjection item(ResolvedExpr expr, std::uint32_t out, const char* name) {
  ResolvedProjection p;
  p.expr = std::move(expr);
  p.output = VarId(out);
  p.name = std::make_shared<const std::string>(name);
  return p;
}

// Binds a single slot, so an expression that reads any other slot finds nothing in this row.
Row row_of(std::uint32_t var, ZelkValue v) {
  Row r;
  r.insert(VarId(var), std::move(v));
  return r;
}

TEST(RowOps, FilterKeepsEverythingButNullAndFalse) {
  ReadFixture f;
  // Non-boolean values pass: a number, a string and even the list [0] are kept, so four of the six
  // values survive, in input order.
  EXPECT_EQ(f.lines("UNWIND [1, 'a', true, [0], null, false] AS x WITH x WHERE x RETURN x"),
            (std::vector<std::string>{"1", "'a'", "true", "[0]"}));
}

TEST(RowOps, DistinctKeepsFirstOccurrences) {
  ReadFixture f;
  // 1.0 is the value 1 met first.
  EXPECT_EQ(f.lines("UNWIND [1, 2, 1, 1.0] AS x RETURN DISTINCT x"), (std::vector<std::string>{"1", "2"}));
  // Equality ignores Int versus Float, also inside lists, and the sign of zero. The first value
  // met keeps its own form: 2 is dropped in favour of 2.0, [1] in favour of [1.0], and 0 in favour
  // of -0.0.
  EXPECT_EQ(f.lines("UNWIND [2.0, [1.0], 2, [1], -0.0, 0] AS x RETURN DISTINCT x"),
            (std::vector<std::string>{"2.0", "[1.0]", "-0.0"}));
  // Whole projected rows are compared, not single columns. Index 1 is past the end of [2], which
  // gives null rather than an error.
  EXPECT_EQ(f.lines("UNWIND [[1, 'a'], [1, 'a'], [2]] AS x RETURN DISTINCT x[0] AS a, x[1] AS b"),
            (std::vector<std::string>{"1 | 'a'", "2 | null"}));
}

TEST(RowOps, ProjectionReadsTheInputRowUnlessItKeepsTheRow) {
  EvalFixture ev;
  compiler::ProjectionExec op;
  // Item 0 writes 10 to slot 0 and item 1 adds 1 to slot 0, so item 1's result shows which row it
  // read: 1 + 1 = 2 from the input, or 10 + 1 = 11 from the row being built.
  op.items.push_back(item(lit(10), 0, "a"));
  op.items.push_back(item(bin(var(0), BinaryOp::Add, lit(1)), 1, "b"));
  std::vector<Row> in;
  in.push_back(row_of(0, ZelkValue(std::int64_t{1})));
  auto fresh = project_rows_checked(std::move(in), op, ev.ctx());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->at(0).get(VarId(1))->as_int(), 2);  // read the input's 1

  // With this flag the items extend the row they read from, so their order matters: an item sees
  // what the items before it wrote.
  op.include_existing = true;
  // The first call consumed `in`, so the second needs an input of its own.
  std::vector<Row> in2;
  in2.push_back(row_of(0, ZelkValue(std::int64_t{1})));
  auto kept = project_rows_checked(std::move(in2), op, ev.ctx());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->at(0).get(VarId(1))->as_int(), 11);  // read the new 10
}

TEST(RowOps, ProjectionErrorsEndTheOperator) {
  EvalFixture ev;
  compiler::ProjectionExec op;
  // The first row divides by 1 and succeeds, the second divides by 0. The call as a whole must
  // return the error and not the one row already computed.
  op.items.push_back(item(bin(lit(1), BinaryOp::Div, var(0)), 1, "q"));
  std::vector<Row> in;
  in.push_back(row_of(0, ZelkValue(std::int64_t{1})));
  in.push_back(row_of(0, ZelkValue(std::int64_t{0})));
  auto out = project_rows_checked(std::move(in), op, ev.ctx());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), ExecutorError::Kind::RuntimeError);
  EXPECT_EQ(out.error().display(), "integer division by zero");
}

TEST(RowOps, UnwindShapes) {
  ReadFixture f;
  // Null counts as an empty list here: no row comes out, and no error either.
  EXPECT_TRUE(f.lines("UNWIND null AS x RETURN x").empty());
  EXPECT_TRUE(f.lines("UNWIND [] AS x RETURN x").empty());
  EXPECT_EQ(f.lines("UNWIND [1, 2] AS x RETURN x"), (std::vector<std::string>{"1", "2"}));
  // A value that is not a list unwinds as if it were a list of one element.
  EXPECT_EQ(f.lines("UNWIND 5 AS x RETURN x"), (std::vector<std::string>{"5"}));
  // The second UNWIND runs once for each row of the first and can read its x, so the rows for x =
  // 1 all come before those for x = 2.
  EXPECT_EQ(f.lines("UNWIND [1, 2] AS x UNWIND [x, x * 10] AS y RETURN x, y"),
            (std::vector<std::string>{"1 | 1", "1 | 10", "2 | 2", "2 | 20"}));
}

TEST(RowOps, UnwindIntoANamedSlotKeepsItsName) {
  EvalFixture ev;
  compiler::UnwindExec op;
  op.expr = list_expr({lit(1), lit(2)});
  op.alias = VarId(0);
  Row r;
  // The slot already has a column name, with a null value. UNWIND must replace the value and leave
  // the name, so the second output row holds 2 under the name "a".
  r.set_named(VarId(0), std::make_shared<const std::string>("a"), SlotValue::make(ZelkValue()));
  std::vector<Row> in;
  in.push_back(std::move(r));
  auto out = unwind_rows(std::move(in), op, ev.ctx());
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(*out->at(1).entry(VarId(0))->column_name(), "a");
  EXPECT_EQ(out->at(1).get(VarId(0))->as_int(), 2);
}

TEST(RowOps, SkipAndLimit) {
  ReadFixture f;
  // SKIP applies before LIMIT: 'a' is dropped first, then one row is let through.
  EXPECT_EQ(f.lines("UNWIND ['a', 'b', 'c'] AS x RETURN x SKIP 1 LIMIT 1"),
            (std::vector<std::string>{"'b'"}));
  EXPECT_TRUE(f.lines("UNWIND ['a', 'b', 'c'] AS x RETURN x LIMIT 0").empty());
  EXPECT_TRUE(f.lines("UNWIND ['a', 'b', 'c'] AS x RETURN x SKIP 10").empty());
  // A Float with a whole value is a valid count, and below -0.0 counts as zero rather than as
  // negative.
  EXPECT_EQ(f.lines("UNWIND ['a', 'b', 'c'] AS x RETURN x LIMIT 2.0"),
            (std::vector<std::string>{"'a'", "'b'"}));
  EXPECT_EQ(f.lines("UNWIND ['a', 'b', 'c'] AS x RETURN x SKIP -0.0"),
            (std::vector<std::string>{"'a'", "'b'", "'c'"}));
  struct Case {
    const char* tail;
    const char* message;
  };
  // When both counts are bad, the LIMIT is the one reported. Numbers appear in the message by
  // value, a string by its type, and the unset parameter `$p` reads as null. An error raised while
  // computing the count is passed on unchanged.
  const Case cases[] = {
      {"LIMIT 2.5", "LIMIT expects a non-negative integer, got 2.5"},
      {"SKIP -1", "SKIP expects a non-negative integer, got -1"},
      {"LIMIT null", "LIMIT expects a non-negative integer, got null"},
      {"LIMIT 'x'", "LIMIT expects a non-negative integer, got string"},
      {"SKIP -1 LIMIT -1", "LIMIT expects a non-negative integer, got -1"},
      {"LIMIT -1.5", "LIMIT expects a non-negative integer, got -1.5"},
      {"LIMIT $p", "LIMIT expects a non-negative integer, got null"},
      {"SKIP 1 / 0", "integer division by zero"},
      // A count reads no variable: refused naming it, whatever its value.
      {"LIMIT x", "LIMIT cannot read a variable (`x`): SKIP and LIMIT take literals and parameters, such as "
                  "`LIMIT 10` or `LIMIT $x`"},
      {"SKIP x - 1 LIMIT 1", "SKIP cannot read a variable (`x`): SKIP and LIMIT take literals and parameters, "
                             "such as `SKIP 10` or `SKIP $x`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.error(std::string("UNWIND [1, 2, 3] AS x RETURN x ") + c.tail), c.message) << c.tail;
  }
  // NaN and infinity are checked on the helper itself; a large whole Float is written out in
  // digits, without an exponent.
  EXPECT_EQ(describe_count(ZelkValue(std::nan(""))), "NaN");
  EXPECT_EQ(describe_count(ZelkValue(-std::numeric_limits<double>::infinity())), "-inf");
  EXPECT_EQ(describe_count(ZelkValue(1e20)), "100000000000000000000");
}

// A bad count sees only literals and parameters, so it fails before the
// input produces a row: an input that would fail itself, or take long,
// never runs.
TEST(RowOps, ABadCountFailsBeforeTheInputRuns) {
  ReadFixture f;
  // Forty nodes make 40 * 40 * 40 = 64000 combinations for the three-way MATCH below, work that a
  // bad LIMIT must prevent.
  for (int i = 0; i < 40; ++i) f.node({"N"}, {{"x", std::int64_t{i}}});
  f.param("lim", ZelkValue(-3));
  // The inputs with a division would fail on their own, by x = 0 or by a and b being the same
  // node. Seeing the count's message instead shows that the count was checked first.
  const std::pair<const char*, const char*> cases[] = {
      {"UNWIND [1, 0] AS x RETURN 1 / x AS y LIMIT -1", "LIMIT expects a non-negative integer, got -1"},
      {"UNWIND [1, 0] AS x RETURN 1 / x AS y SKIP -2", "SKIP expects a non-negative integer, got -2"},
      {"MATCH (a), (b), (c) RETURN a ORDER BY a.x LIMIT -1", "LIMIT expects a non-negative integer, got -1"},
      {"MATCH (a), (b) WITH a, b WHERE 1 / (a.x - b.x) > 0 RETURN a LIMIT $lim",
       "LIMIT expects a non-negative integer, got -3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(f.error(text), message) << text;
}

// Counts the rows it is given; each answers Taken.
class CountingSink final : public RowSink {
 public:
  // The row is left unread, so the test can push the same empty Row again and again.
  Step push(Row&) override {
    ++rows;
    return Step::Taken;
  }
  std::uint64_t rows = 0;
};

TEST(RowOps, ALimitStopsItsInputOnceItHasItsRows) {
  // The last row it needs answers Stop with no error: whoever runs its
  // input takes that for the end (finished()).
  CountingSink down;
  // Skip 2, limit 3: pushes one and two are skipped and answer Kept, three and four are passed on.
  // The fifth is passed on as well, and its answer is already Stop, so no sixth row has to be
  // computed to find the end.
  LimitSink limit(2, 3, down);
  Row row;
  std::vector<Step> steps;
  for (int i = 0; i < 5; ++i) steps.push_back(limit.push(row));
  EXPECT_EQ(steps, (std::vector<Step>{Step::Kept, Step::Kept, Step::Taken, Step::Taken, Step::Stop}));
  EXPECT_TRUE(limit.finished());
  // Checked before the next sinks are built, since they push into the same counter.
  EXPECT_EQ(down.rows, 3u);
  // SKIP 2 LIMIT 0 sees the skipped rows, then stops; LIMIT 0 alone is
  // finished before any row; no LIMIT never stops.
  LimitSink skips(2, 0, down);
  EXPECT_EQ(skips.push(row), Step::Kept);
  EXPECT_EQ(skips.push(row), Step::Stop);
  EXPECT_TRUE(LimitSink(0, 0, down).finished());
  // The all-ones count stands for a missing LIMIT. Adding the skip of 5 to it would wrap round to
  // 4, so a stop point computed as that plain sum would end this sink early.
  LimitSink unbounded(5, ~std::uint64_t{0}, down);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(unbounded.push(row), i < 5 ? Step::Kept : Step::Taken);
  EXPECT_FALSE(unbounded.finished());
  // On the read executor's road a row past the limit is never computed,
  // below OPTIONAL MATCHes and CALLs too, and LIMIT 0 runs nothing.
  ReadFixture f;
  f.node({"P"});
  // Each input holds a 0 that would raise a division error if its row were computed. An empty
  // message therefore proves that the row was never reached.
  for (const char* text :
       {"UNWIND [1, 2, 0] AS x OPTIONAL MATCH (n:P) WITH x, n, 1 / x AS y RETURN y LIMIT 2",
        "UNWIND [1, 2, 0] AS x CALL { WITH x RETURN 2 / x AS y } RETURN y LIMIT 2",
        "UNWIND [1, 2, 0] AS x WITH 2 / x AS y LIMIT 2 WITH y ORDER BY y RETURN y",
        "UNWIND [0] AS x RETURN 1 / x AS y LIMIT 0",
        "UNWIND [1, 2, 0] AS x WITH x LIMIT 2 MATCH (n:P) RETURN 2 / x AS y"}) {
    EXPECT_EQ(f.error(text), "") << text;
  }
  // The skipped row is 2 / 1 and the returned one 2 / 2 = 1; the limit is full before x = 0 comes
  // up.
  EXPECT_EQ(f.lines("UNWIND [1, 2, 0] AS x OPTIONAL MATCH (n:P) RETURN 2 / x AS y SKIP 1 LIMIT 1"),
            (std::vector<std::string>{"1"}));
  // A sort needs all its input before it can give a first row, so here the LIMIT cannot keep the
  // failing row from being computed.
  EXPECT_EQ(f.error("UNWIND [1, 0] AS x WITH 1 / x AS y ORDER BY y RETURN y LIMIT 1"),
            "integer division by zero");
}

TEST(RowOps, CountsAreEvaluatedAgainstAnEmptyRow) {
  EvalFixture ev;
  compiler::LimitExec op;
  // Slot 0 holds 2, which would be a valid limit. The count still comes out null, because it is
  // evaluated without the input row. Calling the operator directly gets past the refusal of
  // variables that query text meets.
  op.limit = var(0);
  std::vector<Row> in;
  in.push_back(row_of(0, ZelkValue(std::int64_t{2})));
  auto out = limit_rows(std::move(in), op, ev.ctx());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "LIMIT expects a non-negative integer, got null");
}

TEST(RowOps, APassedDeadlineStopsRowOperatorsBeforeTheirFirstRow) {
  EvalFixture ev;
  // The deadline lies one second in the past, so the first check against the clock has to fail.
  DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
  std::vector<Row> one;
  one.push_back(row_of(0, ZelkValue(true)));
  auto failed = filter_rows_checked(std::move(one), var(0), ev.ctx());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ExecutorError::Kind::QueryTimeout);
  // With no row to process the expired deadline is not reported, and empty input succeeds.
  auto empty = filter_rows_checked({}, var(0), ev.ctx());
  EXPECT_TRUE(empty.has_value());
}

}  // namespace
}  // namespace zelk::executor::test
