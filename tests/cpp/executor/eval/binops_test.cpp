/*
 * Pins down what eval_binary and eval_negate answer for each family of operands, and when they
 * refuse. An evaluation has two results, the returned value and a message left in the calling
 * thread's error slot, so a Null without a message is an ordinary answer while a Null with one is
 * a failure. run clears the slot, evaluates and takes the message; quiet and expect_error build on
 * it to demand silence or one exact text. eval_negate is called directly, so its tests clear and
 * take the slot themselves. The last test also checks the per-thread cache of compiled patterns.
 */
#include "executor/eval/binops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "executor/eval/eval_errors.hpp"
#include "executor/eval/regex.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using test::list;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const ZelkValue N;  // Null

// Both results of one evaluation; looking at the value alone couldn't tell an ordinary Null from a
// failed operation.
struct Outcome {
  ZelkValue value;
  std::optional<std::string> error;
};

// The slot outlives a call, so it is cleared first to keep an older message out. The message is
// taken in a later statement than the evaluation, because taking it earlier would find nothing.
Outcome run(BinaryOp op, ZelkValue l, ZelkValue r) {
  clear_eval_error();
  ZelkValue v = eval_binary(op, std::move(l), std::move(r));
  return Outcome{std::move(v), take_eval_error()};
}

// The value, with no message recorded.
ZelkValue quiet(BinaryOp op, ZelkValue l, ZelkValue r) {
  Outcome o = run(op, std::move(l), std::move(r));
  // The streamed *o.error is evaluated just when the check fails, which is when there is a message
  // to read.
  EXPECT_FALSE(o.error) << *o.error;
  return o.value;
}

// A refusal must give Null as well as the exact message.
void expect_error(BinaryOp op, ZelkValue l, ZelkValue r, const std::string& message) {
  Outcome o = run(op, std::move(l), std::move(r));
  EXPECT_TRUE(o.value.is_null());
  EXPECT_EQ(o.error, message);
}

// Null means unknown: the answer is known if the other operand settles it alone. False settles And
// and true settles Or, while Xor needs both sides and is Null as soon as one is.
TEST(Binops, ThreeValuedLogic) {
  const ZelkValue T(true), F(false);
  struct Row {
    ZelkValue l, r, or_, and_, xor_;
  };
  // The nine pairs of Null, false and true, each row as left, right, Or, And, Xor. Row {N, F, N,
  // F, N} reads: Null or false is Null, Null and false is false, Null xor false is Null.
  const Row table[] = {
      {N, N, N, N, N}, {N, F, N, F, N}, {N, T, T, N, N},
      {F, N, N, F, N}, {F, F, F, F, F}, {F, T, T, F, T},
      {T, N, T, N, N}, {T, F, T, F, T}, {T, T, T, T, F},
  };
  for (const Row& row : table) {
    EXPECT_EQ(quiet(BinaryOp::Or, row.l, row.r), row.or_);
    EXPECT_EQ(quiet(BinaryOp::And, row.l, row.r), row.and_);
    EXPECT_EQ(quiet(BinaryOp::Xor, row.l, row.r), row.xor_);
  }
  // Other values count as true, and the result is always a Bool.
  EXPECT_EQ(quiet(BinaryOp::Or, 1, 0), T);
  EXPECT_EQ(quiet(BinaryOp::Or, 1, F), T);
  // Even the number 0 counts as true, so 0 and true is true.
  EXPECT_EQ(quiet(BinaryOp::And, 0, T), T);
  EXPECT_EQ(quiet(BinaryOp::Xor, "a", T), F);
}

TEST(Binops, EqualityAndOrdering) {
  EXPECT_EQ(quiet(BinaryOp::Eq, N, N), N);
  EXPECT_EQ(quiet(BinaryOp::Ne, N, 1), N);
  // Int and Float compare by value, inside lists as well: [1] equals [1.0] but not [1.5].
  EXPECT_EQ(quiet(BinaryOp::Eq, 1, 1.0), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::Ne, list({1}), list({1.0})), ZelkValue(false));
  EXPECT_EQ(quiet(BinaryOp::Ne, list({1}), list({1.5})), ZelkValue(true));
  // Kinds without a common order give a quiet Null, not an error.
  EXPECT_EQ(quiet(BinaryOp::Lt, 1, "a"), N);
  EXPECT_EQ(quiet(BinaryOp::Le, 2, 2.0), ZelkValue(true));
  // The left side is 9007199254740993, which a double can't hold. Converting it would round to
  // 9007199254740992 and make the two equal, so the comparison has to be exact.
  EXPECT_EQ(quiet(BinaryOp::Gt, ZelkValue((std::int64_t{1} << 53) + 1), 9007199254740992.0), ZelkValue(true));
  // A Duration against a date is a quiet Null, unlike the pairs below, where two different date or
  // time kinds are refused with advice to convert.
  EXPECT_EQ(quiet(BinaryOp::Lt, ZelkValue(ZelkDuration{0, 1, 0, 0}), ZelkValue(ZelkDate{})), N);
  expect_error(BinaryOp::Lt, ZelkValue(ZelkDate{2020, 1, 1}), ZelkValue(ZelkDateTime{}),
               "cannot compare a DATE with a DATETIME: temporal values of different types do not "
               "order against each other; convert one side first, e.g. date(x) or datetime(x)");
  expect_error(BinaryOp::Ge, ZelkValue(ZelkLocalTime{}), ZelkValue(ZelkLocalDateTime{}),
               "cannot compare a LOCAL_TIME with a LOCAL_DATETIME: temporal values of different "
               "types do not order against each other; convert one side first, e.g. date(x) or "
               "datetime(x)");
}

