// Runtime types (type.of, type.is) and value conversion (cast.to, cast.try,
// cast.can and the conversion aliases) through the builtin door. The
// conversion functions (toInteger(x), ...) are called as the analyzer lowers
// them: with the type name appended.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/types/runtime_type.hpp"

namespace zelk::executor::test {
namespace {

using builtins::type_ns::RuntimeType;

// Checks how type names are parsed and displayed, how values are matched against them, and how
// values convert to them. Type tests work on parsed types directly; the cast tests mostly go
// through the builtin door, where a strict cast reports an error, a lenient one gives Null and a
// query gives a boolean. A few tests call a namespace's dispatcher directly, to pass too few
// arguments or to tell an unhandled word from a Null result. Errors live in evaluator state, so
// the direct calls clear that state first and take the message afterwards.
const ZelkValue kNull;

ZelkValue list(std::vector<ZelkValue> items) { return ZelkValue(std::move(items)); }

ZelkValue map(ValueMap::Entries entries) {
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

// The dimension is taken from the number of coordinates, and the result of try_new is dereferenced
// at once, so callers must pass coordinates the chosen type can hold.
ZelkValue vector_of(std::vector<store::RawCoordinate> numbers, store::VectorCoordinateType type) {
  return ZelkValue(*ZelkVector::try_new(numbers, numbers.size(), type));
}

std::vector<store::RawCoordinate> ints(std::initializer_list<std::int64_t> values) {
  std::vector<store::RawCoordinate> out;
  for (std::int64_t v : values) out.push_back(store::RawCoordinate::of_int(v));
  return out;
}

TEST(RuntimeType, ParseAndDisplay) {
  // An absent display means that parse must reject the text.
  struct Case {
    std::string_view text;
    std::optional<std::string_view> display;
  };
  // Letter case is ignored, and spaces, hyphens and underscores can separate the words of a name,
  // but the separator after `local` is required: `local datetime` parses while `localdatetime`
  // does not. White space is trimmed around the whole text, not just inside the angle brackets, so
  // `LIST< INTEGER >` fails. The dimension 18446744073709551616 is 2^64, one more than an unsigned
  // 64-bit integer can hold.
  for (const Case& c : std::vector<Case>{
           {"int", "INTEGER"},
           {"  Boolean\t", "BOOLEAN"},
           {"double", "FLOAT"},
           {"text", "STRING"},
           {"bytes", "BINARY"},
           {"relationship", "EDGE"},
           {"zoned time", "TIME"},
           {"Local Date-Time", "LOCAL_DATETIME"},
           {"local datetime", "LOCAL_DATETIME"},
           {"Local-DateTime", "LOCAL_DATETIME"},
           {"zoned_date_time", "DATETIME"},
           {"\xE2\x80\x83local\xE3\x80\x80time\xC2\xA0", "LOCAL_TIME"},  // Unicode white space
           {"list", "LIST"},
           {"LIST<INT>", "LIST<INTEGER>"},
           {"list<list<int>>", "LIST<LIST<INTEGER>>"},
           {"LIST<LIST>", "LIST<LIST>"},
           {"LIST<ANY>", "LIST<ANY>"},
           {"vector", "VECTOR"},
           {"vector<float32>", "VECTOR<FLOAT32>"},
           {"VECTOR<INT>(3)", "VECTOR<INTEGER>(3)"},
           {"vector<signed integer>(+0)", "VECTOR<INTEGER>(0)"},
           {"LIST<VECTOR<INT8>(2)>", "LIST<VECTOR<INTEGER8>(2)>"},
           {"localdatetime", std::nullopt},
           {"LOCALTIME", std::nullopt},
           {"foo", std::nullopt},
           {"", std::nullopt},
           {" ", std::nullopt},
           {"LIST<>", std::nullopt},
           {"LIST< INTEGER >", std::nullopt},
           {"LIST<INTEGER NOT NULL>", std::nullopt},
           {"LIST<INT>>", std::nullopt},
           {"VECTOR<", std::nullopt},
           {"VECTOR<FLOAT32>()", std::nullopt},
           {"VECTOR<FLOAT32>(3", std::nullopt},
           {"VECTOR<FLOAT32>(-3)", std::nullopt},
           {"VECTOR<FLOAT32>(18446744073709551616)", std::nullopt},
           {"VECTOR<COMPLEX>", std::nullopt},
           {"VECTOR<SIGNED INTEGER EXTRA>", std::nullopt},
       }) {
    const std::optional<RuntimeType> t = RuntimeType::parse(c.text);
    // A rejected text leaves nothing to display, so the loop moves on before `t` is dereferenced.
    // The streamed message reads `t` only if the expectation fails, which is when it holds a type.
    if (!c.display) {
      EXPECT_FALSE(t.has_value()) << c.text << " parsed as " << t->display();
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->display(), *c.display) << c.text;
  }
}

// Parsing, displaying, matching and destroying a type 200000 levels deep must all work without one
// stack frame per level, which could exhaust the stack.
TEST(RuntimeType, DeepListNestingNeedsNoRecursion) {
  const std::size_t depth = 200000;
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "LIST<";
  text += "INT";
  text.append(depth, '>');
  const std::optional<RuntimeType> t = RuntimeType::parse(text);
  ASSERT_TRUE(t.has_value());
  // Each `LIST<` is five characters long, so the first depth * 5 characters are the untouched
  // prefix; only the innermost `INT` is displayed differently, as `INTEGER`.
  EXPECT_EQ(t->display(), text.substr(0, depth * 5) + "INTEGER" + std::string(depth, '>'));
  EXPECT_TRUE(RuntimeType::matches(*t, *t));
  // A bare `LIST` accepts whatever its elements are, so the pattern matches from its second level
  // down to the deepest one.
  EXPECT_TRUE(RuntimeType::matches(*RuntimeType::parse("LIST<LIST>"), *t));
  // The third level decides this one: the pattern wants FLOAT where the deep type has another
  // list.
  EXPECT_FALSE(RuntimeType::matches(*RuntimeType::parse("LIST<LIST<FLOAT>>"), *t));
}

// A list shows a specific element type only when its elements share one. `[1, 2.5]`, `[1, null]`
// and the empty list are therefore LIST<ANY>, and so is a list holding `[1]` and `[]`, because
// LIST<INTEGER> and LIST<ANY> differ.
TEST(TypeNamespace, Of) {
  const ZelkValue v3 = vector_of({store::RawCoordinate::of_float(1.5), store::RawCoordinate::of_int(2),
                                  store::RawCoordinate::of_int(3)},
                                 store::VectorCoordinateType::Float32);
  struct Case {
    ZelkValue value;
    std::string_view want;
  };
  for (const Case& c : std::vector<Case>{
           {kNull, "NULL"},
           {1, "INTEGER"},
           {2.5, "FLOAT"},
           {true, "BOOLEAN"},
           {"x", "STRING"},
           {ZelkValue::relationship(4), "EDGE"},
           {ZelkValue::node(4), "NODE"},
           {ZelkDate{2024, 1, 1}, "DATE"},
           {ZelkLocalTime{}, "LOCAL_TIME"},
           {ZelkLocalDateTime{}, "LOCAL_DATETIME"},
           {ZelkDuration{}, "DURATION"},
           {list({}), "LIST<ANY>"},
           {list({1, 2.5}), "LIST<ANY>"},
           {list({1, kNull}), "LIST<ANY>"},
           {list({list({1}), list({2})}), "LIST<LIST<INTEGER>>"},
           {list({list({1}), list({})}), "LIST<ANY>"},
           {map({{"a", 1}}), "MAP"},
           {v3, "VECTOR<FLOAT32>(3)"},
           {vector_of(ints({1, 2}), store::VectorCoordinateType::Integer64), "VECTOR<INTEGER>(2)"},
       }) {
    EXPECT_EQ(call_ok("type.of", {c.value}), ZelkValue(c.want)) << c.value.debug();
  }
  const store::InMemoryGraph graph;
  // A missing argument is treated like Null.
  EXPECT_EQ(builtins::type_ns::dispatch("of", {}, graph), ZelkValue("NULL"));
  // An empty optional means the word is not handled by this namespace, which is different from a
  // handled call that returns Null.
  EXPECT_FALSE(builtins::type_ns::dispatch("size", {}, graph).has_value());
}

// Matching does not convert: the integer 1 is not a FLOAT, and a FLOAT32 vector is not a FLOAT64
// one. An empty list is a LIST<ANY> but not a LIST<INTEGER>. A vector type without a dimension
// accepts the value's three coordinates, while an explicit dimension must equal 3.
TEST(TypeNamespace, Is) {
  const ZelkValue f32 = vector_of(ints({1, 2, 3}), store::VectorCoordinateType::Float32);
  struct Case {
    ZelkValue value;
    ZelkValue type;
    // Null marks a type argument that is no usable type name, such as `foo` or the number 5, and
    // so differs from a plain false.
    ZelkValue want;
  };
  for (const Case& c : std::vector<Case>{
           {list({}), "LIST", true},
           {list({}), "LIST<INTEGER>", false},
           {list({}), "LIST<ANY>", true},
           {list({1, 2}), "LIST<INT>", true},
           {list({1, 2}), "LIST<ANY>", true},
           {list({1, 2.0}), "LIST<INT>", false},
           {list({list({1})}), "LIST<LIST>", true},
           {list({list({1})}), "LIST<LIST<INTEGER>>", true},
           {list({list({1})}), "LIST<INTEGER>", false},
           {f32, "vector<float32>", true},
           {f32, "VECTOR<FLOAT32>(3)", true},
           {f32, "VECTOR<FLOAT32>(4)", false},
           {f32, "VECTOR<FLOAT64>", false},
           {f32, "VECTOR", true},
           {f32, "LIST", false},
           {1, "FLOAT", false},
           {1, "any", true},
           {kNull, "NULL", true},
           {kNull, "INTEGER", false},
           {ZelkLocalDateTime{}, "Local Date-Time", true},
           {ZelkLocalDateTime{}, "localdatetime", kNull},
           {1, "foo", kNull},
           {1, 5, kNull},
       }) {
    EXPECT_EQ(call_ok("type.is", {c.value, c.type}), c.want) << c.value.debug() << " " << c.type.debug();
  }
}

TEST(CastNamespace, Errors) {
  const store::InMemoryGraph graph;
  // Bypasses the call helpers to reach the dispatcher with missing or mistyped arguments. It
  // clears any earlier error first, checks that the failure also yields Null, and returns an empty
  // string if no error was recorded.
  auto raw_error = [&](std::vector<ZelkValue> args) {
    clear_eval_error();
    const auto r = builtins::cast_ns::dispatch("to", args, graph);
    EXPECT_TRUE(r.has_value() && r->is_null());
    return take_eval_error().value_or("");
  };
  EXPECT_EQ(raw_error({1}), "cast.to requires a target type");
  EXPECT_EQ(raw_error({1, 2}), "cast.to target type must be a type literal or string, got int");
  // The target name is checked before the Null value is passed through, so a bad name is an error
  // even for Null.
  EXPECT_EQ(call_error("cast.to", {kNull, "whatever"}), "unknown cast target type `whatever`");
  EXPECT_EQ(call_error("cast.to", {"x", "int"}), "cannot cast string to INTEGER");
  EXPECT_EQ(call_error("tointeger", {" 42", "INTEGER"}), "cannot cast string to INTEGER");
  EXPECT_EQ(call_error("cast.to", {map({{"fortnights", 1}}), "duration"}),
            "cannot cast map to DURATION: unknown key `fortnights`");
  // Key lookup ignores case, but the message repeats the key as the caller spelled it. The text
  // `1` is not accepted as a number here.
  EXPECT_EQ(call_error("cast.to", {map({{"Days", "1"}}), "DURATION"}),
            "cannot cast map to DURATION: `Days` must be a finite number, got STRING");
  EXPECT_EQ(call_error("cast.to", {map({{"days", std::nan("")}}), "DURATION"}),
            "cannot cast map to DURATION: `days` must be a finite number, got FLOAT");
  EXPECT_EQ(call_error("cast.to", {"P1X", "DURATION"}), "cannot cast string to DURATION: Invalid duration format: P1X");
  EXPECT_EQ(call_error("cast.to", {1, "POINT"}), "CAST( AS POINT) requires a map, got int");
  EXPECT_EQ(call_error("cast.to", {map({{"x", 1}, {"q", 2}}), "POINT"}), "CAST( AS POINT) got unknown key 'q'");
  EXPECT_EQ(call_error("cast.to", {vector_of(ints({1}), store::VectorCoordinateType::Float32), "VECTOR<FLOAT64>"}),
            "cannot cast vector to VECTOR<FLOAT64>");
  EXPECT_EQ(call_error("cast.to", {ZelkDate{2024, 1, 1}, "TIME"}), "cannot cast date to TIME");
  // None of these targets accepts the list, not even LIST or ANY. Only the twelve characters of
  // `cannot cast ` are compared, since the rest of the message varies with the target.
  for (const char* target : {"LIST", "MAP", "ANY", "NODE", "RELATIONSHIP", "PATH", "BINARY", "NULL"}) {
    EXPECT_EQ(call_error("cast.to", {list({1}), target}).substr(0, 12), "cannot cast ") << target;
  }
  EXPECT_EQ(call_error("cast.to", {map({}), "MAP"}), "cannot cast map to MAP");
}

TEST(CastNamespace, NullAndLenientForms) {
  EXPECT_EQ(call_ok("cast.to", {kNull, "INTEGER"}), kNull);
  // cast.to passes Null through, yet cast.can answers false for it.
  EXPECT_EQ(call_ok("cast.can", {kNull, "INTEGER"}), ZelkValue(false));
  EXPECT_EQ(call_ok("cast.try", {kNull, "ANY"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {1, "POINT"}), kNull);
  EXPECT_EQ(call_ok("cast.can", {1, "POINT"}), ZelkValue(false));
  EXPECT_EQ(call_ok("cast.can", {map({{"x", 1}, {"y", 2}}), "point"}), ZelkValue(true));
  // A coordinate holding Null yields no point, which counts as converting.
  EXPECT_EQ(call_ok("cast.to", {map({{"x", kNull}, {"y", 2}}), "POINT"}), kNull);
  EXPECT_EQ(call_ok("cast.can", {map({{"x", kNull}, {"y", 2}}), "POINT"}), ZelkValue(true));
  EXPECT_EQ(call_ok("cast.try", {map({{"x", 1}, {"q", 2}}), "POINT"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {1, "foo"}), kNull);
  // An unknown type name gives Null rather than false, so the caller can tell a bad name from a
  // value that does not convert.
  EXPECT_EQ(call_ok("cast.can", {1, "foo"}), kNull);
  EXPECT_EQ(call_ok("cast.can", {1, 7}), kNull);
  EXPECT_EQ(call_ok("cast.can", {"12", "int"}), ZelkValue(true));
  EXPECT_EQ(call_ok("type.can_cast", {"1.5", "int"}), ZelkValue(false));
  EXPECT_EQ(call_ok("type.try_cast", {"1.5", "float"}), ZelkValue(1.5));
  EXPECT_EQ(call_ok("tointegerornull", {"x", "INTEGER"}), kNull);
  EXPECT_EQ(call_ok("type.cast", {"7", "INT"}), ZelkValue(7));
  const store::InMemoryGraph graph;
  const std::vector<ZelkValue> seven{"7", "INT"};
  const std::vector<ZelkValue> letter{"x", "INT"};
  // The type namespace handles its cast words itself, so they must also work when its dispatcher
  // is called directly.
  EXPECT_EQ(builtins::type_ns::dispatch("cast", seven, graph), ZelkValue(7));
  EXPECT_EQ(builtins::type_ns::dispatch("can_cast", letter, graph), ZelkValue(false));
  EXPECT_FALSE(builtins::cast_ns::dispatch("as", {}, graph).has_value());
}

TEST(CastNamespace, Scalars) {
  // The minimum is -2^63, which a double holds exactly, so both the text and the floating-point
  // form must convert to it without being rejected as out of range.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    ZelkValue value;
    std::string_view type;
    ZelkValue want;  // Null: the conversion fails
  };
  // Text must be a whole number to become an INTEGER, so `4.0` fails, while the float 2.9 is cut
  // towards zero to 2. Text that overflows a FLOAT becomes an infinity and text that underflows
  // becomes zero; neither fails. Booleans convert to INTEGER but not to FLOAT, and integers
  // convert to BOOLEAN but floats do not. The duration of 14 months and 90 seconds prints as
  // P1Y2MT1M30S, since 12 months make a year and 60 seconds a minute.
  for (const Case& c : std::vector<Case>{
           {"+42", "INTEGER", 42},
           {"-0", "INTEGER", 0},
           {"-9223372036854775808", "INTEGER", kMin},
           {"9223372036854775808", "INTEGER", kNull},
           {" 42", "INTEGER", kNull},
           {"4.0", "INTEGER", kNull},
           {"1e3", "INTEGER", kNull},
           {"1_000", "INTEGER", kNull},
           {"+", "INTEGER", kNull},
           {"", "INTEGER", kNull},
           {"+-5", "INTEGER", kNull},
           {2.9, "INTEGER", 2},
           {-2.9, "INTEGER", -2},
           {9.3e18, "INTEGER", kNull},
           {-9223372036854775808.0, "INTEGER", kMin},
           {std::nan(""), "INTEGER", kNull},
           {true, "INTEGER", 1},
           {ZelkDate{}, "INTEGER", kNull},
           {"1.5", "FLOAT", 1.5},
           {"-.5", "FLOAT", -0.5},
           {"5.", "FLOAT", 5.0},
           {"+1E-2", "FLOAT", 0.01},
           {"1e400", "FLOAT", inf},
           {"-1e400", "FLOAT", -inf},
           {"1e-400", "FLOAT", 0.0},
           {"Infinity", "FLOAT", inf},
           {"-INF", "FLOAT", -inf},
           {".", "FLOAT", kNull},
           {"1e", "FLOAT", kNull},
           {"1.5 ", "FLOAT", kNull},
           {"0x10", "FLOAT", kNull},
           {"infinit", "FLOAT", kNull},
           {true, "FLOAT", kNull},
           {7, "FLOAT", 7.0},
           {"TRUE", "BOOLEAN", true},
           {"False", "BOOLEAN", false},
           {"yes", "BOOLEAN", kNull},
           {"1", "BOOLEAN", kNull},
           {" true", "BOOLEAN", kNull},
           {0, "BOOLEAN", false},
           {-5, "BOOLEAN", true},
           {1.0, "BOOLEAN", kNull},
           {3.0, "STRING", "3"},
           {0.1, "STRING", "0.1"},
           {1e21, "STRING", "1000000000000000000000"},
           {-inf, "STRING", "-inf"},
           {std::nan(""), "STRING", "NaN"},
           {-12, "STRING", "-12"},
           {false, "STRING", "false"},
           {ZelkDate{5, 1, 1}, "STRING", "0005-01-01"},
           {ZelkDate{-5, 1, 1}, "STRING", "-005-01-01"},
           {ZelkDuration{14, 0, 90, 0}, "STRING", "P1Y2MT1M30S"},
           {ZelkTime{10, 0, 0, 0, 3600}, "STRING", "10:00:00+01:00"},
           {list({1}), "STRING", kNull},
       }) {
    const std::string what = c.value.debug() + " AS " + std::string(c.type);
    const ZelkValue got = call_ok("cast.try", {c.value, c.type});
    if (c.want.is_float() && std::isnan(c.want.as_float())) continue;
    EXPECT_EQ(got, c.want) << what;
    if (c.want.is_float() && got.is_float()) {
      // Equality treats 0.0 and -0.0 as the same value, so the sign is compared separately;
      // `1e-400` must underflow to positive zero.
      EXPECT_EQ(std::signbit(got.as_float()), std::signbit(c.want.as_float())) << what;
    }
    // No value in the table is Null, so a Null expectation can only mean a failed conversion and
    // cast.can must agree with it.
    EXPECT_EQ(call_ok("cast.can", {c.value, c.type}), ZelkValue(!c.want.is_null())) << what;
  }
  // NaN is unequal to itself and cannot be checked by comparison, so it is tested outside the
  // table.
  EXPECT_TRUE(std::isnan(call_ok("tofloat", {"nan", "FLOAT"}).as_float()));
  EXPECT_EQ(call_ok("tostring", {2.5, "STRING"}), ZelkValue("2.5"));
  EXPECT_EQ(call_ok("toboolean", {"tRuE", "BOOLEAN"}), ZelkValue(true));
}

TEST(CastNamespace, DurationFromMap) {
  struct Case {
    ZelkValue map;
    ZelkDuration want;
  };
  // A fraction that does not fill a whole unit is carried into smaller ones. Half a year is 6
  // months, and half a day is 43200 seconds. Half a month uses an average month of 2629746
  // seconds: 1314873 seconds, or 15 days of 86400 seconds plus 18873. For milliseconds and
  // microseconds, 1.5 ms and 2 us add up to 1500000 + 2000 = 1502000 nanoseconds. Negative
  // fractions carry with their sign, and a Null entry adds nothing.
  for (const Case& c : std::vector<Case>{
           {map({{"years", 1.5}}), {18, 0, 0, 0}},
           {map({{"days", 1.5}}), {0, 1, 43200, 0}},
           {map({{"months", 0.5}}), {0, 15, 18873, 0}},
           {map({{"months", -0.5}}), {0, -15, -18873, 0}},
           {map({{"Weeks", 2}, {"days", kNull}}), {0, 14, 0, 0}},
           {map({{"hours", 1}, {"HOURS", 1}}), {0, 0, 7200, 0}},  // both spellings count
           {map({{"seconds", -1.5}}), {0, 0, -1, -500000000}},
           {map({{"milliseconds", 1.5}, {"microseconds", 2}}), {0, 0, 0, 1502000}},
           {map({{"nanoseconds", 0.5}}), {0, 0, 0, 1}},  // half away from zero
           {map({{"minutes", 90}}), {0, 0, 5400, 0}},
           {map({{"years", 0.5}, {"months", 0.5}}), {6, 15, 18873, 0}},
           {map({}), {0, 0, 0, 0}},
       }) {
    EXPECT_EQ(call_ok("cast.to", {c.map, "DURATION"}), ZelkValue(c.want)) << c.map.debug();
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Twelve months per year pushes this count past the 64-bit range, which must be reported instead
  // of wrapping around.
  EXPECT_EQ(call_error("cast.to", {map({{"years", kMax}}), "DURATION"}),
            "cannot cast map to DURATION: duration out of range");
  EXPECT_EQ(call_error("cast.to", {map({{"seconds", 1e300}}), "DURATION"}),
            "cannot cast map to DURATION: duration out of range");
  // A double cannot hold 2^63 - 1 and would round it up to 2^63, so integer entries have to keep
  // their exact value.
  EXPECT_EQ(call_ok("cast.to", {map({{"seconds", kMax}}), "DURATION"}), ZelkValue(ZelkDuration{0, 0, kMax, 0}));
  EXPECT_EQ(call_ok("cast.to", {map({{"days", 2}}), "DURATION"}), ZelkValue(ZelkDuration{0, 2, 0, 0}));
  EXPECT_EQ(call_ok("cast.to", {"P1D", "DURATION"}), ZelkValue(ZelkDuration{0, 1, 0, 0}));
}

// An existing vector casts only to its own coordinate type, and to its own dimension if one is
// given. A list or a bracketed string supplies new coordinates, which must be finite numbers that
// fit the type.
TEST(CastNamespace, Vectors) {
  using store::VectorCoordinateType;
  const ZelkValue i8 = vector_of(ints({1, 2, 3}), VectorCoordinateType::Integer8);
  EXPECT_EQ(call_ok("cast.to", {list({1, 2, 3}), "VECTOR<INT8>(3)"}), i8);
  EXPECT_EQ(call_ok("cast.to", {"[1, 2, 3]", "VECTOR<INT8>(3)"}), i8);
  EXPECT_EQ(call_ok("cast.to", {i8, "VECTOR<INTEGER8>"}), i8);
  // With no coordinate type in the target, the vector comes back unchanged.
  EXPECT_EQ(call_ok("cast.to", {i8, "VECTOR"}), i8);
  EXPECT_EQ(call_ok("cast.try", {i8, "VECTOR<INT8>(4)"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {i8, "VECTOR<INT16>(3)"}), kNull);
  // A list needs an explicit dimension in the target, even though its own length is known.
  EXPECT_EQ(call_ok("cast.try", {list({1, 2, 3}), "VECTOR<INT8>"}), kNull);
  // An INT8 coordinate ends at 127, so 300 fails the whole cast instead of being clamped or
  // wrapped.
  EXPECT_EQ(call_ok("cast.try", {list({1, 2, 300}), "VECTOR<INT8>(3)"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {list({1, 2}), "VECTOR<INT8>(3)"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {list({1, std::nan(""), 3}), "VECTOR<FLOAT32>(3)"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {list({1, "2", 3}), "VECTOR<FLOAT32>(3)"}), kNull);
  EXPECT_EQ(call_ok("cast.try", {"1, 2, 3", "VECTOR<FLOAT32>(3)"}), kNull);
  // The type parser accepts a dimension of 0, but the cast refuses to build an empty vector.
  EXPECT_EQ(call_ok("cast.try", {list({}), "VECTOR<FLOAT32>(0)"}), kNull);
  // This dimension is 2^64 - 1, the largest that still parses; the one-element list must fail on
  // the mismatch without storage being sized from it.
  EXPECT_EQ(call_ok("cast.try", {list({1}), "VECTOR<FLOAT32>(18446744073709551615)"}), kNull);
  EXPECT_EQ(call_ok("cast.to", {list({1.5, 2}), "VECTOR<FLOAT64>(2)"}),
            vector_of({store::RawCoordinate::of_float(1.5), store::RawCoordinate::of_int(2)},
                      VectorCoordinateType::Float64));
}

}  // namespace
}  // namespace zelk::executor::test
