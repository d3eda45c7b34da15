// The `vector` namespace through the evaluator's builtin door, and the
// dispatcher directly for the argument counts the analyzer would refuse.
#include <gtest/gtest.h>

#include <cmath>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using store::RawCoordinate;
using store::VectorCoordinateType;

// A default-constructed value is Null, so this one constant serves both as an argument and as the
// expected result.
const ZelkValue kNull;

// Takes the dimension from the number of coordinates given. If the vector cannot be built, the
// failure is recorded without stopping the test, and Null is returned so that the empty result is
// never dereferenced.
ZelkValue vec(std::initializer_list<double> xs, VectorCoordinateType type = VectorCoordinateType::Float32) {
  std::vector<RawCoordinate> raw;
  for (double x : xs) raw.push_back(RawCoordinate::of_float(x));
  auto v = ZelkVector::try_new(raw, raw.size(), type);
  EXPECT_TRUE(v.has_value());
  return v ? ZelkValue(std::move(*v)) : ZelkValue();
}
// Coordinates are stored as 8-bit integers, so callers keep to -128..127; the Coordinates test
// uses both ends.
ZelkValue ivec(std::initializer_list<std::int64_t> xs) {
  std::vector<RawCoordinate> raw;
  for (std::int64_t x : xs) raw.push_back(RawCoordinate::of_int(x));
  auto v = ZelkVector::try_new(raw, raw.size(), VectorCoordinateType::Integer8);
  EXPECT_TRUE(v.has_value());
  return v ? ZelkValue(std::move(*v)) : ZelkValue();
}

// The dispatcher called with exactly `args` (no arity check).
CallResult direct(std::string_view name, std::vector<ZelkValue> args) {
  static const store::InMemoryGraph g;
  // The evaluation error lives outside the returned result. An error left by an earlier call would
  // otherwise be picked up by take_eval_error() below and blamed on this one.
  clear_eval_error();
  builtins::DispatchResult r = builtins::find_dispatcher("vector")(name, args, g);
  EXPECT_TRUE(r.has_value()) << name;
  return {r ? std::move(*r) : ZelkValue(), take_eval_error()};
}

// Both spellings give the coordinate count. A missing argument gives Null rather than an error,
// which only direct() can show.
TEST(VectorNamespace, Dimension) {
  EXPECT_EQ(call_ok("vector.dimension", {vec({1, 2, 3})}), ZelkValue(3));
  EXPECT_EQ(call_ok("vector.dim", {ivec({1})}), ZelkValue(1));
  EXPECT_EQ(direct("dim", {vec({1, 2})}).value, ZelkValue(2));
  EXPECT_EQ(call_ok("vector.dimension", {kNull}), kNull);
  EXPECT_EQ(direct("dimension", {}).value, kNull);
  EXPECT_EQ(call_error("vector.dimension", {list({1, 2})}), "vector.dimension expected VECTOR, got list");
  // The message names vector.dimension even when the call was spelled vector.dim.
  EXPECT_EQ(call_error("vector.dim", {"[1, 2]"}), "vector.dimension expected VECTOR, got string");
}

TEST(VectorNamespace, DistanceMetrics) {
  const ZelkValue a = vec({0, 0});
  const ZelkValue b = vec({3, 4});
  // From (0,0) to (3,4) the squares sum to 9 + 16 = 25, so EUCLIDEAN gives 5, EUCLIDEAN_SQUARED 25
  // and MANHATTAN 3 + 4 = 7. Metric names match in any letter case.
  EXPECT_EQ(call_ok("vector.distance", {a, b, "EUCLIDEAN"}), ZelkValue(5.0));
  EXPECT_EQ(call_ok("vector.distance", {a, b, "euclidean"}), ZelkValue(5.0));
  EXPECT_EQ(call_ok("vector.distance", {a, b, "Euclidean_Squared"}), ZelkValue(25.0));
  EXPECT_EQ(call_ok("vector.distance", {a, b, "MANHATTAN"}), ZelkValue(7.0));
  // HAMMING counts the positions that differ: (3,4) and (3,5) differ only in the second, giving 1.
  EXPECT_EQ(call_ok("vector.distance", {b, vec({3, 5}), "HAMMING"}), ZelkValue(1.0));
  // DOT returns the negated product, -(3*3 + 4*4) = -25, so a larger product means a smaller
  // distance.
  EXPECT_EQ(call_ok("vector.distance", {b, b, "DOT"}), ZelkValue(-25.0));
  // These coordinates have no exact binary form, so the cosine of a vector with itself may miss 1
  // by a rounding error; hence the tolerance instead of an exact match.
  const ZelkValue c = call_ok("vector.distance", {vec({0.3, 0.7, 1.1}), vec({0.3, 0.7, 1.1}), "COSINE"});
  ASSERT_TRUE(c.is_float());
  EXPECT_NEAR(c.as_float(), 0.0, 1e-6);
  EXPECT_EQ(call_ok("vector.distance", {vec({1, 0}), vec({0, 1}), "cosine"}), ZelkValue(1.0));
  EXPECT_EQ(call_ok("vector.distance", {a, b, "COSINE"}), kNull);  // all-zero vector: no cosine
  // Coordinate types may differ; the sums run over 32-bit floats.
  EXPECT_EQ(call_ok("vector.distance", {ivec({1, 2}), vec({1, 2}, VectorCoordinateType::Float64), "EUCLIDEAN"}),
            ZelkValue(0.0));
}

