/*
 * Pins two text forms of floating-point values: a debug form that keeps ".0" on whole numbers and
 * uses an exponent at extreme magnitudes, and a plain form that writes every digit out.
 */
#include "store/types/float_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelk::store {
namespace {

TEST(FloatText, DebugFormIsShortestRoundTrip) {
  // The cases straddle both switches to an exponent: 1e15 is written out but 1e16 is not, and
  // 0.0001 is but 1.5e-5 is not.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-123.456, "-123.456"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {1.5e-5, "1.5e-5"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(float_debug_text(value), text);
  EXPECT_EQ(float_debug_text(0.1f), "0.1");
  // Widening keeps the float's rounding error, so the double differs from 0.1 and needs 17 digits.
  EXPECT_EQ(float_debug_text(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(FloatText, PlainFormHasNoExponent) {
  EXPECT_EQ(float_plain_text(1e39), "1" + std::string(39, '0'));
  EXPECT_EQ(float_plain_text(3.0), "3");
  EXPECT_EQ(float_plain_text(-2.5), "-2.5");
  EXPECT_EQ(float_plain_text(1.5e-5), "0.000015");
  // Shortest digits padded with zeros, not the exact binary value.
  EXPECT_EQ(float_plain_text(9223372036854775808.0), "9223372036854776000");
}

}  // namespace
}  // namespace zelk::store
