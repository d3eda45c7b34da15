// Debug text of expressions and patterns: every variant of Expr,
// LiteralTypeExpr, MapProjectionSelector and PatternElement, every pattern
// record and every operator name, against their exact fixed text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "ast/tree_builders.hpp"

namespace zelk::ast {
namespace {

using namespace zelk::ast::testing;

// One row of a table test. Both strings are finished while the table is being built, so all
// rendering is done before the first comparison. The kind takes no part in the comparison and only
// labels a failing row.
struct Case {
  std::string kind;
  std::string actual;
  std::string expected;
};

// EXPECT_EQ records a failure and carries on, so one run reports every row that differs. The kind
// is streamed into the message because all rows fail at this same statement and could not be told
// apart otherwise.
void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.kind;
}

// The sum and the range are compared with text spelled out in full, without the text helpers that
// the later tests lean on. A mistake shared by printer and helpers would therefore still show up
// here.
TEST(ExprDebugText, TheWorkedExamples) {
  // 1 + 2 at bytes 0 to 5.
  Expr sum = Expr::Binary{I(1, 0, 1), BinaryOp::Add, I(2, 4, 5), S(0, 5)};
  // Two layouts meet in this text. Integer prints its value and span by position in parentheses,
  // while Binary names its fields in braces. The operator takes bytes 2 to 3 of the source but has
  // no span of its own, so only the operands and the whole expression print one.
  EXPECT_EQ(debug_text(sum),
            "Binary { lhs: Integer(1, Span { start: 0, end: 1 }), op: Add, rhs: Integer(2, Span { "
            "start: 4, end: 5 }), span: Span { start: 0, end: 5 } }");
  // An alternative without data prints as its bare name, with no parentheses or braces. Property
  // prints just the quoted key, and neither selector carries a span.
  EXPECT_EQ(debug_text(MapProjectionSelector{MapProjectionSelector::AllProperties{}}),
            "AllProperties");
  EXPECT_EQ(debug_text(MapProjectionSelector{MapProjectionSelector::Property{"name"}}),
            "Property(\"name\")");
  // The range of [*1..3] at bytes 14 to 19.
  EXPECT_EQ(debug_text(RangeLiteral{1, 3, S(14, 19)}),
            "RangeLiteral { start: Some(1), end: Some(3), span: Span { start: 14, end: 19 } }");
  // The label groups of (n:A|B:C).
  NodePattern node = N();
  // The outer list holds groups and the inner lists hold the names within a group. A bar keeps a
  // name in the current group and a colon starts a new one, so A|B:C becomes [A, B] followed by
  // [C].
  node.labels = {{"A", "B"}, {"C"}};
  // The labels were assigned after the node was built, so its span is still 0 to 3 although the
  // source in the comment above is nine bytes long. The printer echoes the stored span and does
  // not work it out from the contents.
  EXPECT_EQ(debug_text(node), "NodePattern { variable: Some(" + VT("n", 1, 2) +
                                  "), labels: [[\"A\", \"B\"], [\"C\"]], properties: None, span: " +
                                  ST(0, 3) + " }");
}

// Each row builds one variant with its fields in declaration order and compares the whole text.
// Optional children print as Some(...) or None, given here as a node or nullptr, while required
// children print without a wrapper. Moving a field, renaming it or making it optional therefore
// changes the expected text.
TEST(ExprDebugText, EveryVariant) {
  // The expected strings below are put together from these pieces. The Variable row spells its
  // text out in full, so it is the row to read first when many rows fail at once.
  const std::string x = XT();
  const std::string one = IT(1, 0, 1);
  // This is the text of the span sp declared next. Rows that pass sp to a node expect s in the
  // output, so the two must keep the same bounds.
  const std::string s = ST(0, 9);
  const Span sp = S(0, 9);

  // The vector type is nested in the list type below to show that an inner type prints in full
  // with its own span, 5 to 9, inside the outer span of 0 to 9. The coordinate is a string in this
  // type and so prints in quotes.
  LiteralTypeExpr vector_type = LiteralTypeExpr::Vector{"FLOAT32", 3, S(5, 9)};
  LiteralTypeExpr list_type = LiteralTypeExpr::List{vector_type, S(0, 9)};

  std::vector<Case> cases = {
      {"Variable", debug_text(X()), "Variable(Variable { name: \"x\", span: Span { start: 0, end: 1 } })"},
      {"Integer", debug_text(I(-5, 0, 2)), "Integer(-5, Span { start: 0, end: 2 })"},
      {"Integer min", debug_text(I(std::numeric_limits<std::int64_t>::min(), 0, 20)),
       "Integer(-9223372036854775808, " + ST(0, 20) + ")"},
      {"Float", debug_text(Expr(Expr::Float{2.0, S(0, 3)})), "Float(2.0, " + ST(0, 3) + ")"},
      {"String", debug_text(Expr(Expr::String{"a\"b\\c\n\t\r", S(0, 9)})),
       "String(\"a\\\"b\\\\c\\n\\t\\r\", " + s + ")"},
      {"String with NUL and control", debug_text(Expr(Expr::String{std::string("a\0\x01", 3), S(0, 9)})),
       "String(\"a\\0\\u{1}\", " + s + ")"},
      {"String UTF-8 kept", debug_text(Expr(Expr::String{"d\xC3\xA9j\xC3\xA0", S(0, 9)})),
       "String(\"d\xC3\xA9j\xC3\xA0\", " + s + ")"},
      {"Bool", debug_text(Expr(Expr::Bool{true, S(0, 4)})), "Bool(true, " + ST(0, 4) + ")"},
      {"Null", debug_text(Expr(Expr::Null{S(2, 9)})), "Null(Span { start: 2, end: 9 })"},
      {"Parameter", debug_text(Expr(Expr::Parameter{"p", S(0, 2)})),
       "Parameter(\"p\", " + ST(0, 2) + ")"},
      {"List", debug_text(Expr(Expr::List{{I(1, 0, 1), X()}, sp})),
       "List([" + one + ", " + x + "], " + s + ")"},
      {"List empty", debug_text(Expr(Expr::List{{}, S(0, 2)})), "List([], " + ST(0, 2) + ")"},
      {"Map", debug_text(Expr(Expr::Map{{{"a", I(1, 0, 1)}, {"a", X()}}, sp})),
       "Map([(\"a\", " + one + "), (\"a\", " + x + ")], " + s + ")"},
      {"Property", debug_text(Expr(Expr::Property{X(), "k", sp})),
       "Property { expr: " + x + ", key: \"k\", span: " + s + " }"},
      {"Unary", debug_text(Expr(Expr::Unary{UnaryOp::Neg, X(), sp})),
       "Unary { op: Neg, expr: " + x + ", span: " + s + " }"},
      {"FunctionCall count(*)", debug_text(Expr(Expr::FunctionCall{{"count"}, false, {}, sp})),
       "FunctionCall { name: [\"count\"], distinct: false, args: [], span: " + s + " }"},
      {"FunctionCall", debug_text(Expr(Expr::FunctionCall{{"list", "sort"}, true, {X()}, sp})),
       "FunctionCall { name: [\"list\", \"sort\"], distinct: true, args: [" + x + "], span: " + s +
           " }"},
      {"TypeCast", debug_text(Expr(Expr::TypeCast{X(), LiteralTypeExpr::Named{"STRING", S(5, 9)}, true, sp})),
       "TypeCast { expr: " + x + ", target: Named { name: \"STRING\", span: " + ST(5, 9) +
           " }, try_cast: true, span: " + s + " }"},
      {"Case simple",
       debug_text(Expr(Expr::Case{X(), {{I(1, 0, 1), Expr::String{"a", S(0, 3)}}}, nullptr, sp})),
       "Case { input: Some(" + x + "), alternatives: [(" + one + ", String(\"a\", " + ST(0, 3) +
           "))], else_expr: None, span: " + s + " }"},
      {"Case generic", debug_text(Expr(Expr::Case{nullptr, {}, I(1, 0, 1), sp})),
       "Case { input: None, alternatives: [], else_expr: Some(" + one + "), span: " + s + " }"},
      {"ListPredicate",
       debug_text(Expr(Expr::ListPredicate{ListPredicateKind::Single, V("y", 7, 8), X(),
                                           Expr::Bool{false, S(0, 5)}, sp})),
       "ListPredicate { kind: Single, variable: " + VT("y", 7, 8) + ", list: " + x +
           ", predicate: Bool(false, " + ST(0, 5) + "), span: " + s + " }"},
      {"ListComprehension",
       debug_text(Expr(Expr::ListComprehension{V("y", 7, 8), X(), nullptr, I(1, 0, 1), sp})),
       "ListComprehension { variable: " + VT("y", 7, 8) + ", list: " + x +
           ", filter: None, map_expr: Some(" + one + "), span: " + s + " }"},
      {"Reduce", debug_text(Expr(Expr::Reduce{V("a", 7, 8), I(1, 0, 1), V("y", 2, 3), X(), X(), sp})),
       "Reduce { accumulator: " + VT("a", 7, 8) + ", init: " + one + ", variable: " + VT("y", 2, 3) +
           ", list: " + x + ", expr: " + x + ", span: " + s + " }"},
      {"MapProjection",
       debug_text(Expr(Expr::MapProjection{
           X(),
           {MapProjectionSelector::Property{"name"}, MapProjectionSelector::AllProperties{},
            MapProjectionSelector::Literal{"k", I(1, 0, 1)}},
           sp})),
       "MapProjection { base: " + x + ", selectors: [Property(\"name\"), AllProperties, Literal(\"k\", " +
           one + ")], span: " + s + " }"},
      {"Index", debug_text(Expr(Expr::Index{X(), I(1, 0, 1), sp})),
       "Index { expr: " + x + ", index: " + one + ", span: " + s + " }"},
      {"Slice", debug_text(Expr(Expr::Slice{X(), nullptr, I(1, 0, 1), sp})),
       "Slice { expr: " + x + ", from: None, to: Some(" + one + "), span: " + s + " }"},
      {"ExistsSubquery", debug_text(Expr(Expr::ExistsSubquery{P(), X(), sp})),
       "ExistsSubquery { pattern: " + PT() + ", where_: Some(" + x + "), span: " + s + " }"},
      {"PatternComprehension", debug_text(Expr(Expr::PatternComprehension{E(), nullptr, I(1, 0, 1), sp, std::nullopt})),
       "PatternComprehension { pattern: " + ET() + ", where_: None, map_expr: " + one +
           ", span: " + s + " }"},
      {"LiteralTypeExpr List and Vector", debug_text(list_type),
       "List { inner: Vector { coordinate: \"FLOAT32\", dimension: 3, span: " + ST(5, 9) +
           " }, span: " + ST(0, 9) + " }"},
      {"Span", debug_text(S(3, 9)), "Span { start: 3, end: 9 }"},
      {"Variable record", debug_text(V("a b", 0, 5)), "Variable { name: \"a b\", span: " + ST(0, 5) + " }"},
  };
  expect_all(cases);
}

TEST(ExprDebugText, OperatorNames) {
  // A name's position in this list is the numeric value of its enumerator, from Or at 0 through
  // Add at 9 to RegexMatch at 21. Inserting or reordering an operator means making the same change
  // here.
  const std::vector<std::string> binary = {
      "Or",  "Xor", "And", "Eq",  "Ne", "Lt",         "Gt",       "Le",       "Ge",     "Add",       "Sub",
      "Mul", "Div", "Mod", "Pow", "In", "StartsWith", "EndsWith", "Contains", "IsNull", "IsNotNull", "RegexMatch"};
  // The bound is the length of the list, not of the enumeration, so an operator added at the end
  // of BinaryOp is checked only once its name is appended above.
  for (std::size_t i = 0; i < binary.size(); ++i) {
    // Casting the index ties number and name together: 9 has to print as Add, so swapping two
    // enumerators fails even if their names stay right.
    EXPECT_EQ(debug_name(static_cast<BinaryOp>(i)), binary[i]);
  }
  // From here on enumerators are given by name, which checks their text but not their numeric
  // values.
  EXPECT_EQ(debug_name(UnaryOp::Not), "Not");
  EXPECT_EQ(debug_name(UnaryOp::Pos), "Pos");
  EXPECT_EQ(debug_name(UnaryOp::Neg), "Neg");
  EXPECT_EQ(debug_name(ListPredicateKind::Any), "Any");
  EXPECT_EQ(debug_name(ListPredicateKind::All), "All");
  // This None is a predicate kind and prints exactly like an absent optional. In the text of a
  // ListPredicate only the field name, kind, tells the two apart.
  EXPECT_EQ(debug_name(ListPredicateKind::None), "None");
  EXPECT_EQ(debug_name(ListPredicateKind::Single), "Single");
  EXPECT_EQ(debug_name(Direction::Left), "Left");
  EXPECT_EQ(debug_name(Direction::Right), "Right");
  EXPECT_EQ(debug_name(Direction::Undirected), "Undirected");
}

// The table probes both switches between plain and exponent form. Values stay plain from 0.0001 up
// to just below 1e16, so 9999999999999998.0, the last double before 1e16, is still written out,
// while 1e16 and 0.00009999 use an exponent. Plain form keeps at least one decimal, as in 2.0.
// Exponent form adds neither ".0" nor a plus sign.
TEST(ExprDebugText, Floats) {
  struct FloatCase {
    double value;
    const char* text;
  };
  // The digits are the shortest that read back as the same double, which is why the smallest
  // denormal prints as 5e-324. Negative zero keeps its sign, but NaN prints without one whichever
  // way its sign bit is set.
  const FloatCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-2.5e300, "-2.5e300"},
      {1e-5, "1e-5"},
      {1.5e-7, "1.5e-7"},
      {0.00009999, "9.999e-5"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // Comparing text rather than numbers matters for two kinds of row: 0.0 and -0.0 are equal as
  // doubles, and NaN is not equal even to itself.
  for (const auto& c : cases) {
    EXPECT_EQ(debug_float(c.value), c.text) << c.text;
  }
  // Inside an expression, a 1e400 literal (infinity) prints as inf.
  EXPECT_EQ(debug_text(Expr(Expr::Float{std::numeric_limits<double>::infinity(), S(0, 5)})),
            "Float(inf, " + ST(0, 5) + ")");
}

// The records are built from the inside out and then nested into one chain. The expected texts are
// nested in the same order, so a change to an inner record has to be made in one string only.
TEST(PatternDebugText, EveryRecord) {
  // (a)-[r:T|U*2.. {w: 1}]->(b:A|B:C)
  NodePattern a;
  // Labels and properties are left at their defaults for this node, which gives the empty list and
  // None in its text. The second node fills in its labels for contrast.
  a.variable = V("a", 1, 2);
  a.span = S(0, 3);
  NodePattern b;
  b.variable = V("b", 25, 26);
  b.labels = {{"A", "B"}, {"C"}};
  b.span = S(24, 33);
  RelationshipDetail detail;
  detail.variable = V("r", 5, 6);
  detail.types = {"T", "U"};
  // A range with no upper end stores nullopt, as for *2.. in the pattern above, and prints end:
  // None. It does not turn into a large number.
  detail.range = RangeLiteral{2, std::nullopt, S(10, 13)};
  // Relationship properties are held as an expression, so they print as Some(Map(...)) in the same
  // positional form as a map literal elsewhere.
  detail.properties = Expr::Map{{{"w", I(1, 18, 19)}}, S(14, 20)};
  detail.span = S(4, 21);
  RelationshipPattern rel{Direction::Right, detail, S(3, 24)};
  PatternElementChain step{rel, b, S(3, 33)};
  // A chain is a head node followed by steps, and each step pairs a relationship with the node it
  // leads to. Two nodes therefore need one step, and three would need two.
  PatternElement chain = PatternElement::NodeChain{a, {step}, S(0, 33)};

  const std::string a_text =
      "NodePattern { variable: Some(" + VT("a", 1, 2) + "), labels: [], properties: None, span: " +
      ST(0, 3) + " }";
  const std::string b_text = "NodePattern { variable: Some(" + VT("b", 25, 26) +
                             "), labels: [[\"A\", \"B\"], [\"C\"]], properties: None, span: " +
                             ST(24, 33) + " }";
  const std::string detail_text =
      "RelationshipDetail { variable: Some(" + VT("r", 5, 6) +
      "), types: [\"T\", \"U\"], range: Some(RangeLiteral { start: Some(2), end: None, span: " +
      ST(10, 13) + " }), properties: Some(Map([(\"w\", " + IT(1, 18, 19) + ")], " + ST(14, 20) +
      ")), span: " + ST(4, 21) + " }";
  const std::string rel_text =
      "RelationshipPattern { direction: Right, detail: Some(" + detail_text + "), span: " + ST(3, 24) + " }";
  const std::string step_text =
      "PatternElementChain { relationship: " + rel_text + ", node: " + b_text + ", span: " + ST(3, 33) + " }";
  const std::string chain_text =
      "NodeChain { head: " + a_text + ", chain: [" + step_text + "], span: " + ST(0, 33) + " }";

  // Elements nest: the chain is wrapped in parentheses and that result in a shortest path. Both
  // wrappers hold a PatternElement, so the inner one prints in full under its own variant name.
  PatternElement parenthesized = PatternElement::Parenthesized{chain, S(0, 35)};
  PatternElement shortest = PatternElement::ShortestPath{true, parenthesized, S(0, 40)};
  PatternPart part{V("p", 50, 51), shortest, S(50, 90)};
  // A relationship without any detail prints detail: None. That differs from a detail that is
  // present but empty, which prints all its fields and is covered by its own row below.
  RelationshipPattern bare{Direction::Undirected, std::nullopt, S(3, 5)};

  // Default-constructed records are included to fix what unset fields print: None, [] and a span
  // of 0 to 0. The PatternPart row uses debug_text(shortest) inside its expected text, so it
  // checks only the outer record. The ShortestPath row just before it checks the inner text.
  std::vector<Case> cases = {
      {"NodePattern", debug_text(a), a_text},
      {"NodePattern anonymous", debug_text(NodePattern{}),
       "NodePattern { variable: None, labels: [], properties: None, span: " + ST(0, 0) + " }"},
      {"RelationshipDetail", debug_text(detail), detail_text},
      {"RelationshipDetail empty", debug_text(RelationshipDetail{}),
       "RelationshipDetail { variable: None, types: [], range: None, properties: None, span: " +
           ST(0, 0) + " }"},
      {"RelationshipPattern", debug_text(rel), rel_text},
      {"RelationshipPattern bare", debug_text(bare),
       "RelationshipPattern { direction: Undirected, detail: None, span: " + ST(3, 5) + " }"},
      {"RangeLiteral open", debug_text(RangeLiteral{}),
       "RangeLiteral { start: None, end: None, span: " + ST(0, 0) + " }"},
      {"PatternElementChain", debug_text(step), step_text},
      {"NodeChain", debug_text(chain), chain_text},
      {"Parenthesized", debug_text(parenthesized), "Parenthesized(" + chain_text + ", " + ST(0, 35) + ")"},
      {"ShortestPath", debug_text(shortest),
       "ShortestPath { all: true, element: Parenthesized(" + chain_text + ", " + ST(0, 35) +
           "), span: " + ST(0, 40) + " }"},
      {"PatternPart", debug_text(part),
       "PatternPart { binding: Some(" + VT("p", 50, 51) + "), element: " + debug_text(shortest) +
           ", span: " + ST(50, 90) + " }"},
      {"Pattern", debug_text(P()), PT()},
  };
  expect_all(cases);
}

}  // namespace
}  // namespace zelk::ast