// Fixes which fault is reported when several apply. A Null vector argument wins over a wrong type
// on either side, and a missing argument counts as a wrong type, not as Null.
TEST(VectorNamespace, DistanceFaults) {
  const std::string two = "`vector.distance()` requires two VECTOR arguments";
  const ZelkValue a = vec({1, 2});
  EXPECT_EQ(call_error("vector.distance", {a, list({1, 2}), "EUCLIDEAN"}), two);
  EXPECT_EQ(call_error("vector.distance", {list({1, 2}), a, "EUCLIDEAN"}), two);
  EXPECT_EQ(direct("distance", {}).error, two);
  EXPECT_EQ(direct("distance", {a}).error, two);
  EXPECT_EQ(direct("distance", {kNull}).error, std::nullopt);  // a Null first argument comes first
  EXPECT_EQ(call_ok("vector.distance", {kNull, a, "EUCLIDEAN"}), kNull);
  EXPECT_EQ(call_ok("vector.distance", {a, kNull, "EUCLIDEAN"}), kNull);
  EXPECT_EQ(call_ok("vector.distance", {list({1}), kNull, "EUCLIDEAN"}), kNull);
  EXPECT_EQ(call_error("vector.distance", {a, vec({1, 2, 3}), "EUCLIDEAN"}),
            "`vector.distance()` requires equal dimensions, got 2 and 3");
  // A missing metric and a non-String metric are the same error, while an explicit Null metric
  // makes the whole result Null.
  EXPECT_EQ(direct("distance", {a, a}).error, "`vector.distance()` metric must be a string/identifier");
  EXPECT_EQ(call_error("vector.distance", {a, a, 1}), "`vector.distance()` metric must be a string/identifier");
  EXPECT_EQ(call_ok("vector.distance", {a, a, kNull}), kNull);
  // The metric is not trimmed, so a leading blank makes it unknown. The message shows the
  // upper-cased name, which is why `l2` is reported as `L2`.
  EXPECT_EQ(call_error("vector.distance", {a, a, " EUCLIDEAN"}), "unknown vector distance metric ` EUCLIDEAN`");
  EXPECT_EQ(call_error("vector.distance", {a, a, "l2"}), "unknown vector distance metric `L2`");
}

// Cosine is the default metric and is scaled into 0..1 as (1 + cos) / 2: the same direction gives
// 1, opposite directions 0 and a right angle 0.5.
TEST(VectorNamespace, Similarity) {
  const ZelkValue a = vec({3, 4, 0});  // exact in 32-bit arithmetic
  EXPECT_EQ(call_ok("vector.similarity", {a, a}), ZelkValue(1.0));
  EXPECT_EQ(call_ok("vector.similarity", {vec({1, 0}), vec({-1, 0})}), ZelkValue(0.0));
  EXPECT_EQ(call_ok("vector.similarity", {vec({1, 0}), vec({0, 1}), "COSINE"}), ZelkValue(0.5));
  // Lists of numbers are accepted here (as FLOAT32 vectors).
  EXPECT_EQ(call_ok("vector.similarity", {list({3, 4, 0}), a}), ZelkValue(1.0));
  // The Euclidean form is 1 / (1 + d²): between (0,0) and (3,4) d² is 25, giving 1/26.
  EXPECT_EQ(call_ok("vector.similarity", {list({0, 0}), list({3, 4}), "Euclidean"}), ZelkValue(1.0 / 26.0));
  // An unknown metric gives Null here, where vector.distance raises an error.
  EXPECT_EQ(call_ok("vector.similarity", {a, a, "manhattan"}), kNull);
  EXPECT_EQ(call_ok("vector.similarity", {a, a, ""}), kNull);
  EXPECT_EQ(call_ok("vector.similarity", {a, a, 7}), ZelkValue(1.0));  // a non-String metric means cosine
  EXPECT_EQ(call_ok("vector.similarity", {a, a, kNull}), ZelkValue(1.0));
  // A zero vector has no direction, so cosine gives Null; the Euclidean form on the next line is
  // still defined for the same pair.
  EXPECT_EQ(call_ok("vector.similarity", {vec({0, 0}), vec({3, 4})}), kNull);
  EXPECT_EQ(call_ok("vector.similarity", {vec({0, 0}), vec({3, 4}), "euclidean"}), ZelkValue(1.0 / 26.0));
  EXPECT_EQ(call_ok("vector.similarity", {kNull, a}), kNull);
  EXPECT_EQ(call_ok("vector.similarity", {a, kNull}), kNull);
  EXPECT_EQ(direct("similarity", {a}).value, kNull);
  EXPECT_EQ(call_error("vector.similarity", {a, vec({1, 2})}),
            "`vector.similarity()` requires equal dimensions, got 3 and 2");
  // A list is converted element by element, and one element that is not a number fails the whole
  // call instead of being skipped.
  EXPECT_EQ(call_error("vector.similarity", {a, list({1, "2", 3})}), "vector coordinates must be numeric, got `string`");
  EXPECT_EQ(call_error("vector.similarity", {list({}), a}), "vector similarity cannot be computed on an empty list");
  EXPECT_EQ(call_error("vector.similarity", {"x", a}), "expected VECTOR or LIST<NUMBER>, got `string`");
  // An unknown metric wins over faulty vectors: no error.
  EXPECT_EQ(call_ok("vector.similarity", {"x", a, "dot"}), kNull);
}

