// Expression lowering: operator levels and their folds, comparison chains,
// NOT and unary signs, function calls, parentheses, spans, and the errors of
// malformed trees.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lower_expr_support.hpp"

namespace zelk::parser::testing {
namespace {

// These tests turn expression source into an ast::Expr and compare the result with a written
// expectation. Most rows go through lowered(), which parses, lowers and renders in one step, so a
// single string covers either the shape of the tree or the error with its span. That rendering
// carries no spans, so tests about positions or single fields call lower_text() and read the nodes
// themselves. The malformed trees skip the grammar and come from HandTree, and the long chains run
// on a thread with a small stack, where recursion per operand would fail.
struct Case {
  const char* text;
  const char* expected;
};

// From loosest to tightest the rows show OR, XOR, AND, NOT, comparison, + and -, then * / %, then
// ^, then the unary signs. Operators of one level fold to the left, ^ included: 2 ^ 3 ^ 2 is
// Pow(Pow(2, 3), 2), which means 64 and not 512. A sign binds tighter than ^, so -2 ^ 2 squares
// -2.
TEST(LowerExprOperators, PrecedenceAndFoldDirection) {
  const std::vector<Case> cases = {
      {"a OR b XOR c AND d", "Or(a, Xor(b, And(c, d)))"},
      {"a OR b OR c", "Or(Or(a, b), c)"},
      {"a AND b OR c", "Or(And(a, b), c)"},
      {"a XOR b AND c", "Xor(a, And(b, c))"},
      {"a or b xor c and d", "Or(a, Xor(b, And(c, d)))"},
      {"NOT a AND b", "And(Not(a), b)"},
      {"NOT NOT a", "Not(Not(a))"},
      {"NOT a = b", "Not(Eq(a, b))"},
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"8 / 4 / 2", "Div(Div(8, 4), 2)"},
      {"7 % 3 * 2", "Mul(Mod(7, 3), 2)"},
      {"a - b - c", "Sub(Sub(a, b), c)"},
      {"a - b + c", "Add(Sub(a, b), c)"},
      {"2 ^ 3 ^ 2", "Pow(Pow(2, 3), 2)"},
      {"-2 ^ 2", "Pow(-2, 2)"},
      {"2 ^ -1", "Pow(2, -1)"},
      {"1 + 2 = 3 AND x", "And(Eq(Add(1, 2), 3), x)"},
      {"(1 + 2) * 3", "Mul(Add(1, 2), 3)"},
      {"((1))", "1"},
  };
  // The streamed text names the failing row, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
}

// A minus directly before a bare integer literal becomes part of the literal. That is the only way
// to write -9223372036854775808, whose magnitude is one more than a signed 64-bit integer holds;
// the octal row is the same value, 8^21 = 2^63. Only the innermost minus folds, so --5 is Neg(-5).
// A plus, parentheses, a float or a postfix such as [0] or .x between the sign and a plain integer
// keeps the Neg node.
TEST(LowerExprOperators, UnarySignsAndNegativeLiterals) {
  const std::vector<Case> cases = {
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0x8000000000000000", "-9223372036854775808"},
      {"-01000000000000000000000", "-9223372036854775808"},
      {"-5", "-5"},
      {"- -5", "Neg(-5)"},
      {"--5", "Neg(-5)"},
      {"+-5", "Pos(-5)"},
      {"-+5", "Neg(Pos(5))"},
      {"+5", "Pos(5)"},
      {"-x", "Neg(x)"},
      {"- + x", "Neg(Pos(x))"},
      {"-(5)", "Neg(5)"},
      {"-5.0", "Neg(f5.0)"},
      {"-1[0]", "Neg(Index(1, 0))"},
      {"-1.x", "Neg(Prop(1, x))"},
      {"-/* c */5", "-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
}

TEST(LowerExprOperators, IntegerRangeErrorsSpanTheLiteralAlone) {
  // 2^63 without a minus is one too large. The literal has 19 digits, hence 0..19.
  EXPECT_EQ(lowered("9223372036854775808"), "error: invalid decimal integer @0..19");
  EXPECT_EQ(lowered("1 + 9223372036854775808"), "error: invalid decimal integer @4..23");
  // With the sign folded in, the limit is 2^63, and this literal is one beyond it. The span starts
  // at 2, after the minus and the blank.
  EXPECT_EQ(lowered("- 9223372036854775809"), "error: invalid decimal integer @2..21");
  // Parentheses stop the sign from folding, so the literal has to fit as a positive number and
  // fails, although the same digits right after a minus are accepted.
  EXPECT_EQ(lowered("-(9223372036854775808)"), "error: invalid decimal integer @2..21");
  EXPECT_EQ(lowered("0x8000000000000000"), "error: invalid hex integer @0..18");
  EXPECT_EQ(lowered("x + -0x8000000000000001"), "error: invalid hex integer @5..23");
}

// IS NULL and IS NOT NULL are Binary nodes too, with a null placeholder as right operand. They
// apply to the whole comparison on their left: a = 1 IS NULL asks whether Eq(a, 1) is null.
// Arithmetic binds tighter than any comparison, and word operators match in either case.
TEST(LowerExprOperators, Comparisons) {
  const std::vector<Case> cases = {
      {"a <> b", "Ne(a, b)"},
      {"a <> b", "Ne(a, b)"},
      {"a > b", "Gt(a, b)"},
      {"a <= b", "Le(a, b)"},
      {"a >= b", "Ge(a, b)"},
      {"x IS NULL", "IsNull(x, null)"},
      {"x is not null", "IsNotNull(x, null)"},
      {"a = 1 IS NULL", "IsNull(Eq(a, 1), null)"},
      {"name STARTS WITH 'A'", "StartsWith(name, 'A')"},
      {"name ends with 'z'", "EndsWith(name, 'z')"},
      {"name CONTAINS 'b'", "Contains(name, 'b')"},
      {"x IN [1, 2]", "In(x, [1, 2])"},
      {"name =~ 'A.*'", "RegexMatch(name, 'A.*')"},
      {"a + 1 < b * 2", "Lt(Add(a, 1), Mul(b, 2))"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
}

// A run of = <> < > <= >= is one chain: each neighbouring pair compared,
// joined with AND. A simple inner operand is read in both comparisons; any
// other is bound once, to a name no query can write.
TEST(LowerExprOperators, ComparisonChains) {
  // Parentheses, IN and IS NULL end a run, and their result is a plain operand of what follows. A
  // call as inner operand is bound by a comprehension over a one-element list, and Index 0 takes
  // the single result out again. The number in the bound name matches the operand's offset: in 0 <
  // f(x) < g(y) < 1 the calls start at 4 and 11, which keeps the two names apart. The first and
  // last operands are read once and need no binding.
  const std::vector<Case> cases = {
      {"a < b < c", "And(Lt(a, b), Lt(b, c))"},
      {"a = b = c", "And(Eq(a, b), Eq(b, c))"},
      {"1 < n.x <= 3", "And(Lt(1, Prop(n, x)), Le(Prop(n, x), 3))"},
      {"a < b < c < d", "And(And(Lt(a, b), Lt(b, c)), Lt(c, d))"},
      {"a >= -b <> c", "And(Ge(a, Neg(b)), Ne(Neg(b), c))"},
      {"(a < b) < c", "Lt(Lt(a, b), c)"},
      {"a < (b < c)", "Lt(a, Lt(b, c))"},
      {"a < b < c IS NULL", "IsNull(And(Lt(a, b), Lt(b, c)), null)"},
      {"a IN l < b < c", "And(Lt(In(a, l), b), Lt(b, c))"},
      {"a < b IN l < c", "Lt(In(Lt(a, b), l), c)"},
      {"NOT a < b < c", "Not(And(Lt(a, b), Lt(b, c)))"},
      {"0 < f(x) < 1", "Index([`chain 4 IN [f(x)] WHERE _ | And(Lt(0, `chain 4), Lt(`chain 4, 1))], 0)"},
      {"0 < f(x) < g(y) < 1",
       "Index([`chain 4 IN [f(x)] WHERE _ | Index([`chain 11 IN [g(y)] WHERE _ | "
       "And(And(Lt(0, `chain 4), Lt(`chain 4, `chain 11)), Lt(`chain 11, 1))], 0)], 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
  // The chain spans its operands.
  auto chain = lower_text("1 < n.x <= 3");
  // A fatal check, because the next line dereferences the result.
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->span(), (Span{0, 12}));
}

// The star leaves no argument behind, so count(*) renders as count(). The name is matched without
// regard to case but kept as written. With any other name the error quotes the full dotted name
// and spans the whole call: counts(*) starts at 4 and is 9 long, so 4..13.
TEST(LowerExprOperators, FunctionCalls) {
  const std::vector<Case> cases = {
      {"count(*)", "count()"},
      {"Count(*)", "Count()"},
      {"COUNT( * )", "COUNT()"},
      {"count(DISTINCT n)", "count(DISTINCT n)"},
      {"f()", "f()"},
      {"f(1, a + b, g(x))", "f(1, Add(a, b), g(x))"},
      {"list.sort(x)", "list.sort(x)"},
      {"a.`b c`.d(1)", "a.b c.d(1)"},
      {"a . b(1)", "a.b(1)"},
      {"sum(*)", "error: * is only valid as an argument to count(), not sum() @0..6"},
      {"my.func(*)", "error: * is only valid as an argument to count(), not my.func() @0..10"},
      {"x + counts(*)", "error: * is only valid as an argument to count(), not counts() @4..13"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;

  // The rendering leaves out the span and joins the name parts with dots, so the fields are
  // compared directly here.
  auto call = lower_text("count(*)");
  ASSERT_TRUE(call);
  const auto& fc = std::get<ast::Expr::FunctionCall>(call->node);
  EXPECT_EQ(fc.name, std::vector<std::string>{"count"});
  EXPECT_FALSE(fc.distinct);
  EXPECT_TRUE(fc.args.empty());
  EXPECT_EQ(fc.span, (Span{0, 8}));
}

TEST(LowerExprOperators, Spans) {
  auto sum = lower_text("1 + 2");
  ASSERT_TRUE(sum);
  // Unlike the compact rendering, debug_text prints the span of each node, so this one string
  // checks both operands and the sum.
  EXPECT_EQ(ast::debug_text(*sum),
            "Binary { lhs: Integer(1, Span { start: 0, end: 1 }), op: Add, rhs: Integer(2, Span { start: 4, end: 5 }), "
            "span: Span { start: 0, end: 5 } }");

  // Parentheses leave no trace: the span is the inner expression's.
  EXPECT_EQ(lower_text("((1))")->span(), (Span{2, 3}));
  // The sum starts at 1, where a starts, not at the opening parenthesis. It ends at 7 with b.
  EXPECT_EQ(lower_text("(a) + b")->span(), (Span{1, 7}));

  // Unary records and folded integers span their whole node, signs included.
  auto nots = lower_text("NOT NOT x");
  ASSERT_TRUE(nots);
  const auto& outer = std::get<ast::Expr::Unary>(nots->node);
  EXPECT_EQ(outer.span, (Span{0, 9}));
  // The inner NOT is written at 4, yet its record has the same span as the outer one, because one
  // parse node holds both words.
  EXPECT_EQ(outer.expr->span(), (Span{0, 9}));
  EXPECT_EQ(lower_text("-9223372036854775808")->span(), (Span{0, 20}));
  auto neg = lower_text("- -5");
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->span(), (Span{0, 4}));
  // The folded -5 also takes the span of the whole node, 0..4, rather than 2..4 where it is
  // written.
  EXPECT_EQ(std::get<ast::Expr::Unary>(neg->node).expr->span(), (Span{0, 4}));

  // IS NULL: the placeholder spans the words, the comparison ends with them.
  auto is_null = lower_text("x IS NOT NULL");
  ASSERT_TRUE(is_null);
  const auto& binary = std::get<ast::Expr::Binary>(is_null->node);
  EXPECT_EQ(binary.op, ast::BinaryOp::IsNotNull);
  // IS starts at 2 and NULL ends at 13, so the operand x is left out of the placeholder's span.
  EXPECT_EQ(binary.rhs->span(), (Span{2, 13}));
  EXPECT_EQ(binary.span, (Span{0, 13}));

  // A chain: each Binary spans its own operands.
  auto chain = lower_text("a < b < c");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->span(), (Span{0, 9}));
  // The left pair a < b ends at 5, while the AND around it runs to 9.
  EXPECT_EQ(std::get<ast::Expr::Binary>(chain->node).lhs->span(), (Span{0, 5}));
}

// A thread with a small stack: recursion per operand would exhaust it.
constexpr std::size_t kSmallStack = 256 * 1024;

// The stack has 262144 bytes for 100000 operands, under 3 bytes each, so not even the smallest
// frame per operand would fit. The parse result and the Expr are locals of the function run on
// that thread, so destroying them has to manage within the same stack.
TEST(LowerExprOperators, LongFlatChainsLowerWithoutDeepRecursion) {
  struct Chain {
    std::string text;
    // Expected on each Binary down the left side, apart from the last one when `deepest` is set.
    ast::BinaryOp op;
    // A comparison chain is a left-deep AND of its pairs: `op` is And and
    // the deepest node is this comparison.
    std::optional<ast::BinaryOp> deepest = std::nullopt;
  };
  std::vector<Chain> chains;
  auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  constexpr int kOperands = 100000;
  // One leading operand plus kOperands - 1 repeats gives kOperands operands and kOperands - 1
  // operators.
  chains.push_back({"0" + repeat(" + 1", kOperands - 1), ast::BinaryOp::Add});
  chains.push_back({"0" + repeat(" * 1", kOperands - 1), ast::BinaryOp::Mul});
  chains.push_back({"0" + repeat(" ^ 1", kOperands - 1), ast::BinaryOp::Pow});
  chains.push_back({"a" + repeat(" OR b", kOperands - 1), ast::BinaryOp::Or});
  chains.push_back({"a" + repeat(" AND b", kOperands - 1), ast::BinaryOp::And});
  // The 99999 comparisons are joined by 99998 ANDs. The walk below passes those ANDs and then the
  // first comparison, so its depth is again kOperands - 1.
  chains.push_back({"a" + repeat(" < b", kOperands - 1), ast::BinaryOp::And, ast::BinaryOp::Lt});
  // The small thread only collects messages. They are checked after run_with_stack has joined it,
  // so the vector needs no lock.
  std::vector<std::string> failures;
  run_with_stack(kSmallStack, [&] {
    for (const Chain& chain : chains) {
      auto m = parse_rule(Rule::expression, chain.text);
      // The rule can match just the start of a text, so the end is compared to be sure the full
      // chain was parsed.
      if (!m || m->end != chain.text.size()) {
        failures.push_back("parse: " + chain.text.substr(0, 12));
        continue;
      }
      auto e = lower_expression(m->tree.root());
      if (!e) {
        failures.push_back("lower: " + e.error().message);
        continue;
      }
      // Left-deep: walk down the left operands.
      int depth = 0;
      // This walk is a loop because sexpr() recurses once per level and would itself run out of
      // stack here.
      const ast::Expr* at = &*e;
      while (const auto* b = at->get_if<ast::Expr::Binary>()) {
        // The last Binary is the one whose left operand is a leaf.
        const bool deepest = !b->lhs->is<ast::Expr::Binary>();
        if (b->op != (deepest && chain.deepest ? *chain.deepest : chain.op)) failures.push_back("operator");
        // Each fold starts at the first operand of the text, so all nodes on the left side share
        // start 0.
        if (b->span.start != 0) failures.push_back("span start");
        at = b->lhs.get();
        ++depth;
      }
      if (depth != kOperands - 1) failures.push_back("depth " + std::to_string(depth));
      if (e->span() != (Span{0, chain.text.size()})) failures.push_back("span");
    }
    // Flat runs of prefixes and postfix operators.
    for (const std::string& text : {repeat("-", kOperands) + "x", repeat("NOT ", kOperands) + "x",
                                     "a" + repeat(".b", kOperands), "a" + repeat("[0]", kOperands)}) {
      auto m = parse_rule(Rule::expression, text);
      if (!m) {
        failures.push_back("parse: " + text.substr(0, 12));
        continue;
      }
      // Only success is checked for these runs. The shape is not walked; the point is that
      // lowering and destruction stay within the stack.
      auto e = lower_expression(m->tree.root());
      if (!e) failures.push_back("lower: " + e.error().message);
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// ---- malformed trees ----

struct TreeCase {
  // The tree in HandTree's notation. Adjacent string literals join into one, which is how X is
  // spliced into a shape.
  const char* shape;
  const char* error;  // "{message} @{start}..{end}", or the lowered rendering
};

// A lowerable operand: null.
#define X "literal(null_literal)"

// A missing child is reported at its parent's span, a wrong operator at its own, as in OR(X
// AND@2-5 X) giving 2..5. Some odd trees are accepted: the operator of pow_expression is not
// inspected, and signs or NOTs after the operand count like those before it, so sub X add is
// Neg(Pos(null)). Faults in a comparison tail are reported at the tail's span, even when the
// unknown operator sits at 6..8.
TEST(LowerExprOperators, MalformedTreeErrors) {
  const std::vector<TreeCase> cases = {
      {"comma@3-4", "expected expression, got comma @3..4"},
      {"expression@2-5", "expected inner rule @2..5"},
      {"case_expression@2-5", "expected inner rule @2..5"},
      {"atom@2-5", "expected inner rule @2..5"},
      {"literal@2-5", "expected inner rule @2..5"},
      {"or_expression@1-4", "expected lhs @1..4"},
      {"xor_expression@1-4", "expected lhs @1..4"},
      {"and_expression@1-4", "expected lhs @1..4"},
      {"add_expression@1-4", "expected lhs @1..4"},
      {"mul_expression@1-4", "expected lhs @1..4"},
      {"pow_expression@1-4", "expected lhs @1..4"},
      {"comparison_expression@1-4", "expected lhs @1..4"},
      {"or_expression@0-9(" X " OR@2-4)", "expected rhs @0..9"},
      {"add_expression@0-9(" X " add@2-3)", "expected rhs @0..9"},
      // The operator is checked after the test for a right operand.
      {"and_expression@0-9(" X " OR@2-4)", "expected rhs @0..9"},
      {"or_expression(" X " AND@2-5 " X ")", "unknown operator @2..5"},
      {"xor_expression(" X " OR@2-4 " X ")", "unknown operator @2..4"},
      {"and_expression(" X " XOR@2-5 " X ")", "unknown operator @2..5"},
      {"add_expression(" X " mul@2-3 " X ")", "expected add/sub op, got mul @2..3"},
      {"mul_expression(" X " add@2-3 " X ")", "expected mul/div/mod op, got add @2..3"},
      {"pow_expression(" X " add " X ")", "Pow(null, null)"},
      {"not_expression@0-7(NOT NOT)", "expected expression @0..7"},
      {"unary_expression@0-2(sub)", "expected expression @0..2"},
      {"parenthesized_expression@0-2", "expected expression @0..2"},
      {"not_expression(NOT " X " NOT)", "Not(Not(null))"},
      {"unary_expression(sub " X " add)", "Neg(Pos(null))"},
      {"comparison_expression(" X " comparison_tail@2-6)", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(AND " X "))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(STARTS " X "))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(ENDS))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(STARTS WITH))", "expected expression @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(IN))", "expected expression @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(comparison_op@5-6))", "expected expression @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(IS))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(IS NOT))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(IS " X "))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(IS NULL NULL))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(IN " X " " X "))", "invalid comparison tail @2..6"},
      {"comparison_expression(" X " comparison_tail@2-6(comparison_op@6-8 " X "))",
       "unknown comparison operator @2..6"},
      // Children other than tails are skipped.
      {"comparison_expression(" X " comma comparison_tail(CONTAINS " X "))", "Contains(null, null)"},
      {"function_invocation@0-5(STAR)", "* is only valid as an argument to count(), not () @0..5"},
      {"function_invocation@0-5(function_name(symbolic_name(unescaped_symbolic_name@0-5)) STAR comma)",
       "count()"},
  };
  for (const TreeCase& c : cases) {
    // "count" at 0..5, "<" at 5..6 and "!=" at 6..8, for the nodes whose
    // text is read.
    HandTree tree("count<!=", c.shape);
    auto e = lower_expression(tree.root());
    // Accepted trees and errors both end up as a string, so one comparison serves the two kinds of
    // row.
    EXPECT_EQ(e ? sexpr(*e) : error_of_lowering(e), c.error) << c.shape;
  }
}

#undef X

}  // namespace
}  // namespace zelk::parser::testing