TEST(Binops, IntegerOverflowAndDivisionByZero) {
  expect_error(BinaryOp::Add, kMax, 1, "integer addition overflowed");
  expect_error(BinaryOp::Sub, kMin, 1, "integer subtraction overflowed");
  expect_error(BinaryOp::Mul, kMax, 2, "integer multiplication overflowed");
  // The quotient would be 2^63, one more than kMax. The C++ division is undefined for this pair,
  // so it has to be caught before dividing.
  expect_error(BinaryOp::Div, kMin, -1, "integer division overflowed");
  // The remainder would be 0 in mathematics, but kMin % -1 is undefined in C++ as well and is
  // reported as an overflow.
  expect_error(BinaryOp::Mod, kMin, -1, "integer modulo overflowed");
  expect_error(BinaryOp::Div, 7, 0, "integer division by zero");
  expect_error(BinaryOp::Mod, 7, 0, "integer modulo by zero");
  clear_eval_error();
  // kMin has no positive counterpart: 2^63 is one past kMax.
  EXPECT_TRUE(eval_negate(ZelkValue(kMin)).is_null());
  EXPECT_EQ(take_eval_error(), "integer negation overflowed");
  // This holds for both zeros, since -0.0 == 0.0; the signbit check below is what shows that the
  // sign was flipped.
  EXPECT_EQ(eval_negate(ZelkValue(0.0)).as_float(), 0.0);
  EXPECT_TRUE(std::signbit(eval_negate(ZelkValue(0.0)).as_float()));
  EXPECT_TRUE(eval_negate(ZelkValue("a")).is_null());

  // Floating point never records a message.
  EXPECT_EQ(quiet(BinaryOp::Add, kMax, 1.0), ZelkValue(9223372036854775808.0));
  // One Float operand is enough to turn division by zero from an error into a quiet Null, even
  // where the zero itself is an Int, as in the next line.
  EXPECT_EQ(quiet(BinaryOp::Div, 7, 0.0), N);
  EXPECT_EQ(quiet(BinaryOp::Mod, 7.0, 0), N);
  // Int division cuts toward zero and the remainder takes the sign of the left operand: -7 / 2 is
  // -3 with remainder -1, and -3 * 2 - 1 gives -7 again.
  EXPECT_EQ(quiet(BinaryOp::Div, 7, 2), ZelkValue(3));
  EXPECT_EQ(quiet(BinaryOp::Div, -7, 2), ZelkValue(-3));
  EXPECT_EQ(quiet(BinaryOp::Mod, -7, 2), ZelkValue(-1));
  EXPECT_EQ(quiet(BinaryOp::Mod, 7.5, 2), ZelkValue(1.5));
  // A product beyond the range of a double becomes infinity and isn't treated as an overflow
  // error.
  EXPECT_TRUE(std::isinf(quiet(BinaryOp::Mul, 1e308, 10.0).as_float()));
}

TEST(Binops, Power) {
  EXPECT_EQ(quiet(BinaryOp::Pow, 2, 3), ZelkValue(8));
  EXPECT_EQ(quiet(BinaryOp::Pow, 2.0, 3), ZelkValue(8));
  EXPECT_EQ(quiet(BinaryOp::Pow, 4, 0.5), ZelkValue(2));
  EXPECT_EQ(quiet(BinaryOp::Pow, 2, -1), ZelkValue(0.5));
  // 2^63 no longer fits an Int, so the Float value is expected instead of an overflow message;
  // 2^62 in the next line still fits.
  EXPECT_EQ(quiet(BinaryOp::Pow, 2, 63), ZelkValue(9223372036854775808.0));
  EXPECT_EQ(quiet(BinaryOp::Pow, 2, 62), ZelkValue(std::int64_t{1} << 62));
  // A negative base with a fractional exponent has no real result, and 0 to the power -1 would be
  // infinite. Both come back as a quiet Null.
  EXPECT_EQ(quiet(BinaryOp::Pow, -8, 0.5), N);
  EXPECT_EQ(quiet(BinaryOp::Pow, 0, -1), N);
  EXPECT_EQ(quiet(BinaryOp::Pow, 0, 0), ZelkValue(1));
  // Text isn't read as a number, even when it looks like one.
  EXPECT_EQ(quiet(BinaryOp::Pow, "2", 2), N);
}

