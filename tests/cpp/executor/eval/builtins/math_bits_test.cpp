// The `math` and `bits` namespaces through the evaluator's builtin door,
// short aliases included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::test {
namespace {

const ZelkValue kNull;
// The Int range is lopsided: kMin is -2^63 but kMax is 2^63 - 1, so the magnitude of kMin does not
// fit in an Int. Several rows below rest on this.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

// Same kind and payload, with -0.0 told apart from 0.0 and NaN equal to NaN.
void expect_same(const ZelkValue& got, const ZelkValue& want, const std::string& what) {
  if (want.is_float() && got.is_float()) {
    const double g = got.as_float();
    const double w = want.as_float();
    // NaN compares unequal even to itself, so a wanted NaN is settled here, before the general
    // comparison could fail a correct result.
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(g)) << what << " gave " << got;
      return;
    }
    // -0.0 == 0.0 holds for doubles, so without the sign check a result of 0.0 would pass where
    // -0.0 is wanted, as for round(-0.04, 1).
    EXPECT_EQ(std::signbit(g), std::signbit(w)) << what << " gave " << got;
  }
  EXPECT_EQ(got, want) << what;
}

struct Case {
  std::string_view name;
  std::vector<ZelkValue> args;
  ZelkValue want;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The label is put together before the call, so a failure names both the builtin and its
    // arguments.
    std::string what(c.name);
    for (const ZelkValue& v : c.args) what += " " + v.debug();
    expect_same(call_ok(c.name, c.args), c.want, what);
  }
}

// Without a precision a Float rounds to an Int when it fits, and stays a Float when it does not,
// as with 1e300 or NaN. With a precision a Float stays a Float, so 2.5 at 0 gives 2.0 under
// HALF_EVEN. The default mode takes halves away from zero: -2.5 gives -3. `ceil`, `floor` and
// `math.trunc` have no Float fallback: 1e19 is past 2^63 and gives Null.
TEST(MathNamespace, Rounding) {
  // The double nearest 2.675 lies slightly below it, so rounding the binary value would give 2.67;
  // working on the decimal digits gives 2.68. The huge precisions catch narrowing: 4294967297 is
  // 2^32 + 1, which cut to 32 bits would be 1 and turn 1.25 into 1.3. With a very negative
  // precision the unit itself exceeds every double, so UP gives infinity, while modes that round
  // towards zero give a zero that keeps the sign.
  run({
      {"round", {2.5}, 3},
      {"round", {-2.5}, -3},
      {"round", {2.5, 0, "half_even"}, 2.0},
      {"round", {3.5, 0, "HALF_EVEN"}, 4.0},
      {"round", {1.234567, 2}, 1.23},
      {"math.round", {1234, -2}, 1200},  // an Int is rounded in integers
      {"round", {2.5, 0, "FLOOR"}, 2.0},
      {"round", {1e300}, 1e300},
      {"round", {-1.5, 0, "ceil"}, -1.0},
      {"round", {-1.5, 0, "trunc"}, -1.0},
      {"round", {2.55, 1.0}, 2.6},  // a whole Float precision is that Int
      {"round", {2.5, 1.0}, 2.5},
      // A Null precision or mode gives Null, as a Null number does.
      {"round", {2.5, kNull}, kNull},
      {"round", {2.5, kNull, "FLOOR"}, kNull},
      {"round", {2.5, 0, kNull}, kNull},
      {"round", {2.5, kNull, kNull}, kNull},
      {"round", {7, kNull}, kNull},
      {"round", {7, -1, kNull}, kNull},
      // Decided on the decimal digits, not by floor(y + 0.5) or y * 10^p.
      {"round", {0.49999999999999994}, 0},
      {"round", {-0.49999999999999994}, 0},
      {"round", {0.5}, 1},
      {"round", {-0.5}, -1},
      {"round", {2.675, 2}, 2.68},
      {"round", {1.005, 2}, 1.01},
      {"round", {-0.04, 1}, -0.0},
      {"round", {5, -400, "UP"}, kInf},
      {"round", {5, 400, "UP"}, 5},
      {"round", {kNan}, kNan},
      {"round", {"2.5"}, kNull},
      // The whole precision counts: one beyond every digit leaves the
      // value, one above every digit gives 0 (or a unit away from zero).
      {"round", {1.25, std::int64_t{4294967297}}, 1.25},
      {"round", {1.25, std::int64_t{2147483648}}, 1.25},
      {"round", {1.25, std::int64_t{-2147483648}}, 0.0},
      {"round", {-1.25, std::int64_t{-4294967296}}, -0.0},
      {"round", {1.25, kMax}, 1.25},
      {"round", {1.25, kMin}, 0.0},
      {"round", {1.25, kMin, "UP"}, kInf},
      {"round", {-1.25, kMin, "FLOOR"}, -kInf},
      {"round", {5e-324, kMax}, 5e-324},
      {"round", {5e-324, 324}, 5e-324},
      {"round", {7, kMin}, 0},
      {"round", {7, kMin, "UP"}, kInf},
      {"round", {7, kMax}, 7},
      {"math.ceil", {1.2}, 2},
      {"ceil", {-1.2}, -1},
      {"ceil", {1e19}, kNull},
      {"ceil", {kNan}, kNull},
      {"ceil", {5}, 5},
      {"floor", {-0.5}, -1},
      {"floor", {-9223372036854775808.0}, kMin},
      {"math.trunc", {-1.7}, -1},
      {"math.trunc", {kInf}, kNull},
      {"math.trunc", {true}, kNull},
  });
}

