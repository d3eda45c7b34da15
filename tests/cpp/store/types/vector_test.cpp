/*
 * Checks how vector coordinate types are named, how vector text is read, how vectors are built
 * with checks, and how the similarity and norm functions compute. Text passes through
 * parse_string_values into raw coordinates that are still either integers or doubles;
 * ZelkVector::try_new then holds them against a declared dimension and converts them to one
 * coordinate type. Refusals are compared by their full message, so the wording is part of what is
 * fixed here. Vectors built directly, without try_new, let the later tests use NaN, empty and
 * inconsistent values. The tests share no state and need no order.
 */
#include "store/types/vector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelk::store {
namespace {

using VCT = VectorCoordinateType;

// The two helpers let a case state whether a number arrives as a 64-bit integer or as a double,
// since 1 and 1.0 take different conversion paths.
RawCoordinate I(std::int64_t v) { return RawCoordinate::of_int(v); }
RawCoordinate F(double v) { return RawCoordinate::of_float(v); }

// The dimension is the number of values, so the length check cannot refuse here. A refusal for
// another reason marks the test as failed but still returns a default vector, so the caller runs
// on without touching a missing value.
ZelkVector make(std::vector<RawCoordinate> raw, VectorCoordinateType type) {
  auto v = ZelkVector::try_new(raw, raw.size(), type);
  if (!v) ADD_FAILURE() << v.error().display();
  return v.value_or(ZelkVector{});
}

// The braces matter: they evaluate left to right, so the size is read before xs is moved away. No
// check runs, which is how NaN gets into a vector.
ZelkVector f64(std::vector<double> xs) { return {xs.size(), VectorValues(std::move(xs))}; }
ZelkVector f32v(std::vector<float> xs) { return {xs.size(), VectorValues(std::move(xs))}; }

TEST(VectorCoordinateType, ParsesNamesAndWords) {
  // Case is ignored, outer white space is trimmed and a run of spaces between the two words counts
  // as one. Spaces are not simply dropped, though: "INTEGER 64" is refused while "INTEGER64" is
  // accepted.
  const std::pair<const char*, std::optional<VCT>> cases[] = {
      {"FLOAT", VCT::Float64},        {"float64", VCT::Float64},
      {"Float32", VCT::Float32},      {"INT", VCT::Integer64},
      {"int64", VCT::Integer64},      {"Integer", VCT::Integer64},
      {"INTEGER64", VCT::Integer64},  {"  signed   Integer \t", VCT::Integer64},
      {"INT32", VCT::Integer32},      {"integer32", VCT::Integer32},
      {"INT16", VCT::Integer16},      {"INTEGER16", VCT::Integer16},
      {"int8", VCT::Integer8},        {"INTEGER8", VCT::Integer8},
      {"\xE3\x80\x80" "FLOAT32\xC2\xA0", VCT::Float32},  // ideographic and no-break spaces
      {"unsigned integer", {}},       {"INTEGER 64", {}},
      {"float16", {}},                {"", {}},
      {"   ", {}},                    {"signed integer extra", {}},
      {"SIGNED", {}},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(VCT::parse(text), expected) << text;
  // Several spellings lead to one type but only one comes back: INTEGER64 is reported as INTEGER.
  // Range errors and key strings use the same spelling.
  EXPECT_EQ(VCT(VCT::Integer64).name(), "INTEGER");
  EXPECT_EQ(VCT(VCT::Float32).name(), "FLOAT32");
  EXPECT_EQ(VCT(VCT::Integer8).name(), "INTEGER8");
}

TEST(ParseStringValues, ReadsIntsAndFloats) {
  // The written form decides the kind: -3e2 is a whole number, yet its exponent makes it a float.
  auto r = parse_string_values("  [1, 2.5, -3e2]  ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<RawCoordinate>{I(1), F(2.5), F(-300)}));

  // Nothing but blanks between the brackets is an empty list, whereas a blank entry next to a
  // comma is an error.
  EXPECT_EQ(parse_string_values("[]").value(), std::vector<RawCoordinate>{});
  EXPECT_EQ(parse_string_values("[   ]").value(), std::vector<RawCoordinate>{});
  // Both ends of the 64-bit range stay integers, and -0 becomes the plain integer 0.
  EXPECT_EQ(parse_string_values("[+7, -0, 9223372036854775807, -9223372036854775808]").value(),
            (std::vector<RawCoordinate>{I(7), I(0), I(INT64_MAX), I(INT64_MIN)}));
  // Too large for 64 bits: a float. Forms a decimal reader accepts.
  EXPECT_EQ(parse_string_values("[9223372036854775808, .5, 1., +1.5E3, 1e-400]").value(),
            (std::vector<RawCoordinate>{F(9223372036854775808.0), F(0.5), F(1.0), F(1500),
                                        F(0.0)}));
}

TEST(ParseStringValues, RefusesBadText) {
  // A lone "[" fails the bracket check because one character cannot serve as both ends. NaN and
  // infinity are recognised as numbers first and then refused, so they get the finiteness message
  // and not "cannot parse".
  const std::pair<const char*, const char*> cases[] = {
      {"1,2", "vector coordinates must be numeric, got `string must start with '[' and end with ']'`"},
      {"[1,2", "vector coordinates must be numeric, got `string must start with '[' and end with ']'`"},
      {"[", "vector coordinates must be numeric, got `string must start with '[' and end with ']'`"},
      {"[1,,2]", "vector coordinates must be numeric, got `empty list entry`"},
      {"[1,]", "vector coordinates must be numeric, got `empty list entry`"},
      {"[1, x]", "vector coordinates must be numeric, got `cannot parse 'x'`"},
      {"[+]", "vector coordinates must be numeric, got `cannot parse '+'`"},
      {"[-]", "vector coordinates must be numeric, got `cannot parse '-'`"},
      {"[+-1]", "vector coordinates must be numeric, got `cannot parse '+-1'`"},
      {"[1e]", "vector coordinates must be numeric, got `cannot parse '1e'`"},
      {"[0x10]", "vector coordinates must be numeric, got `cannot parse '0x10'`"},
      {"[1 2]", "vector coordinates must be numeric, got `cannot parse '1 2'`"},
      {"[NaN]", "vector coordinates cannot be NaN or Infinity"},
      {"[1, -inf]", "vector coordinates cannot be NaN or Infinity"},
      {"[Infinity]", "vector coordinates cannot be NaN or Infinity"},
      {"[1e400]", "vector coordinates cannot be NaN or Infinity"},
  };
  for (auto [text, message] : cases) {
    auto r = parse_string_values(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().display(), message) << text;
  }
}

TEST(TryNew, RefusesInRuleOrder) {
  std::vector<RawCoordinate> three = {I(1), I(2), I(3)};
  struct Case {
    std::vector<RawCoordinate> raw;
    std::size_t dimension;
    VCT type;
    const char* message;
  };
  // Several inputs break more than one rule, and the message shows which check wins. Three values
  // with dimension 4097 also have the wrong length, but the dimension range is reported; an empty
  // list with dimension 0 has a matching length and is still refused.
  const Case cases[] = {
      {{}, 0, VCT::Float32, "vector dimension must be between 1 and 4096, got 0"},
      {three, 4097, VCT::Float32, "vector dimension must be between 1 and 4096, got 4097"},
      {three, static_cast<std::size_t>(-1), VCT::Float32,
       "vector dimension must be between 1 and 4096, got 18446744073709551615"},
      {three, 4, VCT::Float32, "vector value length 3 does not match declared dimension 4"},
      // Finiteness is checked for all coordinates before any conversion.
      {{I(1000), F(NAN)}, 2, VCT::Integer8, "vector coordinates cannot be NaN or Infinity"},
      {{F(1e39)}, 1, VCT::Float32,
       "value `1000000000000000000000000000000000000000` is out of range for coordinate type "
       "`FLOAT32`"},
      {{I(128)}, 1, VCT::Integer8, "value `128` is out of range for coordinate type `INTEGER8`"},
      {{F(40000.7)}, 1, VCT::Integer16,
       "value `40000` is out of range for coordinate type `INTEGER16`"},
      {{I(-2147483649LL)}, 1, VCT::Integer32,
       "value `-2147483649` is out of range for coordinate type `INTEGER32`"},
      {{F(1e19)}, 1, VCT::Integer64,
       "value `10000000000000000000` is out of range for coordinate type `INTEGER`"},
      {{F(-1e19)}, 1, VCT::Integer8,
       "value `-10000000000000000000` is out of range for coordinate type `INTEGER8`"},
  };
  // For integer types the message shows the value after its fraction is cut off, so 40000.7 is
  // reported as 40000.
  for (const Case& c : cases) {
    auto r = ZelkVector::try_new(c.raw, c.dimension, c.type);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
  EXPECT_EQ(VectorBuildError::nested_list().display(),
            "vector coordinates cannot contain nested lists");
  EXPECT_EQ(VectorBuildError::unrecognized_coordinate_type("float16").display(),
            "unknown vector coordinate type `float16`");
}

TEST(TryNew, ConvertsToTheCoordinateType) {
  // Fractions are cut toward zero before the range check: 127.9 becomes 127 and fits, although 128
  // is refused.
  auto i8 = make({F(3.5), F(-3.5), F(127.9), I(-128)}, VCT::Integer8);
  EXPECT_EQ(i8.values, VectorValues(std::vector<std::int8_t>{3, -3, 127, -128}));
  EXPECT_EQ(i8.dimension, 4u);

  // The double 2^63 is one more than INT64_MAX, but it is also the double nearest to INT64_MAX; it
  // is accepted and stored as INT64_MAX. The clearly larger 1e19 is refused in the test above.
  auto i64 = make({F(9223372036854775808.0), F(-9223372036854775808.0), F(-2.9), I(5)},
                  VCT::Integer64);
  EXPECT_EQ(i64.values,
            VectorValues(std::vector<std::int64_t>{INT64_MAX, INT64_MIN, -2, 5}));

  // Lost precision is not an error, only lost range is. 16777217 is 2^24 + 1, which a 32-bit float
  // cannot hold, so it rounds to 16777216.
  auto fl32 = make({F(0.1), I(16777217), F(3.4028234663852886e38)}, VCT::Float32);
  EXPECT_EQ(fl32.values, VectorValues(std::vector<float>{0.1f, 16777216.0f, 3.4028234663852886e38f}));

  // The same rounding for doubles: 2^53 + 1 becomes 2^53. The sign of the zero is not checked,
  // because -0.0 equals 0.0.
  auto fl64 = make({I(9007199254740993LL), F(-0.0)}, VCT::Float64);
  EXPECT_EQ(fl64.values, VectorValues(std::vector<double>{9007199254740992.0, 0.0}));

  auto i16 = make({I(32767), F(-32768.99)}, VCT::Integer16);
  EXPECT_EQ(i16.values, VectorValues(std::vector<std::int16_t>{32767, -32768}));
  EXPECT_EQ(i16.values.coordinate_type(), VCT::Integer16);
}

TEST(ZelkVector, EqualityConversionsAndKeys) {
  // The coordinate type takes part in equality, even when the numbers are the same.
  EXPECT_NE(make({I(1), I(2)}, VCT::Float32), make({I(1), I(2)}, VCT::Float64));
  EXPECT_EQ(f64({0.0, 1.0}), f64({-0.0, 1.0}));
  EXPECT_NE(f64({NAN}), f64({NAN}));

  EXPECT_EQ(f32v({2.9f, -2.9f}).to_i64_vec(), (std::vector<std::int64_t>{2, -2}));
  // NaN becomes 0 and values out of range stop at the nearest limit; a plain cast would be
  // undefined for all three.
  EXPECT_EQ(f64({NAN, 1e300, -1e300}).to_i64_vec(),
            (std::vector<std::int64_t>{0, INT64_MAX, INT64_MIN}));
  EXPECT_EQ(make({I(-7), I(100)}, VCT::Integer8).as_f64_vec(), (std::vector<double>{-7, 100}));

  // A key is the type name, the dimension and the coordinates joined by bars. Integers are written
  // as floats, so 1 appears as 1.0.
  EXPECT_EQ(make({I(1), I(2)}, VCT::Integer8).to_key_string(), "INTEGER8|2|1.0,2.0");
  EXPECT_EQ(make({I(3)}, VCT::Integer64).to_key_string(), "INTEGER|1|3.0");
  EXPECT_EQ(f64({-0.0, 1e16, 1.5e-5, 0.25}).to_key_string(), "FLOAT64|4|-0.0,1e16,1.5e-5,0.25");
  // The key shows the float widened to a double, hence the long digits; the debug text below
  // prints the same value as 0.1.
  EXPECT_EQ(f32v({0.1f}).to_key_string(), "FLOAT32|1|0.10000000149011612");

  EXPECT_EQ(make({I(1), I(-2)}, VCT::Integer32).debug(),
            "ZelkVector { dimension: 2, values: Integer32([1, -2]) }");
  EXPECT_EQ(f32v({0.1f, 2}).values.debug(), "Float32([0.1, 2.0])");
}

TEST(Similarity, BasicValues) {
  ZelkVector x = f64({1, 0});
  ZelkVector y = f64({0, 1});
  EXPECT_EQ(cosine_similarity_raw(x, y), 0.0);
  // The bounded form maps the raw range -1 to 1 onto 0 to 1 as (1 + raw) / 2: right angles give
  // 0.5, opposite directions give 0.
  EXPECT_EQ(cosine_similarity_bounded(x, y), 0.5);
  EXPECT_EQ(cosine_similarity_bounded(x, f64({-2, 0})), 0.0);
  // A zero vector has no direction, so the result is absent instead of a division by zero.
  EXPECT_EQ(cosine_similarity_raw(x, f64({0, 0})), std::nullopt);
  EXPECT_EQ(cosine_similarity_bounded(x, f64({0, 0})), std::nullopt);

  ZelkVector a = make({I(1), I(2), I(3)}, VCT::Integer8);
  ZelkVector b = f32v({4, -5, 6});
  // Coordinate types may differ between the two sides. The product is 4 - 10 + 18 = 12, and the
  // differences used below are -3, 7 and -3.
  EXPECT_EQ(dot_product(a, b), 12.0);
  EXPECT_EQ(euclidean_distance_squared(a, b), 9.0 + 49.0 + 9.0);
  EXPECT_EQ(manhattan_distance(a, b), 3.0 + 7.0 + 3.0);
  EXPECT_EQ(hamming_distance(a, b), 3.0);
  EXPECT_EQ(euclidean_norm(f64({3, 4})), 5.0);
  EXPECT_EQ(manhattan_norm(b), 15.0);

  // Equal as 32-bit floats, so only the second position differs.
  EXPECT_EQ(hamming_distance(f64({1.0, 2.0}), f64({1.0000000001, 3.0})), 1.0);
  // NaN differs from itself, so the position counts as a mismatch.
  EXPECT_EQ(hamming_distance(f64({NAN}), f64({NAN})), 1.0);
}

TEST(Similarity, AbsentForMismatchedOrInconsistentVectors) {
  ZelkVector two = f64({1, 2});
  ZelkVector three = f64({1, 2, 3});
  ZelkVector lying{3, VectorValues(std::vector<double>{1, 2})};  // claims 3, holds 2
  // The second vector holds as many values as two does, so comparing value counts alone would let
  // it through; its declared dimension has to be compared as well.
  for (const ZelkVector* other : {&three, &lying}) {
    EXPECT_FALSE(cosine_similarity_raw(two, *other));
    EXPECT_FALSE(cosine_similarity_bounded(two, *other));
    EXPECT_FALSE(dot_product(two, *other));
    EXPECT_FALSE(euclidean_distance_squared(two, *other));
    EXPECT_FALSE(manhattan_distance(two, *other));
    EXPECT_FALSE(hamming_distance(two, *other));
  }
  // With a single operand, the mismatch can only be found by holding its dimension against its own
  // value count.
  EXPECT_FALSE(euclidean_norm(lying));
  EXPECT_FALSE(manhattan_norm(lying));

  // try_new refuses dimension 0, so this is built directly. Sums over nothing are 0, but cosine is
  // absent because both norms are 0.
  ZelkVector empty{0, VectorValues(std::vector<float>{})};
  EXPECT_EQ(dot_product(empty, empty), 0.0);
  EXPECT_EQ(euclidean_distance_squared(empty, empty), 0.0);
  EXPECT_EQ(manhattan_distance(empty, empty), 0.0);
  EXPECT_EQ(hamming_distance(empty, empty), 0.0);
  EXPECT_FALSE(cosine_similarity_raw(empty, empty));
  EXPECT_EQ(euclidean_norm(empty), 0.0);
  EXPECT_EQ(manhattan_norm(empty), 0.0);
}

TEST(Similarity, SumsIn32BitFloatsInCoordinateOrder) {
  // 1e8 + 1 + 1 + ... in 32-bit floats: every 1 is lost against 1e8, whereas a
  // 64-bit sum or a reordered sum would keep them.
  std::vector<double> big(101, 1.0);
  // Near 1e8 neighbouring 32-bit floats lie 8 apart, so adding 1 rounds back. The large value must
  // come first: summing the hundred ones beforehand would give 100, which is big enough to change
  // the total.
  big[0] = 1e8;
  ZelkVector a = f64(big);
  ZelkVector ones = f64(std::vector<double>(101, 1.0));
  EXPECT_EQ(dot_product(a, ones), 1e8);
  EXPECT_EQ(manhattan_norm(a), 1e8);

  // Coordinates are rounded to 32 bits before multiplying: 0.1 * 0.1 in
  // 32-bit floats, widened.
  float tenth = 0.1f;
  EXPECT_EQ(dot_product(f64({0.1}), f64({0.1})), static_cast<double>(tenth * tenth));

  // The raw cosine is computed in 32 bits and then widened.
  ZelkVector u = f64({1, 2, 3});
  ZelkVector v = f64({4, 5, 6});
  // The dot product is 4 + 10 + 18 and the squared norms are 1 + 4 + 9 and 16 + 25 + 36. Each root
  // is taken separately before multiplying; one root of the product could round differently and
  // break the exact comparison.
  float dot = 32.0f;
  float denom = std::sqrt(14.0f) * std::sqrt(77.0f);
  EXPECT_EQ(cosine_similarity_raw(u, v), static_cast<double>(dot / denom));
}

}  // namespace
}  // namespace zelk::store
