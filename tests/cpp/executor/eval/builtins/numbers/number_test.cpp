// Number formatting, bases, Roman numerals and bit operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/builtins/numbers/bits_shift.hpp"
#include "executor/eval/builtins/numbers/number_format.hpp"

namespace zelk::executor::builtins::number {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(NumberFormat, Table) {
  // An absent `decimals` asks for the number's own digits and an absent `sep` for no grouping.
  struct Case {
    double v;
    std::optional<std::int64_t> decimals;
    std::optional<std::string_view> sep;
    std::string_view want;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Large values are written out in full, without an exponent. NaN and infinity ignore decimals
  // and separator, negative zero loses its sign, and a negative count acts as if none were given.
  for (const Case& c : {
           // The rounding rows use values that are exact in binary, so they are true ties and go
           // to the even digit: 0.25 gives 0.2, 0.75 gives 0.8, 2.5 gives 2 and 3.5 gives 4.
           Case{1234567.891, 2, ",", "1,234,567.89"}, Case{-1234, std::nullopt, ".", "-1.234"},
           Case{1234, std::nullopt, " ", "1 234"}, Case{1e21, std::nullopt, std::nullopt, "1000000000000000000000"},
           Case{3.0, std::nullopt, std::nullopt, "3"}, Case{3.5, std::nullopt, std::nullopt, "3.5"},
           Case{7, 3, std::nullopt, "7.000"}, Case{nan, std::nullopt, ",", "NaN"}, Case{-inf, 2, ",", "-inf"},
           Case{1.5, 2, std::nullopt, "1.50"}, Case{0.25, 1, std::nullopt, "0.2"}, Case{0.75, 1, std::nullopt, "0.8"},
           Case{2.5, 0, std::nullopt, "2"}, Case{3.5, 0, std::nullopt, "4"},
           Case{0.1, std::nullopt, std::nullopt, "0.1"},
           Case{1e18, std::nullopt, std::nullopt, "1000000000000000000"}, Case{-0.0, std::nullopt, std::nullopt, "0"},
           Case{123.456, -1, std::nullopt, "123.456"}, Case{999, std::nullopt, ",", "999"},
           Case{-123456.5, 1, "'", "-123'456.5"}, Case{1234, std::nullopt, "", "1234"},
       }) {
    auto got = format(c.v, c.decimals, c.sep);
    // This has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << c.v;
  }
}

TEST(NumberFormat, DecimalsAreBounded) {
  auto most = format(1.0 / 3.0, kMaxDecimals, std::nullopt);
  ASSERT_TRUE(most.has_value());
  // The text is "0." followed by 65535 digits, hence the 2 added to the limit.
  EXPECT_EQ((*most)->size(), 2u + static_cast<std::size_t>(kMaxDecimals));
  auto big = format(1.0, kMaxDecimals + 1, std::nullopt);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "`number.format` decimals must be at most 65535, got 65536");
  // The largest 64-bit count must be refused too, so the limit has to be checked on the full value
  // before any narrowing.
  EXPECT_FALSE(format(1.0, std::numeric_limits<std::int64_t>::max(), std::nullopt).has_value());
  // The lowest finite double has 309 integer digits. With a sign and 102 separators the text is
  // 412 characters long, so working space must allow for more than the digits.
  auto widest = format(-1.7976931348623157e308, 0, ",");
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ((*widest)->substr(0, 6), "-179,7");
}

TEST(NumberBases, ToAndFromBase) {
  EXPECT_EQ(to_base(255, 16), "ff");
  // Negative numbers are a minus sign and the magnitude, not two's complement: 5 is 101, so -5 is
  // -101.
  EXPECT_EQ(to_base(-5, 2), "-101");
  EXPECT_EQ(to_base(0, 7), "0");
  // The magnitude is 2^63, a one followed by 63 zeros, and cannot be held as a positive signed
  // value on the way.
  EXPECT_EQ(to_base(kMin, 2), "-1" + std::string(63, '0'));
  EXPECT_EQ(to_base(35, 36), "z");
  EXPECT_EQ(to_base(1, 37), std::nullopt);
  EXPECT_EQ(to_base(1, 1), std::nullopt);

  // Outer white space is trimmed and one sign is accepted; ff is 15 * 16 + 15 = 255.
  EXPECT_EQ(from_base(" -ff ", 16), -255);
  EXPECT_EQ(from_base("FF", 16), 255);
  EXPECT_EQ(from_base("+z", 36), 35);
  EXPECT_EQ(from_base("-8000000000000000", 16), kMin);
  EXPECT_EQ(from_base("7fffffffffffffff", 16), std::numeric_limits<std::int64_t>::max());
  // Each text fails in base 2 as a whole, with no partial result: "12" holds a digit outside the
  // base, "1 0" has inner white space, and "0x1" shows that prefixes are not understood.
  for (std::string_view bad : {"+", "-", "", "  ", "12", "1 0", "--1", "1_0", "1.0", "0x1"}) {
    EXPECT_EQ(from_base(bad, 2), std::nullopt) << bad;
  }
  // 2^63 fits in an unsigned 64-bit integer but not in a signed one, so a check for unsigned
  // overflow alone would let it through.
  EXPECT_EQ(from_base("8000000000000000", 16), std::nullopt);
  EXPECT_EQ(from_base("ffffffffffffffffff", 16), std::nullopt);  // overflows 64 bits
  EXPECT_EQ(from_base("1", 0), std::nullopt);
}

TEST(NumberRoman, Table) {
  EXPECT_EQ(to_roman(1994), "MCMXCIV");
  // The largest number accepted; 4000 would need a fourth M.
  EXPECT_EQ(to_roman(3999), "MMMCMXCIX");
  EXPECT_EQ(to_roman(0), std::nullopt);
  EXPECT_EQ(to_roman(4000), std::nullopt);
  EXPECT_EQ(from_roman("mcmxciv"), 1994);
  EXPECT_EQ(from_roman(""), 0);
  EXPECT_EQ(from_roman("IIII"), 4);
  // Reading is looser than writing. A symbol before a larger one is subtracted, whatever the pair:
  // IM is 1000 - 1 = 999 and VX is 10 - 5 = 5, though to_roman would write neither.
  EXPECT_EQ(from_roman("IM"), 999);
  EXPECT_EQ(from_roman("VX"), 5);
  EXPECT_EQ(from_roman("XA"), std::nullopt);
  // Unlike from_base, from_roman does not trim white space.
  EXPECT_EQ(from_roman("X "), std::nullopt);
}

TEST(NumberBitop, OperationsAndShiftErrors) {
  EXPECT_EQ(bitop(6, "and", 3), 2);
  EXPECT_EQ(bitop(6, "or", 3), 7);
  EXPECT_EQ(bitop(6, "xor", 3), 5);
  EXPECT_EQ(bitop(5, "not", 0), -6);
  EXPECT_EQ(bitop(-8, "shr", 1), -4);
  EXPECT_EQ(bitop(1, "shl", 62), std::int64_t{1} << 62);
  // -1 shifted by 63 is exactly the smallest Int, so it fits, while 1 shifted by 63 overflows.
  EXPECT_EQ(bitop(-1, "shl", 63), kMin);
  // An unknown operation is a successful result holding nothing; the error side is kept for bad
  // shifts.
  EXPECT_EQ(bitop(5, "nand", 1), std::nullopt);
  EXPECT_EQ(bitop(5, "", 1), std::nullopt);
  struct Case {
    std::string_view op;
    std::int64_t a, b;
    std::string_view message;
  };
  for (const Case& c : {Case{"shl", 1, 63, "number.bitop shl overflowed"},
                        Case{"shl", 1, 64, "number.bitop shl shift must be between 0 and 63, got 64"},
                        Case{"shl", 1, -1, "number.bitop shl shift must be between 0 and 63, got -1"},
                        Case{"shr", 1, 64, "number.bitop shr shift must be between 0 and 63, got 64"}}) {
    auto got = bitop(c.a, c.op, c.b);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.message);
  }
  // Each vacated bit is filled with the sign, so -1 stays -1. The last argument is the name that
  // error messages begin with, which lets bitop and the shift functions share the wording.
  EXPECT_EQ(bits_ns::shift_right(-1, 63, "bits.shift_right"), -1);
  EXPECT_EQ(bits_ns::shift_left(1, -1, "bits.shift_left").error(),
            "bits.shift_left shift must be between 0 and 63, got -1");
}

}  // namespace
}  // namespace zelk::executor::builtins::number