// Every mode, by the language's names and the engine's own, over positive,
// negative and half values, without a precision (an Int) and with one.
TEST(MathNamespace, RoundingModes) {
  // Both result lists line up by index with whole_of and tenths_of below, so a value added to
  // either input needs a result in every row.
  struct Row {
    std::vector<std::string_view> names;
    std::vector<std::int64_t> whole;  // of 2.5 -2.5 2.4 -2.4 2.6 -2.6 3.5 -3.5
    std::vector<double> tenths;       // of 1.25 -1.25 1.21 -1.21 1.1 at one decimal
  };
  const std::vector<double> whole_of = {2.5, -2.5, 2.4, -2.4, 2.6, -2.6, 3.5, -3.5};
  // 1.25 is a true tie at one decimal. 1.1 must come back unchanged in every mode: its double is
  // slightly above 1.1, so UP applied to the binary value would wrongly give 1.2.
  const std::vector<double> tenths_of = {1.25, -1.25, 1.21, -1.21, 1.1};
  // 2.5 cannot tell HALF_DOWN from HALF_EVEN, since both give 2. 3.5 can: HALF_DOWN gives 3 and
  // HALF_EVEN gives 4. The negative inputs separate CEILING from UP and FLOOR from DOWN.
  const Row rows[] = {
      {{"UP", "up"}, {3, -3, 3, -3, 3, -3, 4, -4}, {1.3, -1.3, 1.3, -1.3, 1.1}},
      {{"DOWN", "trunc"}, {2, -2, 2, -2, 2, -2, 3, -3}, {1.2, -1.2, 1.2, -1.2, 1.1}},
      {{"CEILING", "ceil"}, {3, -2, 3, -2, 3, -2, 4, -3}, {1.3, -1.2, 1.3, -1.2, 1.1}},
      {{"FLOOR", "floor"}, {2, -3, 2, -3, 2, -3, 3, -4}, {1.2, -1.3, 1.2, -1.3, 1.1}},
      {{"HALF_UP", "half_up"}, {3, -3, 2, -2, 3, -3, 4, -4}, {1.3, -1.3, 1.2, -1.2, 1.1}},
      {{"HALF_DOWN", "Half_Down"}, {2, -2, 2, -2, 3, -3, 3, -3}, {1.2, -1.2, 1.2, -1.2, 1.1}},
      {{"HALF_EVEN", "half_even"}, {2, -2, 2, -2, 3, -3, 4, -4}, {1.2, -1.2, 1.2, -1.2, 1.1}},
  };
  for (const Row& row : rows) {
    for (std::string_view name : row.names) {
      for (std::size_t i = 0; i < whole_of.size(); ++i) {
        const std::string what = std::string(name) + " " + std::to_string(whole_of[i]);
        // A valid mode does not rescue a Null precision; the result is still Null.
        expect_same(call_ok("round", {whole_of[i], kNull, name}), kNull, what + " at Null");
        // An explicit precision of 0 keeps the result a Float, hence the cast of the whole-number
        // expectations.
        expect_same(call_ok("round", {whole_of[i], 0, name}), ZelkValue(static_cast<double>(row.whole[i])),
                    what + " at 0");
      }
      for (std::size_t i = 0; i < tenths_of.size(); ++i) {
        expect_same(call_ok("round", {tenths_of[i], 1, name}), ZelkValue(row.tenths[i]),
                    std::string(name) + " " + std::to_string(tenths_of[i]) + " at 1");
      }
    }
  }
}

