// The `number` namespace through the evaluator's builtin door.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"

namespace zelk::executor::test {
namespace {

// A default-constructed value is Null. The tests pass it as an argument left unset and expect it
// back when an argument has the wrong kind.
const ZelkValue kNull;
// Its magnitude, 2^63, does not fit in a signed 64-bit integer, so plain negation would overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so the rows below compare rendered text or a predicate's answer
// instead of the number.
const double kNan = std::nan("");

// Null decimals keep the number's own digits, while a count rounds or pads: .891 with 2 becomes
// .89, and 7 with 3 becomes 7.000.
TEST(NumberNamespace, Format) {
  EXPECT_EQ(call_ok("number.format", {1234567.891, 2, ","}), ZelkValue("1,234,567.89"));
  EXPECT_EQ(call_ok("number.format", {-1234, kNull, "."}), ZelkValue("-1.234"));
  EXPECT_EQ(call_ok("number.format", {1234, kNull, " "}), ZelkValue("1 234"));
  EXPECT_EQ(call_ok("number.format", {7, 3}), ZelkValue("7.000"));
  EXPECT_EQ(call_ok("number.format", {3.5}), ZelkValue("3.5"));
  EXPECT_EQ(call_ok("number.format", {kNan, kNull, ","}), ZelkValue("NaN"));
  EXPECT_EQ(call_ok("number.format", {2.5, 1.0}), ZelkValue("2.5"));  // a Float count is no count
  // A separator that is not a String means no grouping, whereas a first argument that is not a
  // number makes the whole result Null.
  EXPECT_EQ(call_ok("number.format", {1234, kNull, 5}), ZelkValue("1234"));
  EXPECT_EQ(call_ok("number.format", {"1"}), kNull);
  EXPECT_EQ(call_error("number.format", {1, 70000}), "`number.format` decimals must be at most 65535, got 70000");
}

TEST(NumberNamespace, BasesAndRomanNumerals) {
  EXPECT_EQ(call_ok("number.to_base", {255, 16}), ZelkValue("ff"));
  EXPECT_EQ(call_ok("number.to_base", {kMin, 2}), ZelkValue("-1" + std::string(63, '0')));
  // Digits run 0-9 then a-z, so 36 is the largest base.
  EXPECT_EQ(call_ok("number.to_base", {5, 37}), kNull);
  // Whole Floats are not converted: both the number and the base must be Int.
  EXPECT_EQ(call_ok("number.to_base", {5.0, 2}), kNull);
  EXPECT_EQ(call_ok("number.from_base", {" -ff ", 16}), ZelkValue(-255));
  // The signed range is lopsided: -2^63 is representable but +2^63 is not, so the same digits
  // without the minus sign give Null.
  EXPECT_EQ(call_ok("number.from_base", {"-8000000000000000", 16}), ZelkValue(kMin));
  EXPECT_EQ(call_ok("number.from_base", {"8000000000000000", 16}), kNull);
  EXPECT_EQ(call_ok("number.from_base", {"+", 10}), kNull);
  EXPECT_EQ(call_ok("number.from_base", {"12", 2.0}), kNull);
  EXPECT_EQ(call_ok("number.to_roman", {1994}), ZelkValue("MCMXCIV"));
  EXPECT_EQ(call_ok("number.to_roman", {0}), kNull);
  EXPECT_EQ(call_ok("number.from_roman", {"mcmxciv"}), ZelkValue(1994));
  EXPECT_EQ(call_ok("number.from_roman", {"XA"}), kNull);
  // Empty text reads as 0 although 0 has no numeral, so the two conversions are not inverses
  // there.
  EXPECT_EQ(call_ok("number.from_roman", {""}), ZelkValue(0));
}

TEST(NumberNamespace, Bitop) {
  EXPECT_EQ(call_ok("number.bitop", {6, "AND", 3}), ZelkValue(2));
  // The right shift carries the sign along, so -8 becomes -4 and not a huge positive number.
  EXPECT_EQ(call_ok("number.bitop", {-8, "shr", 1}), ZelkValue(-4));
  EXPECT_EQ(call_ok("number.bitop", {5, "not", 0}), ZelkValue(-6));
  EXPECT_EQ(call_ok("number.bitop", {5, "nand", 1}), kNull);
  // `not` works on the first number alone, yet the third argument must still be an Int.
  EXPECT_EQ(call_ok("number.bitop", {5, "not", kNull}), kNull);
  EXPECT_EQ(call_ok("number.bitop", {5.0, "and", 1}), kNull);
  // A count of 63 is allowed, but 1 shifted by it is 2^63, one past the largest Int. That is a
  // different error from a count out of range.
  EXPECT_EQ(call_error("number.bitop", {1, "shl", 63}), "number.bitop shl overflowed");
  EXPECT_EQ(call_error("number.bitop", {1, "shl", 64}), "number.bitop shl shift must be between 0 and 63, got 64");
  EXPECT_EQ(call_error("number.bitop", {1, "SHR", -3}), "number.bitop shr shift must be between 0 and 63, got -3");
}

TEST(NumberNamespace, Predicates) {
  struct Case {
    std::string_view name;
    ZelkValue x;
    ZelkValue want;
  };
  // Literal kinds matter here: 2.0 is a Float and -4 an Int. Parity answers Null for a Float, even
  // a whole one, while is_integer accepts 2.0. Negative zero compares equal to zero, so it counts
  // as zero and not as negative.
  for (const Case& c : std::vector<Case>{
           {"number.is_integer", 3, true},        {"number.is_integer", 2.0, true},
           {"number.is_integer", 2.5, false},     {"number.is_integer", kInf, false},
           {"number.is_integer", "2", kNull},     {"number.is_even", 2.0, kNull},
           {"number.is_even", -4, true},          {"number.is_odd", -3, true},
           {"number.is_odd", 3.0, kNull},         {"number.is_positive", kNan, false},
           {"number.is_positive", 0, false},      {"number.is_positive", 0.5, true},
           {"number.is_negative", -0.0, false},   {"number.is_negative", -1, true},
           {"number.is_zero", -0.0, true},        {"number.is_zero", 0, true},
           {"number.is_nan", 1, false},           {"number.is_nan", kNan, true},
           {"number.is_finite", kInf, false},     {"number.is_finite", 1, true},
           {"number.is_infinite", -kInf, true},   {"number.is_infinite", 1, false},
           {"number.is_infinite", kNull, kNull},
       }) {
    EXPECT_EQ(call_ok(c.name, {c.x}), c.want) << c.name << " " << c.x.debug();
  }
}

}  // namespace
}  // namespace zelk::executor::test