TEST(Binops, AdditionOfTextsAndLists) {
  // A whole Float loses its fraction when joined to text, so 1.0 is written as 1.
  EXPECT_EQ(quiet(BinaryOp::Add, "a", 1.0), ZelkValue("a1"));
  EXPECT_EQ(quiet(BinaryOp::Add, "a", 0.1), ZelkValue("a0.1"));
  EXPECT_EQ(quiet(BinaryOp::Add, 1, "2"), ZelkValue("12"));
  // The sign of a negative zero survives in the text.
  EXPECT_EQ(quiet(BinaryOp::Add, -0.0, "x"), ZelkValue("-0x"));
  // Large Floats are written out in digits, without an exponent.
  EXPECT_EQ(quiet(BinaryOp::Add, "", 1e21), ZelkValue("1000000000000000000000"));
  EXPECT_EQ(quiet(BinaryOp::Add, "", std::nan("")), ZelkValue("NaN"));
  // Text joins with numbers but not with a Bool, which is refused with a message.
  expect_error(BinaryOp::Add, "a", true, "Cannot add string and bool");
  expect_error(BinaryOp::Add, ZelkValue(ZelkDuration{}), 1, "Cannot add duration and int");
  EXPECT_EQ(quiet(BinaryOp::Add, list({1}), list({2, 3})), list({1, 2, 3}));
  // A value beside a list becomes one more element, at the end or the front depending on its side.
  EXPECT_EQ(quiet(BinaryOp::Add, list({1}), 2), list({1, 2}));
  EXPECT_EQ(quiet(BinaryOp::Add, 0, list({1})), list({0, 1}));
  // The right list is spliced in one level deep, so the inner [2] stays a list.
  EXPECT_EQ(quiet(BinaryOp::Add, list({1}), list({list({2})})), list({1, list({2})}));
  // Null makes the whole sum Null; it isn't appended as an element.
  EXPECT_EQ(quiet(BinaryOp::Add, list({1}), N), N);
}