// An Int keeps its exact value in every mode, with or without a precision;
// a negative precision rounds it in integers.
TEST(MathNamespace, RoundingAnIntKeepsItExact) {
  const std::int64_t big = 9007199254740993;  // 2^53 + 1, no double holds it
  for (std::string_view mode : {"UP", "DOWN", "CEILING", "FLOOR", "HALF_UP", "HALF_DOWN", "HALF_EVEN", "ceil", "trunc"}) {
    const std::string what(mode);
    expect_same(call_ok("round", {big}), ZelkValue(big), what);
    // With no decimals to remove, an Int must come back untouched. A detour through double would
    // turn 9007199254740993 into 9007199254740992, and kMax into 2^63, which is no longer an Int.
    for (const ZelkValue& precision : {ZelkValue(0), ZelkValue(3), ZelkValue(2.0)}) {
      expect_same(call_ok("round", {big, precision, mode}), ZelkValue(big), what + " " + precision.debug());
      expect_same(call_ok("round", {-big, precision, mode}), ZelkValue(-big), what + " " + precision.debug());
      expect_same(call_ok("round", {kMax, precision, mode}), ZelkValue(kMax), what);
      expect_same(call_ok("round", {kMin, precision, mode}), ZelkValue(kMin), what);
    }
  }
  struct Row {
    std::string_view mode;
    std::vector<std::int64_t> want;  // of 25 -25 24 -24 26 -26 35 -35 at -1
  };
  // At precision -1 the unit is 10, so 25 and 35 are the ties. HALF_EVEN looks at the tens digit:
  // 25 goes to 20 and 35 to 40.
  const std::vector<std::int64_t> of = {25, -25, 24, -24, 26, -26, 35, -35};
  const Row rows[] = {
      {"UP", {30, -30, 30, -30, 30, -30, 40, -40}},
      {"DOWN", {20, -20, 20, -20, 20, -20, 30, -30}},
      {"CEILING", {30, -20, 30, -20, 30, -20, 40, -30}},
      {"FLOOR", {20, -30, 20, -30, 20, -30, 30, -40}},
      {"HALF_UP", {30, -30, 20, -20, 30, -30, 40, -40}},
      {"HALF_DOWN", {20, -20, 20, -20, 30, -30, 30, -30}},
      {"HALF_EVEN", {20, -20, 20, -20, 30, -30, 40, -40}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < of.size(); ++i) {
      expect_same(call_ok("round", {of[i], -1, row.mode}), ZelkValue(row.want[i]),
                  std::string(row.mode) + " " + std::to_string(of[i]));
    }
  }
  // The result is an Int while it fits. kMax at -1 would be 9223372036854775810, past the range,
  // so it becomes a Float. At -19 kMax is about 0.92 of the unit and rounds up to 1e19; at -20 it
  // is about 0.09 of the unit and gives 0. Zero stays 0 even under UP, because nothing is being
  // rounded off.
  run({
      {"round", {big, -1}, 9007199254740990},
      {"round", {big, -1, "UP"}, 9007199254741000},
      {"round", {std::int64_t{123456789012345678}, -17, "HALF_EVEN"}, 100000000000000000},
      {"round", {kMax, -1, "DOWN"}, 9223372036854775800},
      {"round", {kMin, -1, "DOWN"}, -9223372036854775800},
      {"round", {kMax, -1}, 9223372036854775810.0},  // past the Int range: the nearest Float
      {"round", {kMax, -19, "UP"}, 1e19},
      {"round", {kMax, -19}, 1e19},
      {"round", {kMax, -20}, 0},
      {"round", {kMin, -20, "FLOOR"}, -1e20},
      {"round", {1, -50, "CEILING"}, 1e50},
      {"round", {-1, -50, "CEILING"}, 0},
      {"round", {0, -3, "UP"}, 0},
  });
}

