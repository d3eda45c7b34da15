/*
 * Checks how the analyzer turns a written function call or cast into a call on a catalogue
 * builtin, and which error a wrong name or argument count gives. The tests of whole calls bind
 * variables in an Analyzer, analyze one expression and compare its debug text exactly with a
 * string that call() builds from a spec constant and an argument list. The last tests skip
 * expressions and call the lowering table, the type formatter and the arity check directly. VarIds
 * follow the order of the bind() calls from 0, so reordering those changes the expected texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/calls.hpp"
#include "test_support.hpp"

namespace zelk::analyzer {
namespace {

using testing::analyze_text;
using testing::bind;
using testing::error_of;

// The spec is printed as part of the call, so a changed arity or slot list in the catalogue also
// fails tests that are about lowering. Slots count from 0: type_arg_slots [1] means the second
// argument names a type.
constexpr const char* kCastTo =
    "Builtin(BuiltinSpec { name: \"cast.to\", arity: Arity { min: 2, max: Some(2) }, "
    "enum_arg_slots: [], type_arg_slots: [1] })";
constexpr const char* kCastTry =
    "Builtin(BuiltinSpec { name: \"cast.try\", arity: Arity { min: 2, max: Some(2) }, "
    "enum_arg_slots: [], type_arg_slots: [1] })";
constexpr const char* kNow =
    "Builtin(BuiltinSpec { name: \"temporal.now\", arity: Arity { min: 0, max: Some(1) }, "
    "enum_arg_slots: [], type_arg_slots: [] })";
// The maximum is 4 although the legacy form takes at most 3 arguments: lowering appends a type
// literal, which uses one place.
constexpr const char* kTruncate =
    "Builtin(BuiltinSpec { name: \"temporal.truncate\", arity: Arity { min: 2, max: Some(4) }, "
    "enum_arg_slots: [], type_arg_slots: [] })";

// The argument text goes in as it is, so a caller with several arguments must join them with a
// comma and a space.
std::string call(const char* function, const std::string& args) {
  return std::string("Function { function: ") + function + ", distinct: false, args: [" + args +
         "] }";
}

TEST(CallLowering, LegacyNamesBecomeCatalogueCalls) {
  Analyzer a;
  bind(a, "x");
  const std::string twelve = "Literal(String(\"12\"))";
  const std::string integer = "Literal(TypeName(\"INTEGER\"))";
  EXPECT_EQ(analyze_text(a, "toInteger('12')"), call(kCastTo, twelve + ", " + integer));
  EXPECT_EQ(analyze_text(a, "TOINTEGER('12')"), call(kCastTo, twelve + ", " + integer));
  // The OrNull ending selects cast.try instead of cast.to; the appended type literal stays the
  // same.
  EXPECT_EQ(analyze_text(a, "tointegerornull('12')"), call(kCastTry, twelve + ", " + integer));
  // The argument count picks the builtin: date() becomes temporal.now, while date with one
  // argument becomes a cast to DATE.
  EXPECT_EQ(analyze_text(a, "date()"), call(kNow, "Literal(String(\"date\"))"));
  EXPECT_EQ(analyze_text(a, "localtime()"), call(kNow, "Literal(String(\"local_time\"))"));
  EXPECT_EQ(analyze_text(a, "date('2020-01-01')"),
            call(kCastTo, "Literal(String(\"2020-01-01\")), Literal(TypeName(\"DATE\"))"));
  // The type taken from the prefix goes behind the written arguments, so the unit and the value
  // keep places 0 and 1.
  EXPECT_EQ(analyze_text(a, "localdatetime.truncate('day', x)"),
            call(kTruncate,
                 "Literal(String(\"day\")), Variable(VarId(0)), "
                 "Literal(TypeName(\"LOCAL_DATETIME\"))"));
  EXPECT_EQ(analyze_text(a, "datetime.realtime()"), call(kNow, "Literal(String(\"datetime\"))"));
  EXPECT_EQ(analyze_text(a, "duration('P1D')"),
            call(kCastTo, "Literal(String(\"P1D\")), Literal(TypeName(\"DURATION\"))"));
  EXPECT_EQ(analyze_text(a, "CAST(x AS integer)"),
            call(kCastTo, "Variable(VarId(0)), " + integer));
  EXPECT_EQ(analyze_text(a, "TRY_CAST(x AS INTEGER)"),
            call(kCastTry, "Variable(VarId(0)), " + integer));
  EXPECT_EQ(analyze_text(a, "CAST(x AS LOCAL DATETIME)"),
            call(kCastTo, "Variable(VarId(0)), Literal(TypeName(\"LOCAL_DATETIME\"))"));
}

TEST(CallLowering, NamesAndArityErrors) {
  struct Case {
    const char* expr;
    const char* error;
  };
  // Offsets count from the start of the whole statement: foo(1) is 6 characters long and reported
  // at 7..13, so 7 characters stand before it. Arity errors count the written arguments, without
  // the literal lowering adds, and keep the spelling of the name as typed.
  const Case cases[] = {
      {"foo(1)", "unknown function `foo` at 7..13"},
      {"time.foo()", "unknown function `time.foo` at 7..17"},
      {"ToInteger()", "wrong number of arguments for `ToInteger`: expected 1, got 0"},
      {"toFloatOrNull(1, 2)", "wrong number of arguments for `toFloatOrNull`: expected 1, got 2"},
      {"date(1, 2)", "wrong number of arguments for `date`: expected 0..1, got 2"},
      {"localdatetime.truncate('day')",
       "wrong number of arguments for `localdatetime.truncate`: expected 2..3, got 1"},
      {"datetime.realtime(1)", "wrong number of arguments for `datetime.realtime`: expected 0, got 1"},
      {"duration()", "wrong number of arguments for `duration`: expected 1, got 0"},
      {"count(1, 2)", "wrong number of arguments for `count`: expected 0..1, got 2"},
      {"percentileCont(1)", "wrong number of arguments for `percentileCont`: expected 2, got 1"},
      {"math.min()", "wrong number of arguments for `math.min`: expected at least 1, got 0"},
      {"string.replace('a')", "wrong number of arguments for `string.replace`: expected 3..4, got 1"},
      // The name is checked before the count, the count before the arguments.
      {"foo(nope)", "unknown function `foo` at 7..16"},
      {"abs(nope, 1)", "wrong number of arguments for `abs`: expected 1, got 2"},
      {"abs(nope)", "unknown variable `nope`"},
  };
  for (const Case& c : cases) {
    // A new analyzer for each row keeps a failed analysis from affecting the next one.
    Analyzer a;
    EXPECT_EQ(error_of(a, c.expr), c.error) << c.expr;
  }
}

TEST(CallLowering, BareWordsInLiteralSlots) {
  Analyzer a;
  bind(a, "v");
  bind(a, "COSINE");
  bind(a, "integer");
  const char* distance =
      "Builtin(BuiltinSpec { name: \"vector.distance\", arity: Arity { min: 3, max: Some(3) }, "
      "enum_arg_slots: [2], type_arg_slots: [] })";
  // A bare word in a slot is literal text even when a variable of that name
  // exists, and an unbound one never fails.
  EXPECT_EQ(analyze_text(a, "vector.distance(v, v, COSINE)"),
            call(distance, "Variable(VarId(0)), Variable(VarId(0)), Literal(String(\"COSINE\"))"));
  EXPECT_EQ(analyze_text(a, "vector.distance(v, v, euclidean)"),
            call(distance, "Variable(VarId(0)), Variable(VarId(0)), Literal(String(\"euclidean\"))"));
  // The variable integer is bound as VarId(2), yet slot 1 makes the word a type name. Its case is
  // kept here, whereas CAST(x AS integer) gives INTEGER.
  EXPECT_EQ(analyze_text(a, "Cast.To(v, integer)"),
            call(kCastTo, "Variable(VarId(0)), Literal(TypeName(\"integer\"))"));
  // Outside the slots the word is a variable; quoted it is a string.
  EXPECT_EQ(analyze_text(a, "vector.distance(COSINE, v, 'cosine')"),
            call(distance, "Variable(VarId(1)), Variable(VarId(0)), Literal(String(\"cosine\"))"));
  // Place 0 is no enum slot, so nope must be bound; cosine is unbound too but stands in slot 2.
  EXPECT_EQ(error_of(a, "vector.distance(nope, v, cosine)"), "unknown variable `nope`");
}

TEST(CallLowering, LoweringTable) {
  // The limits returned cover the written arguments only: exactly 1 here, though cast.to itself
  // takes 2.
  auto lowering = named_lowering("ToBoolean", 1);
  ASSERT_TRUE(lowering);
  EXPECT_EQ(lowering->builtin, "cast.to");
  EXPECT_EQ(debug_text(lowering->literal), "TypeName(\"BOOLEAN\")");
  EXPECT_EQ(lowering->min_args, 1u);
  EXPECT_EQ(lowering->max_args, 1u);
  lowering = named_lowering("LocalDateTime.Statement", 0);
  ASSERT_TRUE(lowering);
  EXPECT_EQ(lowering->builtin, "temporal.now");
  EXPECT_EQ(debug_text(lowering->literal), "String(\"local_datetime\")");
  EXPECT_EQ(lowering->max_args, 0u);
  // No lowering results from a known prefix with an unknown suffix, a name with one part too many,
  // a name outside the table, or an unknown prefix before a known suffix.
  EXPECT_FALSE(named_lowering("time.foo", 0));
  EXPECT_FALSE(named_lowering("date.truncate.x", 2));
  EXPECT_FALSE(named_lowering("toupper", 1));
  EXPECT_FALSE(named_lowering("x.truncate", 2));
}

TEST(CallLowering, FormatLiteralType) {
  using T = ast::LiteralTypeExpr;
  EXPECT_EQ(format_literal_type(T::Named{"local-datetime", {}}), "LOCAL_DATETIME");
  EXPECT_EQ(format_literal_type(T::Named{" \t local datetime\n", {}}), "LOCAL_DATETIME");
  // The escapes are the UTF-8 bytes of the ideographic space and the no-break space: Unicode
  // whitespace is trimmed at the ends and becomes an underscore inside, as ASCII whitespace does.
  EXPECT_EQ(format_literal_type(T::Named{"\xE3\x80\x80zoned\xC2\xA0time\xE3\x80\x80", {}}),
            "ZONED_TIME");
  EXPECT_EQ(format_literal_type(T::Named{"  ", {}}), "");
  // Only ASCII letters are upper-cased, so the two-byte letters around the t stay as they are.
  EXPECT_EQ(format_literal_type(T::Named{"\xC3\xA9t\xC3\xA9", {}}), "\xC3\xA9T\xC3\xA9");
  EXPECT_EQ(format_literal_type(T::List{T::Named{"integer", {}}, {}}), "LIST<INTEGER>");
  EXPECT_EQ(format_literal_type(T::List{T::List{T::Vector{"FLOAT32", 3, {}}, {}}, {}}),
            "LIST<LIST<VECTOR<FLOAT32>(3)>>");
}

TEST(CallLowering, ValidateArityTexts) {
  // The numbers are the actual count, the minimum and the optional maximum; without a maximum
  // there is no upper limit.
  EXPECT_TRUE(validate_arity("f", 0, 0, std::nullopt));
  EXPECT_TRUE(validate_arity("f", 7, 2, std::nullopt));
  auto show = [](std::expected<void, SemanticError> r) {
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(show(validate_arity("f", 1, 2, std::nullopt)),
            "wrong number of arguments for `f`: expected at least 2, got 1");
  // Equal limits print as the single number 2, not as 2..2.
  EXPECT_EQ(show(validate_arity("f", 3, 2, 2)), "wrong number of arguments for `f`: expected 2, got 3");
  EXPECT_EQ(show(validate_arity("f", 5, 2, 4)),
            "wrong number of arguments for `f`: expected 2..4, got 5");
}

}  // namespace
}  // namespace zelk::analyzer