TEST(VectorNamespace, Norm) {
  const ZelkValue v = vec({3, -4});
  // For (3,-4) the Euclidean norm is sqrt(9 + 16) = 5 and the Manhattan norm is |3| + |-4| = 7.
  EXPECT_EQ(call_ok("vector.norm", {v, "EUCLIDEAN"}), ZelkValue(5.0));
  EXPECT_EQ(call_ok("vector.norm", {v, "euClidean"}), ZelkValue(5.0));
  EXPECT_EQ(call_ok("vector.norm", {v, "manhattan"}), ZelkValue(7.0));
  EXPECT_EQ(call_error("vector.norm", {v, "L2"}), "unknown vector norm metric `L2`");
  EXPECT_EQ(call_error("vector.norm", {v, "l1"}), "unknown vector norm metric `L1`");
  EXPECT_EQ(call_ok("vector.norm", {kNull, "EUCLIDEAN"}), kNull);
  EXPECT_EQ(call_ok("vector.norm", {v, kNull}), kNull);
  EXPECT_EQ(call_error("vector.norm", {list({3, 4}), "EUCLIDEAN"}), "`vector.norm()` requires a VECTOR argument");
  // With no arguments this is an error, unlike vector.dimension, which gives Null.
  EXPECT_EQ(direct("norm", {}).error, "`vector.norm()` requires a VECTOR argument");
  EXPECT_EQ(direct("norm", {v}).error, "`vector.norm()` metric must be a string/identifier");
  EXPECT_EQ(call_error("vector.norm", {v, 2}), "`vector.norm()` metric must be a string/identifier");
}

TEST(VectorNamespace, Coordinates) {
  const ZelkValue v = vec({1.5, -2.7});
  // Conversion to integers cuts toward zero, so -2.7 becomes -2, not -3. The kind is trimmed and
  // matched in any case, whereas vector.distance does not trim its metric.
  EXPECT_EQ(call_ok("vector.coordinates", {v, " int "}), list({1, -2}));
  EXPECT_EQ(call_ok("vector.coordinates", {v, "INTEGER"}), list({1, -2}));
  EXPECT_EQ(call_ok("vector.coordinates", {v, "\u00A0Integer\u3000"}), list({1, -2}));  // Unicode blanks
  // The vector holds -2.7 rounded to 32 bits, and widening does not restore the lost digits, so
  // comparing with the double -2.7 would fail. 1.5 is exact in both widths.
  EXPECT_EQ(call_ok("vector.coordinates", {v, "FLOAT"}),
            list({1.5, static_cast<double>(-2.7f)}));  // widened 32-bit values
  EXPECT_EQ(call_ok("vector.coordinates", {v, "real"}), list({1.5, static_cast<double>(-2.7f)}));
  EXPECT_EQ(call_ok("vector.coordinates", {ivec({-128, 127}), "FLOAT"}), list({-128.0, 127.0}));
  // An unknown, blank or non-String kind gives Null, not an error.
  EXPECT_EQ(call_ok("vector.coordinates", {v, "DOUBLE"}), kNull);
  EXPECT_EQ(call_ok("vector.coordinates", {v, "  "}), kNull);
  EXPECT_EQ(call_ok("vector.coordinates", {v, 1}), kNull);
  EXPECT_EQ(call_ok("vector.coordinates", {kNull, "INT"}), kNull);
  EXPECT_EQ(call_ok("vector.coordinates", {list({1}), "DOUBLE"}), kNull);  // an unknown kind comes first
  EXPECT_EQ(direct("coordinates", {v}).value, kNull);
  EXPECT_EQ(call_error("vector.coordinates", {list({1}), "INT"}), "vector.coordinates expected VECTOR, got list");
}

// For a word it does not know the dispatcher returns an empty result, which is distinct from a
// handled call that returns Null. Words match exactly, including case, so `Dimension` is refused
// although `dimension` works.
TEST(VectorNamespace, UnknownWordsAreNotHandled) {
  static const store::InMemoryGraph g;
  const std::vector<ZelkValue> args{vec({1})};
  for (const char* word : {"dims", "Dimension", "cosine", "similarity.cosine", ""}) {
    EXPECT_FALSE(builtins::find_dispatcher("vector")(word, args, g).has_value()) << word;
  }
}

}  // namespace
}  // namespace zelk::executor::test