// A precision is an Int or a Float that is a whole number; anything else is
// refused naming it. A Null precision makes the result Null.
TEST(MathNamespace, ARoundingPrecisionMustBeAnInteger) {
  // The message uses the full name `math.round` even when the call came through the alias `round`.
  const std::string head = "`math.round` precision must be an integer, got ";
  EXPECT_EQ(call_error("round", {2.5, 1.5}), head + "1.5");
  EXPECT_EQ(call_error("round", {2.5, -0.25, "UP"}), head + "-0.25");
  EXPECT_EQ(call_error("round", {5, 1.5}), head + "1.5");
  EXPECT_EQ(call_error("round", {2.5, "one"}), head + "'one'");
  EXPECT_EQ(call_error("round", {2.5, "1"}), head + "'1'");
  // A bool is named by its kind, while numbers and strings are shown by value, strings in quotes.
  EXPECT_EQ(call_error("round", {2.5, true}), head + "bool");
  EXPECT_EQ(call_error("round", {2.5, kNan}), head + "NaN");
  EXPECT_EQ(call_error("round", {2.5, kInf}), head + "inf");
  // 1e300 is a whole number but lies far outside the Int range, so it is refused too, and printed
  // in full digits.
  EXPECT_EQ(call_error("round", {2.5, 1e300}), head + "1" + std::string(300, '0'));
  // Precision and mode are both bad here; the precision is checked first, so the message is about
  // it.
  EXPECT_EQ(call_error("round", {2.5, 1.5, "banker"}), head + "1.5");
  // A whole Float precision acts as the Int it equals, -0.0 included: 2.5 at -0.0 is rounded at 0
  // and gives 3.0, a Float because a precision was passed.
  run({
      {"round", {2.55, 1.0}, 2.6},
      {"round", {2.55, 1}, 2.6},
      {"round", {1234.5, -2.0}, 1200.0},
      {"round", {2.5, -0.0}, 3.0},
      {"round", {2.5, 0.0, "HALF_EVEN"}, 2.0},
      {"round", {kNull, 1.5}, kNull},  // no number: Null before the precision is read
  });
}

TEST(MathNamespace, UnknownRoundingModesAreRefused) {
  const std::string modes = "UP, DOWN, CEILING, FLOOR, HALF_UP, HALF_DOWN, HALF_EVEN, CEIL or TRUNC";
  EXPECT_EQ(call_error("round", {2.5, 1, "banker"}), "`math.round` mode must be one of " + modes + ", got 'banker'");
  EXPECT_EQ(call_error("round", {2.5, 1, ""}), "`math.round` mode must be one of " + modes + ", got ''");
  // The mode is checked even when the precision is Null, so a bad mode raises an error instead of
  // yielding Null. Only case is forgiven: a space in place of the underscore is not.
  EXPECT_EQ(call_error("math.round", {2.5, kNull, "HALF UP"}),
            "`math.round` mode must be one of " + modes + ", got 'HALF UP'");
  EXPECT_EQ(call_error("round", {2.5, kNull, 5}), "`math.round` mode must be one of " + modes + ", got int");
}

TEST(MathNamespace, SignsAndMagnitudes) {
  // `sign` gives an Int even for a Float, and 0 for either zero. `abs` of kMin would be 2^63,
  // which no Int holds, so it gives Null rather than wrapping.
  run({
      {"sign", {0}, 0},
      {"sign", {-7}, -1},
      {"sign", {0.0}, 0},
      {"sign", {-0.0}, 0},
      {"sign", {0.5}, 1},
      {"sign", {-0.5}, -1},
      {"sign", {-kInf}, -1},
      {"sign", {kInf}, 1},
      {"sign", {kNan}, kNull},
      {"abs", {kMin}, kNull},
      {"abs", {-5}, 5},
      {"abs", {-0.0}, 0.0},
      {"abs", {kNan}, kNan},
      {"abs", {"x"}, kNull},
  });
}