TEST(Binops, TemporalArithmetic) {
  const ZelkValue jan31(ZelkDate{2023, 1, 31});
  // A month step that lands on a missing day falls back to the month's last day: January 31
  // becomes February 28 in 2023 and, in the next check, February 29 in the leap year 2024. The
  // Duration may stand on either side.
  EXPECT_EQ(quiet(BinaryOp::Add, jan31, ZelkValue(ZelkDuration{1, 0, 0, 0})), ZelkValue(ZelkDate{2023, 2, 28}));
  EXPECT_EQ(quiet(BinaryOp::Add, ZelkValue(ZelkDuration{1, 0, 0, 0}), ZelkValue(ZelkDate{2024, 1, 31})),
            ZelkValue(ZelkDate{2024, 2, 29}));
  // Seconds do not move a date, however many.
  EXPECT_EQ(quiet(BinaryOp::Add, jan31, ZelkValue(ZelkDuration{0, 0, 36 * 3600, 0})), jan31);
  // The difference of two dates is counted in days, so February 1 to March 1 is 28 days and not
  // one month.
  EXPECT_EQ(quiet(BinaryOp::Sub, ZelkValue(ZelkDate{2023, 3, 1}), ZelkValue(ZelkDate{2023, 2, 1})),
            ZelkValue(ZelkDuration{0, 28, 0, 0}));
  EXPECT_EQ(quiet(BinaryOp::Sub, ZelkValue(ZelkDate{2023, 3, 31}), ZelkValue(ZelkDuration{1, 0, 0, 0})),
            ZelkValue(ZelkDate{2023, 2, 28}));
  const ZelkDateTime noon{2024, 1, 1, 12, 0, 0, 0, 0, std::nullopt};
  // Here the seconds do count: one day and 3600 seconds after noon is 13:00 on the next day.
  EXPECT_EQ(quiet(BinaryOp::Add, ZelkValue(noon), ZelkValue(ZelkDuration{0, 1, 3600, 0})),
            ZelkValue(ZelkDateTime{2024, 1, 2, 13, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(quiet(BinaryOp::Sub, ZelkValue(noon), ZelkValue(ZelkDuration{0, 0, 60, 0})),
            ZelkValue(ZelkDateTime{2024, 1, 1, 11, 59, 0, 0, 0, std::nullopt}));
  // Days and the part below a day go into separate fields: exactly one day and half a second gives
  // 1 day, 0 seconds and 500000000 nanoseconds.
  EXPECT_EQ(quiet(BinaryOp::Sub, ZelkValue(ZelkDateTime{2024, 1, 2, 12, 0, 0, 500000000, 0, std::nullopt}), ZelkValue(noon)),
            ZelkValue(ZelkDuration{0, 1, 0, 500000000}));
  // Two Durations add field by field, with months, days, seconds and nanoseconds kept apart.
  EXPECT_EQ(quiet(BinaryOp::Add, ZelkValue(ZelkDuration{1, 2, 3, 4}), ZelkValue(ZelkDuration{1, 1, 1, 1})),
            ZelkValue(ZelkDuration{2, 3, 4, 5}));
  EXPECT_EQ(quiet(BinaryOp::Mul, 3, ZelkValue(ZelkDuration{1, 2, 3, 4})), ZelkValue(ZelkDuration{3, 6, 9, 12}));
  EXPECT_EQ(quiet(BinaryOp::Div, ZelkValue(ZelkDuration{0, 2, 0, 0}), 2), ZelkValue(ZelkDuration{0, 1, 0, 0}));

  expect_error(BinaryOp::Add, ZelkValue(ZelkDuration{kMax, 0, 0, 0}), ZelkValue(ZelkDuration{1, 0, 0, 0}),
               "duration addition overflowed");
  // 0 - kMin would be 2^63, which doesn't fit the days field.
  expect_error(BinaryOp::Sub, ZelkValue(ZelkDuration{}), ZelkValue(ZelkDuration{0, kMin, 0, 0}),
               "duration subtraction overflowed");
  // The message speaks of negation: taking a Duration from a date-time negates it first, and kMin
  // seconds can't be negated. Subtracting from a plain date reports a subtraction overflow
  // instead, as shown below.
  expect_error(BinaryOp::Sub, ZelkValue(noon), ZelkValue(ZelkDuration{0, 0, kMin, 0}),
               "duration negation overflowed");
  expect_error(BinaryOp::Mul, ZelkValue(ZelkDuration{kMax, 0, 0, 0}), 2, "duration multiplication overflowed");
  expect_error(BinaryOp::Add, jan31, ZelkValue(ZelkDuration{kMax, 0, 0, 0}), "date duration addition overflowed");
  expect_error(BinaryOp::Sub, jan31, ZelkValue(ZelkDuration{kMin, 0, 0, 0}), "date duration subtraction overflowed");
  expect_error(BinaryOp::Add, ZelkValue(noon), ZelkValue(ZelkDuration{kMax, 0, 0, 0}),
               "datetime duration addition overflowed");
  expect_error(BinaryOp::Add, jan31, 1, "Cannot add non-duration to date");
  // With a date and a date-time together, the refusal names the date.
  expect_error(BinaryOp::Add, jan31, ZelkValue(noon), "Cannot add non-duration to date");
  // Text beside a date-time is refused, not joined to it.
  expect_error(BinaryOp::Add, "x", ZelkValue(noon), "Cannot add non-duration to datetime");
  expect_error(BinaryOp::Add, ZelkValue(ZelkLocalTime{}), ZelkValue(ZelkDuration{}),
               "Cannot add localtime and duration");
}

// Every ordered pair of temporal kinds under + and -: subtraction answers
// X - Duration exactly where X + Duration answers, X - X for the kinds that
// take a Duration, and refuses the rest as addition does; never a silent Null.
TEST(Binops, TemporalPairsAddAndSubtractOrRefuse) {
  using K = ZelkValue::Kind;
  // One value of each temporal kind, so the two loops cover 36 ordered pairs. The amounts are
  // small, which keeps overflow messages out of the picture.
  const ZelkValue values[] = {
      ZelkValue(ZelkDate{2024, 1, 31}),
      ZelkValue(ZelkTime{10, 0, 0, 0, 3600}),
      ZelkValue(ZelkLocalTime{10, 0, 0, 0}),
      ZelkValue(ZelkDateTime{2024, 1, 1, 12, 0, 0, 0, 0, std::nullopt}),
      ZelkValue(ZelkLocalDateTime{2024, 1, 1, 10, 0, 0, 0}),
      ZelkValue(ZelkDuration{0, 1, 3600, 0}),
  };
  const auto kind = [](const ZelkValue& v) { return std::string(kind_word(v.kind())); };
  for (const ZelkValue& l : values) {
    for (const ZelkValue& r : values) {
      const K a = l.kind();
      const K b = r.kind();
      const std::string pair = kind(l) + ", " + kind(r);
      // Addition, as it always was.
      const bool moves = (a == K::Date || a == K::DateTime) && b == K::Duration;
      // Adding works with the Duration on either side. Subtracting a date from a Duration has no
      // meaning, so this case is missing from the subtraction condition below.
      const bool moved = a == K::Duration && (b == K::Date || b == K::DateTime);
      const bool both = a == K::Duration && b == K::Duration;
      Outcome sum = run(BinaryOp::Add, l, r);
      if (moves || moved || both) {
        EXPECT_FALSE(sum.error) << pair;
        // The sum has the kind of the operand that was moved, whichever side it stood on; two
        // Durations give a Duration.
        EXPECT_EQ(sum.value.kind(), both ? K::Duration : moves ? a : b) << pair;
      } else {
        // A date on either side decides the wording first, then a date-time, and the general form
        // comes last. Date + DateTime gives "Cannot add non-duration to date", while LocalTime +
        // Duration gives "Cannot add localtime and duration".
        const std::string refusal = a == K::Date || b == K::Date           ? "Cannot add non-duration to date"
                                    : a == K::DateTime || b == K::DateTime ? "Cannot add non-duration to datetime"
                                                                           : "Cannot add " + pair.substr(0, pair.find(',')) +
                                                                                 " and " + kind(r);
        EXPECT_EQ(sum.error, refusal) << pair;
        EXPECT_TRUE(sum.value.is_null()) << pair;
      }
      // Subtraction mirrors it.
      const bool between = a == b && (a == K::Date || a == K::DateTime);
      Outcome difference = run(BinaryOp::Sub, l, r);
      if (moves || both || between) {
        EXPECT_FALSE(difference.error) << pair;
        EXPECT_EQ(difference.value.kind(), moves ? a : K::Duration) << pair;
      } else {
        // The right operand is named first, so the sentence reads in the order of the subtraction,
        // not of the operands.
        EXPECT_EQ(difference.error, "Cannot subtract " + kind(r) + " from " + kind(l)) << pair;
        EXPECT_TRUE(difference.value.is_null()) << pair;
      }
      // A Null on either side stays Null, without a message.
      EXPECT_EQ(quiet(BinaryOp::Sub, l, N), N) << pair;
      EXPECT_EQ(quiet(BinaryOp::Sub, N, r), N) << pair;
    }
    // Beside the temporal kinds: numbers and strings.
    if (l.kind() != K::Duration) {
      expect_error(BinaryOp::Sub, l, 1, "Cannot subtract int from " + kind(l));
      expect_error(BinaryOp::Sub, 1.5, l, "Cannot subtract " + kind(l) + " from float");
    }
    expect_error(BinaryOp::Sub, "x", l, "Cannot subtract " + kind(l) + " from string");
  }
  EXPECT_EQ(quiet(BinaryOp::Sub, "x", 1), N);  // no temporal operand: unchanged
}

// Negating, multiplying and dividing a Duration answer as the language does;
// the same operators on anything else temporal are refused.
TEST(Binops, DurationsNegateAndScale) {
  using D = ZelkDuration;
  // Each field flips its own sign, so a Duration with mixed signs stays mixed.
  EXPECT_EQ(eval_negate(ZelkValue(D{1, -2, 3600, 5})), ZelkValue(D{-1, 2, -3600, -5}));
  clear_eval_error();
  EXPECT_EQ(eval_negate(ZelkValue(D{0, 0, kMin, 0})), N);
  EXPECT_EQ(take_eval_error(), "duration negation overflowed");
  EXPECT_EQ(eval_negate(ZelkValue(ZelkDate{2024, 1, 1})), N);
  EXPECT_EQ(take_eval_error(), "Cannot negate date");
  EXPECT_EQ(eval_negate(ZelkValue("x")), N);
  // Negating text is a plain Null, while negating a date just above left a message.
  EXPECT_EQ(take_eval_error(), std::nullopt);

  struct Case {
    BinaryOp op;
    D d;
    ZelkValue number;
    D want;
  };
  const D month{1, 0, 0, 0};
  // A month counts as 30.436875 days, so half of it is 15.2184375 days. The 15 whole days stay in
  // the days field and 0.2184375 * 86400 = 18873 goes into the seconds.
  const D half_month{0, 15, 18873, 0};  // half of 30.436875 days
  // Whole results stay in their own field and fractions spill into the next smaller one. A month
  // times 1.5 keeps 1 month and spills half a month; a day times -0.25 has no whole day and
  // becomes -21600 seconds.
  const Case cases[] = {
      {BinaryOp::Mul, {1, 2, 3, 4}, ZelkValue(3), {3, 6, 9, 12}},
      {BinaryOp::Mul, {0, 0, 3600, 0}, ZelkValue(2.5), {0, 0, 9000, 0}},
      {BinaryOp::Mul, month, ZelkValue(1.5), {1, 15, 18873, 0}},
      {BinaryOp::Mul, month, ZelkValue(0.5), half_month},
      {BinaryOp::Mul, {0, 1, 0, 0}, ZelkValue(-0.25), {0, 0, -21600, 0}},
      {BinaryOp::Mul, {0, 0, 1, 500000000}, ZelkValue(0.5), {0, 0, 0, 750000000}},
      {BinaryOp::Mul, {2, 3, 4, 5}, ZelkValue(0.0), {0, 0, 0, 0}},
      {BinaryOp::Div, month, ZelkValue(2), half_month},
      {BinaryOp::Div, month, ZelkValue(2.0), half_month},
      {BinaryOp::Div, {0, 2, 0, 0}, ZelkValue(2), {0, 1, 0, 0}},
      {BinaryOp::Div, {0, 1, 0, 0}, ZelkValue(4.0), {0, 0, 21600, 0}},
      {BinaryOp::Div, {0, 0, 9000, 0}, ZelkValue(-2.5), {0, 0, -3600, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quiet(c.op, ZelkValue(c.d), c.number), ZelkValue(c.want)) << c.d.debug() << " " << c.number;
    // Multiplication takes the number on either side. Division is left out because a number
    // divided by a Duration is refused.
    if (c.op == BinaryOp::Mul) {
      EXPECT_EQ(quiet(c.op, c.number, ZelkValue(c.d)), ZelkValue(c.want)) << c.number << " " << c.d.debug();
    }
  }
  const ZelkValue hour(D{0, 0, 3600, 0});
  // Unlike a plain Float division by zero, which is a quiet Null, dividing a Duration by any zero
  // is an error, the negative one included.
  expect_error(BinaryOp::Div, hour, 0, "duration division by zero");
  expect_error(BinaryOp::Div, hour, -0.0, "duration division by zero");
  // NaN and infinity are refused by name, as no field could hold the result.
  expect_error(BinaryOp::Mul, hour, std::nan(""), "duration multiplication needs a finite number, got NaN");
  expect_error(BinaryOp::Div, hour, -std::numeric_limits<double>::infinity(),
               "duration division needs a finite number, got -inf");
  expect_error(BinaryOp::Mul, ZelkValue(D{kMax, 0, 0, 0}), 2, "duration multiplication overflowed");
  // The Float factor must end in the same message as the Int one above.
  expect_error(BinaryOp::Mul, ZelkValue(D{kMax, 0, 0, 0}), 2.0, "duration multiplication overflowed");
  // Dividing by 0.5 doubles the days, so a division can overflow too and says so in its own words.
  expect_error(BinaryOp::Div, ZelkValue(D{0, kMax, 0, 0}), 0.5, "duration division overflowed");
  expect_error(BinaryOp::Mul, hour, hour, "Cannot multiply duration and duration");
  expect_error(BinaryOp::Mul, hour, "2", "Cannot multiply duration and string");
  expect_error(BinaryOp::Div, 2, hour, "Cannot divide int by duration");
  expect_error(BinaryOp::Div, hour, hour, "Cannot divide duration by duration");
  expect_error(BinaryOp::Mul, ZelkValue(ZelkDate{2024, 1, 1}), 2, "Cannot multiply date and int");
  // Each operator refuses with its own phrase, including modulo and power, which have no meaning
  // for temporal values.
  expect_error(BinaryOp::Mod, hour, 2, "Cannot take duration modulo int");
  expect_error(BinaryOp::Pow, 2, ZelkValue(ZelkLocalTime{}), "Cannot raise int to the power of localtime");
  // Null wins over the refusals: a Null operand gives Null whatever the other side is.
  EXPECT_EQ(quiet(BinaryOp::Mul, hour, N), N);
  EXPECT_EQ(quiet(BinaryOp::Div, N, hour), N);
  EXPECT_EQ(quiet(BinaryOp::Mul, "x", 2), N);  // no temporal operand: unchanged
}

// A Duration scaled by an Int and by the equal Float gives one answer, and
// whatever is left below a nanosecond is cut toward zero, by * and / alike.
TEST(Binops, DurationScalingCutsBelowANanosecond) {
  using D = ZelkDuration;
  struct Case {
    BinaryOp op;
    D d;
    std::vector<ZelkValue> factors;  // equal factors, each giving `want`
    D want;
  };
  // years 12, months 5, days 14, hours 16, minutes 12, seconds 70, one nanosecond
  const D big{149, 14, 58390, 1};
  // The fields are doubled separately and not carried over: 116780 seconds are more than a day and
  // still stay in the seconds.
  const D twice{298, 28, 116780, 2};
  // 149 / 2 is 74 months and half a month, which is 15 days and 18873 seconds. Days: 14 / 2 + 15 =
  // 22. Seconds: 58390 / 2 + 18873 = 48068. Half of the one nanosecond is cut away.
  const D half{74, 22, 48068, 0};  // P6Y2M22DT13H21M8S
  // Fractions from several fields are added up before they are split again. One month and 3 days
  // divided by 4 are 7.60921875 + 0.75 = 8.35921875 days: 8 days, and 0.35921875 * 86400 = 31036.5
  // seconds, hence the 500000000 nanoseconds.
  const Case cases[] = {
      {BinaryOp::Mul, big, {ZelkValue(1), ZelkValue(1.0)}, big},
      {BinaryOp::Mul, big, {ZelkValue(2), ZelkValue(2.0)}, twice},
      {BinaryOp::Mul, big, {ZelkValue(0.5)}, half},
      {BinaryOp::Div, big, {ZelkValue(1), ZelkValue(1.0)}, big},
      {BinaryOp::Div, big, {ZelkValue(2), ZelkValue(2.0)}, half},
      {BinaryOp::Div, big, {ZelkValue(0.5)}, twice},
      {BinaryOp::Div, {0, 0, 2, 0}, {ZelkValue(3), ZelkValue(3.0)}, {0, 0, 0, 666666666}},
      {BinaryOp::Div, {0, 0, -2, 0}, {ZelkValue(3), ZelkValue(3.0)}, {0, 0, 0, -666666666}},
      {BinaryOp::Mul, {0, 0, 2, 0}, {ZelkValue(1.0 / 3.0)}, {0, 0, 0, 666666666}},
      {BinaryOp::Mul, {0, 0, 0, 1}, {ZelkValue(0.5)}, {0, 0, 0, 0}},
      {BinaryOp::Div, {0, 0, 0, 1}, {ZelkValue(2), ZelkValue(2.0)}, {0, 0, 0, 0}},
      {BinaryOp::Mul, {0, 0, 0, -3}, {ZelkValue(0.5)}, {0, 0, 0, -1}},
      {BinaryOp::Div, {0, 0, 0, -3}, {ZelkValue(2), ZelkValue(2.0)}, {0, 0, 0, -1}},
      {BinaryOp::Mul, {0, 0, 1, -1}, {ZelkValue(0.5)}, {0, 0, 0, 499999999}},
      {BinaryOp::Div, {0, 0, 1, -1}, {ZelkValue(2), ZelkValue(2.0)}, {0, 0, 0, 499999999}},
      {BinaryOp::Div, {0, 0, 1, 500000000}, {ZelkValue(1.5)}, {0, 0, 1, 0}},
      {BinaryOp::Mul, {0, 0, 1, 0}, {ZelkValue(0.7)}, {0, 0, 0, 700000000}},
      {BinaryOp::Mul, {0, 0, 3, 0}, {ZelkValue(-0.5)}, {0, 0, -1, -500000000}},
      {BinaryOp::Div, {0, 1, 0, 0}, {ZelkValue(3), ZelkValue(3.0)}, {0, 0, 28800, 0}},
      {BinaryOp::Div, {1, 3, 0, 0}, {ZelkValue(4), ZelkValue(4.0)}, {0, 8, 31036, 500000000}},
      {BinaryOp::Mul, {1, 0, 0, 0}, {ZelkValue(0.5)}, {0, 15, 18873, 0}},
  };
  for (const Case& c : cases) {
    // Two seconds divided by 3 must end in 666666666, not 667, and the negative case mirrors it.
    // Seconds and nanoseconds are cut together: half of {1, -1} is half of 999999999 nanoseconds,
    // so 499999999. Cutting the fields one by one would give 500000000. The factor 0.7 must still
    // give 700000000, although the nearest double lies slightly below 0.7.
    for (const ZelkValue& factor : c.factors) {
      EXPECT_EQ(quiet(c.op, ZelkValue(c.d), factor), ZelkValue(c.want)) << c.d.debug() << " " << factor;
      if (c.op == BinaryOp::Mul) {
        EXPECT_EQ(quiet(c.op, factor, ZelkValue(c.d)), ZelkValue(c.want)) << factor << " " << c.d.debug();
      }
    }
  }
}

// Arithmetic with a node, relationship or path operand fails the way
// addition does, with the operator's own verb, whatever road brought the
// entity; a Null operand still gives Null, concatenation with a list still
// answers and ordering stays a silent Null.
TEST(Binops, ArithmeticOverEntitiesIsRefused) {
  const ZelkValue node = ZelkValue::node(7);
  const ZelkValue rel = ZelkValue::relationship(3);
  const ZelkValue path(ZelkPath{{7, 8}, {3}});
  // The word is how the messages name the entity, so one set of checks serves the three kinds.
  for (const auto& [entity, word] : {std::pair{node, std::string("node")}, std::pair{rel, std::string("relationship")},
                                     std::pair{path, std::string("path")}}) {
    expect_error(BinaryOp::Add, entity, 1, "Cannot add " + word + " and int");
    expect_error(BinaryOp::Sub, entity, 1, "Cannot subtract int from " + word);
    expect_error(BinaryOp::Sub, 1.5, entity, "Cannot subtract " + word + " from float");
    expect_error(BinaryOp::Mul, entity, 2, "Cannot multiply " + word + " and int");
    expect_error(BinaryOp::Mul, 2, entity, "Cannot multiply int and " + word);
    expect_error(BinaryOp::Div, entity, 2.0, "Cannot divide " + word + " by float");
    // Text on the other side doesn't soften the refusal into a quiet Null, as it does when no
    // entity takes part.
    expect_error(BinaryOp::Div, "x", entity, "Cannot divide string by " + word);
    expect_error(BinaryOp::Mod, entity, 2, "Cannot take " + word + " modulo int");
    expect_error(BinaryOp::Pow, entity, 2, "Cannot raise " + word + " to the power of int");
    expect_error(BinaryOp::Pow, 2, entity, "Cannot raise int to the power of " + word);
    // For the first entity this is a node minus itself: two operands of one kind are refused too,
    // unlike two dates.
    expect_error(BinaryOp::Sub, entity, node, "Cannot subtract node from " + word);
    expect_error(BinaryOp::Sub, entity, list({1}), "Cannot subtract list from " + word);
    clear_eval_error();
    EXPECT_EQ(eval_negate(entity), N);
    EXPECT_EQ(take_eval_error(), "Cannot negate " + word);
    // The Null check comes before the refusal for these six operators, on both sides.
    for (BinaryOp op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div, BinaryOp::Mod, BinaryOp::Pow}) {
      EXPECT_EQ(quiet(op, entity, N), N);
      EXPECT_EQ(quiet(op, N, entity), N);
    }
    // A list on one side takes the entity in as an element, so this addition isn't arithmetic and
    // isn't refused.
    EXPECT_EQ(quiet(BinaryOp::Add, list({1}), entity), list({1, entity}));
    EXPECT_EQ(quiet(BinaryOp::Add, entity, list({1})), list({entity, 1}));
    EXPECT_EQ(quiet(BinaryOp::Lt, entity, 1), N);
    EXPECT_EQ(quiet(BinaryOp::Eq, entity, entity), ZelkValue(true));
  }
  clear_eval_error();
  EXPECT_EQ(eval_negate(N), N);
  EXPECT_EQ(take_eval_error(), std::nullopt);
}

TEST(Binops, MembershipAndTextPredicates) {
  // An empty list has nothing that could equal the unknown value, so the answer is a certain
  // false.
  EXPECT_EQ(quiet(BinaryOp::In, N, list({})), ZelkValue(false));
  // 2 isn't found, but the Null element might be equal to it, so the answer stays unknown. In the
  // next line a real match settles the question despite the Null.
  EXPECT_EQ(quiet(BinaryOp::In, 2, list({1, N})), N);
  EXPECT_EQ(quiet(BinaryOp::In, 1, list({1, N})), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::In, 1.0, list({1})), ZelkValue(true));
  // A right side that isn't a list gives false, not an error.
  EXPECT_EQ(quiet(BinaryOp::In, 1, 1), ZelkValue(false));
  EXPECT_EQ(quiet(BinaryOp::In, N, list({1})), N);
  // Contains differs from In here: a Null element among the values doesn't make a miss unknown.
  EXPECT_EQ(quiet(BinaryOp::Contains, list({1, N}), 2), ZelkValue(false));
  EXPECT_EQ(quiet(BinaryOp::Contains, list({1, N}), 1.0), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::Contains, "abc", ""), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::Contains, "abc", N), N);
  // An operand of the wrong kind gives false, whereas a Null operand gives Null.
  EXPECT_EQ(quiet(BinaryOp::StartsWith, "abc", 1), ZelkValue(false));
  EXPECT_EQ(quiet(BinaryOp::StartsWith, "abc", "ab"), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::EndsWith, "abc", "bc"), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::EndsWith, N, "bc"), N);
  // The left operand alone is tested; the right one is ignored, which is why it can be 1 or Null.
  EXPECT_EQ(quiet(BinaryOp::IsNull, N, 1), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::IsNotNull, N, N), ZelkValue(false));
}

