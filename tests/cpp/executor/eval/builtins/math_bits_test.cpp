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
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

// Same kind and payload, with -0.0 told apart from 0.0 and NaN equal to NaN.
void expect_same(const ZelkValue& got, const ZelkValue& want, const std::string& what) {
  if (want.is_float() && got.is_float()) {
    const double g = got.as_float();
    const double w = want.as_float();
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(g)) << what << " gave " << got;
      return;
    }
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
    std::string what(c.name);
    for (const ZelkValue& v : c.args) what += " " + v.debug();
    expect_same(call_ok(c.name, c.args), c.want, what);
  }
}

TEST(MathNamespace, Rounding) {
  run({
      {"round", {2.5}, 3},
      {"round", {-2.5}, -3},
      {"round", {2.5, 0, "half_even"}, 2.0},
      {"round", {3.5, 0, "HALF_EVEN"}, 4.0},
      {"round", {1.234567, 2}, 1.23},
      {"math.round", {1234, -2}, 1200.0},
      {"round", {2.5, kNull, "FLOOR"}, 2},
      {"round", {2.5, 1, "banker"}, kNull},
      {"round", {2.5, 1, ""}, kNull},
      {"round", {1e300}, 1e300},
      {"round", {-1.5, kNull, "ceil"}, -1},
      {"round", {-1.5, kNull, "trunc"}, -1},
      {"round", {2.5, 1.0}, 3},  // a Float precision is no precision
      {"round", {2.5, kNull, 5}, 3},  // a mode that is no String is half_up
      {"round", {kNan}, kNan},
      {"round", {"2.5"}, kNull},
      // Only the low 32 bits of the precision count: 2^32 + 1 is 1.
      {"round", {1.25, std::int64_t{4294967297}}, 1.3},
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

TEST(MathNamespace, SignsAndMagnitudes) {
  run({
      {"sign", {0}, 0},
      {"sign", {-7}, -1},
      {"sign", {0.0}, 1},
      {"sign", {-0.0}, -1},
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
  run({
      {"math.max", {1, 2.5, 2}, 2.5},
      {"math.max", {3, 7, 5}, 7},
      {"math.max", {1, kNull}, kNull},
      {"math.max", {1, kInf}, kNull},
      {"math.min", {4}, 4},
      {"math.min", {2, 2.0}, 2.0},  // ties keep the first, but one Float makes a Float
      {"math.min", {kMax, kMin}, kMin},
      {"math.max", {kMax}, kMax},  // 2^63 - 1 rounds up to 2^63 as a double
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
    ASSERT_TRUE(r.is_float());
    EXPECT_GE(r.as_float(), 0.0);
    EXPECT_LE(r.as_float(), 1.0);
  }
  EXPECT_TRUE(call_ok("random", {}).is_float());
}

TEST(MathNamespace, UnknownWordIsNotHandled) {
  EXPECT_EQ(call_ok("math.pi", {}).is_float(), true);
  const store::InMemoryGraph graph;
  EXPECT_FALSE(builtins::math_ns::dispatch("cube", {}, graph).has_value());
  EXPECT_FALSE(builtins::math_ns::dispatch("PI", {}, graph).has_value());
  EXPECT_FALSE(builtins::bits_ns::dispatch("nand", {}, graph).has_value());
}

TEST(BitsNamespace, Operations) {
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
  EXPECT_EQ(call_error("bits.shift_left", {1, 63}), "bits.shift_left overflowed");
  EXPECT_EQ(call_error("bits.shift_left", {3, 62}), "bits.shift_left overflowed");
  EXPECT_EQ(call_error("bits.shift_left", {1, -1}), "bits.shift_left shift must be between 0 and 63, got -1");
  EXPECT_EQ(call_error("bits.shift_right", {1, 64}), "bits.shift_right shift must be between 0 and 63, got 64");
  EXPECT_EQ(call_error("bits.shift_right", {1, kMin}),
            "bits.shift_right shift must be between 0 and 63, got -9223372036854775808");
}

}  // namespace
}  // namespace zelk::executor::test