TEST(MathNamespace, ElementaryFunctionsAndGuards) {
  const double pi = 3.141592653589793;
  // Arguments outside a function's domain give Null instead of NaN, as for sqrt(-1) or asin(1.5).
  // The poles of `cot` and `math.coth` at 0 give infinity instead. Base 1 is refused because ln 1
  // = 0 would be the divisor. Squaring 1e300 would overflow, so the large `math.hypot` row needs a
  // method that avoids it. `math.lerp` does not limit its factor: 0 + 10 * 1.5 = 15.
  run({
      {"sqrt", {-1}, kNull},
      {"sqrt", {-0.0}, -0.0},
      {"sqrt", {kNan}, kNull},
      {"sqrt", {16}, 4.0},
      {"math.ln", {0}, kNull},
      {"log", {2.718281828459045}, 1.0},
      {"log10", {1000}, 3.0},
      {"asin", {1.5}, kNull},
      {"acos", {kNan}, kNull},
      {"asin", {1}, pi / 2},
      {"math.log_base", {8, 2}, 3.0},
      {"math.log_base", {8, 1}, kNull},
      {"math.log_base", {0, 2}, kNull},
      {"math.log_base", {8, -2}, kNull},
      {"math.pow", {2, 0.5}, 1.4142135623730951},
      {"math.pow", {2, 3}, 8.0},
      {"degrees", {pi}, 180.0},
      {"radians", {180}, pi},
      {"cot", {0}, kInf},
      {"math.coth", {0.0}, kInf},
      {"math.sigmoid", {0}, 0.5},
      {"math.hypot", {3, 4}, 5.0},
      {"math.hypot", {1e300, 1e300}, std::sqrt(2.0) * 1e300},
      {"atan2", {1, 0}, pi / 2},
      {"math.lerp", {0, 10, 1.5}, 15.0},
      {"pi", {}, pi},
      {"e", {}, 2.718281828459045},
      {"sin", {kNull}, kNull},
      {"exp", {"1"}, kNull},
  });
}

TEST(MathNamespace, ExtremesAndClamp) {
  // The winner is chosen exactly, and only then turned into a Float if one argument was a Float.
  // So the larger of 9007199254740993 and 9007199254740992.0 is the Int, which as a double rounds
  // to 9007199254740992.0. Likewise the smaller of 2^63 and kMax is kMax, which becomes 2^63 as a
  // Float. `math.clamp` passes a NaN value through but gives Null for a NaN bound or for bounds in
  // reverse order.
  run({
      {"math.max", {1, 2.5, 2}, 2.5},
      {"math.max", {3, 7, 5}, 7},
      {"math.max", {1, kNull}, kNull},
      {"math.max", {1, kInf}, kNull},
      {"math.min", {4}, 4},
      {"math.min", {2, 2.0}, 2.0},  // ties keep the first, but one Float makes a Float
      {"math.min", {kMax, kMin}, kMin},
      {"math.max", {kMax}, kMax},  // 2^63 - 1 rounds up to 2^63 as a double
      // Ints compare as Ints, and an Int against a Float exactly.
      {"math.max", {9007199254740993, 9007199254740992}, 9007199254740993},
      {"math.max", {9007199254740992, 9007199254740993}, 9007199254740993},
      {"math.min", {9007199254740993, 9007199254740992}, 9007199254740992},
      {"math.min", {kMax, kMax - 1}, kMax - 1},
      {"math.max", {kMax - 1, kMax}, kMax},
      {"math.max", {kMin + 1, kMin}, kMin + 1},
      {"math.min", {kMin + 1, kMin}, kMin},
      {"math.max", {9007199254740993, 9007199254740992.0}, 9007199254740992.0},
      {"math.min", {9007199254740992.0, 9007199254740993}, 9007199254740992.0},
      {"math.max", {9223372036854775808.0, kMax}, 9223372036854775808.0},
      {"math.min", {9223372036854775808.0, kMax}, 9223372036854775808.0},
      {"math.clamp", {15, 0, 10}, 10},
      {"math.clamp", {5.5, 0, 10}, 5.5},
      {"math.clamp", {5, 0.0, 10}, 5.0},
      {"math.clamp", {kNan, 0, 1}, kNan},
      {"math.clamp", {5, 10, 0}, kNull},
      {"math.clamp", {5, kNan, 1}, kNull},
      {"math.clamp", {5, "0", 1}, kNull},
  });
}