TEST(Binops, RegexMatchesTheWholeTextAndCachesPatterns) {
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "abc", "b"), ZelkValue(false));
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "abc", "a.c"), ZelkValue(true));
  // The whole-text rule covers the alternation as a unit. Tied to the outer ends alone, the branch
  // "a" would match the start of "abc".
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "abc", "a|x"), ZelkValue(false));
  expect_error(BinaryOp::RegexMatch, "abc", "(", "invalid regular expression `(`: missing ): (");
  expect_error(BinaryOp::RegexMatch, "abc", "a\\Cc",
               "invalid regular expression `a\\Cc`: the single-byte escape \\C is not supported");
  // A pattern that is not valid alone is not completed by the anchoring.
  expect_error(BinaryOp::RegexMatch, "x", "x)|(y", "invalid regular expression `x)|(y`: unexpected ): x)|(y");
  expect_error(BinaryOp::RegexMatch, "a", "(?=a)a",
               "invalid regular expression `(?=a)a`: invalid perl operator: (?=");
  expect_error(BinaryOp::RegexMatch, "a", "[b-a]", "invalid regular expression `[b-a]`: invalid character class range: b-a");
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "abc", "abc|x"), ZelkValue(true));
  // The first branch matches just the "a", so the matcher must go on to the second branch to cover
  // the whole text.
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "abc", "a|abc"), ZelkValue(true));
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "abc", "^abc$"), ZelkValue(true));
  // A Null text answers before the pattern is looked at, so the broken "(" leaves no message.
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, N, "("), N);
  // The pattern is an escaped backslash followed by Cc, not the refused escape \C. The check for
  // \C therefore has to skip escaped backslashes.
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "a\\Cc", "a\\\\Cc"), ZelkValue(true));
  // A number isn't turned into text for matching, so 1 doesn't match "1".
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, 1, "1"), ZelkValue(false));
  EXPECT_EQ(quiet(BinaryOp::RegexMatch, "1", N), N);
  // A fresh thread starts with an empty cache of its own.
  std::thread([] {
    EXPECT_EQ(regex_cache_size(), 0u);
    // Fills the cache with 128 different patterns, p0 to p127; the match results don't matter
    // here.
    for (int i = 0; i < 128; ++i) full_match("x", "p" + std::to_string(i));
    EXPECT_EQ(regex_cache_size(), 128u);
    full_match("x", "p128");
    // The 129th pattern doesn't push out a single entry: the full cache is emptied and p128 is
    // left alone in it.
    EXPECT_EQ(regex_cache_size(), 1u);
    EXPECT_EQ(full_match("p128", "p128"), RegexOutcome::Matched);
    // p128 was cached already, so using it again adds no entry.
    EXPECT_EQ(regex_cache_size(), 1u);
  }).join();
}

}  // namespace
}  // namespace zelk::executor