TEST(MathNamespace, IntegerDivisors) {
  // Results are non-negative, so gcd(kMin, 0) would have to be 2^63 and gives Null. gcd(kMin, 6)
  // is fine: 2^63 and 6 share only the factor 2. lcm(2^62, 3) is 3 * 2^62, past kMax. A Float is
  // refused even when whole, as 18.0 is.
  run({
      {"math.gcd", {-12, 18}, 6},
      {"math.gcd", {0, 0}, 0},
      {"math.gcd", {kMin, 0}, kNull},
      {"math.gcd", {kMin, kMin}, kNull},
      {"math.gcd", {kMin, 6}, 2},
      {"math.gcd", {12, 18.0}, kNull},
      {"math.lcm", {4, -6}, 12},
      {"math.lcm", {0, 5}, 0},
      {"math.lcm", {std::int64_t{1} << 62, 3}, kNull},
      {"math.lcm", {kMax, 1}, kMax},
  });
}

TEST(MathNamespace, RandomLiesInTheUnitInterval) {
  for (int i = 0; i < 100; ++i) {
    const ZelkValue r = call_ok("rand", {});
    // ASSERT ends the test on a value of another kind, before as_float() is called on it.
    ASSERT_TRUE(r.is_float());
    EXPECT_GE(r.as_float(), 0.0);
    // The upper bound is checked inclusively, so the test does not depend on whether 1.0 itself
    // can be drawn.
    EXPECT_LE(r.as_float(), 1.0);
  }
  EXPECT_TRUE(call_ok("random", {}).is_float());
}

TEST(MathNamespace, UnknownWordIsNotHandled) {
  EXPECT_EQ(call_ok("math.pi", {}).is_float(), true);
  const store::InMemoryGraph graph;
  // dispatch receives the bare word and answers an unknown one with an empty optional, not an
  // error. "PI" shows that words must match in case.
  EXPECT_FALSE(builtins::math_ns::dispatch("cube", {}, graph).has_value());
  EXPECT_FALSE(builtins::math_ns::dispatch("PI", {}, graph).has_value());
  EXPECT_FALSE(builtins::bits_ns::dispatch("nand", {}, graph).has_value());
}

TEST(BitsNamespace, Operations) {
  // Ints behave as 64-bit two's complement: -1 has all bits set, so xor with kMax leaves only the
  // sign bit, which is kMin. Shifting -1 left by 63 gives exactly -2^63 and still fits. Right
  // shifts copy the sign bit, so kMin shifted by 63 is -1, not 1.
  run({
      {"bits.and", {6, 3}, 2},
      {"bits.or", {6, 3}, 7},
      {"bits.xor", {6, 3}, 5},
      {"bits.xor", {-1, kMax}, kMin},
      {"bits.not", {0}, -1},
      {"bits.not", {kMin}, kMax},
      {"bits.and", {1, 1.0}, kNull},
      {"bits.not", {kNull}, kNull},
      {"bits.shift_left", {1, 62}, std::int64_t{4611686018427387904}},
      {"bits.shift_left", {-1, 63}, kMin},
      {"bits.shift_left", {0, 63}, 0},
      {"bits.shift_right", {-1, 63}, -1},
      {"bits.shift_right", {kMin, 63}, -1},
      {"bits.shift_right", {256, 4}, 16},
      {"bits.shift_right", {1, kNull}, kNull},
  });
}

TEST(BitsNamespace, ShiftErrors) {
  // 1 shifted by 63 is 2^63, one past kMax, and 3 shifted by 62 is 3 * 2^62. A lost or
  // sign-changing bit raises an error here instead of wrapping or giving Null.
  EXPECT_EQ(call_error("bits.shift_left", {1, 63}), "bits.shift_left overflowed");
  EXPECT_EQ(call_error("bits.shift_left", {3, 62}), "bits.shift_left overflowed");
  EXPECT_EQ(call_error("bits.shift_left", {1, -1}), "bits.shift_left shift must be between 0 and 63, got -1");
  EXPECT_EQ(call_error("bits.shift_right", {1, 64}), "bits.shift_right shift must be between 0 and 63, got 64");
  // The shift amount is judged at its full 64-bit width and printed so; cut to 32 bits, kMin would
  // become 0 and pass as a valid shift.
  EXPECT_EQ(call_error("bits.shift_right", {1, kMin}),
            "bits.shift_right shift must be between 0 and 63, got -9223372036854775808");
}

}  // namespace
}  // namespace zelk::executor::test
